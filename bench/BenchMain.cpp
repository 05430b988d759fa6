// pellumo-bench: a host for the plug-in that behaves as the softphone does,
// in the softphone's order of calls, and shows what the plug-in reports.

#include "BenchText.h"
#include "Display.h"
#include "Input.h"
#include "FarEnd.h"
#include "Loopback.h"
#include "Ports.h"
#include "Setup.h"
#include "WideText.h"

#include "module/PathNames.h"

#include "Files.h"
#include "PluginApi.h"
#include "PluginCopy.h"

#include "PellumoCommit.h"
#include "PellumoVersion.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace bench;

namespace {

enum ExitStatus {
    kDone = 0,
    kScriptFailed = 1,
    kBadArguments = 2,
    kCannotLoad = 3,
    kNoEntryPoint = 4,
    kNoLoopback = 5,
    // 6 and 7: --check and --use (SetupStatus)
};

// The host's settings record: the plug-in receives a pointer to it and never
// looks inside.
struct HostSettings {
    unsigned char bytes[256];
};

struct Host {
    Display* display = nullptr;
    hostkit::PluginApi api;
    HostSettings settings = {};
    bool loopback = false;
    bool farEnd = false; // under the far-end library, on Wine's own serial code
    bool connected = false;
    bool script = false;
    std::wstring dllPath;
    std::wstring settingsPath;
};

// The cookie the plug-in hands back with every callback.
Host* host = nullptr;

Display& Screen() {
    return *host->display;
}

Display& ScreenOf(void* cookie) {
    return *static_cast<Host*>(cookie)->display;
}

int WINAPI OnLog(void* cookie, const char* text) {
    ScreenOf(cookie).Log(text ? text : "");
    return 0;
}

int WINAPI OnConnect(void* cookie, int a, int b) {
    ScreenOf(cookie).Line("callback", "the plug-in called the connect callback (" +
                                          std::to_string(a) + ", " + std::to_string(b) + ")");
    return 0;
}

int WINAPI OnKey(void* cookie, int a, int b) {
    ScreenOf(cookie).Line("callback", "the plug-in called the key callback (" + std::to_string(a) +
                                          ", " + std::to_string(b) + ")");
    return 0;
}

int WINAPI OnSetVariable(void* cookie, const char* name, const char* value) {
    VariableView view;
    view.state = VariableView::State::Set;
    view.name = name ? name : "";
    view.value = value ? value : "";
    ScreenOf(cookie).Variable(view);
    return 0;
}

int WINAPI OnClearVariable(void* cookie, const char* name) {
    VariableView view;
    view.state = VariableView::State::Cleared;
    view.name = name ? name : "";
    ScreenOf(cookie).Variable(view);
    return 0;
}

void Call(const std::string& what) {
    Screen().Line("call", what);
}

void Fail(const std::string& message) {
    fprintf(stderr, "pellumo-bench: %s\n", message.c_str());
    fflush(stderr);
}

bool ReadWholeFile(const std::wstring& path, std::string& text, std::string& error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = hostkit::WindowsError("open");
        return false;
    }
    char chunk[4096];
    DWORD got = 0;
    BOOL ok;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0)
        text.append(chunk, got);
    if (!ok)
        error = hostkit::WindowsError("read");
    CloseHandle(file);
    return ok != FALSE;
}

