# Read by cpack before it packs: the file times in the .deb and the .zip are those of the last
# commit (the release's date outside a git checkout), so that packing the same build twice, or
# the same commit on another day, gives the same bytes. A SOURCE_DATE_EPOCH already set wins.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_TOVALISK_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND date -u -d "${CPACK_TOVALISK_RELEASE_DATE} 12:00" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "No git history: file times from the release date ${CPACK_TOVALISK_RELEASE_DATE}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
