// The Windows side of the device-kind test: the unmodified plug-in, no import
// replaced, on Wine's own code, given device names that the driving script
// mapped to a pseudo-terminal, to /dev/null and to a plain file, and \\.\NUL.
// Only the pseudo-terminal is a serial port: the plug-in keeps it open while
// connected and closes each of the others at once, as a failed open.
//
// Usage: serial_device_probe.exe PTY_COM NULL_COM FILE_COM FILE_PATH
// Before it disconnects from the pseudo-terminal it prints "CHECK held" and
// waits for a line on its input; the last line is "DONE <failed checks>".

#include "Files.h"
#include "support/BuiltPlugin.h"

#include "HostRecorder.h"
#include "PluginCopy.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok)
        ++failures;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
}

// What a read-only look at the device finds, as the plug-in asks it.
std::string Kind(const std::string& device) {
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "no open, error " + std::to_string(GetLastError());
    COMMPROP properties = {};
    properties.wPacketLength = sizeof properties;
    DWORD type = GetFileType(h);
    BOOL comm = GetCommProperties(h, &properties);
    CloseHandle(h);
    return "file type " + std::to_string(type) + ", comm properties " + (comm ? "read" : "none");
}

// Connects with `device` in the settings and lets two cycles pass (each
// publishes or clears the variable once).
bool ConnectFor(hostkit::PluginCopy& plugin, hostkit::HostRecorder& host, const std::string& folder,
                const std::string& device) {
    Check(testsupport::WriteFileBytes(folder + "\\Pellumo.cfg",
                                      "{\"ComPort\": " + hostkit::JsonString(device) + "}"),
          "settings file written for " + device);
    int settings = 0;
    plugin.api().GetPhoneSettings(&settings);
    host.Clear();
    plugin.api().Connect();
    return host.WaitForVariables(2, std::chrono::seconds(15));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PTY_COM NULL_COM FILE_COM FILE_PATH\n", argv[0]);
        return 2;
    }
    const std::string pty = std::string("\\\\.\\") + argv[1];
    const std::vector<std::string> others = {std::string("\\\\.\\") + argv[2],
                                             std::string("\\\\.\\") + argv[3], "\\\\.\\NUL"};
    const std::string filePath = argv[4];
    for (const std::string& device : {pty, others[0], others[1], others[2]})
        std::printf("measured %s: %s\n", device.c_str(), Kind(device).c_str());

    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    std::string error = plugin.Open(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll");
    Check(error.empty(), "plug-in copy loads " + error);
    if (!error.empty()) {
        std::printf("DONE %d\n", failures);
        return 1;
    }
    hostkit::HostRecorder host;
    host.Register(plugin.api());
    const std::vector<std::string> connectLines = {"Connect\n", "Worker thread created.\n"};

    for (const std::string& device : others) {
        Check(ConnectFor(plugin, host, folder.path(), device), "two cycles with " + device);
        Check(host.SetCount() == 0 && host.ClearCount() >= 2,
              device + " is no serial port: the variable is cleared");
        Check(host.LogTexts() == connectLines, device + ": nothing logged");
        if (device == others[1]) {
            // Closed at once: an exclusive open of the file succeeds meanwhile.
            HANDLE h = CreateFileA(filePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            Check(h != INVALID_HANDLE_VALUE, "the file behind " + device + " is not held (error " +
                                                 std::to_string(GetLastError()) + ")");
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
        plugin.api().Disconnect();
    }

    // A terminal without control lines: the status reads fail, but the port
    // is kept open and read again each cycle.
    Check(ConnectFor(plugin, host, folder.path(), pty), "two cycles with " + pty);
    std::printf("CHECK held\n");
    std::fflush(stdout);
    char reply[64];
    if (!std::fgets(reply, sizeof reply, stdin))
        Check(false, "no reply from the script");
    plugin.api().Disconnect();
    std::printf("DONE %d\n", failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
