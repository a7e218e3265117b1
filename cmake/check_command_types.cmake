# Fails when the checked-in front-end command types (CHECKED_IN) differ from
# what the generator (GENERATOR) writes from the C++ today.
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE generated ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${status}): ${problem}")
endif()
file(READ ${CHECKED_IN} checked_in)
if(NOT generated STREQUAL checked_in)
  message(FATAL_ERROR "${CHECKED_IN} is not what the command table, the handlers' declared arguments and "
    "the event payload functions give today; write it again with `cmake --build build --target command_types` "
    "and commit it.")
endif()
