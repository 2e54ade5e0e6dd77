# Installs what the program reads at run time and what the desktop needs to offer it: the style
# sheet, the default agents, the desktop entry, the icons and the AppStream metainfo. The
# executable itself is installed by src/CMakeLists.txt.

if(NOT ORVU_BUILD_UI)
  return()
endif()

include(GNUInstallDirs)

# The program finds its style sheet and default agents in ../share/orvu relative to its own
# folder, so an install stays relocatable only with the usual bin/ and share/ layout.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
  message(WARNING "orvu looks for its data in ../share/orvu beside its executable; with "
                  "CMAKE_INSTALL_BINDIR=${CMAKE_INSTALL_BINDIR} and "
                  "CMAKE_INSTALL_DATADIR=${CMAKE_INSTALL_DATADIR} it will not find it")
endif()

set(ORVU_APP_ID io.github.orvu.Orvu)
set(orvu_data ${PROJECT_SOURCE_DIR}/data)

install(FILES ${orvu_data}/ui.css DESTINATION ${CMAKE_INSTALL_DATADIR}/orvu/ui)
# Only what the first-run seeding copies: agent files and their pictures.
install(DIRECTORY ${orvu_data}/agents/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orvu/default_agents
  FILES_MATCHING PATTERN "*.json" PATTERN "*.png")

install(FILES ${orvu_data}/${ORVU_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${orvu_data}/icons/orvu.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${orvu_data}/icons/orvu.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${orvu_data}/${ORVU_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
