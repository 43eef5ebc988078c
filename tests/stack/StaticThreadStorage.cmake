# Fails when the static thread-local storage of PROGRAM (its PT_TLS segment's
# size in memory, as `readelf -lW` shows it) exceeds LIMIT bytes; lists the
# thread-local symbols and their sizes (`readelf -sW`) when it does.
execute_process(COMMAND ${READELF} -lW ${PROGRAM} OUTPUT_VARIABLE segments RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
# TLS  offset  virtual  physical  file-size  mem-size  flags  align
string(REGEX MATCH "\n[ ]*TLS[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+0x([0-9a-f]+)" line "${segments}")
if(NOT line)
  message(STATUS "no thread-local storage")
  return()
endif()
math(EXPR size "0x${CMAKE_MATCH_1}")
if(size GREATER LIMIT)
  execute_process(COMMAND ${READELF} -sW ${PROGRAM} OUTPUT_VARIABLE symbols)
  string(REGEX MATCHALL "[^\n]* TLS [^\n]*" tls_symbols "${symbols}")
  string(REPLACE ";" "\n" tls_symbols "${tls_symbols}")
  message(FATAL_ERROR "static thread-local storage of ${size} bytes, above ${LIMIT}:\n${tls_symbols}")
endif()
message(STATUS "static thread-local storage: ${size} bytes")
