# The Debian package of the sync service, beside the app's (cmake/packaging.cmake): in a
# configured build folder where kestrim-sync is built,
#   cpack --config CPackSyncConfig.cmake
# makes kestrim-sync_<version>_<arch>.deb with the program, its systemd unit, its system user
# (sysusers.d) and the settings file /etc/kestrim-sync/kestrim-sync.env. It takes the app's
# CPack configuration and replaces everything that names the package and its contents, so the
# app's package is made exactly as before.
set(sync_dist ${PROJECT_SOURCE_DIR}/server/dist)
string(CONCAT sync_description
       "The sync service of Kestrim Auth: stores each account's encrypted vault as the app sends\n"
       "it, on SQLite or PostgreSQL, with sign-up by mail, password reset, lockout and limits.")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackSyncConfig.cmake CONTENT "\
include(\"${PROJECT_BINARY_DIR}/CPackConfig.cmake\")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrim-sync)
set(CPACK_PACKAGE_FILE_NAME kestrim-sync-${PROJECT_VERSION}-Linux)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"Sync service for Kestrim Auth\")
set(CPACK_PACKAGE_DESCRIPTION \"${sync_description}\")
set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};sync;/\")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Shared libraries by dpkg-shlibdeps; systemd for the unit and systemd-sysusers.
set(CPACK_DEBIAN_PACKAGE_DEPENDS systemd)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS \"\")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS \"postgresql, nginx | apache2\")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA \"${sync_dist}/postinst;${sync_dist}/postrm;${sync_dist}/conffiles\")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
")
