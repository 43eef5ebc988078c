# Runs PROGRAM with CALLS (a list separated by "|") on the smallest
# OMP_STACKSIZE, in KiB from 16 up, at which the OpenMP runtime starts the
# region's threads on this processor (PROGRAM with the call "start" ends
# with 0): glibc's smallest thread stack grows with the processor's signal
# frame, and the runtime refuses stacks below it. Fails when the calls fail
# there, or when no size up to 64 KiB starts a region. With KIB, at that
# size instead. With EACH, every call in a fresh process of its own, so
# that each is the process's first (arguments frames=N go with every call).
string(REPLACE "|" ";" calls "${CALLS}")
if(KIB)
  set(smallest ${KIB})
else()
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
endif()
set(runs "")
if(EACH)
  set(shared "")
  set(own "")
  foreach(call IN LISTS calls)
    if(call MATCHES "^frames=")
      list(APPEND shared ${call})
    else()
      list(APPEND own ${call})
    endif()
  endforeach()
  foreach(call IN LISTS own)
    string(JOIN "|" run ${call} ${shared})
    list(APPEND runs "${run}")
  endforeach()
else()
  set(runs "${CALLS}")
endif()
foreach(run IN LISTS runs)
  string(REPLACE "|" ";" arguments "${run}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env OMP_STACKSIZE=${smallest}k OMP_NUM_THREADS=${THREADS} ${PROGRAM} ${arguments}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${arguments} at OMP_STACKSIZE=${smallest}k: ${status}\n${out}${err}")
  endif()
  message(STATUS "${arguments} ran at OMP_STACKSIZE=${smallest}k")
endforeach()
