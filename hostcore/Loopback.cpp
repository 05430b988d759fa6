#include "Loopback.h"

#include "FakePort.h"
#include "ImportPatch.h"

#include <mutex>

using hostkit::FakePort;

namespace hostcore {

namespace {

using CreateFileAFn = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);

// What the reports need beyond the fake: which handle is the plug-in's port.
struct Port {
    std::mutex mutex;
    CreateFileAFn fakeCreateFile = nullptr;
    CloseHandleFn fakeCloseHandle = nullptr;
    PortReport report;
    HANDLE open = nullptr;
    std::string name;
    DWORD lastOpenError = 0; // of the last failed open; 0 after a success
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

HANDLE WINAPI LoopbackCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE templateFile) {
    Port& p = P();
    std::string shown = name ? name : "";
    // The plug sits on whatever port the settings name; an empty name stays
    // unknown to the fake and fails like a missing device.
    if (!shown.empty())
        FakePort::SetDeviceName(shown);
    HANDLE handle =
        p.fakeCreateFile(name, access, share, security, disposition, flags, templateFile);
    DWORD error = GetLastError();
    std::string line;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (handle != INVALID_HANDLE_VALUE) {
            p.open = handle;
            p.name = shown;
            p.lastOpenError = 0;
            line = shown + " opened (loopback plug)";
        } else if (error != p.lastOpenError) {
            p.lastOpenError = error;
            line = "\"" + shown + "\" cannot be opened: " + DescribeOpenError(error) +
                   " (the plug-in tries again every second)";
        }
    }
    if (!line.empty() && p.report)
        p.report(line);
    SetLastError(error);
    return handle;
}

BOOL WINAPI LoopbackCloseHandle(HANDLE handle) {
    Port& p = P();
    BOOL closed = p.fakeCloseHandle(handle);
    DWORD error = GetLastError();
    std::string line;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (handle && handle == p.open) {
            p.open = nullptr;
            line = p.name + " closed by the plug-in";
        }
    }
    if (!line.empty() && p.report)
        p.report(line);
    SetLastError(error);
    return closed;
}

} // namespace

std::string InstallLoopback(HMODULE module, PortReport report) {
    FakePort::Reset();
    FakePort::SetLoopback(true);
    std::string notImported;
    FakePort::Install(module, &notImported);
    // Without all four the plug-in could reach a real port past the fake.
    const char* const portCalls[] = {"CreateFileA", "GetCommModemStatus", "EscapeCommFunction",
                                     "CloseHandle"};
    std::string padded = " " + notImported + " ";
    for (const char* call : portCalls)
        if (padded.find(std::string(" ") + call + " ") != std::string::npos)
            return std::string("the DLL does not import ") + call +
                   " from KERNEL32.dll, so the loopback port cannot stand in for its port";

    Port& p = P();
    p.report = std::move(report);
    p.fakeCreateFile = reinterpret_cast<CreateFileAFn>(hostkit::PatchImport(
        module, "KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(&LoopbackCreateFileA)));
    p.fakeCloseHandle = reinterpret_cast<CloseHandleFn>(hostkit::PatchImport(
        module, "KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&LoopbackCloseHandle)));
    if (!p.fakeCreateFile || !p.fakeCloseHandle)
        return "cannot redirect the DLL's CreateFileA and CloseHandle";
    return "";
}

std::string LoopbackRing(bool on) {
    FakePort::SetModemStatus(on ? hostkit::kRing : 0);
    return on ? "RING raised" : "RING dropped";
}

// A pulled adapter's handle keeps failing even after the adapter is back,
// until the plug-in closes it, as on a real machine.
std::string LoopbackUnplug() {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    FakePort::Unplug();
    if (!p.open)
        return "adapter pulled: the port is absent (opens fail with error 2)";
    return "adapter pulled: the plug-in's handle stays open, status reads and line changes "
           "on it fail";
}

std::string LoopbackPlug() {
    Port& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    FakePort::SetPresent(true);
    if (FakePort::PortStale())
        return "adapter back: the plug-in's old handle still fails until it closes it (a "
               "failed SET command, or disconnect and connect)";
    return "adapter back: the port is present";
}

std::string LoopbackBusy(bool busy) {
    FakePort::SetBusy(busy);
    if (busy)
        return "another program now holds the port: opens fail with error 5 (an open handle "
               "is not affected; disconnect and connect to see it)";
    return "the other program let go of the port";
}

} // namespace hostcore
