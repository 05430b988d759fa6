// Handles and threads of this process, to see whether either grows.
#pragma once

namespace soak {

// GetProcessHandleCount where the platform answers it; Wine 8 reports 0 there,
// so a scan of this process's handle values stands in.
long HandleCount();
const char* HandleCountSource();

// Threads of this process in a tool-help snapshot.
long ThreadCount();

} // namespace soak
