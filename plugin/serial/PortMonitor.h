#pragma once

#include <windows.h>

#include <atomic>

// Open port or INVALID_HANDLE_VALUE. Tested and changed only under portLock;
// whoever closes it sets it back before leaving the lock.
extern HANDLE portHandle;

// Between Connect/Disconnect and the worker, without a lock. The worker sets
// threadStopped with release after closing the port, and Disconnect tests it
// with acquire, so the port is free once Disconnect returns.
extern std::atomic<bool> running;
extern std::atomic<bool> threadStopped;

// Bodies of the Connect and Disconnect exports.
void StartPortMonitor();
void StopPortMonitor();
