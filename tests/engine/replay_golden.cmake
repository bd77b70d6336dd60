# Runs zalto-replay with one target over every line of golden/lines.txt and
# compares the transcripts with the checked-in expected file. With the
# environment variable KORVI_UPDATE_GOLDEN set, writes the expected file instead.
#   -DREPLAY=... -DCONFIG=... -DTARGET=... -DLINES=... -DEXPECTED=...
file(STRINGS "${LINES}" lines REGEX "^[0-9]+ ")
set(actual "")
foreach(entry IN LISTS lines)
  string(REGEX MATCH "^([0-9]+) (.*)$" _ "${entry}")
  set(type "${CMAKE_MATCH_1}")
  set(line "${CMAKE_MATCH_2}")
  execute_process(
    COMMAND "${REPLAY}" --config "${CONFIG}" --target "${TARGET}" --line "${line}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zalto-replay exited with ${rc} for type ${type}:\n${err}")
  endif()
  string(APPEND actual "# type ${type}: ${line}\n${out}\n")
endforeach()

if(DEFINED ENV{KORVI_UPDATE_GOLDEN})
  file(WRITE "${EXPECTED}" "${actual}")
  message(STATUS "wrote ${EXPECTED}")
  return()
endif()
if(NOT EXISTS "${EXPECTED}")
  message(FATAL_ERROR "no expected transcripts ${EXPECTED}; run with KORVI_UPDATE_GOLDEN=1")
endif()
file(READ "${EXPECTED}" expected)
if(NOT actual STREQUAL expected)
  get_filename_component(name "${EXPECTED}" NAME)
  set(got "${CMAKE_CURRENT_BINARY_DIR}/${name}.actual")
  file(WRITE "${got}" "${actual}")
  execute_process(COMMAND diff -u "${EXPECTED}" "${got}" OUTPUT_VARIABLE diff)
  message(FATAL_ERROR "transcripts of '${TARGET}' differ (actual in ${got}):\n${diff}")
endif()
