# Runs zalto-replay --line ... --json on the sample line and checks the summary.
execute_process(
  COMMAND ${REPLAY} --line "0100003949753>120000000000234478943216899+ 010001628>" --json
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zalto-replay exited with ${rc}")
endif()
string(JSON type GET "${out}" type)
string(JSON result GET "${out}" result)
string(JSON amount GET "${out}" amount)
string(JSON participant GET "${out}" formattedParticipant true)
string(JSON grouped GET "${out}" groupedReference)
if(NOT type EQUAL 1 OR NOT result EQUAL 0 OR NOT amount STREQUAL "3949.75"
   OR NOT participant STREQUAL "01-162-8" OR NOT grouped STREQUAL "12 00000 00000 23447 89432 16899")
  message(FATAL_ERROR "unexpected summary:\n${out}")
endif()

# A line that is no code line still gives a summary, with result 1, and ends
# with the status of a failed check.
execute_process(COMMAND ${REPLAY} --line "hello" --json OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(JSON result GET "${out}" result)
if(NOT rc EQUAL 5 OR NOT result EQUAL 1)
  message(FATAL_ERROR "unexpected summary for a non-line:\n${out}")
endif()

# Bad usage is refused with exit code 2.
execute_process(COMMAND ${REPLAY} --json RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "missing input accepted (exit ${rc})")
endif()

# A target run whose program cannot be loaded still gives a transcript, the
# reason on stderr, and the status of a program not loaded.
execute_process(
  COMMAND ${REPLAY} --config /nonexistent/ZeltoConfig.cci --target "Ganze Kodierzeile"
          --line "0100003949753>120000000000234478943216899+ 010001628>"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 6 OR NOT out STREQUAL "load 5\nresult 3\n" OR NOT err MATCHES "cannot use the configuration file /nonexistent/ZeltoConfig.cci: No such file or directory")
  message(FATAL_ERROR "unexpected run without configuration (exit ${rc}):\n${out}\n${err}")
endif()

# A line that is no code line runs nothing.
execute_process(COMMAND ${REPLAY} --target "Ganze Kodierzeile" --line "hello"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 5 OR NOT out STREQUAL "load 0\nresult 1\n")
  message(FATAL_ERROR "unexpected run of a non-line (exit ${rc}):\n${out}")
endif()
