// The plug-in's unchanged sources, built natively over the stand-in of
// shim/, driven by host threads as the softphone drives them, for
// ThreadSanitizer and for AddressSanitizer with UBSan. The sanitizers judge
// the memory and the races; the scenario itself checks what a host can see
// (results, log lines, the variable) and what the fake port saw (overlapping
// calls, handles used after their close, the module's references).
//   pellumo-scenarios SCENARIO SECONDS
// prints "SCENARIO: N iterations, V violations" and exits 1 on a violation.

#include "CommandModel.h"
#include "Shim.h"
#include "host/HostCallbacks.h"
#include "log/Log.h"
#include "rules/LogTexts.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The exports, as a host finds them.
struct PhoneSettings;
extern "C" {
struct PhoneCapabilities;
void GetPhoneCapabilities(PhoneCapabilities** record);
void SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect, KeyCallback lpKey);
void SetSetVariableCallback(SetVariableCallback callback);
void SetClearVariableCallback(ClearVariableCallback callback);
int ShowSettings(HWND owner);
int SomeFunction(const char* text);
int Connect();
int Disconnect();
int SendMessageText(const char* text);
int GetPhoneSettings(PhoneSettings* settings);
int SavePhoneSettings(PhoneSettings* settings);
}

namespace {

using Clock = std::chrono::steady_clock;
const std::memory_order relaxed = std::memory_order_relaxed;

int cookieTarget;
void* const kCookie = &cookieTarget;
// The host's settings record, which the plug-in never looks into.
char hostSettingsRecord[64];
PhoneSettings* const hostSettings = reinterpret_cast<PhoneSettings*>(hostSettingsRecord);

std::atomic<uint64_t> violations{0}, logLines{0}, publications{0}, clears{0};

void Violation(const char* what, const std::string& detail = std::string()) {
    // Only the first few are shown; all are counted.
    if (violations.fetch_add(1, relaxed) < 10)
        fprintf(stderr, "violation: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
}

// --- the host's callbacks: any thread, any time, read only during the call --

// Where a callback came from, for the host that calls back in (the reentry
// scenario): the worker's change line, set and clear, or a failed command's
// log line on a host thread.
enum class Inside { ChangeLine, FailedCommand, Set, Clear };
void ActInside(Inside where);
std::atomic<bool> actInside{false};

// Host threads say so; the others are the plug-in's workers.
thread_local bool tlsHostThread = false;
// A worker thread whose callback has stopped it: it must call no more.
thread_local bool tlsStopped = false;
// Set while the host holds that no worker runs (between a host thread's
// Disconnect and its next Connect).
std::atomic<bool> noWorker{false};

void CheckWorkerMayCall() {
    if (tlsHostThread)
        return;
    if (tlsStopped)
        Violation("a stopped worker called the host after its Disconnect returned");
    if (noWorker.load(relaxed))
        Violation("a worker called the host after Disconnect returned");
}

int WINAPI HostLogLine(void* cookie, const char* text) {
    if (cookie != kCookie)
        Violation("log line with another cookie");
    // Read whole, as a host copying the line would.
    std::string line(text);
    bool unterminated = line == kLogWorkerFailed;
    if (line.empty() || line.size() > 1022 || (line.back() != '\n' && !unterminated))
        Violation("log line not ending in a newline", line);
    logLines.fetch_add(1, relaxed);
    if (line.find(kLogState) != std::string::npos) {
        CheckWorkerMayCall();
        if (actInside.load(relaxed))
            ActInside(Inside::ChangeLine);
    } else if (line.find(kLogChangeFailed) != std::string::npos && actInside.load(relaxed)) {
        ActInside(Inside::FailedCommand);
    }
    return 0;
}

int WINAPI HostConnect(void*, int, int) {
    return 0;
}

int WINAPI HostKey(void*, int, int) {
    return 0;
}

int WINAPI HostSetVariable(void* cookie, const char* name, const char* value) {
    if (cookie != kCookie || strcmp(name, "pellumoState") != 0)
        Violation("variable published under another name", name);
    char* end = nullptr;
    unsigned long bits = strtoul(value, &end, 10);
    if (*value == '\0' || *end != '\0' || (bits & ~0xF0ul) != 0)
        Violation("published value is not a bit set of the inputs", value);
    publications.fetch_add(1, relaxed);
    CheckWorkerMayCall();
    if (actInside.load(relaxed))
        ActInside(Inside::Set);
    return 0;
}

int WINAPI HostClearVariable(void* cookie, const char* name) {
    if (cookie != kCookie || strcmp(name, "pellumoState") != 0)
        Violation("variable cleared under another name", name);
    clears.fetch_add(1, relaxed);
    CheckWorkerMayCall();
    if (actInside.load(relaxed))
        ActInside(Inside::Clear);
    return 0;
}

void RegisterHost() {
    SetCallbacks(kCookie, HostLogLine, HostConnect, HostKey);
    SetSetVariableCallback(HostSetVariable);
    SetClearVariableCallback(HostClearVariable);
}

// --- helpers -----------------------------------------------------------------

struct Deadline {
    explicit Deadline(double seconds)
        : end(Clock::now() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))) {
    }
    bool Passed() const { return Clock::now() >= end; }
    Clock::time_point end;
};

