#include "Loopback.h"

#include "PeImage.h"
#include "PortModel.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace hostcore {

namespace {

// The port's handles lie far above any value the kernel hands out (a process
// has at most 2^24 handles, multiples of 4), so they never reach a real one.
constexpr uintptr_t kHandleBase = 0x50000000;
constexpr uintptr_t kHandleEnd = 0x60000000;

struct Port {
    std::mutex mutex;
    // The lines, the loopback wiring and the adapter, as every stand-in of a
    // port has them; plus a busy port, which the model leaves to its users.
    PortModelFar farEnd = port_model_far_default();
    PortModelNear nearEnd = {0, 0, 0};
    bool busy = false;
    uintptr_t nextHandle = kHandleBase;
    uintptr_t open = 0;      // the plug-in's open handle; 0 while closed
    std::string name;        // the name it was opened by
    DWORD lastOpenError = 0; // of the last failed open; 0 after a success
    PortReport report;
};

Port& P() {
    // Leaked: the plug-in's worker may still call in while the process ends.
    static Port* port = new Port;
    return *port;
}

std::string DescribeOpenError(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return "error 2, not found";
    case ERROR_ACCESS_DENIED:
        return "error 5, access denied: held by another program";
    default:
        return "error " + std::to_string(error);
    }
}

void Report(const Port& p, const std::string& line) {
    if (!line.empty() && p.report)
        p.report(line);
}

// Caller holds the lock. The open handle, or false with the error set.
bool IsOpen(const Port& p, HANDLE handle) {
    if (handle && reinterpret_cast<uintptr_t>(handle) == p.open)
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// The plug sits on whatever port the settings name; an empty name fails like
// a missing device. One handle at a time, like a real port.
HANDLE WINAPI LoopbackCreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                  HANDLE) {
    Port& p = P();
    std::string shown = name ? name : "";
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    DWORD before = GetLastError(); // left as it was by an open that works
    std::string line;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (shown.empty() || !p.farEnd.present)
            error = ERROR_FILE_NOT_FOUND;
        else if (p.open || p.busy)
            error = ERROR_ACCESS_DENIED;
        if (!error) {
            p.open = p.nextHandle;
            p.nextHandle += 4;
            port_model_open(&p.farEnd, &p.nearEnd);
            handle = reinterpret_cast<HANDLE>(p.open);
            p.name = shown;
            p.lastOpenError = 0;
            line = shown + " opened (loopback plug)";
        } else if (error != p.lastOpenError) {
            p.lastOpenError = error;
            line = "\"" + shown + "\" cannot be opened: " + DescribeOpenError(error) +
                   " (the plug-in tries again every second)";
        }
    }
    Report(p, line);
    SetLastError(error ? error : before);
    return handle;
}

// The plug-in closes its other handles (its worker's) through the same import.
BOOL WINAPI LoopbackCloseHandle(HANDLE handle) {
    Port& p = P();
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value < kHandleBase || value >= kHandleEnd)
        return CloseHandle(handle);
    DWORD error = GetLastError();
    std::string line;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!IsOpen(p, handle))
            return FALSE;
        p.open = 0;
        line = p.name + " closed by the plug-in";
    }
    Report(p, line);
    SetLastError(error);
    return TRUE;
}

// The plug-in asks whether what it opened is a serial port; its settings
// reads ask the same of their files, which go to the real call.
DWORD WINAPI LoopbackGetFileType(HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value < kHandleBase || value >= kHandleEnd)
        return GetFileType(handle);
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    return IsOpen(p, handle) ? FILE_TYPE_CHAR : FILE_TYPE_UNKNOWN;
}

BOOL WINAPI LoopbackGetCommProperties(HANDLE handle, LPCOMMPROP properties) {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!IsOpen(p, handle))
        return FALSE;
    if (properties)
        properties->dwProvSubType = PST_RS232;
    return TRUE;
}

BOOL WINAPI LoopbackGetCommModemStatus(HANDLE handle, LPDWORD bits) {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!IsOpen(p, handle))
        return FALSE;
    uint32_t status = 0;
    if (port_model_read(&p.farEnd, &p.nearEnd, &status) != PORT_MODEL_OK) {
        SetLastError(ERROR_BAD_COMMAND);
        return FALSE;
    }
    if (bits)
        *bits = status;
    return TRUE;
}

