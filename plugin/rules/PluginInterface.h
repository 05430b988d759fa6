// The plug-in's interface with its host: the callbacks the host hands in and
// the exports the host calls, each with the host's calling convention and
// every argument 32 bits wide. The plug-in implements them; the host core
// and the test kit call them.
#pragma once

#include <windows.h>

// The host's callbacks; each takes the host's opaque cookie first.
typedef int(WINAPI* LogCallback)(void* cookie, const char* text);
typedef int(WINAPI* ConnectCallback)(void* cookie, int first, int second);
typedef int(WINAPI* KeyCallback)(void* cookie, int first, int second);
typedef int(WINAPI* SetVariableCallback)(void* cookie, const char* name, const char* value);
typedef int(WINAPI* ClearVariableCallback)(void* cookie, const char* name);

// The exports the host calls to drive the plug-in.
typedef void(WINAPI* SetCallbacksFn)(void* cookie, LogCallback, ConnectCallback, KeyCallback);
typedef void(WINAPI* SetSetVariableCallbackFn)(SetVariableCallback);
typedef void(WINAPI* SetClearVariableCallbackFn)(ClearVariableCallback);
typedef int(WINAPI* GetPhoneSettingsFn)(void* settings);
typedef int(WINAPI* SavePhoneSettingsFn)(void* settings);
typedef int(WINAPI* ConnectFn)();
typedef int(WINAPI* DisconnectFn)();
typedef int(WINAPI* SendMessageTextFn)(const char* text);