// Runs `count` copies of body(index) until the deadline and joins them.
void RunThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&body, i] {
            tlsHostThread = true;
            body(i);
        });
    for (std::thread& thread : threads)
        thread.join();
}

void Pause(hostkit::Random& random, uint32_t maxMicros) {
    usleep(random.Below(maxMicros) + 1);
}

std::string SettingsPath() {
    return shim::Folder() + "/Pellumo.cfg";
}

std::string SettingsText(const char* portName) {
    return std::string("{\n   \"ComPort\" : \"\\\\\\\\.\\\\") + portName + "\"\n}\n";
}

// What the plug-in's save writes: the same lines, each ending in CR LF.
std::string SavedText(const char* portName) {
    return std::string("{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\") + portName + "\"\r\n}\r\n";
}

// Replaces the settings file as an editor that saves atomically would.
void WriteSettings(const std::string& text) {
    std::string temporary = shim::Folder() + "/edit.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    rename(temporary.c_str(), SettingsPath().c_str());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char kNotSettings[] = "not a settings file";

// A save over a file that does not hold exactly what it writes keeps that
// file as a backup first: each must be a whole file that was put there (none
// is empty). Taken away,
// so that the backup names never run out.
void CollectBackups() {
    DIR* folder = opendir(shim::Folder().c_str());
    if (!folder)
        return;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bak") != 0)
            continue;
        std::string path = shim::Folder() + "/" + name, kept = ReadFile(path);
        // Empty: the name a save has just claimed, before the file arrives.
        if (kept.empty())
            continue;
        if (kept != SettingsText("COM1") && kept != SettingsText("COM2") &&
            kept != SavedText("COM1") && kept != SavedText("COM2") && kept != kNotSettings)
            Violation("a backup that holds no whole file", kept);
        unlink(path.c_str());
    }
    closedir(folder);
}

// Moves the far end of a port at random: the inputs, the loopback plug,
// failing reads and changes, a pulled adapter.
void MoveFarEnd(hostkit::Random& random, int port, bool readsMayFail, bool changesMayFail) {
    switch (random.Below(6)) {
    case 0:
        shim::SetInputs(port, random.Next() & 0xF0u);
        break;
    case 1:
        shim::SetLoopback(port, random.OneIn(2));
        break;
    case 2:
        shim::SetReadsFail(port, readsMayFail && random.OneIn(3));
        break;
    case 3:
        shim::SetChangesFail(port, changesMayFail && random.OneIn(2));
        break;
    case 4:
        shim::Unplug(port);
        break;
    default:
        shim::Plug(port);
        break;
    }
}

void HealFarEnd(int port) {
    shim::SetReadsFail(port, false);
    shim::SetChangesFail(port, false);
    shim::Plug(port);
}

std::string Command(hostkit::Random& random) {
    switch (random.Below(4)) {
    case 0:
    case 1:
        return hostkit::ValidCommand(random);
    case 2:
        return hostkit::InvalidCommand(random);
    default:
        return hostkit::MutatedCommand(random);
    }
}

void SendChecked(const std::string& text) {
    int result = SendMessageText(text.c_str());
    bool verb = hostkit::Expect(text.c_str()).verb;
    if (!(result == -2 || (verb && result == -1)))
        Violation("SendMessageText gave an impossible result", text);
}

// Once every Disconnect has returned and every worker has left.
void CheckQuiet() {
    if (!shim::WaitForThreads(30))
        Violation("a worker still runs after Disconnect");
    for (int port = 0; port < shim::kPorts; ++port)
        if (shim::Counts(port).open)
            Violation("a port is left open after Disconnect");
    if (shim::ModuleReferences() != 1)
        Violation("the module's references are not back to the host's own",
                  std::to_string(shim::ModuleReferences()));
    if (SendMessageText("SET RTS 1") != -1)
        Violation("a command after Disconnect found the port open");
}

// --- scenarios ---------------------------------------------------------------

// The worker cycling while the far end moves the lines, fails reads and
// pulls the adapter; one host thread drives the outputs for the loopback and
// now and then registers its callbacks again, as a host may at any time.
uint64_t WorkerCycling(double seconds) {
    Connect();
    Deadline deadline(seconds);
    RunThreads(2, [&](int index) {
        hostkit::Random random(0x5eed0000u + index);
        while (!deadline.Passed()) {
            if (index == 0)
                MoveFarEnd(random, 0, true, false);
            else if (random.OneIn(50))
                RegisterHost();
            else
                SendChecked(hostkit::ValidCommand(random));
            Pause(random, 400);
        }
    });
    HealFarEnd(0);
    Disconnect();
    CheckQuiet();
    return publications.load(relaxed) + clears.load(relaxed);
}

// Eight host threads sending commands while line changes fail (each failure
// closes the port, and the worker opens it again).
uint64_t HostCommands(double seconds) {
    Connect();
    Deadline deadline(seconds);
    std::atomic<uint64_t> sent{0};
    RunThreads(9, [&](int index) {
        hostkit::Random random(0xc0de0000u + index);
        while (!deadline.Passed()) {
            if (index == 8) {
                MoveFarEnd(random, 0, random.OneIn(4), true);
                Pause(random, 300);
                continue;
            }
            SendChecked(Command(random));
            sent.fetch_add(1, relaxed);
        }
    });
    HealFarEnd(0);
    Disconnect();
    CheckQuiet();
    if (shim::Counts(0).failedChanges == 0)
        Violation("no line change failed: the scenario did not test what it says");
    return sent.load(relaxed);
}

// The settings-loaded byte behind the capabilities record, read as a host
// that polls it from its own thread would: one byte, atomically.
uint8_t SettingsLoadedByte() {
    PhoneCapabilities* record = nullptr;
    GetPhoneCapabilities(&record);
    return __atomic_load_n(reinterpret_cast<const uint8_t*>(record) + sizeof(int32_t),
                           __ATOMIC_RELAXED);
}

// Loads and saves while the worker runs, the file replaced by hand meanwhile
// and the adapters pulled, so that the worker opens whichever name is set; a
// host thread watches the settings-loaded byte.
uint64_t LoadsAndSaves(double seconds) {
    WriteSettings(SettingsText("COM1"));
    Connect();
    Deadline deadline(seconds);
    std::atomic<uint64_t> done{0};
    RunThreads(5, [&](int index) {
        hostkit::Random random(0xf11e0000u + index);
        bool sawLoaded = false;
        while (!deadline.Passed()) {
            switch (index) {
            case 0:
            case 1:
                GetPhoneSettings(hostSettings);
                done.fetch_add(1, relaxed);
                break;
            case 2:
                SavePhoneSettings(hostSettings);
                done.fetch_add(1, relaxed);
                break;
            case 3:
                WriteSettings(random.OneIn(4) ? std::string(kNotSettings)
                                              : SettingsText(random.OneIn(2) ? "COM1" : "COM2"));
                CollectBackups();
                if (random.OneIn(3)) {
                    int port = static_cast<int>(random.Below(shim::kPorts));
                    shim::Unplug(port);
                    Pause(random, 200);
                    shim::Plug(port);
                }
                Pause(random, 300);
                break;
            default:
                SendChecked(Command(random));
                if (random.OneIn(64))
                    ShowSettings(nullptr);
                uint8_t loaded = SettingsLoadedByte();
                if (loaded > 1 || (sawLoaded && loaded != 1))
                    Violation("the settings-loaded byte is not 0 then 1");
                sawLoaded = sawLoaded || loaded;
                break;
            }
        }
    });
    if (SettingsLoadedByte() != 1)
        Violation("the settings-loaded byte is not set after loads");
    Disconnect();
    CheckQuiet();
    SavePhoneSettings(hostSettings);
    CollectBackups();
    std::string saved = ReadFile(SettingsPath());
    if (saved != SavedText("COM1") && saved != SavedText("COM2"))
        Violation("the settings file is not one whole save", saved);
    return done.load(relaxed);
}

// Connect/Disconnect pairs from two host threads, commands in between, and
// now and then a worker that cannot be created.
uint64_t ConnectPairs(double seconds) {
    Deadline deadline(seconds);
    std::atomic<uint64_t> pairs{0};
    RunThreads(4, [&](int index) {
        hostkit::Random random(0xface0000u + index);
        while (!deadline.Passed()) {
            if (index < 2) {
                Connect();
                Pause(random, 500);
                Disconnect();
                pairs.fetch_add(1, relaxed);
            } else if (index == 2) {
                SendChecked(hostkit::ValidCommand(random));
                Pause(random, 100);
            } else {
                shim::SetThreadCreationFails(random.OneIn(10));
                MoveFarEnd(random, 0, true, true);
                Pause(random, 500);
            }
        }
    });
    shim::SetThreadCreationFails(false);
    HealFarEnd(0);
    CheckQuiet();
    return pairs.load(relaxed);
}

// The log channel's first use from many threads at once: the command path
// creates it, with the port closed, in every thread at the same moment. The
// same template then races once more for each probe type.
template <int N> struct Probe {
    virtual ~Probe() {}
    int value = N;
};

template <int N> bool SameProbe(std::vector<void*>& seen, int thread) {
    void* got = &CSingleton<Probe<N>>::Instance();
    seen[N * 64 + thread] = got;
    return CSingleton<Probe<N>>::Instance().value == N;
}

template <int... N>
bool RaceProbes(std::vector<void*>& seen, int thread, std::integer_sequence<int, N...>) {
    bool all = true;
    ((all = SameProbe<N>(seen, thread) && all), ...);
    return all;
}

uint64_t LogFirstUse(double) {
    const int kThreads = 16;
    const int kProbes = 32;
    std::vector<void*> seen(kProbes * 64, nullptr);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<uint64_t> wrongResults{0};
    uint64_t linesBefore = logLines.load(relaxed);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index)
        threads.emplace_back([&, index] {
            ready.fetch_add(1, std::memory_order_acq_rel);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            if (SendMessageText("SET DTR 1") != -1)
                wrongResults.fetch_add(1, relaxed);
            if (!RaceProbes(seen, index, std::make_integer_sequence<int, kProbes>()))
                wrongResults.fetch_add(1, relaxed);
        });
    // Every thread is waiting at the flag before it is raised, so that the
    // first uses start together.
    while (ready.load(std::memory_order_acquire) < kThreads)
        std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
    if (wrongResults.load(relaxed))
        Violation("a first use gave a wrong result or object");
    for (int n = 0; n < kProbes; ++n)
        for (int thread = 1; thread < kThreads; ++thread)
            if (seen[n * 64 + thread] != seen[n * 64])
                Violation("two threads were handed different singletons");
    if (logLines.load(relaxed) - linesBefore != kThreads)
        Violation("not one log line for each command");
    return 1 + kProbes;
}

