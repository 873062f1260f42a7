# Part of `cmake --install` (see InstallConfigured.cmake): makes one file from
# its template with the paths of this installation.
macro(keytools_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}")
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endmacro()

set(KEYTOOLS_PREFIX "${CMAKE_INSTALL_PREFIX}")
keytools_full_path(KEYTOOLS_FULL_BINDIR "${keytools_bindir}")
keytools_full_path(KEYTOOLS_FULL_LIBDIR "${keytools_libdir}")
keytools_full_path(KEYTOOLS_FULL_INCLUDEDIR "${keytools_includedir}")
keytools_full_path(keytools_target_dir "${keytools_destination}")

set(keytools_target "$ENV{DESTDIR}${keytools_target_dir}/${keytools_name}")
message(STATUS "Installing: ${keytools_target}")
configure_file("${keytools_template}" "${keytools_target}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${keytools_target}")
