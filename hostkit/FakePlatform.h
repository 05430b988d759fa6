// The fake platform under the plug-in: its serial port, thread, clock, message
// box and heap imports, redirected into this process by import patching.
// The state is process-wide (the fakes are plain stdcall functions) and has a
// lock of its own; Reset() between tests.
#pragma once

#include "PortModel.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace hostkit {

// Modem-status bits as GetCommModemStatus reports them.
constexpr DWORD kCts = PORT_MODEL_CTS, kDsr = PORT_MODEL_DSR, kRing = PORT_MODEL_RING,
                kRlsd = PORT_MODEL_RLSD;

struct OpenCall {
    std::string name;
    DWORD access, share, disposition, flags;
    bool securityGiven, templateGiven;
    DWORD threadId;
};

struct MessageBoxCall {
    HWND owner;
    std::string text, caption;
    UINT type;
    DWORD threadId;
};

// Misuse of the port seen by the fake: a count and the first case of each kind.
struct PortViolations {
    int overlaps = 0;     // two port calls (opens included) running at once
    int badHandles = 0;   // a call on a closed or never-issued handle, or a close of
                          // INVALID_HANDLE_VALUE
    int doubleCloses = 0; // a handle closed twice
    int secondOpens = 0;  // an open while a port handle is still open
    std::string firstOverlap, firstBadHandle, firstDoubleClose, firstSecondOpen;
    int total() const { return overlaps + badHandles + doubleCloses + secondOpens; }
};

struct HeapCounts {
    long mallocs = 0, callocs = 0, reallocs = 0, frees = 0;
    long allocations() const { return mallocs + callocs + reallocs; }
};

// What the device name opens: a serial port, or something else that opens
// as well (\\.\NUL: a character device without comm properties; a file).
enum class DeviceKind { SerialPort, OtherCharacterDevice, DiskFile };

enum class SleepMode {
    Real,    // Sleep forwards to the real one
    Virtual, // worker sleeps wait on a virtual clock that the test moves
};

class FakePlatform {
public:
    // Redirects the module's imports to the fakes. Returns the number of
    // functions redirected; `notImported` lists those the module lacks.
    static int Install(HMODULE module, std::string* notImported = nullptr);
    // Back to the defaults: device "\\.\COM1" present and free, status 0, no
    // loopback, no failures, threads pass through, IDOK, real sleeps; all
    // records cleared. Disconnect any worker first.
    static void Reset();

    // --- the virtual serial device
    static void SetDeviceName(const std::string& name); // matched without case
    static void SetPresent(bool present);               // absent: ERROR_FILE_NOT_FOUND
    // Pulls the adapter: absent, and an open handle fails (ERROR_BAD_COMMAND)
    // until it is closed, even once SetPresent(true) puts the adapter back.
    static void Unplug();
    static void SetBusy(bool busy);             // open refused, ERROR_ACCESS_DENIED
    static void SetDeviceKind(DeviceKind kind); // default SerialPort
    static void SetModemStatus(DWORD bits);     // with loopback only kRing is used
    static void SetStatusReadsFail(bool fail);  // ERROR_BAD_COMMAND, handle stays valid
    static void SetEscapeFails(bool always);
    static void FailNextEscapes(int count);
    // Like an RS-232 loopback plug: RTS drives CTS, DTR drives DSR and RLSD.
    static void SetLoopback(bool on);
    // What an open does to RTS and DTR: PORT_MODEL_OPEN_RAISES (the default,
    // as drivers do), _KEEPS or _DROPS.
    static void SetOpenOutputs(uint32_t what);

    static std::vector<OpenCall> Opens();        // every CreateFileA seen, in order
    static std::vector<std::string> OpenNames(); // their names
    static std::vector<DWORD> EscapeCodes();     // every EscapeCommFunction code, in order
    // The questions asked of the open port, by call name, in order.
    static std::vector<std::string> DeviceQueries();
    static int OpenAttempts();
    static int OpenCount(); // successful opens
    static int CloseCount();
    static int StatusReads();
    static bool PortOpen();
    static bool Rts(); // output lines as last driven, or as the last open left them
    static bool Dtr();
    static PortViolations Violations();

    // --- threads: CreateThread passes through unless told to fail
    static void SetCreateThreadFails(bool fail); // NULL, ERROR_NOT_ENOUGH_MEMORY
    static int CreateThreadCalls();
    static int ThreadsCreated();
    static int LiveWorkers(); // threads created through the fake still running
    static bool WaitWorkersExited(std::chrono::milliseconds timeout);

    // --- MessageBoxA never shows a window
    static void SetMessageBoxResult(int result);
    static std::vector<MessageBoxCall> MessageBoxes();

    // --- the module's heap calls, counted and passed on
    static HeapCounts Heap();

    // --- the clock. Workers are the threads created through the fake; only
    // their sleeps are slices of the virtual clock. In virtual mode a sleep of
    // any other thread (Disconnect's) advances the clock by its length after a
    // real 1 ms, so Disconnect ends a blocked worker without help.
    static void SetSleepMode(SleepMode mode);
    // On: every sleep returns at once (a yield), whatever the mode.
    static void FreeRun(bool on);
    // Virtual mode: waits until every live worker is blocked in a slice.
    static bool Settle(std::chrono::milliseconds timeout);
    // Releases the next `count` slices one at a time, settling after each.
    static bool StepSlices(int count, std::chrono::milliseconds timeout);
    // Lets each live worker finish `count` more full cycles and returns when it
    // is blocked in the first slice of the wait after the last of them. False
    // when no worker runs or the time runs out. With a real or free-running
    // clock it only waits for the cycles to pass.
    static bool StepCycles(int count, std::chrono::milliseconds timeout);
    static long SliceCount();               // worker sleeps entered, all modes
    static long CycleCount();               // worker waits begun (after port work or ten slices)
    static unsigned long long VirtualNow(); // ms
};

} // namespace hostkit
