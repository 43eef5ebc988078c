# Fails unless every file of PROGRAMS (a list separated by "|") has its
# symbols bound at load: BIND_NOW, or NOW among its FLAGS or FLAGS_1, in its
# dynamic section (`readelf -dW`). A symbol bound at its first call instead
# saves the processor's whole register state on the calling thread's stack.
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${READELF} -dW ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${program}")
  endif()
  if(NOT dynamic MATCHES "\\(BIND_NOW\\)" AND NOT dynamic MATCHES "\\(FLAGS(_1)?\\)[^\n]*[ :]NOW")
    message(FATAL_ERROR "${program} binds its symbols lazily (no BIND_NOW or FLAGS NOW):\n${dynamic}")
  endif()
  message(STATUS "bound at load: ${program}")
endforeach()
