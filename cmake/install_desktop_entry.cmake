# Runs at install time (see install.cmake): writes the desktop entry with Exec naming the
# installed program by its full path, then installs it.
set(program "${CMAKE_INSTALL_PREFIX}/${PEMBLY_INSTALL_BINDIR}/pembly-nook")
if(IS_ABSOLUTE "${PEMBLY_INSTALL_BINDIR}")
  set(program "${PEMBLY_INSTALL_BINDIR}/pembly-nook")
endif()
# A path that would need quoting in an Exec line falls back to the name on PATH.
if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(program pembly-nook)
endif()
file(READ "${PEMBLY_DESKTOP_ENTRY}" entry)
string(REPLACE "\nExec=pembly-nook\n" "\nExec=${program}\n" entry "${entry}")
file(WRITE "${PEMBLY_DESKTOP_ENTRY_STAGED}" "${entry}")
set(destination "${PEMBLY_INSTALL_DATADIR}")
if(NOT IS_ABSOLUTE "${destination}")
  set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
endif()
file(INSTALL DESTINATION "${destination}/applications" TYPE FILE FILES "${PEMBLY_DESKTOP_ENTRY_STAGED}")
