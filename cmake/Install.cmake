# `cmake --install` puts the core library, the GPU libraries the build made,
# every header and a package configuration under the prefix, so that a
# project builds against it with
#   find_package(Korvo3 REQUIRED)
#   target_link_libraries(app PRIVATE Korvo3::korvo_core)
# The imported korvo_core carries what linking it needs: C++20, OpenMP, Eigen,
# fmt, the Eigen settings the library was built with, the GPU library and
# -z now. Its headers reach the consumer as system headers, as every
# imported target's do.

include(CMakePackageConfigHelpers)

set(KORVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvo3)
set(korvo_installed_libraries korvo_core korvo_gpu_host)
if(KORVO_GPU_NVCC)
  list(APPEND korvo_installed_libraries korvo_gpu_cuda)
endif()

install(TARGETS ${korvo_installed_libraries} EXPORT Korvo3Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${KORVO_INSTALL_INCLUDEDIR})
install(EXPORT Korvo3Targets NAMESPACE Korvo3:: DESTINATION ${KORVO_INSTALL_CMAKEDIR})

set(KORVO_PACKAGE_NEEDS_CUDA ${KORVO_GPU_NVCC})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/Korvo3Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/Korvo3Config.cmake INSTALL_DESTINATION ${KORVO_INSTALL_CMAKEDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Korvo3Config.cmake DESTINATION ${KORVO_INSTALL_CMAKEDIR})
