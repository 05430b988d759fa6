# Runs the soak's host that ends while the plug-in's worker runs, then
# removes the folder of its plug-in copy: a mapped module cannot be deleted
# by its own process, and the folder would stay in the prefix's Temp folder.
execute_process(COMMAND ${EMULATOR} ${SOAK} --exit-with-worker
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
message("${output}${errors}")
if(output MATCHES "its copy stays in ([^\r\n]+)")
  execute_process(COMMAND ${EMULATOR} winepath -u "${CMAKE_MATCH_1}"
    OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(folder STREQUAL "" OR NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "the copy's folder ${CMAKE_MATCH_1} is not at '${folder}'")
  endif()
  file(REMOVE_RECURSE "${folder}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pellumo-soak --exit-with-worker ended with ${result}")
endif()
if(NOT folder)
  message(FATAL_ERROR "pellumo-soak did not say where its copy of the plug-in is")
endif()
