# cmake -DPROGRAM=... -DARGUMENTS="..." -DOUTPUT=... -P command_output.cmake
# Runs PROGRAM with the blank-separated ARGUMENTS, its standard output into
# OUTPUT. A failed run leaves no output behind, so the next build runs it
# again.
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
execute_process(COMMAND ${PROGRAM} ${arguments}
  OUTPUT_FILE ${OUTPUT}.part
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
