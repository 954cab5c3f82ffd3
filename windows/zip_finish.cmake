# Run by cpack once it has made the zip (CPACK_POST_BUILD_SCRIPTS). CPack's zip already gives
# every entry the time SOURCE_DATE_EPOCH, but it also records the owner's user and group ids,
# which differ from one builder to the next: the zip is made again from its own contents by
# zip -X, which leaves them out, with its files sorted, their times in UTC and no entries for
# folders (whose times would be those of the unpacking).
cmake_policy(VERSION 3.19)
find_program(STITCHLINE_ZIP zip)
if(NOT STITCHLINE_ZIP)
  message(FATAL_ERROR "zip was not found; install the zip package")
endif()
foreach(zip ${CPACK_PACKAGE_FILES})
  if(NOT zip MATCHES "\\.zip$")
    continue()
  endif()
  set(tree "${zip}.contents")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${tree}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zip_finish.cmake: cannot unpack ${zip}")
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  list(SORT entries)
  file(REMOVE "${zip}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
      ${STITCHLINE_ZIP} -X -D -q -9 "${zip}" ${entries}
    WORKING_DIRECTORY "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zip_finish.cmake: cannot make ${zip} again")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
