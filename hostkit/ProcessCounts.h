// Handles, threads, thread-local slots and memory of this process, to see
// whether any grows: the soak's and the measurements' counts.
#pragma once

#include <windows.h>

namespace hostkit {

// GetProcessHandleCount where the platform answers it; Wine 8 reports 0 there,
// so a scan of this process's handle values stands in.
long HandleCount();
const char* HandleCountSource();

// The value the next handle gets: with no handle count (Wine), it rises with
// every handle left open.
ULONG_PTR NextHandleValue();

// Threads of this process in a tool-help snapshot.
long ThreadCount();

// How many slots TlsAlloc still gives.
long FreeTlsSlots();

// Private memory committed in this process, in MB.
double CommittedMb();

} // namespace hostkit
