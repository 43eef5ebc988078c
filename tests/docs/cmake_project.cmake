# Installs the library of this build into a folder of the test's, then builds
# the CMake project that docs/building.md shows against that installed tree
# through find_package, and runs its program:
#   cmake -DPYTHON=... -DSCRIPT=code_blocks.py -DPAGE=building.md -DBUILD=<this build>
#         -DDIR=<folder> -DGENERATOR=... -DCOMPILER=... -DBUILD_TYPE=...
#         [-DFLAGS=... -DLINK_FLAGS=...] -P cmake_project.cmake
# Only the project's own main.cpp is compiled: the library comes built.
# FLAGS and LINK_FLAGS are the build's own (a sanitized library needs its
# runtime linked into the program too).
foreach(name PYTHON SCRIPT PAGE BUILD DIR GENERATOR COMPILER BUILD_TYPE)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "cmake_project.cmake needs -D${name}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
  set(errors "${err}" PARENT_SCOPE)
endfunction()

set(prefix ${DIR}/installed)
file(REMOVE_RECURSE ${prefix} ${DIR}/build)
run("installing the library" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

run("reading ${PAGE}" ${PYTHON} ${SCRIPT} cmake ${PAGE} ${DIR}/project)
# A consumer that compiles its own files with every common warning, as
# errors, gets none from the library's headers; a second object of the same
# file reads them as ordinary headers (not -isystem), so a warning in them
# still fails this test.
file(APPEND ${DIR}/project/CMakeLists.txt "
target_compile_options(app PRIVATE -Wall -Wextra -Werror)
add_library(headers_checked OBJECT main.cpp)
target_link_libraries(headers_checked PRIVATE Korvo3::korvo_core)
set_target_properties(headers_checked PROPERTIES NO_SYSTEM_FROM_IMPORTED ON)
target_compile_options(headers_checked PRIVATE -Wall -Wextra -Werror)
")
run("configuring the project" ${CMAKE_COMMAND} -S ${DIR}/project -B ${DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
run("building the project" ${CMAKE_COMMAND} --build ${DIR}/build --verbose)
string(REGEX MATCHALL "[^\n]*warning:[^\n]*" warnings "${output}\n${errors}")
if(warnings)
  list(JOIN warnings "\n" warnings)
  message(FATAL_ERROR "building the project warned:\n${warnings}")
endif()
# The program's own compile line takes the installed headers as system
# headers, and the project builds nothing of the library.
string(REGEX MATCH "[^\n]*-o [^\n]*app\\.dir/main\\.cpp\\.o[^\n]*" app_compile "${output}")
if(NOT app_compile MATCHES "-isystem ${prefix}/include/korvo3( |$)")
  message(FATAL_ERROR "the program's compile line does not take ${prefix}/include/korvo3 as system headers:\n${app_compile}")
endif()
if(output MATCHES "korvo_core\\.dir|/src/[A-Za-z]+/")
  message(FATAL_ERROR "the project built part of the library:\n${output}")
endif()
run("running its program" ${DIR}/build/app)

file(READ ${DIR}/project/expected.txt expected)
# As code_blocks.normalised: trailing blanks and blank lines at the ends dropped.
string(REGEX REPLACE "[ \t]+\n" "\n" output "${output}")
string(STRIP "${output}" output)
string(STRIP "${expected}" expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the project's program printed\n${output}\ninstead of\n${expected}")
endif()
message(STATUS "the project of ${PAGE} builds against the installed library and prints what the page shows")
