// Measures how often a host that unloads the plug-in from inside its
// callbacks, or right after a call, crashes; it judges nothing.
//   pellumo-unload [RUNS [PLUGIN.dll]]   (default: 60 runs of each case,
//                                         Pellumo.dll beside it)
// Each run is a process of its own (this program again, with --case NAME),
// on the fake port in real time. The host's last reference is freed where
// the case says, after a Disconnect; the run then counts as survived when
// the module is gone and the process still runs. For CPU load, start the
// program beside busy loops (and pinned to the same cores with taskset).

#include "FakePlatform.h"
#include "ImportPatch.h"
#include "PluginCopy.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using hostkit::FakePlatform;

namespace {

// Where the host frees its last reference.
struct Case {
    const char* name;
    const char* logLine;  // inside the log callback of this line (substring)
    bool onSet;           // inside the set-variable callback
    bool onClear;         // inside the clear-variable callback
    bool disconnectFirst; // Disconnect before the FreeLibrary
    bool afterReturn;     // only after the call into the plug-in has returned
    const char* command;  // sent once the first value is in, or null
};

const Case kCases[] = {
    {"change line (worker)", " state = ", false, false, true, false, nullptr},
    {"set variable (worker)", nullptr, true, false, true, false, nullptr},
    {"clear variable (worker)", nullptr, false, true, true, false, nullptr},
    {"after Disconnect returned", nullptr, false, false, true, true, nullptr},
    {"after a failed command returned", "EscapeCommFunction error", false, false, true, true,
     "SET RTS 1"},
    {"failed command's log", "EscapeCommFunction error", false, false, true, false, "SET RTS 1"},
    {"\"Connect\" log", "Connect\n", false, false, true, false, nullptr},
    {"\"Worker thread created.\" log", "Worker thread created.", false, false, true, false,
     nullptr},
    {"\"Disconnect\" log", "Disconnect\n", false, false, false, false, nullptr},
    {"\"COM is not opened\" log", "COM is not opened", false, false, true, false, "SET RTS 1"},
};

const Case* current = nullptr;
hostkit::PluginApi api;
HMODULE own = nullptr;
int cookieTarget;
std::atomic<bool> acted{false};
std::atomic<long> published{0};

void Act() {
    if (acted.exchange(true))
        return;
    if (current->disconnectFirst)
        api.Disconnect();
    if (!current->afterReturn)
        FreeLibrary(own);
}

int WINAPI OnLog(void*, const char* text) {
    if (current->logLine && strstr(text, current->logLine))
        Act();
    return 0;
}
int WINAPI OnIgnored(void*, int, int) {
    return 0;
}
int WINAPI OnSet(void*, const char*, const char*) {
    published.fetch_add(1);
    if (current->onSet)
        Act();
    return 0;
}
int WINAPI OnClear(void*, const char*) {
    if (current->onClear)
        Act();
    return 0;
}

const int kCrashed = 99;
const int kStayed = 98;
const int kHung = 97;

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
    TerminateProcess(GetCurrentProcess(), kCrashed);
    return EXCEPTION_EXECUTE_HANDLER;
}

