# Where an install puts each part. On Linux the GNU layout under any prefix (~/.local
# included): programs in bin/, catalogues in share/tolvane/locale/<lang>/LC_MESSAGES/. On
# Windows the zip's layout: one folder with Tolvane.exe, tolvanectl.exe and locale\ beside
# them. The program finds its catalogues relative to its own folder, so an install can move.
if(WIN32)
  set(TOLVANE_INSTALL_BINDIR .)
  set(TOLVANE_INSTALL_LOCALEDIR locale)
  set(TOLVANE_INSTALL_DOCDIR .)
else()
  include(GNUInstallDirs)
  set(TOLVANE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(TOLVANE_INSTALL_LOCALEDIR ${CMAKE_INSTALL_DATADIR}/tolvane/locale)
  set(TOLVANE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvane)
endif()
# The catalogue folder as seen from the programs' folder ("../share/tolvane/locale").
file(RELATIVE_PATH TOLVANE_LOCALE_FROM_BINDIR /prefix/${TOLVANE_INSTALL_BINDIR}
     /prefix/${TOLVANE_INSTALL_LOCALEDIR})

# The application's reverse-DNS id: desktop entry, metainfo and icon names.
set(TOLVANE_APP_ID org.quarn.Tolvane)
set(TOLVANE_HOMEPAGE https://tolvane.invalid/)
set(TOLVANE_RELEASE_DATE 2026-12-22)
