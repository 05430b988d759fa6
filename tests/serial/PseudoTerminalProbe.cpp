// The Windows side of the pseudo-terminal test: the unmodified plug-in, no
// import replaced, on Wine's own serial code, with a COM name that the driving
// script mapped to a pseudo-terminal it created. The far-end library in this
// process gives the terminal control lines; this program plays the far end of
// the cable through the library's page. The clock is real.
//
// Usage: serial_pty_probe.exe COMn
// At each point where the script is to look at the pseudo-terminal from the
// Linux side, this prints "CHECK free" or "CHECK held" and waits for a line
// on its input. The last line is "DONE <number of failed checks>".

#include "FarEndLink.h"
#include "Files.h"
#include "support/BuiltPlugin.h"

#include "HostRecorder.h"
#include "PluginCopy.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;
// A cycle is about a second; several leave room for a loaded machine.
constexpr auto kCycles = std::chrono::seconds(10);

void Check(bool ok, const std::string& what) {
    if (!ok)
        ++failures;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
}

int Done() {
    std::printf("DONE %d\n", failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

void AskScript(const char* state) {
    std::printf("CHECK %s\n", state);
    std::fflush(stdout);
    char reply[64];
    if (!std::fgets(reply, sizeof reply, stdin))
        Check(false, "no reply from the script");
}

template <typename Pred> bool WaitFor(Pred pred, std::chrono::milliseconds timeout = kCycles) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The variable's events from `from` on, as "=V" for a set and "-" for a clear.
std::string EventsSince(const hostkit::HostRecorder& host, size_t from) {
    std::string text;
    std::vector<hostkit::VariableEvent> events = host.Variables();
    for (size_t i = from; i < events.size(); ++i)
        text += events[i].kind == hostkit::VariableEvent::Kind::Set ? "=" + events[i].value + " "
                                                                    : std::string("- ");
    return text;
}

// True once, after `from`, the variable was published with `value`.
bool Published(const hostkit::HostRecorder& host, size_t from, DWORD value) {
    return WaitFor([&] {
        std::vector<hostkit::VariableEvent> events = host.Variables();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == hostkit::VariableEvent::Kind::Set &&
                events[i].value == std::to_string(value))
                return true;
        return false;
    });
}

bool ClearedAfter(const hostkit::HostRecorder& host, size_t from) {
    return WaitFor([&] {
        std::vector<hostkit::VariableEvent> events = host.Variables();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == hostkit::VariableEvent::Kind::Clear)
                return true;
        return false;
    });
}

