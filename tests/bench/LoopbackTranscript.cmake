# Runs the bench host under Wine on its loopback port against a copy of the
# built plug-in, from a script, and reads its transcript: the host's order of
# calls, every change of the lines as the plug-in logs and publishes it, the
# cleared variable of a pulled adapter, the settings file a save writes, and
# a clean disconnect at the end.
#
# -DEMULATOR=wine-run -DBENCH=pellumo-bench.exe -DDLL=Pellumo.dll
# -DSAMPLE_CFG=packaging/Pellumo.cfg -DWORK=scratch folder
# [-DFOLDER=name] the plug-in's folder (default: plugin); with it the bench is
# copied there too and finds the plug-in beside itself, and the script lies
# there as well, as for a user who installed both into that folder.

include(${CMAKE_CURRENT_LIST_DIR}/Transcript.cmake)

if(NOT FOLDER)
  set(FOLDER plugin)
endif()
set(plugin_dir "${WORK}/${FOLDER}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${plugin_dir}")
# A folder of its own, so that the settings file it saves is its own too.
file(COPY "${DLL}" DESTINATION "${plugin_dir}")

# The plug-in reads the lines once a second; two seconds leaves room for a
# loaded machine.
file(WRITE "${WORK}/script.txt" [[
# RTS drives CTS, DTR drives DSR and DCD
wait 1
save
SET RTS 1
wait 2
SET DTR 1
wait 2
SET RTS 0
wait 2
SET DTR 0
wait 2
ring on
wait 2
unplug
wait 2
disconnect
SET RTS 1
connect
]])

if(FOLDER STREQUAL "plugin")
  windows_path(script "${WORK}/script.txt")
  windows_path(plugin "${plugin_dir}/Pellumo.dll")
  set(run "${BENCH}" --loopback --script "${script}" "${plugin}")
else()
  file(COPY "${BENCH}" "${WORK}/script.txt" DESTINATION "${plugin_dir}")
  get_filename_component(bench_name "${BENCH}" NAME)
  windows_path(script "${plugin_dir}/script.txt")
  set(run "${plugin_dir}/${bench_name}" --loopback --script "${script}")
endif()
run_bench(${EMULATOR} ${run})

# Each text must follow the one before it of its thread (Transcript.cmake);
# the input lines are there as the causes of what the worker sees. A status
# line is written only when it changes, so each value shows once per change.
# "\n" ends every line.
set(expected
  "log      Pellumo dll loaded<LF>\n"
  "call     SetCallbacks\n"
  "call     SetSetVariableCallback\n"
  "call     SetClearVariableCallback\n"
  "call     GetPhoneSettings = 0\n"
  "log      Connect<LF>\n"
  "log      Worker thread created.<LF>\n"
  "call     Connect = 0\n"
  "CTS off   DSR off   RING off  DCD off   pellumoState = 0\n"
  "input    save\n"
  "call     SavePhoneSettings = 0\n"
  "input    SET RTS 1\n"
  "SendMessageText(\"SET RTS 1\") = -2\n"
  "COM1 state = 16<LF>\n"
  "CTS on    DSR off   RING off  DCD off   pellumoState = 16\n"
  "input    SET DTR 1\n"
  "SendMessageText(\"SET DTR 1\") = -2\n"
  "COM1 state = 176<LF>\n"
  "CTS on    DSR on    RING off  DCD on    pellumoState = 176\n"
  "input    SET RTS 0\n"
  "SendMessageText(\"SET RTS 0\") = -2\n"
  "COM1 state = 160<LF>\n"
  "CTS off   DSR on    RING off  DCD on    pellumoState = 160\n"
  "input    SET DTR 0\n"
  "SendMessageText(\"SET DTR 0\") = -2\n"
  "COM1 state = 0<LF>\n"
  "CTS off   DSR off   RING off  DCD off   pellumoState = 0\n"
  "input    ring on\n"
  "COM1 state = 64<LF>\n"
  "CTS off   DSR off   RING on   DCD off   pellumoState = 64\n"
  "input    unplug\n"
  "status   pellumoState cleared: no port status\n"
  "input    disconnect\n"
  "log      Disconnect<LF>\n"
  "call     Disconnect = 0\n"
  "log      pellumo: COM is not opened<LF>\n"
  "SendMessageText(\"SET RTS 1\") = -1 (port not open)\n"
  "log      Connect<LF>\n"
  "call     Connect = 0\n"
  "bench    the script has ended\n"
  "log      Disconnect<LF>\n"
  "call     Disconnect = 0\n"
  "bench    unloaded the plug-in\n")
expect_in_order(expected)
if(NOT rest STREQUAL "")
  fail("more after the unload: ${rest}")
endif()

# Nothing is lost on the way: every log line reached the screen whole.
string(REGEX MATCHALL "[^\n]*<LF>\n" logLines "${out}")
list(LENGTH logLines logCount)
if(NOT logCount EQUAL 13)
  fail("${logCount} log lines, expected 13")
endif()

# The sample settings file of the package is what the plug-in's save writes.
file(READ "${plugin_dir}/Pellumo.cfg" saved HEX)
file(READ "${SAMPLE_CFG}" sample HEX)
if(NOT saved STREQUAL sample)
  fail("the saved settings file differs from ${SAMPLE_CFG}: ${saved} vs ${sample}")
endif()

report()
