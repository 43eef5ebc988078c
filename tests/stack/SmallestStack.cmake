# Runs PROGRAM with CALLS (a list separated by "|") on the smallest
# OMP_STACKSIZE, in KiB from 16 up, at which the OpenMP runtime starts the
# region's threads on this processor (PROGRAM with the call "start" ends
# with 0): glibc's smallest thread stack grows with the processor's signal
# frame, and the runtime refuses stacks below it. Fails when the calls fail
# there, or when no size up to 64 KiB starts a region.
string(REPLACE "|" ";" calls "${CALLS}")
set(smallest "")
foreach(kib RANGE 16 64)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env OMP_STACKSIZE=${kib}k OMP_NUM_THREADS=${THREADS} ${PROGRAM} start
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(smallest ${kib})
    break()
  endif()
endforeach()
if(smallest STREQUAL "")
  message(FATAL_ERROR "no OMP_STACKSIZE from 16k to 64k starts a region of ${THREADS} threads")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env OMP_STACKSIZE=${smallest}k OMP_NUM_THREADS=${THREADS} ${PROGRAM} ${calls}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${calls} at OMP_STACKSIZE=${smallest}k, the smallest the runtime starts: ${status}\n${out}${err}")
endif()
message(STATUS "${calls} ran at OMP_STACKSIZE=${smallest}k, the smallest the runtime starts")
