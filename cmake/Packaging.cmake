# The packages for the fleet, all made by `cpack` in the release build
# directory: a .deb (Debian, Ubuntu), an .rpm (RHEL and its rebuilds, Amazon
# Linux) and a .tar.gz for everything else. Each holds the fully static
# binary, its manual page, the example configuration and the copyright file,
# and depends on nothing: the binary needs no library, not even glibc.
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
set(CPACK_PACKAGE_VENDOR "The Filesystem Query Plugin Authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "File-system query plugin for a remote-monitoring agent")
set(CPACK_PACKAGE_DESCRIPTION
    "Answers one request of the agent per run: whether each requested path exists, its \
size (for a directory the total beneath it), times and direct counts.")
set(CPACK_PACKAGE_CONTACT "Filesystem Query Plugin maintainers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB;RPM;TGZ")
set(CPACK_STRIP_FILES OFF)  # keep the symbols and line tables: stack frames print them

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackagingGenerators.cmake)

# Debian: no Depends field (the binary is static; dpkg-shlibdeps stays off).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

# RPM (rpmbuild from Debian's rpm package). rpmbuild's automatic
# dependencies would add loader features such as rtld(GNU_HASH) that a static
# binary does not use, and its post-install step would strip the debug
# information that names stack frames.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Apache-2.0")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ "no")
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define __os_install_post %{nil}\n%define debug_package %{nil}\n%define _build_id_links none")
# Directories the system's own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1)

# The tarball: <name>-<version>-linux-<arch>/{bin,share/...} (the .deb and
# .rpm keep their formats' own file names).
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
include(CPack)
