# Install rules and the Debian package (scripts/package: cpack -G DEB in a Release build
# without the window). Paths come from CMAKE_INSTALL_PREFIX, /usr for the package (whose settings
# folder is then /etc); the unit has the fixed place Debian 12 gives units of packages.
include(GNUInstallDirs)

install(TARGETS tolvanor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/tolvanor.service DESTINATION /lib/systemd/system)
# Holds passwords once the operator fills it in: never readable by others, not even between
# unpacking and postinst, which gives it to group tolvanor.
install(FILES packaging/tolvanor.toml DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tolvanor PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES db/schema.sql db/demo.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvanor)
install(DIRECTORY db/demo-upload DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvanor)
install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Grafana dashboard and its provisioning file (README: "Grafana dashboard").
install(FILES packaging/grafana/tolvanor-dashboard.json packaging/grafana/dashboards.yaml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvanor/grafana)
# The manual page and the changelog, compressed as Debian keeps them (gzip -9n: no name, no
# time, so the same text gives the same bytes). Made at configure time; configure_file makes
# CMake configure again when either text changes.
foreach(text IN ITEMS tolvanor.8 changelog)
  configure_file(packaging/${text} ${PROJECT_BINARY_DIR}/packaging/${text} COPYONLY)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/${text} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/tolvanor.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian's overrides: each warning the package keeps on purpose, with the reason.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tolvanor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvanor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvanor developers <dev@tolvanor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "order server of the Tolvanor sales-force app")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "An HTTP service for the app's devices: login and settings, order and
order item uploads, customer look-up and remote SQL on the back-office
MySQL/MariaDB database. Runs headless as the systemd service tolvanor;
settings in /etc/tolvanor/tolvanor.toml.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from dpkg-shlibdeps; postinst needs adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
