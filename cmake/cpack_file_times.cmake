# Run by cpack once the files are staged, before it packages them: every staged file and directory gets the
# build's date as its time. cpack's own archives take that date from SOURCE_DATE_EPOCH anyway, but rpmbuild only
# clamps later times down to it, so a file older than the date (a source file, say) would keep its own time.
if(NOT CPACK_KELVO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" OR NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "no build date or staging directory to set file times in")
endif()
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@${CPACK_KELVO_SOURCE_DATE_EPOCH}" {} +
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot set the file times in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
