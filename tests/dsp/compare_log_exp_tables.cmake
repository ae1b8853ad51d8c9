# Runs the table generator into OUTPUT and fails unless it equals CHECKED_IN byte for byte.
execute_process(COMMAND ${GENERATOR} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${CHECKED_IN}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the regenerated tables in ${OUTPUT} differ from ${CHECKED_IN}; "
                        "diff them, and fix the generator or check in its output")
endif()
message(STATUS "the regenerated tables equal ${CHECKED_IN}")
