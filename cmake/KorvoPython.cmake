# The Python modules are built for one interpreter, Debian's /usr/bin/python3
# unless Python3_EXECUTABLE names another: a python3 found first on PATH may
# lack NumPy or pybind11.
if(NOT DEFINED Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Interpreter the Python modules are built for")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
# NumPy 2 moved fields of the array's descriptor; pybind11 reads both
# layouts from 2.12 on (Debian 12 ships 2.10, which reads NumPy 2's arrays
# wrong). scripts/setup.sh installs this release into build/_deps; a build
# folder that found another release earlier finds this one.
set(KORVO_PYBIND11_VERSION 2.13.6)
set(KORVO_PYBIND11_HINT ${PROJECT_SOURCE_DIR}/build/_deps/pybind11-${KORVO_PYBIND11_VERSION}/pybind11/share/cmake/pybind11)
find_package(pybind11 ${KORVO_PYBIND11_VERSION} EXACT CONFIG HINTS ${KORVO_PYBIND11_HINT})
if(NOT pybind11_FOUND)
  message(FATAL_ERROR "The Python modules need pybind11 ${KORVO_PYBIND11_VERSION}: scripts/setup.sh "
    "installs it into build/_deps (or pass -Dpybind11_DIR=<its share/cmake/pybind11>)")
endif()

# Every module lands here, where the tests and the demo find them.
set(KORVO_PYTHON_OUTPUT_DIR ${CMAKE_BINARY_DIR}/python)

# korvo_add_python_module(<name> SOURCES <files...>): a Python extension
# module over the core library, told the major.minor version it is built for.
function(korvo_add_python_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  # No link-time optimisation: it costs more build time than it saves here.
  pybind11_add_module(${name} NO_EXTRAS ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE korvo_core)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bindings)
  target_compile_definitions(${name} PRIVATE
    KORVO_PYTHON_BUILT_VERSION="${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KORVO_PYTHON_OUTPUT_DIR})
endfunction()
