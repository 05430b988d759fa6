// Measures what a host that calls back into the plug-in meets, on the fake
// port in real time, and prints the figures; it judges nothing.
//   pellumo-reentry [PLUGIN.dll]     (default: Pellumo.dll beside it)
// - plain: one Connect, no callback calling in, for comparison;
// - deadlock: a log callback that calls Disconnect on "EscapeCommFunction
//   error", which SendMessageText logs while it holds the port lock;
// - set-rounds: 20 Disconnect/Connect rounds from the set-variable callback;
// - thread-rounds: 20 rounds of a Disconnect from the set-variable callback
//   and a Connect from another host thread 50 ms later;
// - every-clear: a host that reconnects on every clear callback, for 0.6 s
//   and for 3 s.
// For each: the threads of the process (this program's own and the
// workers), the threads that publish, and the private memory committed since the start.
// Each measure runs in a process of its own (this program again, with
// --measure NAME), since a plug-in that deadlocks cannot be stopped.

#include "FakePlatform.h"
#include "PluginCopy.h"
#include "ImportPatch.h"
#include "ProcessCounts.h"
#include "rules/LogTexts.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using hostkit::FakePlatform;

namespace {

const int kRounds = 20;

hostkit::PluginApi api;
int cookieTarget;

// What the callbacks do; set before Connect.
enum class Mode { Plain, Deadlock, SetRounds, ThreadRounds, EveryClear };
Mode mode = Mode::Deadlock;
std::atomic<bool> acting{true};
std::atomic<int> rounds{0};
// One count for each Disconnect that a callback made.
HANDLE disconnected = CreateSemaphoreA(nullptr, 0, kRounds, nullptr);

std::mutex publishersMutex;
std::set<DWORD> publishers;
std::atomic<long> publications{0};

int WINAPI OnLog(void*, const char* text) {
    if (mode == Mode::Deadlock && acting && strstr(text, kLogChangeFailed)) {
        acting = false;
        api.Disconnect();
    }
    return 0;
}

int WINAPI OnIgnored(void*, int, int) {
    return 0;
}

int WINAPI OnSet(void*, const char*, const char*) {
    publications.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(publishersMutex);
        publishers.insert(GetCurrentThreadId());
    }
    if (!acting || rounds.load() >= kRounds)
        return 0;
    if (mode == Mode::SetRounds) {
        if (rounds.fetch_add(1) < kRounds) {
            api.Disconnect();
            api.Connect();
        }
    } else if (mode == Mode::ThreadRounds) {
        if (rounds.fetch_add(1) < kRounds) {
            api.Disconnect();
            ReleaseSemaphore(disconnected, 1, nullptr);
        }
    }
    return 0;
}

int WINAPI OnClear(void*, const char*) {
    if (mode == Mode::EveryClear && acting) {
        rounds.fetch_add(1);
        api.Disconnect();
        api.Connect();
    }
    return 0;
}

// The workers, the threads and who publishes, a second after the rounds.
void PrintCounts(const char* name, long threadsBefore, double committedBefore) {
    Sleep(1000);
    {
        std::lock_guard<std::mutex> lock(publishersMutex);
        publishers.clear();
    }
    long before = publications.load();
    Sleep(2500);
    size_t publishing;
    {
        std::lock_guard<std::mutex> lock(publishersMutex);
        publishing = publishers.size();
    }
    printf("%s: %d rounds; threads %ld (%ld before Connect), publishing threads %zu (%ld "
           "values in 2.5 s), committed %+.1f MB\n",
           name, rounds.load(), hostkit::ThreadCount(), threadsBefore, publishing,
           publications.load() - before, hostkit::CommittedMb() - committedBefore);
}

