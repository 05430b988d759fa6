#pragma once

#include <windows.h>

// Open port or INVALID_HANDLE_VALUE. Tested and changed only under portLock;
// whoever closes it sets it back before leaving the lock. The last worker to
// end closes it.
extern HANDLE portHandle;

// Body of the Connect export: starts one more worker.
void StartPortMonitor();

// Body of the Disconnect export: stops every worker started so far, which
// then calls the host no more. Called on a thread that holds portLock (a
// host callback inside the worker's cycle or inside a command's failure
// log), it returns at once: waiting there would wait for the lock it holds.
// The stopped workers end, and the last closes the port, once the lock is
// free. Anywhere else it returns once they have ended and the port is free
// (unless a Connect has started another worker meanwhile).
void StopPortMonitor();

// For the length of an export's call on a host thread: a worker that ends
// meanwhile keeps the module loaded until every such call has returned, so
// that a host whose callback on that thread unloaded the plug-in still
// returns through mapped code as far as the plug-in can see to it.
class HostCallInside {
public:
    HostCallInside();
    ~HostCallInside();
    HostCallInside(const HostCallInside&) = delete;
    HostCallInside& operator=(const HostCallInside&) = delete;
};
