# Installs the library of this build into a folder of the test's, then builds
# the CMake project that docs/building.md shows against that installed tree
# through find_package, and runs its program:
#   cmake -DPYTHON=... -DSCRIPT=code_blocks.py -DPAGE=building.md -DBUILD=<this build>
#         -DDIR=<folder> -DGENERATOR=... -DCOMPILER=... -DBUILD_TYPE=...
#         [-DFLAGS=... -DLINK_FLAGS=...] -P cmake_project.cmake
# Only the project's own main.cpp is compiled: the library comes built.
# FLAGS and LINK_FLAGS are the build's own (a sanitized library needs its
# runtime linked into the program too).
#
# With -DVECTOR_FLAGS=... (such as -march=native) the project is a consumer
# built with vector flags the library was not built with: its files take
# them, and beside the page's program it builds and runs the C++ examples of
# EXAMPLES_PAGE (code_blocks.py cpp) and PRODUCTS (files joined by "|"), a
# program of Eigen products of its own; the page's lines that link a program by hand
# (its `sh` block under "## Linking by hand") then build the page's program
# again, with the same flags, and it must print the same.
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
# still fails this test. (With vector flags, Eigen's own headers read as
# ordinary ones warn: that check is left to the project without them.)
file(APPEND ${DIR}/project/CMakeLists.txt "
target_compile_options(app PRIVATE -Wall -Wextra -Werror)
")
if(NOT DEFINED VECTOR_FLAGS)
  file(APPEND ${DIR}/project/CMakeLists.txt "
add_library(headers_checked OBJECT main.cpp)
target_link_libraries(headers_checked PRIVATE Korvo3::korvo_core)
set_target_properties(headers_checked PROPERTIES NO_SYSTEM_FROM_IMPORTED ON)
target_compile_options(headers_checked PRIVATE -Wall -Wextra -Werror)
")
endif()
if(DEFINED VECTOR_FLAGS)
  run("writing the examples of ${EXAMPLES_PAGE}" ${PYTHON} ${SCRIPT} cpp ${EXAMPLES_PAGE} ${DIR}/project/examples.cpp)
  set(sources "")
  string(REPLACE "|" ";" PRODUCTS "${PRODUCTS}")
  foreach(source IN LISTS PRODUCTS)
    get_filename_component(name ${source} NAME)
    configure_file(${source} ${DIR}/project/${name} COPYONLY)
    list(APPEND sources ${name})
  endforeach()
  list(JOIN sources " " sources)
  file(APPEND ${DIR}/project/CMakeLists.txt "
add_executable(examples examples.cpp)
target_link_libraries(examples PRIVATE Korvo3::korvo_core)
add_executable(products ${sources})
target_link_libraries(products PRIVATE Korvo3::korvo_core)
")
  set(FLAGS "${FLAGS} ${VECTOR_FLAGS}")
endif()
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
if(NOT DEFINED VECTOR_FLAGS)
  message(STATUS "the project of ${PAGE} builds against the installed library and prints what the page shows")
  return()
endif()
run("running the examples of ${EXAMPLES_PAGE}" ${DIR}/build/examples)
run("running the products" ${DIR}/build/products)

# The page's lines that link a program by hand, with /opt/korvo3 read as the
# prefix the library went to, on the page's program.
file(READ ${PAGE} page)
string(FIND "${page}" "\n## Linking by hand\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no section \"Linking by hand\"")
endif()
string(SUBSTRING "${page}" ${at} -1 section)
if(NOT section MATCHES "\n```sh\n([^`]*)\n```")
  message(FATAL_ERROR "the section \"Linking by hand\" of ${PAGE} has no sh block")
endif()
string(REPLACE "\\\n" " " lines "${CMAKE_MATCH_1}")
string(REPLACE "/opt/korvo3" "${prefix}" lines "${lines}")
file(REMOVE_RECURSE ${DIR}/hand)
file(MAKE_DIRECTORY ${DIR}/hand)
configure_file(${DIR}/project/main.cpp ${DIR}/hand/main.cpp COPYONLY)
string(REPLACE "\n" ";" lines "${lines}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^g\\+\\+ (.*)$")
    message(FATAL_ERROR "a line of \"Linking by hand\" that is no compiler call: ${line}")
  endif()
  set(arguments "${CMAKE_MATCH_1}")
  if(arguments MATCHES "(^| )-c ")
    set(line "${COMPILER} ${FLAGS} ${arguments}")
  else()
    set(line "${COMPILER} ${FLAGS} ${LINK_FLAGS} -o app ${arguments}")
  endif()
  run("the page's line by hand: ${line}" sh -c "cd ${DIR}/hand && ${line}")
endforeach()
run("running the program linked by hand" ${DIR}/hand/app)
string(REGEX REPLACE "[ \t]+\n" "\n" output "${output}")
string(STRIP "${output}" output)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the program linked by hand printed\n${output}\ninstead of\n${expected}")
endif()
message(STATUS "with ${VECTOR_FLAGS}, the project of ${PAGE}, the examples of ${EXAMPLES_PAGE}, the products and the "
               "program linked by hand run right")
