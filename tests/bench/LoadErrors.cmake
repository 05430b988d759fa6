# The bench host names a DLL that it cannot use, says why, and exits with a
# status that tells which it was, before any port is touched.
#
# -DEMULATOR=wine-run -DBENCH=pellumo-bench.exe -DWORK=scratch folder

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/empty.txt" "")
file(WRITE "${WORK}/NotADll.dll" "plain text, not a module\n")
# Under Wine the Linux root is drive Z:.
if(EMULATOR)
  set(root "Z:${WORK}")
else()
  set(root "${WORK}")
endif()

set(failures "")

# bench_case(name dll expected-status expected-text...)
function(bench_case name dll status)
  execute_process(
    COMMAND ${EMULATOR} "${BENCH}" --loopback --script "${root}/empty.txt" "${dll}"
    INPUT_FILE "${WORK}/empty.txt"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE got
    TIMEOUT 60)
  set(problems "")
  if(NOT got EQUAL status)
    string(APPEND problems "    exit status ${got}, expected ${status}\n")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND problems "    standard error lacks: ${text}\n")
    endif()
  endforeach()
  if(out MATCHES "Connect")
    string(APPEND problems "    it went on to connect\n")
  endif()
  if(problems)
    set(failures "${failures}  ${name}:\n${problems}  stdout: ${out}\n  stderr: ${err}\n"
        PARENT_SCOPE)
  endif()
endfunction()

bench_case("missing file" "${root}/absent/Pellumo.dll" 3
  "cannot load the plug-in" "absent\\Pellumo.dll" "error 126")
bench_case("not a module" "${root}/NotADll.dll" 3
  "cannot load the plug-in" "NotADll.dll" "error ")
bench_case("no entry points" "C:\\windows\\system32\\version.dll" 4
  "version.dll is not a plug-in for this host"
  "SetCallbacks, SetSetVariableCallback, SetClearVariableCallback, GetPhoneSettings, SavePhoneSettings, Connect, Disconnect, SendMessageText")

if(failures)
  message(FATAL_ERROR "load errors:\n${failures}")
endif()
