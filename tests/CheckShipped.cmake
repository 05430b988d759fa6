# Reads the linker maps of the programs that ship and fails when one holds an
# object of the tests' host kit: its fake platform, its import and export
# table rewriting, its plug-in copies.
# -DMAPS=list of .map files
foreach(map IN LISTS MAPS)
  file(STRINGS "${map}" pulled REGEX "libhostkit\\.a\\(")
  if(pulled)
    list(REMOVE_DUPLICATES pulled)
    list(JOIN pulled "\n  " shown)
    message(SEND_ERROR "${map} holds objects of the host kit:\n  ${shown}")
  endif()
endforeach()