int RunCase(const Case& c, const std::string& dll) {
    SetUnhandledExceptionFilter(OnCrash);
    current = &c;
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    FakePlatform::Reset();
    std::string error = plugin.Open(dll, folder.path(), "Pellumo.dll");
    if (!error.empty()) {
        fprintf(stderr, "pellumo-unload: %s\n", error.c_str());
        return 2;
    }
    FakePlatform::Install(plugin.module());
    hostkit::PatchImport(
        plugin.module(), "KERNEL32.dll", "CreateThread",
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread")));
    if (c.onClear)
        FakePlatform::SetPresent(false);
    if (c.logLine && strcmp(c.logLine, " state = ") == 0)
        FakePlatform::SetModemStatus(hostkit::kCts);
    api = plugin.api();
    std::wstring path = winutil::Wide(plugin.path());
    // The host's one reference is the one it frees.
    GetModuleHandleExW(0, path.c_str(), &own);
    plugin.Unload();
    api.SetCallbacks(&cookieTarget, &OnLog, &OnIgnored, &OnIgnored);
    api.SetSetVariableCallback(&OnSet);
    api.SetClearVariableCallback(&OnClear);

    api.Connect();
    auto is = [&](const char* line) { return c.logLine && strcmp(c.logLine, line) == 0; };
    if (is("Disconnect\n")) {
        api.Disconnect();
    } else if (c.command && is("COM is not opened")) {
        api.Disconnect();
        api.SendMessageText(c.command);
    } else if (c.command || (c.afterReturn && !c.logLine)) {
        while (published.load() == 0)
            Sleep(1);
        if (c.command) {
            FakePlatform::SetEscapeFails(true);
            api.SendMessageText(c.command);
        } else {
            Act();
        }
    }
    for (int waited = 0; !acted && waited < 5000; ++waited)
        Sleep(1);
    if (c.afterReturn)
        FreeLibrary(own);
    for (int waited = 0; GetModuleHandleW(path.c_str()) && waited < 5000; ++waited)
        Sleep(1);
    TerminateProcess(GetCurrentProcess(), GetModuleHandleW(path.c_str()) ? kStayed : 0);
    return 0;
}

struct Child {
    PROCESS_INFORMATION process;
    bool running;
    DWORD startTick;
};

bool Start(const std::string& index, const std::string& dll, Child& child) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string line = "\"" + std::string(self) + "\" --case " + index + " \"" + dll + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    child.startTick = GetTickCount();
    child.running = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &child.process) != 0;
    return child.running;
}

std::string OwnFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length < sizeof path ? length : 0);
    return text.substr(0, text.find_last_of('\\') + 1);
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    const int caseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);
    if (argc == 4 && strcmp(argv[1], "--case") == 0) {
        int index = atoi(argv[2]);
        return index >= 0 && index < caseCount ? RunCase(kCases[index], argv[3]) : 2;
    }
    int runs = argc > 1 ? atoi(argv[1]) : 60;
    std::string dll = argc > 2 ? argv[2] : OwnFolder() + "Pellumo.dll";
    printf("pellumo-unload: %s, %d runs of each case, 3 at a time\n", dll.c_str(), runs);
    for (int index = 0; index < caseCount; ++index) {
        int survived = 0, crashed = 0, stayed = 0, hung = 0, other = 0;
        int started = 0, finished = 0;
        Child children[3] = {};
        while (finished < runs) {
            for (Child& child : children) {
                if (!child.running && started < runs) {
                    if (!Start(std::to_string(index), dll, child))
                        return 1;
                    ++started;
                }
            }
            for (Child& child : children) {
                if (!child.running)
                    continue;
                DWORD code = 0;
                if (WaitForSingleObject(child.process.hProcess, 10) == WAIT_TIMEOUT) {
                    if (GetTickCount() - child.startTick < 30000)
                        continue;
                    TerminateProcess(child.process.hProcess, kHung);
                    WaitForSingleObject(child.process.hProcess, INFINITE);
                    code = kHung;
                } else {
                    GetExitCodeProcess(child.process.hProcess, &code);
                }
                hung += code == kHung;
                survived += code == 0;
                crashed += code == kCrashed;
                stayed += code == kStayed;
                other += code != 0 && code != kCrashed && code != kStayed && code != kHung;
                CloseHandle(child.process.hThread);
                CloseHandle(child.process.hProcess);
                child.running = false;
                ++finished;
            }
        }
        printf("%-34s %3d runs: %3d survived, %3d crashed, %3d hung, %3d left it loaded, %3d "
               "other\n",
               kCases[index].name, runs, survived, crashed, hung, stayed, other);
    }
    return 0;
}
