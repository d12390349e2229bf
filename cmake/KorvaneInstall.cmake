# What `cmake --install` puts where: the two programs, and around them what a desktop expects
# of an installed application (menu entry, icon theme, AppStream metainfo, man pages, licence).
# Two install components, one per Debian package: `korvane` (the window) and `devserver`.
# Nothing from tests/ or bench/ is installed.
include(GNUInstallDirs)

# Directories the install creates are world-readable whatever the umask of the one building.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The reverse-DNS application id: the desktop file's name and the metainfo's id.
set(KORVANE_APP_ID org.example.Korvane)
set(_res ${PROJECT_SOURCE_DIR}/resources)

# Man pages and the changelog go in compressed (as Debian policy asks); gzip -n keeps the
# output the same from build to build (no name or time stamp inside).
set(_gz_dir ${PROJECT_BINARY_DIR}/install-gz)
set(_gz_outputs)
foreach(_pair "man/korvane.1" "man/korvane-devserver.1" "debian/changelog")
  get_filename_component(_name ${_pair} NAME)
  add_custom_command(OUTPUT ${_gz_dir}/${_name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gz_dir}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${_pair} > ${_gz_dir}/${_name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${_pair}
    VERBATIM)
  list(APPEND _gz_outputs ${_gz_dir}/${_name}.gz)
endforeach()
add_custom_target(korvane_install_docs ALL DEPENDS ${_gz_outputs})

# ---- korvane-devserver: the program, its man page, its licence ----
install(TARGETS korvane-devserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devserver)
install(FILES ${_gz_dir}/korvane-devserver.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT devserver)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane-devserver COMPONENT devserver)
install(FILES ${_gz_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane-devserver COMPONENT devserver)

# ---- korvane: the window, with its desktop integration ----
if(TARGET korvane)
  install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvane)
  install(FILES ${_res}/korvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
          RENAME ${KORVANE_APP_ID}.desktop COMPONENT korvane)
  install(FILES ${_res}/${KORVANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT korvane)
  # Every size drawn by resources/make-icon.py, so no panel or menu scales an image.
  foreach(_size 16 22 24 32 48 64 128 256)
    install(FILES ${_res}/korvane-${_size}.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${_size}x${_size}/apps
            RENAME korvane.png COMPONENT korvane)
  endforeach()
  install(FILES ${_res}/korvane.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT korvane)
  install(FILES ${_gz_dir}/korvane.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT korvane)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${_gz_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane COMPONENT korvane)
endif()
