# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it builds the package. Every time stamp in the package is
# SOURCE_DATE_EPOCH: the caller's, else the last commit's, else the changelog's latest entry's,
# so that building one commit twice gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_STIRWATCH_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_STIRWATCH_SOURCE_DIR}/packaging/changelog"
      -STimestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  endif()
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  else()
    message(WARNING "No commit or changelog date found: the package gets the current time")
  endif()
endif()
