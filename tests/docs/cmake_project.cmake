# Builds the CMake project that docs/building.md shows, against this source
# tree through add_subdirectory, and runs its program:
#   cmake -DPYTHON=... -DSCRIPT=code_blocks.py -DPAGE=building.md -DSOURCE=<tree>
#         -DDIR=<folder> -DGENERATOR=... -DCOMPILER=... -DBUILD_TYPE=... -P cmake_project.cmake
# The folder stays between runs, so only the first run builds the library;
# with the main build's compiler, flags and source paths, ccache serves its
# objects. The CUDA library is left out: nvcc is slow, and the main build
# links it already.
foreach(name PYTHON SCRIPT PAGE SOURCE DIR GENERATOR COMPILER BUILD_TYPE)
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

run("reading ${PAGE}" ${PYTHON} ${SCRIPT} cmake ${PAGE} ${DIR}/project)
# A consumer that compiles its own files with every common warning, as
# errors, gets none from the library's headers.
file(APPEND ${DIR}/project/CMakeLists.txt "target_compile_options(app PRIVATE -Wall -Wextra -Werror)\n")
run("configuring the project" ${CMAKE_COMMAND} -S ${DIR}/project -B ${DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKORVO3_DIR=${SOURCE} -DKORVO_GPU_NVCC=OFF)
run("building the project" ${CMAKE_COMMAND} --build ${DIR}/build --target app)
# Nor does the library's own build warn in the consumer's build (ccache
# replays a cached object's warnings, so a cached build shows them too).
string(REGEX MATCHALL "[^\n]*warning:[^\n]*" warnings "${output}\n${errors}")
if(warnings)
  list(JOIN warnings "\n" warnings)
  message(FATAL_ERROR "building the project warned:\n${warnings}")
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
message(STATUS "the project of ${PAGE} builds and prints what the page shows")
