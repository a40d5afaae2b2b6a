# What `cmake --install` puts in place, and the .deb CPack makes of it (`cpack -G DEB` in the
# build folder). The tree runs where it is put: every binary finds the project's own libraries
# through a RUNPATH relative to itself ($ORIGIN), the rest from the system.
#
#   bin/                      nbpdecom-server, hostapp
#   lib/cbpdecom/             libcbprtl.so, libcbpdatacore.so, libhostfw.so, libCBpDecom.so
#   lib/systemd/system/       nbpdecom-server.service
#   lib/sysusers.d/           nbpdecom.conf (the service's system user)
#   share/cbpdecom/schema/    DDL per database kind
#   share/doc/cbpdecom/       README.md and docs/

foreach(lib cbprtl cbpdatacore hostfw)
  install(TARGETS ${lib} LIBRARY DESTINATION ${CBP_INSTALL_LIBDIR})
endforeach()
install(TARGETS CBpDecom LIBRARY DESTINATION ${CBP_INSTALL_LIBDIR})
install(TARGETS nbpdecom-server hostapp RUNTIME DESTINATION bin)

install(FILES README.md DESTINATION share/doc/cbpdecom)
install(DIRECTORY docs/ DESTINATION share/doc/cbpdecom)

# The unit names the server by its installed path: written at install time, when the prefix
# (--prefix, or /usr for the package) is known.
set(CBP_UNIT_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/systemd/nbpdecom-server.service.in)
set(CBP_UNIT ${CMAKE_BINARY_DIR}/packaging/nbpdecom-server.service)
install(CODE "
  set(CBP_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CBP_UNIT_TEMPLATE}\" \"${CBP_UNIT}\" @ONLY)
")
install(FILES ${CBP_UNIT} DESTINATION lib/systemd/system)
install(FILES packaging/systemd/nbpdecom.sysusers DESTINATION lib/sysusers.d
  RENAME nbpdecom.conf)

set(CBP_PACKAGE_CONTACT "CBpDecom maintainers <cbpdecom@localhost>" CACHE STRING
  "Maintainer of the .deb (name <address>)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cbpdecom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CBP_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Complementary loan disbursements: application server, host executable and process plug-in")
set(CPACK_PACKAGE_DESCRIPTION
  "nbpdecom-server (the application server, as a systemd service), hostapp (the host executable) and the process plug-in libCBpDecom.so with the libraries they share.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the binaries link are found by dpkg-shlibdeps; the Qt SQL drivers are loaded
# by name at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, systemd | adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-odbc, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