BOOL WINAPI LoopbackEscapeCommFunction(HANDLE handle, DWORD code) {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!IsOpen(p, handle))
        return FALSE;
    // Codes other than the four line changes do nothing here and succeed.
    PortModelResult result = port_model_change(&p.farEnd, &p.nearEnd, code);
    if (result == PORT_MODEL_STALE || result == PORT_MODEL_FAILS) {
        SetLastError(ERROR_BAD_COMMAND);
        return FALSE;
    }
    return TRUE;
}

} // namespace

std::string InstallLoopback(HMODULE module, PortReport report) {
    struct Redirect {
        const char* call;
        void* replacement;
        bool required;
        std::vector<IMAGE_THUNK_DATA*> slots;
    };
    Redirect redirects[] = {
        {"CreateFileA", reinterpret_cast<void*>(&LoopbackCreateFileA), true, {}},
        {"GetCommModemStatus", reinterpret_cast<void*>(&LoopbackGetCommModemStatus), true, {}},
        {"EscapeCommFunction", reinterpret_cast<void*>(&LoopbackEscapeCommFunction), true, {}},
        {"CloseHandle", reinterpret_cast<void*>(&LoopbackCloseHandle), true, {}},
        // The questions a plug-in asks of what it opened; older ones ask none.
        {"GetFileType", reinterpret_cast<void*>(&LoopbackGetFileType), false, {}},
        {"GetCommProperties", reinterpret_cast<void*>(&LoopbackGetCommProperties), false, {}},
    };
    // Without the first four the plug-in could reach a real port past the
    // loopback.
    for (Redirect& r : redirects) {
        r.slots = winutil::ImportSlots(module, "KERNEL32.dll", r.call);
        if (r.slots.empty() && r.required)
            return std::string("the DLL does not import ") + r.call +
                   " from KERNEL32.dll, so the loopback port cannot stand in for its port";
    }

    Port& p = P();
    {
        // A fresh port for each plug-in loaded: present, free, all lines low.
        // Unlike a real driver's, its opens leave both outputs low, so that
        // each lamp of the plug lights only on a command.
        std::lock_guard<std::mutex> lock(p.mutex);
        p.farEnd = port_model_far_default();
        p.farEnd.loopback = 1;
        p.farEnd.openOutputs = PORT_MODEL_OPEN_DROPS;
        p.nearEnd = PortModelNear{0, 0, 0};
        p.busy = false;
        p.nextHandle = kHandleBase;
        p.open = 0;
        p.report = std::move(report);
    }
    for (const Redirect& r : redirects)
        for (IMAGE_THUNK_DATA* slot : r.slots)
            if (!winutil::WriteTableEntry(
                    slot, static_cast<DWORD>(reinterpret_cast<uintptr_t>(r.replacement))))
                return std::string("cannot redirect the DLL's ") + r.call;
    return "";
}

std::string LoopbackRing(bool on) {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.farEnd.inputs = on ? PORT_MODEL_RING : 0;
    return on ? "RING raised" : "RING dropped";
}

// A pulled adapter's handle keeps failing even after the adapter is back,
// until the plug-in closes it, as on a real machine.
std::string LoopbackUnplug() {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    port_model_unplug(&p.farEnd);
    if (!p.open)
        return "adapter pulled: the port is absent (opens fail with error 2)";
    return "adapter pulled: the plug-in's handle stays open, status reads and line changes "
           "on it fail";
}

std::string LoopbackPlug() {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    port_model_plug(&p.farEnd);
    if (p.open && port_model_stale(&p.farEnd, &p.nearEnd))
        return "adapter back: the plug-in's old handle still fails until it closes it (a "
               "failed SET command, or disconnect and connect)";
    return "adapter back: the port is present";
}

std::string LoopbackBusy(bool busy) {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.busy = busy;
    if (busy)
        return "another program now holds the port: opens fail with error 5 (an open handle "
               "is not affected; disconnect and connect to see it)";
    return "the other program let go of the port";
}

} // namespace hostcore