// Only after the plug-in failed to reopen the port: an open of this
// program's own says whether the name still leads to the terminal, so that a
// failure here tells the terminal's trouble from the plug-in's.
bool SaysWhyNoOpen(const std::string& device) {
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("  (an open of %s here fails too, error %lu)\n", device.c_str(),
                    GetLastError());
    } else {
        std::printf("  (an open of %s here works)\n", device.c_str());
        CloseHandle(h);
    }
    std::fflush(stdout);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMn\n", argv[0]);
        return 2;
    }
    const std::string device = std::string("\\\\.\\") + argv[1];

    std::string error;
    FarEndPage* page = farend::MapPage(port_model_far_default(), error);
    Check(page != nullptr, "the far-end page is mapped " + error);
    if (!page)
        return Done();
    AskScript("free");

    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    error = plugin.Open(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll");
    Check(error.empty(), "plug-in copy loads " + error);
    if (!error.empty())
        return Done();
    Check(testsupport::WriteFileBytes(folder.path() + "\\Pellumo.cfg",
                                      "{\"ComPort\": " + hostkit::JsonString(device) + "}"),
          "settings file written");
    hostkit::HostRecorder host;
    host.Register(plugin.api());
    int settings = 0;
    plugin.api().GetPhoneSettings(&settings);
    host.Clear();
    std::vector<std::string> expectedLogs = {"Connect\n", "Worker thread created.\n"};
    auto changeLine = [&](DWORD bits) {
        expectedLogs.push_back("pellumo: " + device + " state = " + std::to_string(bits) + "\n");
    };

    plugin.api().Connect();
    Check(Published(host, 0, 0), "the idle lines are published as 0");
    Check(far_end_get(&page->requests) > 0, "the reads reached the far end");

    // Each input alone, then combined; back to 0 at the end.
    const DWORD inputs[] = {PORT_MODEL_CTS,
                            PORT_MODEL_DSR,
                            PORT_MODEL_RING,
                            PORT_MODEL_RLSD,
                            PORT_MODEL_INPUTS,
                            PORT_MODEL_CTS | PORT_MODEL_RLSD,
                            0};
    for (DWORD bits : inputs) {
        size_t from = host.VariableCount();
        farend::Update(page, [&](PortModelFar& f) { f.inputs = bits; });
        Check(Published(host, from, bits), "inputs " + std::to_string(bits) + " are published");
        changeLine(bits);
    }

    // The open raised both outputs, as drivers do; then the outputs as the
    // far end sees them after each command.
    PortModelNear opened = far_end_load_near(page);
    Check(opened.rts == 1 && opened.dtr == 1, "the open raises RTS and DTR");
    struct Drive {
        const char* command;
        uint32_t rts, dtr;
    };
    const Drive drives[] = {{"SET RTS 0", 0, 1}, {"SET DTR 0", 0, 0}, {"SET RTS 1", 1, 0},
                            {"SET DTR 1", 1, 1}, {"SET RTS 0", 0, 1}, {"SET DTR 0", 0, 0}};
    for (const Drive& d : drives) {
        Check(plugin.api().SendMessageText(d.command) == -2, std::string(d.command) + " gives -2");
        PortModelNear seen = far_end_load_near(page);
        Check(seen.rts == d.rts && seen.dtr == d.dtr,
              std::string("after ") + d.command + " the far end sees RTS " +
                  std::to_string(seen.rts) + " DTR " + std::to_string(seen.dtr));
    }

    // A loopback plug: the plug-in's own RTS comes back as CTS.
    size_t from = host.VariableCount();
    farend::Update(page, [](PortModelFar& f) { f.loopback = 1; });
    plugin.api().SendMessageText("SET RTS 1");
    Check(Published(host, from, PORT_MODEL_CTS), "through the loopback plug RTS shows as CTS");
    changeLine(PORT_MODEL_CTS);
    plugin.api().SendMessageText("SET RTS 0");
    Check(Published(host, host.VariableCount(), 0), "and dropping RTS drops CTS");
    changeLine(0);
    farend::Update(page, [](PortModelFar& f) { f.loopback = 0; });

    // Failing status reads clear the variable; once they work it comes back,
    // with no change line, since the lines did not change.
    farend::Update(page, [](PortModelFar& f) { f.inputs = PORT_MODEL_DSR; });
    Check(Published(host, host.VariableCount(), PORT_MODEL_DSR), "DSR is published");
    changeLine(PORT_MODEL_DSR);
    from = host.VariableCount();
    farend::Update(page, [](PortModelFar& f) { f.readsFail = 1; });
    Check(ClearedAfter(host, from), "a failing status read clears the variable");
    from = host.VariableCount();
    farend::Update(page, [](PortModelFar& f) { f.readsFail = 0; });
    Check(Published(host, from, PORT_MODEL_DSR), "and it comes back when reads work");

    // A failed line change closes the port; the next cycle opens it again.
    farend::Update(page, [](PortModelFar& f) { f.changesFail = 1; });
    Check(plugin.api().SendMessageText("SET DTR 1") == -2, "a failing change gives -2");
    expectedLogs.push_back("pellumo: EscapeCommFunction error\n");
    Check(plugin.api().SendMessageText("SET DTR 1") == -1, "and closes the port");
    expectedLogs.push_back("pellumo: COM is not opened\n");
    from = host.VariableCount();
    farend::Update(page, [](PortModelFar& f) { f.changesFail = 0; });
    Check(Published(host, from, PORT_MODEL_DSR) || SaysWhyNoOpen(device),
          "the monitor opens the port again");
    Check(plugin.api().SendMessageText("SET DTR 1") == -2 && far_end_load_near(page).dtr == 1,
          "and a change reaches the far end");

    // A pulled adapter: its handle fails even once it is back, until the
    // plug-in closes it; a failed command does.
    from = host.VariableCount();
    farend::Update(page, [](PortModelFar& f) { port_model_unplug(&f); });
    Check(ClearedAfter(host, from), "a pulled adapter clears the variable");
    farend::Update(page, [](PortModelFar& f) { port_model_plug(&f); });
    from = host.VariableCount();
    Check(ClearedAfter(host, from), "it stays cleared on the old handle once the adapter is back");
    Check(plugin.api().SendMessageText("SET DTR 0") == -2, "a command on the old handle fails");
    expectedLogs.push_back("pellumo: EscapeCommFunction error\n");
    from = host.VariableCount();
    Check(Published(host, from, PORT_MODEL_DSR) || SaysWhyNoOpen(device),
          "the reopened port is published again");
    AskScript("held");

    plugin.api().Disconnect();
    expectedLogs.push_back("Disconnect\n");
    bool named = true;
    for (const hostkit::VariableEvent& e : host.Variables())
        named = named && e.name == "pellumoState";
    Check(named, "every event names pellumoState");
    std::vector<std::string> logs = host.LogTexts();
    std::string shown;
    for (const std::string& line : logs)
        shown += "  " + line;
    Check(logs == expectedLogs, "log lines: a change line for each change, and the commands'" +
                                    (logs == expectedLogs ? std::string() : "\n" + shown));
    size_t afterStop = host.VariableCount();
    AskScript("free");
    Check(host.VariableCount() == afterStop,
          "nothing after Disconnect: " + EventsSince(host, afterStop));
    return Done();
}
