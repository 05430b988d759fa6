// The harness's side of the native stand-in (windows.h): the far end of the
// fake ports, the counts of what the plug-in did to them, and the module's
// references. Every count is a relaxed atomic: reading one gives the harness
// no ordering with the plug-in's threads.
#pragma once

#include <cstdint>
#include <string>

namespace shim {

// 0 for "\\.\COM1", 1 for "\\.\COM2".
const int kPorts = 2;

// The far end of one port. One thread at a time moves it (PortModel.h: the
// far half has one writer).
void SetInputs(int port, uint32_t bits);
void SetLoopback(int port, bool on);
void SetReadsFail(int port, bool on);
void SetChangesFail(int port, bool on);
void Unplug(int port);
void Plug(int port);

struct PortCounts {
    uint64_t opens, failedOpens, reads, failedReads, changes, failedChanges, closes;
    uint32_t lastChange; // the code of the last change that worked
    bool open;
    uint32_t rts, dtr;
    // Misuse: calls that overlapped on the port, calls with a handle that was
    // not open (closed, stale or made up), opens while it was open.
    uint64_t overlaps, badHandles, opensWhileOpen;
};
PortCounts Counts(int port);

// The handle of the port's open, for a harness that stands in for the
// plug-in's own open; closes on its own with CloseHandle.
void* OpenForHarness(int port);

// Every misuse of every port, and each time the module's references fell to
// zero. They start at one, the host's own LoadLibrary reference, which a
// harness never gives back: zero would mean the module was unmapped under a
// worker still running in it.
uint64_t Misuse();
int ModuleReferences();

// Threads made with CreateThread that have not yet returned or exited.
int LiveThreads();
// Waits, polling, until no such thread is left; false after `seconds`.
bool WaitForThreads(double seconds);
void SetThreadCreationFails(bool on);

// Sleep(ms) sleeps ms / speedUp milliseconds (at least a yield).
void SetSleepSpeedUp(unsigned speedUp);

uint64_t MessageBoxes();

// The native folder the module's path names, and a native path in the
// Windows form the plug-in's file calls take ("Z:" and backslashes).
std::string Folder();
std::wstring WindowsPath(const std::string& nativePath);

} // namespace shim
