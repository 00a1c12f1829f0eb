# check_webp_worker_interface(): builds and runs
# cmake/webp_worker_interface_check.cc against the libwebp found by
# pkg_check_modules(WEBP ...), and stops the configuration when libwebp does
# not work through the interface as src/imaging/webp_worker_interface.h
# declares it. The result is cached per libwebp version.
function(check_webp_worker_interface)
  set(key "TOVRIN_WEBP_WORKER_INTERFACE_OK_${WEBP_libwebp_VERSION}")
  if(${key})
    return()
  endif()
  try_run(run_status compile_ok
    ${CMAKE_BINARY_DIR}/webp_worker_interface_check
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/webp_worker_interface_check.cc
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_CURRENT_SOURCE_DIR}/src;${WEBP_INCLUDE_DIRS}"
    LINK_LIBRARIES ${WEBP_LINK_LIBRARIES}
    CXX_STANDARD 20
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE run_output)
  if(NOT compile_ok)
    message(FATAL_ERROR "libwebp's worker interface: the check does not build:\n${compile_output}")
  endif()
  if(NOT run_status EQUAL 0)
    message(FATAL_ERROR "libwebp ${WEBP_libwebp_VERSION} does not match the worker interface "
      "declared in src/imaging/webp_worker_interface.h (check status ${run_status}): ${run_output}")
  endif()
  message(STATUS "libwebp ${WEBP_libwebp_VERSION}: worker interface as declared")
  set(${key} TRUE CACHE INTERNAL "libwebp's worker interface checked")
endfunction()
