// pellumo-bench: a host for the plug-in that behaves as the softphone does,
// in the softphone's order of calls, and shows what the plug-in reports.

#include "BenchText.h"
#include "Display.h"
#include "Input.h"
#include "FarEnd.h"
#include "Loopback.h"

#include "PluginApi.h"
#include "PluginCopy.h"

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
    std::string dllPath;
    std::string settingsPath;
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

std::string ProgramFolder() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

std::string FullPath(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    char full[MAX_PATH + 1] = {};
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length <= MAX_PATH ? std::string(full) : path;
}

// Where the plug-in keeps its settings: its own path with ".cfg" for the
// extension. Shown only as a hint; the plug-in decides.
std::string SettingsPathOf(const std::string& modulePath) {
    size_t slash = modulePath.find_last_of('\\');
    size_t dot = modulePath.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot))
        return "";
    return modulePath.substr(0, dot) + ".cfg";
}

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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

bool FileExists(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DescribeSettingsFile() {
    std::string path = host->settingsPath;
    if (path.empty())
        Screen().Line("bench", "the plug-in's file name has no extension: it has no settings file");
    else if (FileExists(path))
        Screen().Line("bench", "settings file " + path);
    else
        Screen().Line("bench",
                      "settings file " + path + " is absent: the plug-in uses its default port");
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

int Run(const Options& options) {
    std::vector<std::string> scriptLines;
    if (!options.script.empty()) {
        std::string text, error;
        if (!ReadWholeFile(options.script, text, error)) {
            Fail("cannot read the script " + options.script + ": " + error);
            return kBadArguments;
        }
        scriptLines = SplitLines(text);
    }

    host = new Host;
    host->display = new Display(!options.plain);
    host->loopback = options.loopback;
    host->script = !options.script.empty();
    host->dllPath = FullPath(options.dll.empty() ? ProgramFolder() + "Pellumo.dll" : options.dll);

    HMODULE module = LoadLibraryA(host->dllPath.c_str());
    if (!module) {
        Fail("cannot load the plug-in " + host->dllPath + ": " +
             hostkit::WindowsError("LoadLibrary"));
        return kCannotLoad;
    }
    char loaded[MAX_PATH + 1] = {};
    GetModuleFileNameA(module, loaded, MAX_PATH);
    host->dllPath = loaded;
    host->settingsPath = SettingsPathOf(host->dllPath);

    std::string missing = MissingEntryPoints(module);
    if (!missing.empty()) {
        Fail(host->dllPath + " is not a plug-in for this host: it lacks the entry point(s) " +
             missing);
        FreeLibrary(module);
        return kNoEntryPoint;
    }
    hostkit::ResolvePluginApi(module, host->api);

    Display& screen = Screen();
    screen.Line("bench", "loaded " + host->dllPath);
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
        screen.Line("bench", "real port: the plug-in opens the serial port named in its settings");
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

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error = ParseOptions(args, options);
    if (!error.empty()) {
        Fail(error);
        fputs(UsageText().c_str(), stderr);
        return kBadArguments;
    }
    if (options.help) {
        fputs(UsageText().c_str(), stdout);
        return kDone;
    }
    int status = Run(options);
    fflush(stdout);
    return status;
}
