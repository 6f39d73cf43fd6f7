# Runs mkcod FROM TO into OUTPUT; a failed run leaves no table behind, so
# the next build tries again.
execute_process(COMMAND ${MKCOD} ${FROM} ${TO}
  OUTPUT_FILE ${OUTPUT}.part
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "mkcod ${FROM} ${TO} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
