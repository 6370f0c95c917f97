# The Debian package: the self-contained binary, its manual page, the example
# configuration and the copyright file. Built with `cpack -G DEB` in the
# release build directory.
include(GNUInstallDirs)

install(TARGETS filesystem-plugin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/filesystem-plugin.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/examples/filesystem_agent_plugin_cfg.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/filesystem-plugin)
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/filesystem-plugin)

set(CPACK_PACKAGE_NAME "filesystem-plugin")
set(CPACK_PACKAGE_VERSION "${FSP_VERSION_MAJOR}.${FSP_VERSION_MINOR}.${FSP_VERSION_PATCH}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "File-system query plugin for a remote-monitoring agent")
set(CPACK_PACKAGE_CONTACT "Filesystem Query Plugin maintainers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
# Everything but glibc is linked in (scripts/check-binary.sh checks it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
set(CPACK_STRIP_FILES OFF)  # keep the line tables: stack frames print files and lines
include(CPack)
