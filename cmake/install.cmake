# Install rules and the packages made from them (layout in cmake/layout.cmake):
#   cmake --install build [--prefix DIR]     any prefix; the install may be moved later
#   cpack --config build/CPackConfig.cmake   Linux: the Debian packages; mingw: the zip
# scripts/package.sh runs the whole of either. Two components, one Debian package each:
#   tolvanectl  tolvanectl, the simulated card, the catalogues, their manual pages: no Qt
#   tolvane     the window, its menu entry, metainfo, icons and manual page; needs tolvanectl
set(TOLVANE_DATA ${PROJECT_SOURCE_DIR}/data)

foreach(program tolvane tolvanectl)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${TOLVANE_INSTALL_BINDIR} COMPONENT ${program})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT "Tolvane developers <dev@tolvane.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TOLVANE_HOMEPAGE})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The zip: Tolvane.exe and tolvanectl.exe with locale\ beside them, a README of its own for
  # Windows and the LICENSE, both with Windows line ends.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                 ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
          DESTINATION . COMPONENT tolvane)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch the relays of a serial relay card")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Tolvane-${PROJECT_VERSION}-win32)
  include(CPack)
  return()
endif()

# The simulated card, under a name in bin/ that says whose card it is. It is built as
# relaycard, which the tests and scripts run from the build folder.
install(PROGRAMS $<TARGET_FILE:relaycard> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME tolvane-relaycard COMPONENT tolvanectl)
# A stripped install (the package's) carries no debug data and no .comment section (the
# compiler's name, the same in every file); install(PROGRAMS) is not stripped otherwise.
foreach(program tolvane tolvanectl tolvane-relaycard)
  set(component ${program})
  if(program STREQUAL "tolvane-relaycard")
    set(component tolvanectl)
  elseif(NOT TARGET ${program})
    continue()
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endforeach()

if(TARGET tolvane)
  # The menu entry, the metainfo and the icon, all named by the application's id.
  install(FILES ${TOLVANE_DATA}/${TOLVANE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tolvane)
  configure_file(${TOLVANE_DATA}/${TOLVANE_APP_ID}.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/${TOLVANE_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${TOLVANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tolvane)
  install(FILES ${TOLVANE_DATA}/icons/${TOLVANE_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tolvane)
  foreach(size 48 64 128)
    install(FILES ${TOLVANE_DATA}/icons/${size}/${TOLVANE_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT tolvane)
  endforeach()
endif()

# tolvanectl serve as a system service: its unit (an instance per configuration in
# /etc/tolvane), its user (sysusers.d, made by the package's postinst), and for the
# documentation an example configuration and udev rule.
install(FILES ${TOLVANE_DATA}/serve/tolvanectl-serve@.service
        DESTINATION lib/systemd/system COMPONENT tolvanectl)
install(FILES ${TOLVANE_DATA}/serve/tolvanectl.sysusers DESTINATION lib/sysusers.d
        RENAME tolvanectl.conf COMPONENT tolvanectl)
install(FILES ${TOLVANE_DATA}/serve/serve.toml ${TOLVANE_DATA}/serve/99-tolvane-card.rules
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvanectl/examples COMPONENT tolvanectl)

# Manual pages, compressed as Debian has them (man reads either), each with its program.
file(GLOB TOLVANE_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1
     ${PROJECT_SOURCE_DIR}/ctl/*.1)
find_program(GZIP_EXECUTABLE gzip)
set(man_outputs)
foreach(page ${TOLVANE_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  if(name STREQUAL "tolvane.1")
    set(component tolvane)
  else()
    set(component tolvanectl)
  endif()
  if(GZIP_EXECUTABLE)
    set(out ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${GZIP_EXECUTABLE} -9n -c ${page} > ${out}
      DEPENDS ${page} COMMENT "Manual page ${name}")
    list(APPEND man_outputs ${out})
  else()
    set(out ${page})
  endif()
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_outputs})

# Each package's documentation folder, as Debian wants it: the licence (copyright), the
# release notes (changelog.gz) and a short README for the installed programs.
if(GZIP_EXECUTABLE)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog COMMENT "Release notes")
  add_custom_target(changelog ALL DEPENDS ${changelog})
else()
  set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
endif()
foreach(component tolvanectl tolvane)
  if(NOT TARGET ${component})
    continue()
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.installed
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} RENAME README
          COMPONENT ${component})
endforeach()

# The Debian packages, tolvanectl_<version>_<arch>.deb and tolvane_<version>_<arch>.deb, their
# library dependencies found by dpkg-shlibdeps from the installed binaries. The window's
# layout is measured in Liberation Sans (metric-compatible with the Windows layout's font), so
# the window needs it to show its captions whole.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tolvanectl)
if(TARGET tolvane)
  list(APPEND CPACK_COMPONENTS_ALL tolvane)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ser2net)
set(CPACK_DEBIAN_TOLVANECTL_PACKAGE_NAME tolvanectl)
set(CPACK_DEBIAN_TOLVANECTL_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/tolvanectl/postinst)
set(CPACK_DEBIAN_TOLVANE_PACKAGE_NAME tolvane)
set(CPACK_DEBIAN_TOLVANE_PACKAGE_DEPENDS "tolvanectl (= ${PROJECT_VERSION}), fonts-liberation")
set(CPACK_DEBIAN_TOLVANECTL_DESCRIPTION "switch the relays of a serial relay card from a shell
tolvanectl does from a shell or a script what the Tolvane window does with its
buttons: it switches the four relays of a card on a serial line, sends a line
of text and prints what the card answers, on the same port, device map and
stored settings as the window, with no display needed. A port can also be a
ser2net server on another machine (RFC 2217 or plain TCP).
.
tolvanectl serve owns one or more cards as a system service and serves them
over HTTP (labgrid's rest power model, the ESPHome switch paths pdudaemon
drives) and MQTT (Home Assistant discovery), and to other tolvanectl runs.
.
tolvane-relaycard is a simulated card on a pseudo-terminal for trying both
without one.")
set(CPACK_DEBIAN_TOLVANE_DESCRIPTION "switch the relays of a serial relay card
Tolvane drives a four-relay card on a serial line: six buttons switch the
relays, a line of text can be sent, and everything the card answers appears
in a receive log. The port and its line parameters are set in a dialog and
kept in a registry file in the user's prefix folder.
.
This package holds the window; tolvanectl, which it needs, does the same from
a shell.")
include(CPack)
