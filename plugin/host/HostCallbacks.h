#pragma once

#include <windows.h>

// The routines the host softphone hands in. All use the standard calling
// convention and take the host's opaque cookie first.
typedef int(WINAPI* LogCallback)(void* cookie, const char* text);
typedef int(WINAPI* ConnectCallback)(void* cookie, int first, int second);
typedef int(WINAPI* KeyCallback)(void* cookie, int first, int second);
typedef int(WINAPI* SetVariableCallback)(void* cookie, const char* name, const char* value);
typedef int(WINAPI* ClearVariableCallback)(void* cookie, const char* name);

// Slots are read and written as whole pointers without a lock; the host may
// re-register while the worker thread publishes.
void StoreCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect, KeyCallback lpKey);
void StoreSetVariableCallback(SetVariableCallback callback);
void StoreClearVariableCallback(ClearVariableCallback callback);

void HostLog(const char* text);
int SetVariable(const char* name, const char* value);
int ClearVariable(const char* name);
