# The bench host names a DLL that it cannot use, says why, and exits with a
# status that tells which it was, before any port is touched.
#
# -DEMULATOR=wine-run -DBENCH=pellumo-bench.exe -DMARKER=marker.dll -DPYTHON=python3
# -DMAKE_DLL=make-dll -DWORK=scratch folder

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

string(REPLACE "/" "\\" wroot "${root}")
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

# First what is wrong in the user's words, with what to do; then the loader's.
bench_case("missing file" "${root}/absent/Pellumo.dll" 3
  "pellumo-bench: there is no Pellumo.dll in ${wroot}\\absent\\: check the name and the folder, or give its path.\npellumo-bench: cannot load the plug-in"
  "absent\\Pellumo.dll" "error 126")
bench_case("not a module" "${root}/NotADll.dll" 3
  "pellumo-bench: NotADll.dll in ${wroot}\\ cannot be loaded as a plug-in: copy the 32-bit Pellumo.dll of the zip there again.\npellumo-bench: cannot load the plug-in"
  "NotADll.dll" "error ")
bench_case("no entry points" "C:\\windows\\system32\\version.dll" 4
  "version.dll is not a plug-in for this host"
  "SetCallbacks, SetSetVariableCallback, SetClearVariableCallback, GetPhoneSettings, SavePhoneSettings, Connect, Disconnect, SendMessageText")

# DLLs whose export tables would trip a reader that trusts them: a name list
# past the image's end is refused as malformed; 65,000 names that all point
# at one 60,000-byte name are read in bounded memory (a copy of each would
# take 3.9 GB) and found to be no plug-in's.
foreach(kind names-outside one-long-name)
  execute_process(COMMAND ${PYTHON} ${MAKE_DLL} ${kind} "${WORK}/${kind}.dll"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
bench_case("export names outside the image" "${root}/names-outside.dll" 3
  "cannot load the plug-in" "names-outside.dll" "its export table lies outside the module")
bench_case("export names all one long name" "${root}/one-long-name.dll" 4
  "one-long-name.dll is not a plug-in for this host" "SetCallbacks, SetSetVariableCallback")

# The bench alone, as a user who copied only the program: the default DLL
# beside it is named, with its folder, for running and for --check alike.
file(MAKE_DIRECTORY "${WORK}/alone")
file(COPY "${BENCH}" DESTINATION "${WORK}/alone")
get_filename_component(bench_name "${BENCH}" NAME)
foreach(args "--loopback;--script;${root}/empty.txt" "--check")
  execute_process(
    COMMAND ${EMULATOR} "${WORK}/alone/${bench_name}" ${args}
    INPUT_FILE "${WORK}/empty.txt"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE got
    TIMEOUT 60)
  set(first "pellumo-bench: Pellumo.dll is not beside ${bench_name} in ${wroot}\\alone\\: copy it there, or give its path.\n")
  string(FIND "${err}" "${first}" at)
  if(NOT got EQUAL 3 OR NOT at EQUAL 0 OR NOT err MATCHES "\npellumo-bench: cannot load the plug-in [^\n]*failed: error")
    string(APPEND failures "  bench alone (${args}): exit status ${got}, expected 3 and first\n    ${first}  stderr: ${err}\n")
  endif()
endforeach()

# A DLL named Pellumo.dll beside the bench whose DllMain leaves a mark: the
# set-up options and the normal run read its file and refuse it without
# running its code; the system's own loader does run it (which shows the
# mark works).
file(MAKE_DIRECTORY "${WORK}/marker")
file(COPY "${BENCH}" DESTINATION "${WORK}/marker")
file(COPY_FILE "${MARKER}" "${WORK}/marker/Pellumo.dll")
# marker_case(name expected-status marker-expected args...)
function(marker_case name status ran)
  file(REMOVE "${WORK}/marker/Pellumo.dll.ran")
  execute_process(
    COMMAND ${EMULATOR} "${WORK}/marker/${bench_name}" ${ARGN}
    INPUT_FILE "${WORK}/empty.txt"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE got
    TIMEOUT 60)
  set(problems "")
  if(NOT got EQUAL status)
    string(APPEND problems "    exit status ${got}, expected ${status}\n")
  endif()
  string(FIND "${err}" "Pellumo.dll is not a plug-in for this host" at)
  if(at EQUAL -1)
    string(APPEND problems "    standard error does not name the DLL as no plug-in\n")
  endif()
  if(EXISTS "${WORK}/marker/Pellumo.dll.ran" AND NOT ran)
    string(APPEND problems "    the DLL's code ran\n")
  elseif(NOT EXISTS "${WORK}/marker/Pellumo.dll.ran" AND ran)
    string(APPEND problems "    the DLL was loaded but left no mark\n")
  endif()
  if(problems)
    set(failures "${failures}  ${name}:\n${problems}  stdout: ${out}\n  stderr: ${err}\n"
        PARENT_SCOPE)
  endif()
endfunction()

marker_case("--check reads the file only" 4 FALSE --check)
marker_case("--use reads the file only" 4 FALSE --use COM3)
marker_case("loaded to be driven" 4 FALSE --loopback --script "${root}/empty.txt")
execute_process(COMMAND ${EMULATOR} rundll32.exe "${root}/marker/Pellumo.dll,NoSuchEntry"
  INPUT_FILE "${WORK}/empty.txt" OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
if(NOT EXISTS "${WORK}/marker/Pellumo.dll.ran")
  string(APPEND failures "  the marker DLL left no mark when the system loaded it\n")
endif()
if(EXISTS "${WORK}/marker/Pellumo.cfg")
  string(APPEND failures "  --use wrote a settings file for a DLL that is no plug-in\n")
endif()

if(failures)
  message(FATAL_ERROR "load errors:\n${failures}")
endif()
