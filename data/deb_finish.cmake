# Run by cpack once it has made the .deb (CPACK_POST_BUILD_SCRIPTS): the package is made again
# by dpkg-deb from its own contents, with what CPack cannot be told.
#   - Modes: 0755 for folders and the program, 0644 for every other file, whatever the umask
#     of the build and of cpack was.
#   - Installed-Size as dpkg-gencontrol counts it: each file's size in KiB, rounded up, and 1
#     for every other entry. CPack adds the folders' own sizes on the disk it ran on.
#   - xz members, owner root, entries sorted, every time stamp SOURCE_DATE_EPOCH (which
#     CPackProjectConfig.cmake has set): dpkg-deb's own reproducible way.
cmake_policy(VERSION 3.19)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "deb_finish.cmake: SOURCE_DATE_EPOCH is not set")
endif()
find_program(STITCHLINE_DPKG_DEB dpkg-deb)
if(NOT STITCHLINE_DPKG_DEB)
  message(FATAL_ERROR "dpkg-deb was not found")
endif()

foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.contents")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${STITCHLINE_DPKG_DEB}" --raw-extract "${deb}" "${tree}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}: ${output}")
  endif()

  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  set(kib 1) # the package's root folder
  foreach(entry ${entries})
    file(RELATIVE_PATH relative "${tree}" "${entry}")
    if(IS_SYMLINK "${entry}")
      set(mode "")
    elseif(IS_DIRECTORY "${entry}")
      set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    elseif(relative MATCHES "^usr/bin/")
      set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    if(mode)
      file(CHMOD "${entry}" PERMISSIONS ${mode})
    endif()
    if(NOT relative MATCHES "^DEBIAN(/|$)")
      if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE "${entry}" bytes)
        math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
      endif()
    endif()
  endforeach()

  set(control "${tree}/DEBIAN/control")
  file(READ "${control}" fields)
  if(NOT fields MATCHES "\nInstalled-Size: [0-9]+\n")
    message(FATAL_ERROR "${control} has no Installed-Size field")
  endif()
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" fields "${fields}")
  file(WRITE "${control}" "${fields}")

  file(REMOVE "${deb}")
  execute_process(COMMAND "${STITCHLINE_DPKG_DEB}" --root-owner-group -Zxz --build "${tree}" "${deb}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not build ${deb}: ${output}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
