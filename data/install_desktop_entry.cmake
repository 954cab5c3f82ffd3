# Installs the desktop entry, whose paths are known only at install time: the prefix given to
# cmake --install (CPack's is /usr). Included by the install script with these set:
#   stitchline_desktop_in  the entry's template      stitchline_staging  a folder for the filled-in entry
#   stitchline_bindir, stitchline_datadir            relative to the prefix
# The entry goes in through file(INSTALL) like every other file, so that it is listed in
# install_manifest.txt and DESTDIR is honoured.

# A value of the desktop entry's string type: a backslash and the control characters are
# written as escapes.
function(desktop_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The program as the first argument of Exec: in double quotes when it holds a character that
# desktops take as special in Exec (space, quotes, shell characters), with '"', '`', '$' and
# '\' escaped inside them; a '%' is doubled, since Exec gives it to field codes; then written
# as a string value.
function(desktop_exec_argument out value)
  if(value MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`]" OR value MATCHES "\\[")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "%" "%%" value "${value}")
  desktop_string(value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  get_filename_component(prefix "${prefix}" ABSOLUTE)
endif()
set(program "${prefix}/${stitchline_bindir}/Stitchline")
desktop_exec_argument(exec "${program}")
desktop_string(tryexec "${program}")
desktop_string(shaderdir "${prefix}/${stitchline_datadir}/stitchline")

# One staging copy per destination, so that installs to two prefixes at once do not meet.
string(MD5 destination_id "$ENV{DESTDIR}${prefix}")
set(staged "${stitchline_staging}/${destination_id}/stitchline.desktop")
configure_file("${stitchline_desktop_in}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${prefix}/${stitchline_datadir}/applications" TYPE FILE
  FILES "${staged}")
