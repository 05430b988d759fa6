# Runs "find-switch" in the bench on its loopback port from a script, the
# script's ring lines acting as the user's hands once the press is asked for:
# a switch fed by RTS that closes RING, then a normally closed one. Checks the
# words, that the raise is said before the line goes up, and that the line is
# dropped at the end.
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
wait 1
ring on
find-switch none
ring off
wait 2.5
ring on
wait 1
]])
windows_path(script "${WORK}/script.txt")
windows_path(dll "${WORK}/plugin/Pellumo.dll")
run_bench(${EMULATOR} ${BENCH} --loopback --plain --script ${script} ${dll})

# Each text after the one before it.
set(at 0)
foreach(text
    "find     Raising RTS (pin 7): whatever else is wired to it (a door opener, say) will act."
    "SendMessageText(\"SET RTS 1\") = -2"
    "find     Press and hold the switch until its lamp lights, then release it."
    "input    ring on"
    "SendMessageText(\"SET RTS 0\") = -2"
    "find     Your switch turns on RING (pin 9): while it is pressed, pellumoState includes 64."
    "find     The softphone's rule, true whatever else is on: (value AND 64) is not 0"
    "find     Command: SET RTS 1, sent after the plug-in's first publication"
    "input    find-switch none"
    "find     Press and hold the switch until its lamp lights, then release it."
    "input    ring off"
    "find     Your switch is normally closed: it holds RING (pin 9) on at rest"
    "find     The softphone's rule, true whatever else is on: (value AND 64) is 0"
    "bench    the script has ended")
  string(SUBSTRING "${out}" ${at} -1 rest)
  string(FIND "${rest}" "${text}" found)
  if(found EQUAL -1)
    fail("missing, or out of order: ${text}")
    break()
  endif()
  math(EXPR at "${at} + ${found} + 1")
endforeach()
# The check without a supply line raises none.
string(FIND "${out}" "input    find-switch none" second)
string(SUBSTRING "${out}" ${second} -1 after)
if(after MATCHES "SET (RTS|DTR) 1")
  fail("find-switch none raised a line")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "find-switch (transcript in ${WORK}/transcript.txt):\n${failures}")
endif()
