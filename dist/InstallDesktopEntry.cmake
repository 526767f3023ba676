# Run by the install step: writes the desktop entry with the absolute path of
# the installed program in Exec. A desktop session's PATH often lacks the
# prefix's bin folder (~/.local/bin is the usual case), and then an entry
# naming the program alone opens nothing. The prefix is known only now: it
# may be the one given to `cmake --install --prefix`.
# Given: PLENOVA_DESKTOP_TEMPLATE (the entry with @PLENOVA_EXEC@) and
# PLENOVA_DESKTOP_STAGED (where the entry is made before it is installed).
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(PLENOVA_EXEC "${prefix}/bin/plenova-client")
# An argument with a reserved character is quoted, and within the quotes
# the double quote, backquote, dollar sign and backslash are escaped.
if(PLENOVA_EXEC MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" PLENOVA_EXEC "${PLENOVA_EXEC}")
  endforeach()
  set(PLENOVA_EXEC "\"${PLENOVA_EXEC}\"")
endif()
# Then as in any value of the entry: a backslash is written twice, and a
# percent sign, which would start a field code, twice.
string(REPLACE "\\" "\\\\" PLENOVA_EXEC "${PLENOVA_EXEC}")
string(REPLACE "%" "%%" PLENOVA_EXEC "${PLENOVA_EXEC}")
configure_file("${PLENOVA_DESKTOP_TEMPLATE}" "${PLENOVA_DESKTOP_STAGED}" @ONLY)
file(INSTALL "${PLENOVA_DESKTOP_STAGED}" DESTINATION "${prefix}/share/applications")
