# The uninstall manifest of an install, kept in the prefix beside the installed shader file
# (so two installs to two prefixes each keep their own, and nothing in the build tree is
# overwritten by another install or by cpack). Included by the install script twice:
#   stitchline_manifest_step   begin: before the first install rule; end: after the last
#   stitchline_layout          the folders, relative to the prefix, that the rules install into
#   stitchline_manifest        the manifest's place, relative to the prefix
# The manifest names every file and every folder the install made, relative to the prefix;
# the uninstall script (uninstall.cmake.in) takes away exactly those. cpack's staging install
# is a package's, not the user's: it writes none.
cmake_policy(VERSION 3.16)
get_property(stitchline_role GLOBAL PROPERTY CMAKE_ROLE)
if(stitchline_role STREQUAL "CPACK")
  return()
endif()

set(stitchline_root "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${stitchline_root}")
  get_filename_component(stitchline_root "${stitchline_root}" ABSOLUTE)
endif()
string(REGEX REPLACE "(.)/+$" "\\1" stitchline_root "${stitchline_root}")
# The files lie under DESTDIR when it is set; the manifest names them relative to the prefix.
set(stitchline_on_disk "$ENV{DESTDIR}${stitchline_root}")

if(stitchline_manifest_step STREQUAL "begin")
  # Which folders exist before the install: those the install then makes are its own.
  set(stitchline_made_folders "")
  foreach(folder ${stitchline_layout} "${stitchline_manifest_folder}")
    set(path "${folder}")
    while(NOT path STREQUAL "" AND NOT path STREQUAL ".")
      if(NOT IS_DIRECTORY "${stitchline_on_disk}/${path}")
        list(APPEND stitchline_made_folders "${path}")
      endif()
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES stitchline_made_folders)
  # A second install into the same prefix keeps the folders the first one made.
  set(previous "${stitchline_on_disk}/${stitchline_manifest}")
  if(EXISTS "${previous}")
    file(STRINGS "${previous}" previous_folders REGEX "^folder ")
    foreach(line ${previous_folders})
      string(SUBSTRING "${line}" 7 -1 folder)
      list(APPEND stitchline_made_folders "${folder}")
    endforeach()
    list(REMOVE_DUPLICATES stitchline_made_folders)
  endif()
  return()
endif()

set(text "# What cmake --install put into ${stitchline_root}, relative to it; removed by\n")
string(APPEND text "# cmake -P <build>/uninstall.cmake <prefix>.\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${stitchline_root}/${stitchline_manifest}")
list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
  string(LENGTH "${stitchline_root}/" length)
  string(SUBSTRING "${file}" 0 ${length} start)
  if(start STREQUAL "${stitchline_root}/")
    string(SUBSTRING "${file}" ${length} -1 relative)
  else()
    # Outside the prefix: listed as it is, so that the uninstall refuses the manifest
    # rather than reach outside.
    set(relative "${file}")
  endif()
  get_filename_component(folder "${relative}" DIRECTORY)
  if(NOT IS_ABSOLUTE "${relative}" AND NOT folder IN_LIST stitchline_layout AND
     NOT folder STREQUAL stitchline_manifest_folder)
    message(FATAL_ERROR "${relative}: its folder is not in the install layout that "
      "CMakeLists.txt lists, so the uninstall would leave it behind")
  endif()
  string(APPEND text "file ${relative}\n")
endforeach()
# Deepest first, so that a folder is empty when its turn comes.
list(SORT stitchline_made_folders ORDER DESCENDING)
foreach(folder ${stitchline_made_folders})
  string(APPEND text "folder ${folder}\n")
endforeach()
file(WRITE "${stitchline_on_disk}/${stitchline_manifest}" "${text}")
message(STATUS "Installing: ${stitchline_on_disk}/${stitchline_manifest}")
