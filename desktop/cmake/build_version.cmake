# Writes the version header with the commit checked out now; the file is only rewritten when it changes.
execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE PARVISEL_BUILD_ID OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
if(git_failed OR PARVISEL_BUILD_ID STREQUAL "")
  set(PARVISEL_BUILD_ID "local")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
