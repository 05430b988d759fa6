# Runs the bench host under Wine on Wine's own serial port code: a COM name
# mapped to a pseudo-terminal, the far-end library wired as a loopback plug,
# the unmodified plug-in with no import replaced. Reads the transcript: every
# change of the lines as the plug-in logs and publishes it, a pulled adapter
# and the recovery after it, and a command that this far end cannot model.
#
# -DFAR_END_RUN=far-end-run -DFAREND_DIR=library folder -DBENCH=pellumo-bench.exe
# -DDLL=Pellumo.dll -DWORK=scratch folder

include(${CMAKE_CURRENT_LIST_DIR}/Transcript.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/plugin")
file(COPY "${DLL}" DESTINATION "${WORK}/plugin")

# The plug-in reads the lines once a second; two seconds leaves room for a
# loaded machine. The open raises RTS and DTR, as drivers do, so the plug
# shows CTS, DSR and DCD before the first command.
file(WRITE "${WORK}/script.txt" [[
wait 1
SET RTS 0
wait 2
SET DTR 0
wait 2
SET RTS 1
wait 2
SET DTR 1
wait 2
ring on
wait 2
ring off
wait 2
unplug
wait 2
plug
wait 2
# the old handle fails until a failed command closes it; the new one's
# outputs rise again at the open
SET RTS 1
wait 2
SET RTS 0
wait 2
busy
]])

windows_path(script "${WORK}/script.txt")
windows_path(plugin "${WORK}/plugin/Pellumo.dll")
run_bench(bash ${FAR_END_RUN} --settings "${WORK}/plugin" "${FAREND_DIR}"
          "${BENCH}" --script "${script}" "${plugin}")
string(REGEX MATCH "Wine's serial port (COM[0-9]+) with a loopback plug" seen "${out}")
set(port "${CMAKE_MATCH_1}")
if(port STREQUAL "")
  fail("the bench did not run on a far-end port")
endif()

# Each text must follow the one before it of its thread (Transcript.cmake);
# the input lines are there as the causes of what the worker sees.
set(expected
  "log      Connect<LF>\n"
  "call     Connect = 0\n"
  "\\\\.\\${port} state = 176<LF>\n"
  "CTS on    DSR on    RING off  DCD on    pellumoState = 176\n"
  "input    SET RTS 0\n"
  "SendMessageText(\"SET RTS 0\") = -2\n"
  "state = 160<LF>\n"
  "CTS off   DSR on    RING off  DCD on    pellumoState = 160\n"
  "input    SET DTR 0\n"
  "state = 0<LF>\n"
  "CTS off   DSR off   RING off  DCD off   pellumoState = 0\n"
  "input    SET RTS 1\n"
  "state = 16<LF>\n"
  "CTS on    DSR off   RING off  DCD off   pellumoState = 16\n"
  "input    SET DTR 1\n"
  "state = 176<LF>\n"
  "CTS on    DSR on    RING off  DCD on    pellumoState = 176\n"
  "input    ring on\n"
  "port     RING raised\n"
  "state = 240<LF>\n"
  "CTS on    DSR on    RING on   DCD on    pellumoState = 240\n"
  "input    ring off\n"
  "port     RING dropped\n"
  "state = 176<LF>\n"
  "input    unplug\n"
  "port     adapter pulled"
  "status   pellumoState cleared: no port status\n"
  "input    plug\n"
  "port     adapter back"
  "input    SET RTS 1\n"
  "log      pellumo: EscapeCommFunction error<LF>\n"
  "SendMessageText(\"SET RTS 1\") = -2\n"
  "CTS on    DSR on    RING off  DCD on    pellumoState = 176\n"
  "input    SET RTS 0\n"
  "SendMessageText(\"SET RTS 0\") = -2\n"
  "state = 160<LF>\n"
  "CTS off   DSR on    RING off  DCD on    pellumoState = 160\n"
  "input    busy\n"
  "port     cannot do that here"
  "bench    the script has ended\n"
  "log      Disconnect<LF>\n"
  "call     Disconnect = 0\n"
  "bench    unloaded the plug-in\n")
expect_in_order(expected)
# One change line for each change, and no other: the reopened port's raised
# outputs give the value it had, so no line.
string(REGEX MATCHALL "state = [0-9]+<LF>" changes "${out}")
list(LENGTH changes changeCount)
if(NOT changeCount EQUAL 8)
  fail("${changeCount} change lines, expected 8")
endif()

report()
