# keytools_install_configured(TEMPLATE DESTINATION NAME)
# Installs the file made from TEMPLATE (@VAR@ form) as DESTINATION/NAME. It is
# made when installing, not when configuring, so that the paths it names
# follow the prefix actually installed to (`cmake --install --prefix DIR`).
# A template may use @KEYTOOLS_VERSION@, @KEYTOOLS_PREFIX@,
# @KEYTOOLS_FULL_BINDIR@, @KEYTOOLS_FULL_LIBDIR@ and @KEYTOOLS_FULL_INCLUDEDIR@.
function(keytools_install_configured template destination name)
  install(CODE "
    set(keytools_template \"${template}\")
    set(keytools_destination \"${destination}\")
    set(keytools_name \"${name}\")
    set(KEYTOOLS_VERSION \"${PROJECT_VERSION}\")
    set(keytools_bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(keytools_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(keytools_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/configure_installed.cmake)
endfunction()
