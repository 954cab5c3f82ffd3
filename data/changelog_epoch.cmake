# The time of data/changelog's newest entry, in seconds since 1970, into changelog_epoch: the
# one time stamp the Debian package, the manual page and the Windows zip are made with.
# Included with data_dir set to the folder of the changelog.
file(STRINGS ${data_dir}/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES ">  (.+)$")
  message(FATAL_ERROR "data/changelog's newest entry has no date in its trailer line")
endif()
execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s
  OUTPUT_VARIABLE changelog_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_status)
if(NOT date_status EQUAL 0 OR NOT changelog_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "Cannot read the date of data/changelog's newest entry: ${CMAKE_MATCH_1}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${data_dir}/changelog)
