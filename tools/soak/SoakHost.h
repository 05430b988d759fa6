// The soak's side of the host boundary: callbacks that check every line and
// value the plug-in reports, import hooks that watch the port lock, the
// settings reads and the line changes, and the counters the table shows.
#pragma once

#include "PluginApi.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

namespace soak {

struct Count {
    std::atomic<long long> value{0};
    void Add(long long n = 1) { value.fetch_add(n, std::memory_order_relaxed); }
    long long Get() const { return value.load(std::memory_order_relaxed); }
};

// A kind of misuse that must never happen: a count and the first case seen.
struct Violation {
    explicit Violation(const char* what) : name(what) {}
    void Note(const std::string& detail);
    const char* name;
    Count count;
    std::mutex mutex;
    std::string first;
};

enum class LogLine {
    Loaded,
    Connect,
    Created,
    CreateFailed,
    Disconnect,
    Change,
    NotOpened,
    EscapeError,
    Unknown,
};
const int kLineKinds = static_cast<int>(LogLine::Unknown) + 1;

// The port names that the soak's settings files can set.
extern const char* const kPortNames[];
extern const int kPortNameCount;

// Whole known message, or Unknown for anything torn, joined or foreign.
LogLine Classify(const char* text);

// What one SendMessageText on a host thread sent back through the callbacks
// and the line changes it made, in order.
struct CallRecord {
    int lineCount = 0;
    LogLine lines[4] = {};
    int escapeCount = 0;
    DWORD escapes[4] = {};
    bool escapeOk[4] = {};
};

// A text made visible for the table: control bytes and bytes above 127 as \xNN.
std::string Printable(const char* text, size_t limit = 120);

class SoakHost {
public:
    // Registers the callbacks and puts the hooks into the module's imports;
    // call after FakePlatform::Install. Returns "" or an error.
    static std::string Install(HMODULE module, const hostkit::PluginApi& api);
    static const hostkit::PluginApi& Api();

    // Threads the soak starts: the callbacks tell them from the worker.
    static void MarkHostThread();
    // SendMessageText with what it brought back recorded.
    static int Send(const char* text, CallRecord& record);
    // Thread whose loads are compared against the whole texts.
    static void MarkLoaderThread();
    // Texts a load may see: each whole text the file has held, as read in
    // text mode.
    static void AllowSettingsText(const std::string& readView);
    // Callbacks on the worker call SendMessageText now and then (re-entry).
    static void SetReentry(bool on);
    // Ticks of the performance counter that workers spent entering or
    // holding the port lock.
    static long long WorkerLockTicks();
    static double TicksToMs(long long ticks);
    static long long Now();
};

// Figures and violations of the whole run.
struct Tally {
    Count lines[kLineKinds];
    Count sets, clears, reentrantCalls, escapeCalls;
    Count loadsChecked, loadsRefused;

    Violation overlaps{"port calls overlapping"};
    Violation badHandles{"port call on a closed or never-opened handle"};
    Violation doubleCloses{"handle closed twice"};
    Violation secondOpens{"port opened while already open"};
    Violation openAfterDisconnect{"port still open after Disconnect returned"};
    Violation workerLeft{"worker still running 5 s after Disconnect"};
    Violation slowDisconnect{"Disconnect over 160 ms plus the cycle in progress"};
    Violation tornLines{"log line torn, interleaved or unknown"};
    Violation badCallbacks{"callback with a wrong cookie, name or value"};
    Violation wrongAnswers{"command answered or carried out wrongly"};
    Violation tornSettings{"settings text seen by a load neither whole old nor whole new"};
    Violation lostSaves{"save that left the file without the new text"};
    Violation leftovers{"temporary files left beside the settings file"};
    Violation recordTouched{"host settings record written through"};
    Violation handleGrowth{"handle count grew over the run"};
    Violation threadGrowth{"thread count grew over the run"};
    Violation fuzzWrong{"fuzz: result, log line or line change wrong"};
    Violation fuzzTextChanged{"fuzz: host text changed by the call"};
};
Tally& Figures();

} // namespace soak
