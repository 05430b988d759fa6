# Runs "find-switch" and "find-light" in the bench on its loopback port from a
# script, the script's ring lines acting as the user's hands once the press is
# asked for: a switch on RING said to be fed by RTS, then a normally closed
# one, then the light with DTR up before it. Checks the words, that the raise
# is said before the line goes up, that the line is dropped at the end, and
# that each state of the light is said once the plug-in has taken it.
#
# -DEMULATOR=wine-run -DBENCH=pellumo-bench.exe -DDLL=Pellumo.dll -DWORK=scratch folder

include(${CMAKE_CURRENT_LIST_DIR}/Transcript.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/plugin")
file(COPY "${DLL}" DESTINATION "${WORK}/plugin")
file(WRITE "${WORK}/script.txt" [[
find-switch rts
ring on
wait 2.5
ring off
wait 9
ring on
wait 4
ring off
wait 1
ring on
find-switch none
ring off
wait 2.5
ring on
wait 9
SET DTR 1
find-light
dtr
]])
windows_path(script "${WORK}/script.txt")
windows_path(dll "${WORK}/plugin/Pellumo.dll")
run_bench(${EMULATOR} ${BENCH} --loopback --plain --script ${script} ${dll})

# Each text after the one before it. On the loopback RING follows no output,
# so the second press with RTS dropped shows that the switch works without
# it. DTR is up before find-light, as opening a real port leaves it: the
# light check drops it first.
set(at 0)
foreach(text
    "find     Raising RTS (pin 7): whatever else is wired to it (a door opener, say) will act."
    "SendMessageText(\"SET RTS 1\") = -2"
    "find     Press and hold the switch for two seconds, then release it: the plug-in reads the lines once a second."
    "input    ring on"
    "find     Released: watching that the input stays at rest."
    "find     Found. Press and hold the switch once more"
    "SendMessageText(\"SET RTS 0\") = -2"
    "find     Your switch turns on RING (pin 9): while it is pressed, pellumoState includes 64."
    "find     The softphone's rule, true whatever else is on: (value AND 64) is not 0"
    "find     The values that include 64: 64, 80, 96, 112, 192, 208, 224 and 240."
    "find     With RTS dropped the input did not follow: the switch works without RTS."
    "input    find-switch none"
    "find     Press and hold the switch for two seconds"
    "input    ring off"
    "find     Your switch is normally closed: it holds RING (pin 9) on at rest"
    "find     The softphone's rule, true whatever else is on: pellumoState is set and (value AND 64) is 0"
    "input    find-light"
    "find     First make sure that nothing which opens a door"
    "find     Dropping RTS and DTR first"
    "SendMessageText(\"SET RTS 0\") = -2"
    "SendMessageText(\"SET DTR 0\") = -2"
    "find     RTS and DTR are both down"
    "SendMessageText(\"SET RTS 1\") = -2"
    "find     RTS (pin 7) is up for 3 seconds, DTR is down: watch the light."
    "CTS on    DSR off"
    "SendMessageText(\"SET DTR 1\") = -2"
    "find     DTR (pin 4) is up for 3 seconds, RTS is down: watch the light."
    "CTS off   DSR on"
    "SendMessageText(\"SET DTR 0\") = -2"
    "find     Which line lit the light"
    "input    dtr"
    "find     Your light follows DTR (pin 4)."
    "find     Command: SET DTR 1 when a call comes in"
    "bench    the script has ended")
  string(SUBSTRING "${out}" ${at} -1 rest)
  string(FIND "${rest}" "${text}" found)
  if(found EQUAL -1)
    fail("missing, or out of order: ${text}")
    break()
  endif()
  math(EXPR at "${at} + ${found} + 1")
endforeach()
# No prompt names a lamp: the bench has none.
if(out MATCHES "lamp")
  fail("the bench speaks of a lamp")
endif()
# The check without a supply line raises none.
string(FIND "${out}" "input    find-switch none" second)
string(FIND "${out}" "input    SET DTR 1" third)
math(EXPR length "${third} - ${second}")
string(SUBSTRING "${out}" ${second} ${length} after)
if(after MATCHES "SET (RTS|DTR) 1")
  fail("find-switch none raised a line")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "find-switch (transcript in ${WORK}/transcript.txt):\n${failures}")
endif()
