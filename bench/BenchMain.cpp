// pellumo-bench: a host for the plug-in that behaves as the softphone does,
// in the softphone's order of calls, and shows what the plug-in reports.

#include "BenchText.h"
#include "Display.h"
#include "FindSwitch.h"
#include "Input.h"
#include "Libraries.h"
#include "LoadAdvice.h"
#include "PluginHost.h"
#include "Ports.h"
#include "Session.h"
#include "Setup.h"
#include "SetupWords.h"
#include "WideText.h"

#include "PellumoCommit.h"
#include "PellumoVersion.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

using namespace bench;
using namespace hostcore;

namespace {

enum ExitStatus {
    kDone = 0,
    kScriptFailed = 1,
    kBadArguments = 2,
    // 3 and 4: LoadStatus
    kNoLoopback = 5,
    // 6 to 9: --check and --use (SetupStatus)
    kScriptTooLarge = 10,
    kBenchFailed = 11,
    kScriptUnreadable = 12,
};

// A script is typed commands: far less than this.
const unsigned long long kLargestScript = 1024 * 1024;

struct Host {
    Display* display = nullptr;
    PublicationTap* tap = nullptr; // between the plug-in and the display
    Session* session = nullptr;
    PluginHost* plugin = nullptr; // the session's
    bool script = false;
    std::string held; // a script line that find-switch left for the loop
};

Host* host = nullptr;

Display& Screen() {
    return *host->display;
}

// Runs --ports, or --check or --use for the plug-in at dllPath, with the
// report on standard output; returns the exit status.
int RunSetupOption(const Options& options, const std::wstring& dllPath) {
    std::vector<PortEntry> ports = ListPorts();
    if (options.ports) {
        fputs(DescribePorts(ports).c_str(), stdout);
        return kPortPresent;
    }
    std::string report = "plug-in " + Narrow(dllPath) + "\n";
    std::wstring settingsPath = SettingsPathFor(dllPath);
    int status = kPortPresent;
    if (options.check) {
        Examination examination = Examine(settingsPath, ports);
        report += DescribeExamination(examination, Where::Options);
        status = examination.status;
    } else {
        // The name was checked with the arguments.
        UseResult used = UsePort(settingsPath, Narrow(Wide(options.use)), ports);
        report += DescribeUse(used, Where::Options);
        status = used.status;
    }
    fputs(report.c_str(), stdout);
    return status;
}

// What the loaded plug-in holds against the file, when there is something
// to say.
void SayHeld(const Session& session) {
    std::string line = HeldLine(session);
    if (!line.empty())
        Screen().Line("bench", line);
}

// The settings file changed behind the bench's back (an editor, a panel):
// what the plug-in will make of it now, as the check says it.
void SayFileChanged(Session& session) {
    if (!session.FileChanged())
        return;
    session.Recheck();
    Screen().Line("bench", "the settings file has changed; the check of it now follows");
    SayHeld(session);
    Screen().Lines(DescribeExamination(session.file(), Where::Commands, true,
                                       session.held() == Held::FileOther));
}

void Fail(const std::string& message) {
    fprintf(stderr, "pellumo-bench: %s\n", message.c_str());
    fflush(stderr);
}

// Runs one command. False when the bench is to stop; `failed` tells a script
// that the command was wrong.
bool Execute(const Command& command, bool& failed, CommandQueue& queue) {
    Session& session = *host->session;
    PluginHost& plugin = *host->plugin;
    if (NeedsLoopback(command.kind) && plugin.port() == PortKind::Real) {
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
    case CommandKind::Send:
        plugin.Send(command.text);
        return true;
    case CommandKind::Help:
        Screen().Lines(HelpText(plugin.port() != PortKind::Real));
        return true;
    case CommandKind::Save:
        plugin.SaveSettings();
        // The bench's own write is no change behind its back.
        session.Recheck();
        return true;
    case CommandKind::Reload:
        session.Reload();
        SayHeld(session);
        return true;
    case CommandKind::Connect:
        if (plugin.connected()) {
            // The softphone never connects twice without a disconnect.
            Screen().Line("error", "already connected: disconnect first");
            failed = true;
            return !host->script;
        }
        session.Connect();
        return true;
    case CommandKind::Disconnect:
        session.Disconnect();
        return true;
    case CommandKind::Wait:
        return queue.Wait(command.seconds);
    case CommandKind::Quit:
        return false;
    case CommandKind::Ports:
        Screen().Lines(DescribePorts(ListPorts()));
        return true;
    case CommandKind::Check:
        session.Refresh();
        SayHeld(session);
        Screen().Lines(DescribeExamination(session.file(), Where::Commands, true,
                                           session.held() == Held::FileOther));
        return true;
    case CommandKind::Use: {
        // As the host loads settings: the running plug-in then holds the
        // new name, and a save keeps it.
        int loaded = 0;
        UseResult used = session.Use(command.text, loaded);
        Screen().Lines(DescribeUse(used, Where::Commands));
        if (!used.written.empty())
            SayHeld(session);
        // A script goes on only from a file that names the port.
        bool wrote = !used.written.empty();
        failed = failed || !wrote;
        return wrote || !host->script;
    }
    case CommandKind::Ring:
        Screen().Line("port", plugin.Ring(command.on));
        return true;
    case CommandKind::Unplug:
        Screen().Line("port", plugin.Unplug());
        return true;
    case CommandKind::Plug:
        Screen().Line("port", plugin.Plug());
        return true;
    case CommandKind::Busy:
    case CommandKind::Free: {
        bool busy = command.kind == CommandKind::Busy;
        Screen().Line("port", plugin.Busy(busy));
        return true;
    }
    case CommandKind::FindSwitch: {
        Line supply = command.text == "rts"   ? Line::Rts
                      : command.text == "dtr" ? Line::Dtr
                                              : Line::None;
        return FindSwitch(
            plugin, Screen(), *host->tap, queue, supply, host->script,
            [&](const Command& hand) { return Execute(hand, failed, queue); }, host->held);
    }
    case CommandKind::FindLight:
        return FindLight(
            plugin, Screen(), *host->tap, queue, host->script,
            [&](const Command& hand) { return Execute(hand, failed, queue); }, host->held);
    }
    return true;
}

bool TakeHeld(std::string& line) {
    if (host->held.empty())
        return false;
    line.swap(host->held);
    host->held.clear();
    return true;
}

// Why the plug-in did not load: first in the user's words with what to do,
// then the loader's.
void FailToLoad(const Options& options, const std::wstring& path, int status,
                const std::string& error) {
    if (status == kCannotLoad)
        Fail(NotLoadedLine(path, !options.dll.empty()));
    Fail(error);
}

// --ports, --check and --use: plain lines, then exit.
int RunSetup(const Options& options) {
    std::wstring dllPath;
    if (!options.ports) {
        // Named and checked from its file alone: none of its code runs. The
        // settings are read by the plug-in's own settings code, built in
        // here, and no port is touched.
        dllPath = PluginPathFor(Wide(options.dll));
        std::string error;
        int status = CheckPluginFile(dllPath, error);
        if (status != kLoaded) {
            FailToLoad(options, dllPath, status, error);
            return status;
        }
    }
    return RunSetupOption(options, dllPath);
}

int Run(const Options& options) {
    std::vector<std::string> scriptLines;
    if (!options.script.empty()) {
        std::string text;
        std::string shown = Narrow(Wide(options.script));
        FailedCall failed;
        FileRead read = ReadWholeFile(Wide(options.script), kLargestScript, text, failed);
        if (read == FileRead::TooLarge) {
            Fail("the script " + shown + " is larger than a script can be (1 MiB); nothing run");
            return kScriptTooLarge;
        }
        if (read != FileRead::Read) {
            Fail("cannot read the script " + shown + ": " + NotRead(read, failed));
            return kBadArguments;
        }
        // What reaches the plug-in is what the script's author wrote, or
        // nothing: never a byte-order mark, nor UTF-16 sent as bytes.
        std::string lines, why;
        if (!ScriptText(text, lines, why)) {
            Fail("the script " + shown + " " + why + "; nothing run");
            return kScriptUnreadable;
        }
        scriptLines = SplitLines(lines);
    }

    std::wstring dllPath = PluginPathFor(Wide(options.dll));
    std::wstring named = dllPath;
    host = new Host;
    host->display = new Display(!options.plain);
    host->script = !options.script.empty();
    host->tap = new PublicationTap(*host->display);
    host->session = new Session(*host->tap, "bench");
    Session& session = *host->session;
    Display& screen = Screen();
    std::string error;
    bool portFailed = false;
    int status = session.Load(dllPath, options.loopback, error, portFailed);
    if (status != kLoaded) {
        if (portFailed)
            Fail(error);
        else
            FailToLoad(options, named, status, error);
        screen.Finish();
        return portFailed ? kNoLoopback : status;
    }
    host->plugin = session.plugin();
    PluginHost& plugin = *host->plugin;
    // The host's start up to its Connect: the examination is of the file
    // that the plug-in has just read.
    session.Start(false);
    // On the loopback port no real port is opened, present or not.
    if (plugin.port() == PortKind::Real) {
        for (const std::string& line : SplitLines(bench::StartWarning(session.file())))
            screen.Line("bench", line);
        screen.Line("bench", bench::StartPortLine(session.file()));
    } else {
        screen.Line("bench", plugin.PortDescription());
    }
    screen.Line("bench", "type help for the commands; quit or Ctrl-C ends");

    CommandQueue* queue = new CommandQueue;
    InstallQuitHandler(*queue);
    session.Connect();

    if (host->script) {
        for (const std::string& line : scriptLines)
            queue->Push(line);
        queue->End();
    } else {
        // Typed commands: a change of the settings file shows between them.
        // A script's transcript stays its own.
        session.Watch([](void* waiting) { static_cast<CommandQueue*>(waiting)->Notice(); }, queue);
        if (screen.live() && KeyboardAvailable())
            StartKeyboardInput(*queue, screen);
        else
            StartStreamInput(*queue);
    }

    bool failed = false;
    bool stopped = false;
    std::string line;
    bool noticed = false;
    while (TakeHeld(line) || queue->Next(line, &noticed)) {
        if (noticed) {
            noticed = false;
            SayFileChanged(session);
            continue;
        }
        Command command = ParseCommand(line);
        if (command.kind != CommandKind::Empty)
            screen.Line("input", MakeVisible(line));
        if (!Execute(command, failed, *queue)) {
            stopped = true;
            break;
        }
    }
    if (queue->quitting())
        screen.Line("bench", "Ctrl-C interrupted the bench");
    else if (failed && host->script)
        screen.Line("bench", "the script stopped at the failed command");
    else if (!stopped)
        screen.Line("bench", host->script ? "the script has ended" : "the input has ended");

    session.Unload();
    screen.Finish();
    RestoreKeyboard();
    CleanupDone();
    return failed && host->script ? kScriptFailed : kDone;
}

int Main() {
    // The wide command line: file names in any language arrive whole.
    Options options;
    std::string error = ParseOptions(CommandLineArguments(), options);
    if (!error.empty()) {
        Fail(error);
        fputs(kSeeHelp, stderr);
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

// One line for what stopped the bench; nothing here allocates.
void SayStopped(const char* why, const char* detail) {
    fflush(stdout);
    fprintf(stderr, "pellumo-bench: stopped by %s%s\n", why, detail);
    fflush(stderr);
}

} // namespace

int main() {
    // Before anything loads a DLL: none is looked for beside the program.
    RestrictDllSearch();
    // The backstop: whatever escapes (memory running out, say) is said in
    // one line, and the plug-in, if loaded, is disconnected and unloaded.
    try {
        return Main();
    } catch (const std::bad_alloc&) {
        SayStopped("running out of memory", "");
    } catch (const std::exception& e) {
        SayStopped("an unexpected failure: ", e.what());
    } catch (...) {
        SayStopped("an unexpected failure", "");
    }
    if (host && host->session) {
        try {
            host->session->Unload();
        } catch (...) {
        }
    }
    return kBenchFailed;
}
