# Run by `cmake --install`: writes the desktop entry with the installed program's full path.
# The prefix is the one given to the install command, which may differ from the configured one.
# Expects POCKET_DESKTOP_TEMPLATE, POCKET_DESKTOP_FILE, POCKET_BINDIR and POCKET_DATADIR.
set(program "${CMAKE_INSTALL_PREFIX}/${POCKET_BINDIR}/pocketwell")
# Desktop Entry Specification, "The Exec key": an argument holding a reserved character is
# quoted, and inside the quotes ", `, $ and \ take a backslash; the value as a whole is a
# string, whose own escaping doubles every backslash; a literal % is written %%.
if(program MATCHES "[ \t\n\"'\\\\<>~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "`" "\\`" program "${program}")
  string(REPLACE "$" "\\$" program "${program}")
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()
string(REPLACE "%" "%%" program "${program}")

file(READ "${POCKET_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@POCKET_EXEC@" "${program}" entry "${entry}")
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${POCKET_DATADIR}/applications")
message(STATUS "Installing: ${destination}/${POCKET_DESKTOP_FILE}")
file(MAKE_DIRECTORY "${destination}")
file(WRITE "${destination}/${POCKET_DESKTOP_FILE}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}/${POCKET_DESKTOP_FILE}")
