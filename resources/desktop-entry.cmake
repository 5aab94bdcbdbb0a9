# Run at install time: writes zentavo.desktop with the installed program's full path in Exec
# and TryExec, since a per-user prefix such as ~/.local/bin is often not on the desktop
# session's PATH. Expects ZENTAVO_DESKTOP_SOURCE, ZENTAVO_BINDIR and ZENTAVO_DATADIR (relative
# to the prefix); CMAKE_INSTALL_PREFIX and DESTDIR are the install's own.
file(READ "${ZENTAVO_DESKTOP_SOURCE}" entry)
set(program "${CMAKE_INSTALL_PREFIX}/${ZENTAVO_BINDIR}/zentavo")

# Exec is a command line: a path with spaces or the characters that are special in it goes in
# double quotes, with ", `, $ and \ escaped by a backslash; then, as in every string value,
# each backslash is written twice. TryExec is a plain path.
set(command "${program}")
string(REGEX MATCH "[ \t\"'\\\\$`]" special "${command}")
if(special)
  string(REPLACE "\\" "\\\\" command "${command}")
  string(REPLACE "\"" "\\\"" command "${command}")
  string(REPLACE "$" "\\$" command "${command}")
  string(REPLACE "`" "\\`" command "${command}")
  string(REPLACE "\\" "\\\\" command "${command}")
  set(command "\"${command}\"")
endif()
string(REPLACE "\nTryExec=zentavo\n" "\nTryExec=${program}\n" entry "${entry}")
string(REPLACE "\nExec=zentavo\n" "\nExec=${command}\n" entry "${entry}")

set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZENTAVO_DATADIR}/applications/zentavo.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
