// A host process that already holds the toolchain's shared GCC runtime
// (libgcc_s_dw2-1.dll) when it loads the plug-in, as a softphone does that
// carries another MinGW-built module. The plug-in, linked with a static
// libgcc, then registers its unwind tables with the shared runtime while its
// own unwinder does the throwing: any exception thrown inside it ends this
// process, even one it would catch itself.
//
// Each step feeds the plug-in hostile but ordinary input and checks the
// outcome the plug-in documents. The exit code is 0 only when every check
// held and the process lived to the end; the last step line printed names
// the step that took it down otherwise.

#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using hostkit::FakePlatform;

namespace {

const std::chrono::milliseconds kWait{10000};
const char kDefaultPort[] = "\\\\.\\COM1";
const char kDefaultFile[] = "{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\COM1\"\r\n}\r\n";

int failures = 0;

// Printable form of a text: escapes for control characters, cut short.
std::string Shown(const std::string& text) {
    std::string shown = "\"";
    for (size_t i = 0; i < text.size() && i < 80; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '"') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown + (text.size() > 80 ? "\"..." : "\"");
}

std::string Shown(long long value) {
    return std::to_string(value);
}

std::string Shown(const std::vector<std::string>& texts) {
    std::string shown = "{";
    for (const std::string& text : texts)
        shown += (shown.size() > 1 ? ", " : " ") + Shown(text);
    return shown + " }";
}

void Fail(const std::string& what) {
    ++failures;
    printf("    FAILED: %s\n", what.c_str());
}

template <typename T> void Expect(const char* what, const T& actual, const T& expected) {
    if (!(actual == expected))
        Fail(std::string(what) + ": got " + Shown(actual) + ", expected " + Shown(expected));
}

void Expect(const char* what, bool holds) {
    if (!holds)
        Fail(what);
}

void Step(const std::string& name) {
    printf("  %s\n", name.c_str());
}

std::string Repeat(const std::string& text, int count) {
    std::string result;
    result.reserve(text.size() * count);
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// Loads the toolchain's shared runtime from this program's folder, its
// threads library first: the runtime needs it and would not find it beside
// itself when loaded by path.
bool PreloadSharedRuntime() {
    std::string plugin = testsupport::BuiltPluginPath();
    std::string folder = plugin.substr(0, plugin.find_last_of('\\') + 1);
    HMODULE threads = LoadLibraryA((folder + "libwinpthread-1.dll").c_str());
    HMODULE runtime = LoadLibraryA((folder + "libgcc_s_dw2-1.dll").c_str());
    if (!threads || !runtime) {
        printf("cannot load the shared GCC runtime from %s: %s\n", folder.c_str(),
               hostkit::WindowsError("LoadLibraryA").c_str());
        return false;
    }
    // What a statically linked module looks for at its start to register
    // its unwind tables.
    if (!GetProcAddress(runtime, "__register_frame_info")) {
        printf("libgcc_s_dw2-1.dll has no __register_frame_info\n");
        return false;
    }
    printf("shared GCC runtime loaded at %p\n", static_cast<void*>(runtime));
    return true;
}

// One host session: a fresh copy of the plug-in in a folder of its own, the
// fake port beneath it, a virtual clock, this program as its host.
class Session {
public:
    Session() {
        FakePlatform::Reset();
        error_ = plugin_.Open(testsupport::BuiltPluginPath(), folder_.path(), "Pellumo.dll");
        if (!error_.empty()) {
            Fail("cannot load the plug-in: " + error_);
            return;
        }
        FakePlatform::Install(plugin_.module());
        FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
        host_.Register(plugin_.api());
    }
    ~Session() {
        if (plugin_.loaded()) {
            api().Disconnect();
            FakePlatform::WaitWorkersExited(kWait);
        }
        plugin_.Unload();
        FakePlatform::Reset();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok() const { return error_.empty(); }
    const hostkit::PluginApi& api() const { return plugin_.api(); }
    hostkit::HostRecorder& host() { return host_; }
    std::string cfgPath() const { return folder_.path() + "\\Pellumo.cfg"; }
    void* record() { return record_; }

    uint8_t SettingsLoaded() const {
        hostkit::PhoneCapabilities* caps = nullptr;
        api().GetPhoneCapabilities(&caps);
        return caps ? hostkit::CapabilitiesSettingsLoaded(caps) : 0xFF;
    }

    std::string NextOpenName() {
        size_t before = FakePlatform::OpenNames().size();
        api().Connect();
        bool stepped = FakePlatform::StepCycles(1, kWait);
        api().Disconnect();
        Expect("the worker finished a cycle", stepped);
        std::vector<std::string> names = FakePlatform::OpenNames();
        return names.size() > before ? names[before] : "<no open>";
    }

private:
    hostkit::TempFolder folder_;
    hostkit::PluginCopy plugin_;
    hostkit::HostRecorder host_;
    std::string error_;
    char record_[64] = {};
};

// --- the settings file

std::string NestedArrays(int depth) {
    return Repeat("[", depth) + Repeat("]", depth);
}

std::string NestedObjects(int depth) {
    return Repeat("{\"a\":", depth - 1) + "{}" + Repeat("}", depth - 1);
}

struct SettingsCase {
    std::string name;
    std::string file;
    std::string port;
    uint8_t loaded;
};

std::vector<SettingsCase> SettingsCases() {
    const std::string D = kDefaultPort;
    const std::string megabytes(8 << 20, 'x');
    // As much as a file within the 64 KiB bound holds.
    const std::string kilobytes(60 << 10, 'x');
    std::string numbers = "[";
    for (int i = 0; i < 10000; ++i)
        numbers += std::to_string(i) + ",";
    numbers += "0]";
    return {
        {"arrays nested 1001 deep", NestedArrays(1001), D, 0},
        {"objects nested 1001 deep", NestedObjects(1001), D, 0},
        {"arrays nested 100000 deep", NestedArrays(100000), D, 0},
        {"objects nested 100000 deep", NestedObjects(100000), D, 0},
        {"the member beside arrays nested 1001 deep",
         "{\"ComPort\": \"COM6\", \"Deep\": " + NestedArrays(1000) + "}", D, 0},
        {"the member beside objects nested 1001 deep",
         "{\"ComPort\": \"COM6\", \"Deep\": " + NestedObjects(1000) + "}", D, 0},
        {"1000 unclosed arrays", Repeat("[", 1000), D, 0},
        {"1000 unclosed arrays and white space", Repeat("[", 1000) + " \r\n\t", D, 0},
        {"a comment in the 1000th array", Repeat("[", 1000) + "// x\n" + Repeat("]", 1000), D, 0},
        {"100000 unclosed objects", Repeat("{\"a\":", 100000), D, 0},
        {"the member beside values nested 1000 deep",
         "{\"A\": " + NestedArrays(999) + ", \"ComPort\": \"COM6\", \"B\": " + NestedObjects(999) +
             "}",
         "COM6", 1},
        {"\"ComPort\" an array", "{\"ComPort\": [\"COM5\", 1]}", D, 0},
        {"\"ComPort\" an object", "{\"ComPort\": {\"ComPort\": \"COM5\"}}", D, 0},
        {"\"ComPort\" a number", "{\"ComPort\": 5}", D, 0},
        {"\"ComPort\" a fraction", "{\"ComPort\": -2.5e-3}", D, 0},
        {"\"ComPort\" true", "{\"ComPort\": true}", "true", 1},
        {"\"ComPort\" null (taken, but no device name)", "{\"ComPort\": null}", "<no open>", 1},
        {"a root string", "\"COM5\"", D, 0},
        {"a root array", "[{\"ComPort\": \"COM5\"}]", D, 0},
        {"a root number", "42", D, 0},
        {"a byte-order mark", "\xEF\xBB\xBF{\"ComPort\": \"COM5\"}", D, 0},
        {"an unterminated string", "{\"ComPort\": \"COM5", D, 0},
        {"a bad escape", "{\"ComPort\": \"\\uZZZZ\"}", D, 0},
        {"NUL bytes", std::string("{\"ComPort\": \"COM5\"\0}", 20), D, 0},
        {"60 KB in a member beside \"ComPort\"",
         "{\"Pad\": \"" + kilobytes + "\", \"ComPort\": \"COM7\"}", "COM7", 1},
        {"60 KB of comment", "/*" + kilobytes + "*/ {\"ComPort\": \"COM7\"}", "COM7", 1},
        {"10000 numbers", "{\"ComPort\": \"COM8\", \"N\": " + numbers + "}", "COM8", 1},
        // Past the bound nothing is read.
        {"8 MB in a member beside \"ComPort\"",
         "{\"Pad\": \"" + megabytes + "\", \"ComPort\": \"COM7\"}", D, 0},
        {"8 MB of comment", "/*" + megabytes + "*/ {\"ComPort\": \"COM7\"}", D, 0},
        {"8 MB of nothing but brackets", Repeat("[", 8 << 20), D, 0},
    };
}

void RunSettingsFiles() {
    printf("settings files\n");
    for (const SettingsCase& c : SettingsCases()) {
        Step(c.name);
        Session session;
        if (!session.ok())
            continue;
        if (!testsupport::WriteFileBytes(session.cfgPath(), c.file)) {
            Fail("cannot write " + session.cfgPath());
            continue;
        }
        Expect("GetPhoneSettings", session.api().GetPhoneSettings(session.record()), 0);
        Expect("settings-loaded byte", static_cast<long long>(session.SettingsLoaded()),
               static_cast<long long>(c.loaded));
        Expect("next open", session.NextOpenName(), c.port);
    }
}

// --- the command table

struct CommandCase {
    const char* text;
    int result;
    DWORD code; // the line change made, 0 for none
};

void RunCommands() {
    printf("commands\n");
    Session session;
    if (!session.ok())
        return;
    const hostkit::PluginApi& api = session.api();

    Step("before any Connect, port not open");
    Expect("SET RTS 1", api.SendMessageText("SET RTS 1"), -1);
    Expect("log line", session.host().LogTexts().back(),
           std::string("Pellumo: COM is not opened\n"));

    const std::string longTail(1 << 20, '7');
    const std::string longCommand = "SET DTR " + longTail;
    const CommandCase open[] = {
        {"SET RTS 1", -2, SETRTS},
        {"set rts 1", -2, SETRTS},
        {"Set Dtr 0", -2, CLRDTR},
        {"SET DTR 7", -2, SETDTR},
        {"SET RTS -1", -2, SETRTS},
        {"SET RTS +1", -2, SETRTS},
        {"SET RTS  1", -2, SETRTS},
        {"SET RTS 0x10", -2, CLRRTS},
        {"SET RTS on", -2, CLRRTS},
        {"SET RTS ", -2, CLRRTS},
        {"SET RTS 1\r\n", -2, SETRTS},
        {"SET RTS 1 DTR 1", -2, SETRTS},
        {"SET RTS 99999999999999999999999", -2, SETRTS},
        {"SET DTR -99999999999999999999999", -2, SETDTR},
        {longCommand.c_str(), -2, SETDTR},
        {"SET RTS", -2, 0},
        {"SET RTS1", -2, 0},
        {"SET  RTS 1", -2, 0},
        {"SET FOO 1", -2, 0},
        {"SET", -2, 0},
        {"SETRTS 1", -2, 0},
        {" SET RTS 1", -2, 0},
        {"", -2, 0},
        {nullptr, -2, 0},
    };
    Step("port open: every row of the command table");
    Expect("Connect", api.Connect(), 0);
    Expect("the worker ran a cycle", FakePlatform::StepCycles(1, kWait));
    Expect("port open", FakePlatform::PortOpen());
    for (const CommandCase& c : open) {
        std::string shown = c.text ? Shown(std::string(c.text)) : "null";
        size_t codes = FakePlatform::EscapeCodes().size();
        int result = api.SendMessageText(c.text);
        if (result != c.result)
            Fail(shown + ": result " + std::to_string(result));
        std::vector<DWORD> after = FakePlatform::EscapeCodes();
        std::vector<DWORD> expected;
        if (c.code)
            expected.push_back(c.code);
        if (std::vector<DWORD>(after.begin() + codes, after.end()) != expected)
            Fail(shown + ": wrong line change");
    }

    Step("a failed line change closes the port");
    FakePlatform::FailNextEscapes(1);
    Expect("SET DTR 1", api.SendMessageText("SET DTR 1"), -2);
    Expect("log line", session.host().LogTexts().back(),
           std::string("pellumo: EscapeCommFunction error\n"));
    Expect("port closed", !FakePlatform::PortOpen());
    Expect("SET DTR 1 again", api.SendMessageText("SET DTR 1"), -1);
    Expect("log line", session.host().LogTexts().back(),
           std::string("pellumo: COM is not opened\n"));
    Expect("the worker ran a cycle", FakePlatform::StepCycles(1, kWait));
    Expect("port open again", FakePlatform::PortOpen());
    Expect("Disconnect", api.Disconnect(), 0);

    Step("port not open");
    size_t codesBefore = FakePlatform::EscapeCodes().size();
    const CommandCase closed[] = {
        {"SET FOO 1", -1, 0}, {"SET RTS 1", -1, 0},  {"SET", -2, 0},
        {"SETRTS 1", -2, 0},  {" SET RTS 1", -2, 0}, {"", -2, 0},
    };
    for (const CommandCase& c : closed) {
        size_t logs = session.host().LogCount();
        int result = api.SendMessageText(c.text);
        if (result != c.result)
            Fail(Shown(std::string(c.text)) + ": result " + std::to_string(result));
        size_t expectedLogs = logs + (c.result == -1 ? 1 : 0);
        if (session.host().LogCount() != expectedLogs)
            Fail(Shown(std::string(c.text)) + ": wrong log lines");
    }
    Expect("no line change while closed", FakePlatform::EscapeCodes().size(), codesBefore);
}

// --- the port monitor

void RunMonitor() {
    printf("port monitor\n");
    Session session;
    if (!session.ok())
        return;
    const hostkit::PluginApi& api = session.api();
    hostkit::HostRecorder& host = session.host();

    Step("Connect, cycles with changing lines, Disconnect");
    FakePlatform::SetLoopback(true);
    Expect("Connect", api.Connect(), 0);
    Expect("cycle", FakePlatform::StepCycles(1, kWait));
    Expect("first value", host.Variables().back().value, std::string("0"));
    api.SendMessageText("SET RTS 1");
    Expect("cycle", FakePlatform::StepCycles(1, kWait));
    Expect("CTS", host.Variables().back().value, std::string("16"));
    Expect("change line", host.LogTexts().back(), std::string("pellumo: \\\\.\\COM1 state = 16\n"));
    api.SendMessageText("SET DTR 1");
    FakePlatform::SetModemStatus(hostkit::kRing);
    Expect("cycle", FakePlatform::StepCycles(1, kWait));
    Expect("all four", host.Variables().back().value, std::string("240"));
    FakePlatform::SetStatusReadsFail(true);
    Expect("cycle", FakePlatform::StepCycles(1, kWait));
    Expect("cleared", host.Variables().back().kind == hostkit::VariableEvent::Kind::Clear);
    FakePlatform::SetStatusReadsFail(false);
    api.SendMessageText("SET RTS 0");
    Expect("cycle", FakePlatform::StepCycles(1, kWait));
    Expect("DSR and RLSD and RING", host.Variables().back().value, std::string("224"));
    Expect("variable name", host.Variables().back().name, std::string("pellumoState"));
    Expect("Disconnect", api.Disconnect(), 0);
    Expect("port released", !FakePlatform::PortOpen());
    Expect("Disconnect logged", host.LogTexts().back(), std::string("Disconnect\n"));

    Step("the port missing, then present");
    FakePlatform::SetPresent(false);
    Expect("Connect", api.Connect(), 0);
    Expect("cycle", FakePlatform::StepCycles(2, kWait));
    Expect("cleared", host.Variables().back().kind == hostkit::VariableEvent::Kind::Clear);
    FakePlatform::SetPresent(true);
    Expect("cycle", FakePlatform::StepCycles(1, kWait));
    Expect("published", host.Variables().back().kind == hostkit::VariableEvent::Kind::Set);
    Expect("Disconnect", api.Disconnect(), 0);
    Expect("no misuse of the port", FakePlatform::Violations().total(), 0);
}

// --- saving

void RunSave() {
    printf("saving\n");
    {
        Step("a save of the default name");
        Session session;
        if (session.ok()) {
            Expect("SavePhoneSettings", session.api().SavePhoneSettings(session.record()), 0);
            Expect("bytes", testsupport::ReadFileBytes(session.cfgPath()),
                   std::string(kDefaultFile));
        }
    }
    {
        Step("a save of a loaded name with quotes and control characters, loaded back");
        Session session;
        if (session.ok()) {
            testsupport::WriteFileBytes(session.cfgPath(), "{\"ComPort\": \"a\\\"b\\tc\\u0001\"}");
            session.api().GetPhoneSettings(session.record());
            Expect("SavePhoneSettings", session.api().SavePhoneSettings(nullptr), 0);
            session.api().GetPhoneSettings(session.record());
            Expect("next open", session.NextOpenName(), std::string("a\"b\tc\x01"));
        }
    }
    {
        Step("a save where the settings path is a folder");
        Session session;
        if (session.ok()) {
            CreateDirectoryA(session.cfgPath().c_str(), nullptr);
            Expect("SavePhoneSettings", session.api().SavePhoneSettings(session.record()), 0);
            DWORD attributes = GetFileAttributesA(session.cfgPath().c_str());
            Expect("still a folder", attributes != INVALID_FILE_ATTRIBUTES &&
                                         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        }
    }
}

// --- the rest of the boundary

void RunOtherExports() {
    printf("other entry points\n");
    Session session;
    if (!session.ok())
        return;
    const hostkit::PluginApi& api = session.api();

    Step("description, capabilities, message boxes, notifications");
    hostkit::PhoneInterfaceDescription description = {7, 7};
    api.GetPhoneInterfaceDescription(&description);
    Expect("description", description.a == 1 && description.b == 0);
    hostkit::PhoneCapabilities* caps = nullptr;
    api.GetPhoneCapabilities(&caps);
    Expect("capabilities", caps != nullptr && hostkit::CapabilitiesFirstMember(caps) == 0);
    Expect("ShowSettings", api.ShowSettings(nullptr), IDOK);
    Expect("SomeFunction", api.SomeFunction("text"), IDOK);
    Expect("SomeFunction with no text", api.SomeFunction(nullptr), IDOK);
    Expect("message boxes", FakePlatform::MessageBoxes().size(), static_cast<size_t>(3));
    Expect("SetRegistrationState", api.SetRegistrationState(-1), 0);
    Expect("SetCallState", api.SetCallState(0x7FFFFFFF, -5), 0);
    Expect("Ring", api.Ring(3), 0);
    Expect("Disconnect without Connect", api.Disconnect(), 0);
    Expect("log lines", session.host().LogTexts(),
           (std::vector<std::string>{"Pellumo dll loaded\n", "Disconnect\n"}));
}

} // namespace

int main() {
    // Unbuffered, so that every line is out before a step can end the process.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!PreloadSharedRuntime())
        return 2;
    RunSettingsFiles();
    RunCommands();
    RunMonitor();
    RunSave();
    RunOtherExports();
    if (failures) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("the process survived every step\n");
    return 0;
}
