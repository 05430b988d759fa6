# Reads the DLL's export and import tables with objdump and compares them with
# what a host may rely on: 29 names for 15 functions, system DLLs only.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(.*)" table "${dump}")
string(REGEX REPLACE "\n\n.*" "" table "${CMAKE_MATCH_1}")
# Square brackets confuse CMake's list splitting: drop the "[ n] " columns
# before the table becomes a list.
string(REGEX REPLACE "[ \t]*\\[ *[0-9]+\\] " "" table "${table}")
string(STRIP "${table}" table)
string(REPLACE "\n" ";" names "${table}")
list(SORT names)

set(expected SomeFunction)
foreach(function
    GetPhoneInterfaceDescription@4 GetPhoneCapabilities@4 SetCallbacks@16
    SetSetVariableCallback@4 SetClearVariableCallback@4 ShowSettings@4
    SetRegistrationState@4 SetCallState@8 Ring@4 Connect@0 Disconnect@0
    SendMessageText@4 GetPhoneSettings@4 SavePhoneSettings@4)
  string(REGEX REPLACE "@[0-9]+$" "" plain "${function}")
  list(APPEND expected "${function}" "${plain}")
endforeach()
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "export names differ\n  found:    ${names}\n  expected: ${expected}")
endif()

if(NOT dump MATCHES "\nName[ \t]+[0-9a-f]+ Pellumo\\.dll\n")
  message(FATAL_ERROR "the export table does not record the name Pellumo.dll")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(allowed KERNEL32.dll USER32.dll msvcrt.dll)
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" import "${import}")
  list(FIND allowed "${import}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "imports a DLL that is not part of Windows: ${import}")
  endif()
endforeach()

# msvcrt's own formatter is not C99-conforming; the log line cut needs the
# mingw-w64 one.
if(dump MATCHES "\n[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+_v?snprintf\n")
  message(FATAL_ERROR "the DLL imports msvcrt's _vsnprintf or _snprintf")
endif()
# The port is never reconfigured: of the comm calls the DLL imports only
# the ones that read (and EscapeCommFunction for the two lines).
foreach(call SetCommState SetCommTimeouts SetupComm PurgeComm SetCommMask SetCommConfig
    SetDefaultCommConfigA SetDefaultCommConfigW BuildCommDCBA BuildCommDCBW
    BuildCommDCBAndTimeoutsA BuildCommDCBAndTimeoutsW SetCommBreak ClearCommBreak
    TransmitCommChar DeviceIoControl)
  if(dump MATCHES "\n[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+${call}\n")
    message(FATAL_ERROR "the DLL imports ${call}, which changes a port's settings")
  endif()
endforeach()
foreach(call GetFileType GetCommProperties GetCommModemStatus EscapeCommFunction)
  if(NOT dump MATCHES "\n[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+${call}\n")
    message(FATAL_ERROR "the DLL does not import ${call}")
  endif()
endforeach()
message(STATUS "${DLL}: exports and imports as expected")