// The host's Connect and Disconnect calls, one pair at a time: a callback
// takes it only if it is free, as a callback must never wait for a thread
// that may itself be waiting for the plug-in.
std::mutex pairsLock;
std::atomic<uint64_t> actions{0}, reconnects{0};

// Now and then, inside a callback, one of the things a host may do there.
void ActInside(Inside where) {
    thread_local hostkit::Random random(0xacdc0000u + static_cast<uint32_t>(GetCurrentThreadId()));
    thread_local bool acting = false;
    if (acting || !random.OneIn(8))
        return;
    acting = true;
    actions.fetch_add(1, relaxed);
    switch (random.Below(6)) {
    case 0:
        SendChecked(hostkit::ValidCommand(random));
        break;
    case 1:
        GetPhoneSettings(hostSettings);
        break;
    case 2:
        SavePhoneSettings(hostSettings);
        break;
    default: {
        std::unique_lock<std::mutex> pairs(pairsLock, std::try_to_lock);
        if (!pairs.owns_lock())
            break;
        int kind = static_cast<int>(random.Below(3));
        HMODULE again = nullptr;
        // As a host that loaded the module once more and lets it go here.
        if (kind == 2 && !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                             reinterpret_cast<LPCSTR>(&ActInside), &again))
            Violation("cannot take a reference to the module");
        Disconnect();
        // A worker's own callback: that worker must now be silent.
        if (where != Inside::FailedCommand)
            tlsStopped = true;
        if (kind == 1) {
            Connect();
            reconnects.fetch_add(1, relaxed);
        }
        if (again)
            FreeLibrary(again);
        break;
    }
    }
    acting = false;
}