int Measure(const std::string& name, const std::string& dll) {
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    FakePlatform::Reset();
    std::string error = plugin.Open(dll, folder.path(), "Pellumo.dll");
    if (!error.empty()) {
        fprintf(stderr, "pellumo-reentry: %s\n", error.c_str());
        return 2;
    }
    FakePlatform::Install(plugin.module());
    // The real CreateThread: the fake's keeps a record and a handle of every
    // thread until it is reset, which would grow with the rounds itself.
    hostkit::PatchImport(
        plugin.module(), "KERNEL32.dll", "CreateThread",
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread")));
    api = plugin.api();
    api.SetCallbacks(&cookieTarget, &OnLog, &OnIgnored, &OnIgnored);
    api.SetSetVariableCallback(&OnSet);
    api.SetClearVariableCallback(&OnClear);
    long threadsBefore = hostkit::ThreadCount();
    double committedBefore = hostkit::CommittedMb();

    if (name == "plain") {
        mode = Mode::Plain;
        api.Connect();
        PrintCounts("one Connect, no callback calling in", threadsBefore, committedBefore);
    } else if (name == "deadlock") {
        mode = Mode::Deadlock;
        api.Connect();
        while (publications.load() == 0)
            Sleep(1);
        FakePlatform::FailNextEscapes(1);
        auto start = std::chrono::steady_clock::now();
        std::atomic<bool> returned{false};
        std::thread([&] {
            api.SendMessageText("SET RTS 1");
            returned = true;
        }).detach();
        for (int waited = 0; waited < 5000 && !returned; ++waited)
            Sleep(1);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!returned) {
            printf("deadlock: SendMessageText with Disconnect in its failure log's callback "
                   "never returned (waited %.0f ms)\n",
                   ms);
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 0);
        }
        bool ended = false;
        for (int waited = 0; waited < 2000 && !ended; ++waited) {
            Sleep(1);
            ended = hostkit::ThreadCount() == threadsBefore;
        }
        printf("deadlock: SendMessageText with Disconnect in its failure log's callback "
               "returned in %.1f ms; the worker %s\n",
               ms, ended ? "ended" : "still runs 2 s later");
    } else if (name == "set-rounds") {
        mode = Mode::SetRounds;
        api.Connect();
        while (rounds.load() < kRounds)
            Sleep(1);
        PrintCounts("Disconnect and Connect in the set-variable callback", threadsBefore,
                    committedBefore);
    } else if (name == "thread-rounds") {
        mode = Mode::ThreadRounds;
        api.Connect();
        for (int i = 0; i < kRounds; ++i) {
            WaitForSingleObject(disconnected, INFINITE);
            Sleep(50);
            api.Connect();
        }
        PrintCounts("Disconnect in the set-variable callback, Connect from a host thread 50 ms "
                    "later",
                    threadsBefore, committedBefore);
    } else if (name == "every-clear") {
        mode = Mode::EveryClear;
        FakePlatform::SetPresent(false);
        api.Connect();
        // Twice, so that growth with the count of rounds shows. A plug-in
        // whose threads multiply runs out of memory before the second.
        for (DWORD until : {600, 3000}) {
            Sleep(until == 600 ? 600 : until - 600);
            long threads = hostkit::ThreadCount();
            printf("reconnect on every clear, after %.1f s: %d rounds; threads %ld (%ld before "
                   "Connect), committed %+.1f MB\n",
                   until / 1000.0, rounds.load(), threads, threadsBefore,
                   hostkit::CommittedMb() - committedBefore);
            if (threads > 100)
                break;
        }
        acting = false;
    } else {
        fprintf(stderr, "pellumo-reentry: no measure named %s\n", name.c_str());
        return 2;
    }
    fflush(stdout);
    acting = false;
    api.Disconnect();
    // The workers of a faulty plug-in may still call back: leave at once.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

std::string OwnFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length < sizeof path ? length : 0);
    return text.substr(0, text.find_last_of('\\') + 1);
}

// Runs this program again for one measure; its output goes to this one's.
bool RunChild(const std::string& name, const std::string& dll) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string line = "\"" + std::string(self) + "\" --measure " + name + " \"" + dll + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        fprintf(stderr, "pellumo-reentry: cannot run %s\n", line.c_str());
        return false;
    }
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && strcmp(argv[1], "--measure") == 0)
        return Measure(argv[2], argv[3]);
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        fprintf(stderr, "usage: pellumo-reentry [PLUGIN.dll]\n");
        return 2;
    }
    std::string dll = argc == 2 ? argv[1] : OwnFolder() + "Pellumo.dll";
    printf("pellumo-reentry: %s on the fake port, in real time\n", dll.c_str());
    for (const char* name : {"plain", "deadlock", "set-rounds", "thread-rounds", "every-clear"})
        if (!RunChild(name, dll))
            return 1;
    return 0;
}
