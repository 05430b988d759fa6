#pragma once

#include <windows.h>

#include <string>

// Values built when the module is attached, in this order, and torn down in
// reverse when it is detached. A running worker holds a reference to the
// module, so the teardown never runs under it.
// Paths are wide, so that any folder works; the names the host sees are
// 8-bit.
extern const std::wstring modulePath;
extern const std::wstring configPath;

// The serial device name. Written by a settings load and read by the worker,
// both only while holding portLock.
extern std::string comPort;

// Guards portHandle and comPort; re-entrant for its owner.
extern CRITICAL_SECTION portLock;

// The module's name as the log lines show it: in the case of the file name
// until the first worker start, in lower case from then on. Always a whole
// name, never one half-converted.
const char* CurrentModuleName();

// Publishes the lower-case form of the name; only the first call changes it.
void LowerCaseModuleName();

class PortLockGuard {
public:
    PortLockGuard() { EnterCriticalSection(&portLock); }
    ~PortLockGuard() { LeaveCriticalSection(&portLock); }
    PortLockGuard(const PortLockGuard&) = delete;
    PortLockGuard& operator=(const PortLockGuard&) = delete;
};
