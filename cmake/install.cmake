# What `cmake --install` puts in place: the program, its desktop entry, its icons and its
# AppStream metadata. A per-user install works the same way: `cmake --install build --prefix ~/.local`.
include(GNUInstallDirs)

set(PEMBLY_APP_ID com.pemblynook.zorvy)
set(PEMBLY_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS pembly-nook RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pembly-web-memory LIBRARY DESTINATION lib/pembly-nook/web-extensions)

# The desktop entry names the installed program by its full path, so a launcher finds it
# even when the prefix's bin folder (~/.local/bin) is not on the session's PATH. The prefix
# is only known at install time (--prefix), hence the rewrite there.
install(CODE "
  set(PEMBLY_DESKTOP_ENTRY \"${PEMBLY_DATA_DIR}/${PEMBLY_APP_ID}.desktop\")
  set(PEMBLY_DESKTOP_ENTRY_STAGED \"${CMAKE_BINARY_DIR}/install/${PEMBLY_APP_ID}.desktop\")
  set(PEMBLY_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(PEMBLY_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake\")
")

install(FILES ${PEMBLY_DATA_DIR}/${PEMBLY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon is drawn once, as SVG; the fixed sizes are rendered from it at build time.
set(PEMBLY_ICON_SVG ${PEMBLY_DATA_DIR}/icons/${PEMBLY_APP_ID}.svg)
install(FILES ${PEMBLY_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(PEMBLY_RSVG_CONVERT rsvg-convert)
if(PEMBLY_RSVG_CONVERT)
  set(PEMBLY_ICON_PNGS "")
  foreach(size 16 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${PEMBLY_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${PEMBLY_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${PEMBLY_ICON_SVG}
      DEPENDS ${PEMBLY_ICON_SVG}
      COMMENT "Rendering the ${size}x${size} icon")
    list(APPEND PEMBLY_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(pembly_icons ALL DEPENDS ${PEMBLY_ICON_PNGS})
else()
  message(WARNING "rsvg-convert (Debian: librsvg2-bin) is missing: only the scalable icon is installed")
endif()

if(PEMBLY_BUILD_TESTS)
  # Installs into a fresh prefix and checks the files with the desktops' own validators.
  add_test(NAME install_layout
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
      ${PROJECT_VERSION})
endif()