bool FileExists(const std::wstring& path) {
    return !path.empty() &&
           GetFileAttributesW(LongPathForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DescribeSettingsFile() {
    std::wstring path = host->settingsPath;
    std::string shown = Narrow(path);
    if (path.empty())
        Screen().Line("bench", "the plug-in's file name has no extension: it has no settings file");
    else if (FileExists(path))
        Screen().Line("bench", "settings file " + shown);
    else
        Screen().Line("bench",
                      "settings file " + shown + " is absent: the plug-in uses its default port");
}

// The host's order of calls up to a running port monitor.
void StartPlugin() {
    const hostkit::PluginApi& api = host->api;
    api.SetCallbacks(host, OnLog, OnConnect, OnKey);
    Call("SetCallbacks");
    api.SetSetVariableCallback(OnSetVariable);
    Call("SetSetVariableCallback");
    api.SetClearVariableCallback(OnClearVariable);
    Call("SetClearVariableCallback");
    DescribeSettingsFile();
    Call("GetPhoneSettings = " + std::to_string(api.GetPhoneSettings(&host->settings)));
    Call("Connect = " + std::to_string(api.Connect()));
    host->connected = true;
}

void Disconnect() {
    Call("Disconnect = " + std::to_string(host->api.Disconnect()));
    host->connected = false;
}

// Runs one command. False when the bench is to stop; `failed` tells a script
// that the command was wrong.
bool Execute(const Command& command, bool& failed, CommandQueue& queue) {
    const hostkit::PluginApi& api = host->api;
    if (NeedsLoopback(command.kind) && !host->loopback && !host->farEnd) {
        Screen().Line("error", "that command needs the loopback port (start with --loopback)");
        failed = true;
        return !host->script;
    }
    switch (command.kind) {
    case CommandKind::Empty:
    case CommandKind::Comment:
        return true;
    case CommandKind::Invalid:
        Screen().Line("error", command.text + " (help lists the commands)");
        failed = true;
        return !host->script;
    case CommandKind::Send: {
        int result = api.SendMessageText(command.text.c_str());
        Call("SendMessageText(\"" + MakeVisible(command.text) + "\") = " + DescribeResult(result));
        return true;
    }
    case CommandKind::Help:
        Screen().Lines(HelpText(host->loopback || host->farEnd));
        return true;
    case CommandKind::Save:
        Call("SavePhoneSettings = " + std::to_string(api.SavePhoneSettings(&host->settings)));
        DescribeSettingsFile();
        return true;
    case CommandKind::Reload:
        DescribeSettingsFile();
        Call("GetPhoneSettings = " + std::to_string(api.GetPhoneSettings(&host->settings)));
        return true;
    case CommandKind::Connect:
        if (host->connected) {
            // The softphone never connects twice without a disconnect.
            Screen().Line("error", "already connected: disconnect first");
            failed = true;
            return !host->script;
        }
        Call("Connect = " + std::to_string(api.Connect()));
        host->connected = true;
        return true;
    case CommandKind::Disconnect:
        Disconnect();
        return true;
    case CommandKind::Wait:
        return queue.Wait(command.seconds);
    case CommandKind::Quit:
        return false;
    case CommandKind::Ports:
        Screen().Lines(DescribePorts(ListPorts()));
        return true;
    case CommandKind::Check: {
        std::string report;
        CheckSettings(host->settingsPath, ListPorts(), report);
        Screen().Lines(report);
        return true;
    }
    case CommandKind::Use: {
        std::string report;
        bool understood = true;
        int status = UsePort(host->settingsPath, command.text, ListPorts(), report, understood);
        Screen().Lines(report);
        if (status != kNotWritten) {
            // As the host loads settings: the running plug-in now holds the
            // new name, and a save keeps it.
            Call("GetPhoneSettings = " + std::to_string(api.GetPhoneSettings(&host->settings)));
            Screen().Line("bench", "the plug-in opens the new name at its next open "
                                   "(disconnect, connect)");
        }
        failed = failed || !understood;
        return understood || !host->script;
    }
    case CommandKind::Ring:
        Screen().Line("port", host->farEnd ? FarEndRing(command.on) : LoopbackRing(command.on));
        return true;
    case CommandKind::Unplug:
        Screen().Line("port", host->farEnd ? FarEndUnplug() : LoopbackUnplug());
        return true;
    case CommandKind::Plug:
        Screen().Line("port", host->farEnd ? FarEndPlug() : LoopbackPlug());
        return true;
    case CommandKind::Busy:
    case CommandKind::Free: {
        bool busy = command.kind == CommandKind::Busy;
        Screen().Line("port", host->farEnd ? FarEndBusy(busy) : LoopbackBusy(busy));
        return true;
    }
    }
    return true;
}

const char* const kRequiredEntryPoints[] = {
    "SetCallbacks",     "SetSetVariableCallback", "SetClearVariableCallback",
    "GetPhoneSettings", "SavePhoneSettings",      "Connect",
    "Disconnect",       "SendMessageText",
};

std::string MissingEntryPoints(HMODULE module) {
    std::string missing;
    for (const char* name : kRequiredEntryPoints) {
        if (GetProcAddress(module, name))
            continue;
        if (!missing.empty())
            missing += ", ";
        missing += name;
    }
    return missing;
}

// Loads the plug-in as the softphone would and checks that it is one; 0 or
// the exit status that says why not.
int LoadPlugin(const Options& options, std::wstring& path, HMODULE& module) {
    path = FullPath(options.dll.empty() ? ProgramFolder() + L"Pellumo.dll"
                                        : hostkit::Wide(options.dll));
    module = LoadLibraryW(path.c_str());
    if (!module) {
        std::string why = hostkit::WindowsError("LoadLibrary");
        Fail("cannot load the plug-in " + Narrow(path) + ": " + why);
        return kCannotLoad;
    }
    std::wstring loaded = LoadedPath(module);
    if (loaded.empty()) {
        Fail("cannot tell where the plug-in " + Narrow(path) +
             " was loaded from: " + hostkit::WindowsError("GetModuleFileName"));
        FreeLibrary(module);
        module = nullptr;
        return kCannotLoad;
    }
    path = loaded;
    std::string missing = MissingEntryPoints(module);
    if (!missing.empty()) {
        Fail(Narrow(path) + " is not a plug-in for this host: it lacks the entry point(s) " +
             missing);
        FreeLibrary(module);
        module = nullptr;
        return kNoEntryPoint;
    }
    return kDone;
}

// --ports, --check and --use: plain lines, then exit.
int RunSetup(const Options& options) {
    std::wstring dllPath;
    if (!options.ports) {
        // Loaded only to be found and named as the softphone would: the
        // settings are read by the plug-in's own code, and no port is touched.
        HMODULE module = nullptr;
        int status = LoadPlugin(options, dllPath, module);
        if (status != kDone)
            return status;
        FreeLibrary(module);
    }
    return RunSetupOption(options, dllPath);
}

int Run(const Options& options) {
    std::vector<std::string> scriptLines;
    if (!options.script.empty()) {
        std::string text, error;
        if (!ReadWholeFile(hostkit::Wide(options.script), text, error)) {
            Fail("cannot read the script " + Narrow(hostkit::Wide(options.script)) + ": " + error);
            return kBadArguments;
        }
        scriptLines = SplitLines(text);
    }

    std::wstring dllPath;
    HMODULE module = nullptr;
    int status = LoadPlugin(options, dllPath, module);
    if (status != kDone)
        return status;
    host = new Host;
    host->display = new Display(!options.plain);
    host->loopback = options.loopback;
    host->script = !options.script.empty();
    host->dllPath = dllPath;
    host->settingsPath = SettingsPathFor(dllPath);
    hostkit::ResolvePluginApi(module, host->api);

    Display& screen = Screen();
    screen.Line("bench", "loaded " + Narrow(host->dllPath));
    // On the loopback port no real port is opened, present or not.
    std::string warning = options.loopback ? "" : StartWarning(host->settingsPath, ListPorts());
    for (const std::string& line : SplitLines(warning))
        screen.Line("bench", line);
    if (options.loopback) {
        std::string error = InstallLoopback(
            module, [](const std::string& line) { Screen().Line("port", MakeVisible(line)); });
        if (!error.empty()) {
            Fail("--loopback: " + error);
            screen.Finish();
            FreeLibrary(module);
            return kNoLoopback;
        }
        screen.Line("bench", "loopback port: RTS drives CTS, DTR drives DSR and DCD (RLSD)");
    } else if (FarEndNamed()) {
        std::string where;
        std::string error = StartFarEnd(where);
        if (!error.empty()) {
            Fail("far end: " + error);
            screen.Finish();
            FreeLibrary(module);
            return kNoLoopback;
        }
        host->farEnd = true;
        screen.Line("bench", "Wine's serial port " + where +
                                 " with a loopback plug at the far end: " +
                                 "RTS drives CTS, DTR drives DSR and DCD (RLSD)");
    } else {
        screen.Line("bench", StartPortLine(host->settingsPath));
    }
    screen.Line("bench", "type help for the commands; quit or Ctrl-C ends");

    CommandQueue* queue = new CommandQueue;
    InstallQuitHandler(*queue);
    StartPlugin();

    if (host->script) {
        for (const std::string& line : scriptLines)
            queue->Push(line);
        queue->End();
    } else if (screen.live() && KeyboardAvailable()) {
        StartKeyboardInput(*queue, screen);
    } else {
        StartStreamInput(*queue);
    }

    bool failed = false;
    bool stopped = false;
    std::string line;
    while (queue->Next(line)) {
        Command command = ParseCommand(line);
        if (command.kind != CommandKind::Empty)
            screen.Line("input", MakeVisible(line));
        if (!Execute(command, failed, *queue)) {
            stopped = true;
            break;
        }
    }
    if (queue->quitting())
        screen.Line("bench", "interrupted");
    else if (failed && host->script)
        screen.Line("bench", "script stopped at the failed command");
    else if (!stopped)
        screen.Line("bench", host->script ? "end of script" : "end of input");

    if (host->connected)
        Disconnect();
    FreeLibrary(module);
    screen.Line("bench", "unloaded the plug-in");
    screen.Finish();
    RestoreKeyboard();
    CleanupDone();
    return failed && host->script ? kScriptFailed : kDone;
}

} // namespace

int main() {
    // The wide command line: file names in any language arrive whole.
    Options options;
    std::string error = ParseOptions(CommandLineArguments(), options);
    if (!error.empty()) {
        Fail(error);
        fputs(UsageText().c_str(), stderr);
        return kBadArguments;
    }
    if (options.help) {
        fputs(UsageText().c_str(), stdout);
        return kDone;
    }
    if (options.version) {
        printf("pellumo-bench %s (commit %s)\n", PELLUMO_VERSION, PELLUMO_COMMIT);
        return kDone;
    }
    bool setup = options.ports || options.check || !options.use.empty();
    int status = setup ? RunSetup(options) : Run(options);
    fflush(stdout);
    return status;
}