// Callbacks that call back in: Disconnect, Disconnect then Connect,
// FreeLibrary after Disconnect, commands and settings calls, made from the
// change line, set and clear and a failed command's log line, while host
// threads send commands (line changes failing now and then) and one more
// reconnects as well, racing the callbacks' pairs.
uint64_t Reentry(double seconds) {
    WriteSettings(SettingsText("COM1"));
    actInside = true;
    Connect();
    Deadline deadline(seconds);
    std::atomic<uint64_t> hostPairs{0};
    RunThreads(4, [&](int index) {
        hostkit::Random random(0x4e700000u + index);
        while (!deadline.Passed()) {
            if (index == 0) {
                MoveFarEnd(random, 0, true, true);
                Pause(random, 300);
            } else if (index == 1) {
                Pause(random, 2000);
                std::lock_guard<std::mutex> pairs(pairsLock);
                Disconnect();
                // No worker is left: each Disconnect outside a callback waits
                // for all it stopped, and no Connect can come meanwhile.
                noWorker = true;
                if (!shim::WaitForThreads(10))
                    Violation("a worker still runs after a host thread's Disconnect");
                for (int port = 0; port < shim::kPorts; ++port)
                    if (shim::Counts(port).open)
                        Violation("a port is left open after a host thread's Disconnect");
                noWorker = false;
                Connect();
                hostPairs.fetch_add(1, relaxed);
            } else {
                SendChecked(Command(random));
                Pause(random, 200);
            }
        }
    });
    actInside = false;
    HealFarEnd(0);
    Disconnect();
    noWorker = true;
    CheckQuiet();
    if (actions.load(relaxed) == 0 || reconnects.load(relaxed) == 0 || hostPairs.load(relaxed) == 0)
        Violation("no host action in a callback: the scenario did not test what it says");
    printf("reentry: %llu actions inside callbacks (%llu reconnects), %llu host pairs\n",
           static_cast<unsigned long long>(actions.load(relaxed)),
           static_cast<unsigned long long>(reconnects.load(relaxed)),
           static_cast<unsigned long long>(hostPairs.load(relaxed)));
    return actions.load(relaxed);
}

struct Scenario {
    const char* name;
    uint64_t (*run)(double seconds);
};

const Scenario kScenarios[] = {
    {"worker", WorkerCycling}, {"commands", HostCommands},     {"settings", LoadsAndSaves},
    {"connect", ConnectPairs}, {"log-first-use", LogFirstUse}, {"reentry", Reentry},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SCENARIO SECONDS\n", argv[0]);
        return 2;
    }
    double seconds = atof(argv[2]);
    for (const Scenario& scenario : kScenarios) {
        if (strcmp(scenario.name, argv[1]) != 0)
            continue;
        // A 100 ms slice of the worker's wait takes 10 us.
        shim::SetSleepSpeedUp(10000);
        tlsHostThread = true;
        RegisterHost();
        uint64_t iterations = scenario.run(seconds);
        uint64_t misuse = shim::Misuse();
        if (misuse)
            Violation("the fake port or the module saw misuse", std::to_string(misuse));
        printf("%s: %llu iterations, %llu violations\n", scenario.name,
               static_cast<unsigned long long>(iterations),
               static_cast<unsigned long long>(violations.load(relaxed)));
        return violations.load(relaxed) ? 1 : 0;
    }
    fprintf(stderr, "no scenario named %s\n", argv[1]);
    return 2;
}
