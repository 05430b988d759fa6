# What Windows reads from the two programs before they run: their imports
# (the bench imports only DLLs that every process has loaded at start, so
# nothing beside it is looked for before main) and their manifests (the
# user's own rights, the Windows versions, long paths).
#
# -DOBJDUMP=objdump -DBENCH=pellumo-bench.exe -DPANEL=pellumo-panel.exe

set(failures "")

execute_process(COMMAND ${OBJDUMP} -p ${BENCH} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${BENCH}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" import "${import}")
  string(TOUPPER "${import}" import)
  if(NOT import MATCHES "^(KERNEL32|ADVAPI32|MSVCRT)\\.DLL$")
    string(APPEND failures "  the bench imports ${import}, which is loaded from beside it before main\n")
  endif()
endforeach()

foreach(program ${BENCH} ${PANEL})
  # The manifest resource is the manifest's text, as it stands.
  file(STRINGS ${program} manifest REGEX "<(requestedExecutionLevel|supportedOS|longPathAware)")
  string(JOIN "\n" manifest ${manifest})
  foreach(entry
      "requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\""
      "supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\""
      "supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\""
      "supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\""
      "supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""
      ">true</longPathAware>")
    string(FIND "${manifest}" "${entry}" at)
    if(at EQUAL -1)
      get_filename_component(name ${program} NAME)
      string(APPEND failures "  ${name}'s manifest lacks ${entry}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "programs:\n${failures}")
endif()
