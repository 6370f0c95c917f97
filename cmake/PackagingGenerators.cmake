# Settings that differ between the package formats; cpack reads this file
# once per generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "TGZ")
  # bin/ and share/ at the top of the tarball's folder, to unpack under
  # /usr/local or /opt rather than over /usr.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
