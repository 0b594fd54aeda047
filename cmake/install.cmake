# Install rules and the packages made from them (layout in cmake/layout.cmake):
#   cmake --install build [--prefix DIR]     any prefix; the install may be moved later
#   cpack --config build/CPackConfig.cmake   Linux: the Debian package; mingw: the zip
# scripts/package.sh runs the whole of either. tolvanectl is installed when the build has it.
set(TOLVANE_DATA ${PROJECT_SOURCE_DIR}/data)

foreach(program tolvane tolvanectl)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${TOLVANE_INSTALL_BINDIR})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "The Tolvane developers")
set(CPACK_PACKAGE_CONTACT "Tolvane developers <dev@tolvane.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TOLVANE_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "switch the relays of a serial relay card")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The zip: Tolvane.exe and tolvanectl.exe with locale\ beside them, README and LICENSE.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Tolvane-${PROJECT_VERSION}-win32)
  include(CPack)
  return()
endif()

# The simulated card, under a name in bin/ that says whose card it is. It is built as
# relaycard, which the tests and scripts run from the build folder.
install(PROGRAMS $<TARGET_FILE:relaycard> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME tolvane-relaycard)
# install(PROGRAMS) is not stripped with the targets; a package must not carry debug data.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvane-relaycard\")
  endif()")

# The menu entry, the metainfo and the icon, all named by the application's id.
install(FILES ${TOLVANE_DATA}/${TOLVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${TOLVANE_DATA}/${TOLVANE_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${TOLVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${TOLVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TOLVANE_DATA}/icons/${TOLVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 64 128)
  install(FILES ${TOLVANE_DATA}/icons/${size}/${TOLVANE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages, compressed as Debian has them (man reads either); tolvanectl's comes with
# its program.
file(GLOB TOLVANE_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1
     ${PROJECT_SOURCE_DIR}/ctl/*.1)
find_program(GZIP_EXECUTABLE gzip)
set(man_outputs)
foreach(page ${TOLVANE_MAN_PAGES})
  get_filename_component(name ${page} NAME)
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
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_outputs})

# The licence and the release notes, where Debian wants them (copyright, changelog.gz).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${TOLVANE_INSTALL_DOCDIR})
if(GZIP_EXECUTABLE)
  set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog COMMENT "Release notes")
  add_custom_target(changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} DESTINATION ${TOLVANE_INSTALL_DOCDIR})
endif()

# The Debian package: tolvane_<version>_<arch>.deb, its dependencies found by dpkg-shlibdeps
# from the installed binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tolvane drives a four-relay card on a serial line: six buttons switch the
relays, a line of text can be sent, and everything the card answers appears
in a receive log. The port and its line parameters are set in a dialog and
kept in a registry file in the user's prefix folder.
.
tolvanectl does the same from a shell or a script, and tolvane-relaycard
is a simulated card on a pseudo-terminal for trying both without one.")
include(CPack)
