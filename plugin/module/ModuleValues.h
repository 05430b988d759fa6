#pragma once

#include <windows.h>

#include <atomic>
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

// Guards portHandle and comPort; re-entrant for its owner. Taken only
// through PortLockGuard, which keeps the owner's thread id beside it.
extern CRITICAL_SECTION portLock;
// The thread that holds portLock (0 when none) and how often it has entered
// it. Written only by the holder, so a thread reads its own id there exactly
// while it holds the lock.
extern std::atomic<DWORD> portLockOwner;
extern int portLockDepth;

// The module's name as the log lines show it: in the case of the file name
// until the first worker start, in lower case from then on. Always a whole
// name, never one half-converted.
const char* CurrentModuleName();

// Publishes the lower-case form of the name; only the first call changes it.
void LowerCaseModuleName();

class PortLockGuard {
public:
    PortLockGuard() {
        EnterCriticalSection(&portLock);
        if (portLockDepth++ == 0)
            portLockOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    }
    ~PortLockGuard() {
        if (--portLockDepth == 0)
            portLockOwner.store(0, std::memory_order_relaxed);
        LeaveCriticalSection(&portLock);
    }
    PortLockGuard(const PortLockGuard&) = delete;
    PortLockGuard& operator=(const PortLockGuard&) = delete;
};

// True on the thread that holds portLock: the worker inside its cycle, or a
// host thread inside a command, with any host callback they are making.
inline bool PortLockHeldHere() {
    return portLockOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}
