#pragma once

#include "rules/PluginInterface.h"

// Slots are read and written as whole pointers without a lock; the host may
// re-register while the worker thread publishes.
void StoreCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect, KeyCallback lpKey);
void StoreSetVariableCallback(SetVariableCallback callback);
void StoreClearVariableCallback(ClearVariableCallback callback);

void HostLog(const char* text);
int SetVariable(const char* name, const char* value);
int ClearVariable(const char* name);
