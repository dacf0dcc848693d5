# What `cmake --install` puts where, and the Debian package that CPack makes
# from the same installation (scripts/package).

install(TARGETS ferry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(FERRY_EXCHANGE_SERVER)
  # A test and demo tool: installed only on request, under a name that says
  # whose it is.
  install(PROGRAMS $<TARGET_FILE:exchange-server>
    DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ferry-exchange-server)
endif()

# Manual pages are installed compressed, as Debian wants them.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/ferry.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/ferry.1 ${PROJECT_BINARY_DIR}/ferry.1
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/ferry.1
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/ferry.1
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/ferry.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/ferry.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The ferry authors <ferry@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
configure_file(dist/debian/changelog.in changelog.in @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog
  COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/changelog.in
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES README.md LICENSE dist/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides keep their folder, so that the README's links to them hold.
install(FILES docs/operators-guide.md docs/developers-guide.md docs/benchmarks.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The systemd units name the installed binary, so they are written at install
# time, when the prefix is final (cmake --install --prefix, CPack's /usr).
install(FILES dist/systemd/ferry.tmpfiles DESTINATION lib/tmpfiles.d RENAME ferry.conf)
install(FILES dist/systemd/ferry.sysusers DESTINATION lib/sysusers.d RENAME ferry.conf)
foreach(unit ferry.service ferry.timer ferry@.service ferry@.timer)
  install(CODE "
    set(FERRY_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit}\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/dist/systemd/${unit}.in\" \"\${unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")")
endforeach()

# Monitoring examples: the alert rules, and the drop-in that writes the
# status file where the exporter reads it (it names the installed binary, so
# it is written at install time).
install(FILES dist/prometheus/ferry.rules.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(CODE "
  set(FERRY_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(dropin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples/monitoring.conf\")
  message(STATUS \"Installing: \${dropin}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/dist/systemd/monitoring.conf.in\" \"\${dropin}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dropin}\")")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferry)
set(CPACK_PACKAGE_VENDOR "the ferry authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line file-exchange client")
set(CPACK_PACKAGE_DESCRIPTION [[
ferry exchanges files with one HTTP endpoint in batches: each run uploads
every file of an outbox folder and moves the accepted ones into a sent
folder, then fetches the files the server holds into an inbox and commits
each only once it is saved. It is meant to run unattended, from a systemd
timer (shipped, not enabled) or from cron.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the binary's libraries, not from a hand-written list,
# but for adduser, which postinst uses where systemd-sysusers is missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
# https needs a trust store; a private CA given by SSL_CERT_FILE needs none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/dist/debian/postinst
  ${PROJECT_SOURCE_DIR}/dist/debian/prerm ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
