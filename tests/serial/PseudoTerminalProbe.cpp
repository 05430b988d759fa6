// The Windows side of the pseudo-terminal test: the plug-in on Wine's own
// serial port code, with a COM name that the driving script mapped to a
// pseudo-terminal it created. Nothing of the platform is faked here, and the
// clock is real.
//
// Usage: serial_pty_probe.exe COMn
// At each point where the script is to look at the pseudo-terminal from the
// Linux side, this prints "CHECK free" or "CHECK held" and waits for a line
// on its input. The last line is "DONE <number of failed checks>".

#include "Files.h"
#include "support/BuiltPlugin.h"

#include "HostRecorder.h"
#include "PluginCopy.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::printf("FAIL %s\n", what.c_str());
    } else {
        std::printf("ok   %s\n", what.c_str());
    }
    std::fflush(stdout);
}

void AskScript(const char* state) {
    std::printf("CHECK %s\n", state);
    std::fflush(stdout);
    char reply[64];
    if (!std::fgets(reply, sizeof reply, stdin))
        Check(false, "no reply from the script");
}

template <typename Pred> bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMn\n", argv[0]);
        return 2;
    }
    const std::string device = std::string("\\\\.\\") + argv[1];

    // What the monitor will meet: the port opens, but a pseudo-terminal has
    // no modem lines to read or drive.
    HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    Check(port != INVALID_HANDLE_VALUE,
          "the mapped name opens (error " + std::to_string(GetLastError()) + ")");
    if (port == INVALID_HANDLE_VALUE) {
        std::printf("DONE %d\n", failures);
        return 1;
    }
    DWORD status = 0;
    Check(!GetCommModemStatus(port, &status) && GetLastError() == ERROR_NOT_SUPPORTED,
          "GetCommModemStatus fails with error 50");
    CloseHandle(port);
    AskScript("free");

    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    std::string error = plugin.Open(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll");
    Check(error.empty(), "plug-in copy loads " + error);
    if (!error.empty()) {
        std::printf("DONE %d\n", failures);
        return 1;
    }
    Check(testsupport::WriteFileBytes(folder.path() + "\\Pellumo.cfg",
                                      "{\"ComPort\": " + hostkit::JsonString(device) + "}"),
          "settings file written");
    hostkit::HostRecorder host;
    host.Register(plugin.api());
    int settings = 0;
    plugin.api().GetPhoneSettings(&settings);
    host.Clear();

    plugin.api().Connect();
    Check(WaitFor([&] { return host.ClearCount() >= 2; }, std::chrono::seconds(10)),
          "the variable is cleared cycle after cycle");

    // The port is open, so a command reaches the platform, fails, and closes
    // it; the worker's next cycle opens it again.
    Check(plugin.api().SendMessageText("SET RTS 1") == -2, "a command on the open port gives -2");
    Check(host.LogTexts().back() == "pellumo: EscapeCommFunction error\n",
          "the failed line change is logged");
    size_t clears = host.ClearCount();
    Check(plugin.api().SendMessageText("SET DTR 0") == -1, "until the next cycle it is not open");
    Check(WaitFor([&] { return host.ClearCount() >= clears + 1; }, std::chrono::seconds(10)),
          "clearing goes on after the failed command");
    Check(plugin.api().SendMessageText("SET DTR 0") == -2, "the port is open again");
    Check(WaitFor([&] { return host.ClearCount() >= clears + 2; }, std::chrono::seconds(10)),
          "and is cleared again");
    AskScript("held");

    plugin.api().Disconnect();
    Check(host.SetCount() == 0, "nothing was ever published");
    bool named = true;
    for (const hostkit::VariableEvent& e : host.Variables())
        named = named && e.name == "pellumoState";
    Check(named, "every clear names pellumoState");
    std::vector<std::string> logs = host.LogTexts();
    std::vector<std::string> expected = {"Connect\n",
                                         "Worker thread created.\n",
                                         "pellumo: EscapeCommFunction error\n",
                                         "pellumo: COM is not opened\n",
                                         "pellumo: EscapeCommFunction error\n",
                                         "Disconnect\n"};
    Check(logs == expected, "log lines: the fixed texts and those of the commands");
    size_t afterStop = host.ClearCount();
    AskScript("free");
    Check(host.ClearCount() == afterStop, "nothing after Disconnect");

    std::printf("DONE %d\n", failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
