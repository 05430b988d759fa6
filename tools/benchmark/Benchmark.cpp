// Measures the port monitor of the real plug-in under the fake port, in real
// time, and prints each figure beside its target. Not a test: it judges
// nothing beyond printing whether each target was met.
//
// The fake port's phases, all on one copy of the plug-in:
//   1. steady monitoring, no change: cycle period, heap use, worker CPU time
//   2. one modem-line change per cycle: change-to-publication delay, heap use
//   3. SendMessageText uncontended, and while the worker is held inside the
//      host's set-variable callback
//   4. Connect/Disconnect runs: first-publication delay, Disconnect latency
// Then, when run through cmake/far-end-run (scripts/benchmark does), the
// same figures on Wine's own serial code, on rows named "far end ...": see
// FarEndBenchmark.cpp. --far-end gives those rows alone.

#include "BenchmarkTable.h"
#include "FakePlatform.h"
#include "FarEndBenchmark.h"
#include "Machine.h"
#include "PluginCopy.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using hostkit::FakePlatform;
using namespace benchmark;

namespace {

const int kSteadyCycles = 12; // periods measured in phase 1
const int kChangeCycles = 12; // changes made in phase 2
const int kCommandCalls = 2000;
const int kHeldCommands = 5;
const DWORD kCallbackHoldMs = 300;
const int kStopRuns = 24; // plus the stop of the long-running worker

// The host side, kept small: the worker's CPU time includes these callbacks.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Publication> publications;
    long logs = 0;
    long clears = 0;
    // While set, the next set-variable call signals `inside` and holds the
    // worker (and so the port lock) for kCallbackHoldMs.
    bool hold = false;
    double insideAt = 0;
    HANDLE inside = CreateEventA(nullptr, FALSE, FALSE, nullptr);
} host;

int WINAPI OnLog(void*, const char*) {
    std::lock_guard<std::mutex> lock(host.mutex);
    ++host.logs;
    return 0;
}

int WINAPI OnIgnored(void*, int, int) {
    return 0;
}

int WINAPI OnSetVariable(void*, const char*, const char* value) {
    double at = NowMs();
    bool hold;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.publications.push_back({at, strtoul(value, nullptr, 10), GetCurrentThreadId()});
        hold = host.hold;
        host.hold = false;
        if (hold)
            host.insideAt = at;
    }
    host.changed.notify_all();
    if (hold) {
        SetEvent(host.inside);
        Sleep(kCallbackHoldMs);
    }
    return 0;
}

int WINAPI OnClearVariable(void*, const char*) {
    std::lock_guard<std::mutex> lock(host.mutex);
    ++host.clears;
    return 0;
}

size_t PublicationCount() {
    std::lock_guard<std::mutex> lock(host.mutex);
    return host.publications.size();
}

// Waits for publication number `index` (0-based); false after the timeout.
bool WaitForPublication(size_t index, Publication* out, DWORD timeoutMs = 3000) {
    std::unique_lock<std::mutex> lock(host.mutex);
    if (!host.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return host.publications.size() > index; }))
        return false;
    if (out)
        *out = host.publications[index];
    return true;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "benchmark: %s\n", why.c_str());
    return -1;
}

// The fake port's rows; the number of misuses the fake port saw, or -1 when
// the run could not be made.
int FakePlatformRows() {
    FakePlatform::Reset();
    FakePlatform::SetSleepMode(hostkit::SleepMode::Real);
    FakePlatform::SetModemStatus(hostkit::kCts);

    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    std::string error = plugin.Open(PluginBesideThisProgram(), folder.path(), "Pellumo.dll");
    if (!error.empty())
        return Fail(error);
    FakePlatform::Install(plugin.module());
    const hostkit::PluginApi& api = plugin.api();
    api.SetCallbacks(&host, OnLog, OnIgnored, OnIgnored);
    api.SetSetVariableCallback(OnSetVariable);
    api.SetClearVariableCallback(OnClearVariable);
    std::mt19937 random(20240601);

    std::printf("fake port (about 50 s)\n");

    // --- 1. steady monitoring ------------------------------------------------
    std::printf("phase 1: %d cycles of steady monitoring\n", kSteadyCycles + 2);
    std::vector<double> firstPublication;
    double connectAt = NowMs();
    api.Connect();
    Publication first;
    if (!WaitForPublication(0, &first))
        return Fail("no publication after Connect");
    firstPublication.push_back(first.ms - connectAt);
    HANDLE worker = OpenThread(THREAD_QUERY_INFORMATION, FALSE, first.thread);
    if (!worker)
        return Fail("cannot open the worker thread");

    // From the second publication on the log instance exists and the cycle
    // is in its steady state.
    Publication steadyStart;
    if (!WaitForPublication(1, &steadyStart))
        return Fail("no second publication");
    hostkit::HeapCounts heap1 = FakePlatform::Heap();
    long cycles1 = FakePlatform::CycleCount();
    double cpu1 = ThreadCpuMs(worker), processCpu1 = ProcessCpuMs(), wall1 = NowMs();
    Publication steadyEnd;
    if (!WaitForPublication(1 + kSteadyCycles, &steadyEnd, kSteadyCycles * 1500))
        return Fail("the worker stopped publishing");
    hostkit::HeapCounts heap2 = FakePlatform::Heap();
    long cycles2 = FakePlatform::CycleCount();
    double processCpu2 = ProcessCpuMs(), wall2 = NowMs();
    std::vector<double> periods;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        for (size_t i = 2; i < host.publications.size(); ++i)
            periods.push_back(host.publications[i].ms - host.publications[i - 1].ms);
    }

    // --- 2. one change per cycle ---------------------------------------------
    std::printf("phase 2: %d modem-line changes at random points of the cycle\n", kChangeCycles);
    std::vector<double> changeDelays;
    long logs1;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        logs1 = host.logs;
    }
    hostkit::HeapCounts heap3 = FakePlatform::Heap();
    long cycles3 = FakePlatform::CycleCount();
    DWORD status = hostkit::kCts;
    std::uniform_int_distribution<int> changeAfter(0, 900);
    for (int i = 0; i < kChangeCycles; ++i) {
        size_t next = PublicationCount();
        Sleep(changeAfter(random));
        status = status == hostkit::kCts ? (hostkit::kCts | hostkit::kDsr) : hostkit::kCts;
        double changedAt = NowMs();
        FakePlatform::SetModemStatus(status);
        Publication p;
        for (;; ++next) {
            if (!WaitForPublication(next, &p))
                return Fail("a change was never published");
            if (p.value == status && p.ms >= changedAt)
                break;
        }
        changeDelays.push_back(p.ms - changedAt);
    }
    // Let the last changed cycle finish before counting.
    if (!WaitForPublication(PublicationCount(), nullptr))
        return Fail("the worker stopped publishing");
    hostkit::HeapCounts heap4 = FakePlatform::Heap();
    long cycles4 = FakePlatform::CycleCount();
    long logs2;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        logs2 = host.logs;
    }

    // --- 3. SendMessageText ----------------------------------------------------
    std::printf("phase 3: SendMessageText, %d calls uncontended, %d against a held callback\n",
                kCommandCalls, kHeldCommands);
    std::vector<double> commandTimes;
    {
        size_t next = PublicationCount();
        WaitForPublication(next, nullptr);
        Sleep(20); // the worker is now in its wait, not holding the lock
        for (int i = 0; i < kCommandCalls; ++i) {
            double at = NowMs();
            api.SendMessageText(i % 2 ? "SET RTS 0" : "SET RTS 1");
            commandTimes.push_back((NowMs() - at) * 1000.0);
        }
    }
    std::vector<double> heldTimes, heldExcess;
    for (int i = 0; i < kHeldCommands; ++i) {
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            host.hold = true;
        }
        if (WaitForSingleObject(host.inside, 3000) != WAIT_OBJECT_0)
            return Fail("the worker never entered the held callback");
        Sleep(20);
        double at = NowMs();
        api.SendMessageText("SET DTR 1");
        double done = NowMs();
        double insideAt;
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            insideAt = host.insideAt;
        }
        heldTimes.push_back(done - at);
        // What remained of the hold when the command was sent, against what
        // the command took: the excess is the hand-over after the callback.
        heldExcess.push_back((done - at) - (insideAt + kCallbackHoldMs - at));
    }

    // --- 4. Connect and Disconnect runs ---------------------------------------
    std::printf("phase 4: %d Connect/Disconnect runs, stopping all over the slice\n",
                kStopRuns + 1);
    std::vector<double> stopTimes;
    // The worker has monitored through phases 1 to 3.
    double cpu2 = ThreadCpuMs(worker), wall3 = NowMs();
    {
        double at = NowMs();
        api.Disconnect();
        stopTimes.push_back(NowMs() - at);
    }
    CloseHandle(worker);
    std::uniform_int_distribution<int> sliceOfCycle(0, 9);
    for (int run = 0; run < kStopRuns; ++run) {
        size_t next = PublicationCount();
        double at = NowMs();
        api.Connect();
        Publication p;
        if (!WaitForPublication(next, &p))
            return Fail("no publication after Connect");
        firstPublication.push_back(p.ms - at);
        // Stop points spread evenly over the phase of a slice, in a random
        // slice of the cycle, so that the worst case is met too.
        Sleep(100 * sliceOfCycle(random) + run * 100 / kStopRuns);
        at = NowMs();
        api.Disconnect();
        stopTimes.push_back(NowMs() - at);
    }
    FakePlatform::WaitWorkersExited(std::chrono::milliseconds(5000));
    hostkit::PortViolations violations = FakePlatform::Violations();

    // --- the table --------------------------------------------------------------
    Stats period = Summarise(periods);
    double worstPeriodDeviation = 0;
    for (double p : periods)
        worstPeriodDeviation = std::max(worstPeriodDeviation, std::abs(p - 1000.0) / 10.0);
    AddRow(Format("cycle period (%zu cycles)", period.count),
           Format("median %.1f ms, max %.1f ms", period.median, period.max), "within 5% of 1000 ms",
           worstPeriodDeviation <= 5.0);

    Stats firstPub = Summarise(firstPublication);
    AddRow(Format("Connect -> first publication (%zu runs)", firstPub.count),
           Format("median %.2f ms, max %.2f ms", firstPub.median, firstPub.max), "< 50 ms",
           firstPub.max < 50.0);

    Stats change = Summarise(changeDelays);
    AddRow(Format("modem-line change -> publication (%zu changes)", change.count),
           Format("median %.0f ms, max %.0f ms", change.median, change.max),
           Format("within one period (%.0f ms)", period.max), change.max <= period.max);

    Stats stop = Summarise(stopTimes);
    AddRow(Format("Disconnect latency (%zu runs)", stop.count),
           Format("median %.1f ms, max %.1f ms", stop.median, stop.max), "<= 160 ms worst",
           stop.max <= 160.0);

    long steadyCycles = cycles2 - cycles1;
    long steadyAllocations = heap2.allocations() - heap1.allocations();
    AddRow("heap allocations per cycle, no change line",
           Format("%.2f (%ld in %ld cycles)",
                  steadyCycles ? static_cast<double>(steadyAllocations) / steadyCycles : 0.0,
                  steadyAllocations, steadyCycles),
           "0", steadyAllocations == 0 && steadyCycles > 0);

    long changeCycles = cycles4 - cycles3;
    long changeAllocations = heap4.allocations() - heap3.allocations();
    AddRow("heap allocations per cycle, with change line",
           Format("%.2f (%ld in %ld cycles, %ld change lines)",
                  changeCycles ? static_cast<double>(changeAllocations) / changeCycles : 0.0,
                  changeAllocations, changeCycles, logs2 - logs1),
           "0", changeAllocations == 0 && changeCycles > 0);

    double monitoredMs = wall3 - wall1;
    double quietMs = wall2 - wall1;
    // The figure first: the target is judged on what it gives back.
    double perMinute = 0;
    std::string cpuFigure = CpuFigure(cpu2 - cpu1, monitoredMs, &perMinute);
    AddRow(Format("worker CPU time per minute (from %.0f s)", monitoredMs / 1000.0), cpuFigure,
           "< 60 ms/min (0.1%)", perMinute < 60.0);
    AddRow(Format("whole process CPU per minute (from %.0f s)", quietMs / 1000.0),
           CpuFigure(processCpu2 - processCpu1, quietMs, nullptr), "(context)", -1);

    Stats command = Summarise(commandTimes);
    AddRow(Format("SendMessageText, uncontended (%zu calls)", command.count),
           Format("median %.1f us, max %.1f us", command.median, command.max), "(no target)", -1);
    Stats held = Summarise(heldTimes);
    Stats excess = Summarise(heldExcess);
    AddRow(Format("SendMessageText, worker in callback (%zu)", held.count),
           Format("median %.1f ms, max %.1f ms; %.2f ms after the callback", held.median, held.max,
                  excess.max),
           Format("waits out the %lu ms hold", static_cast<unsigned long>(kCallbackHoldMs)), -1);

    hostkit::HeapCounts total = FakePlatform::Heap();
    AddRow(
        "heap allocations by the DLL, whole run",
        Format("%ld (the counter is live: load-time and per-worker set-up)", total.allocations()),
        "(context)", -1);

    return violations.total();
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    bool farEndOnly = argc == 2 && std::string(argv[1]) == "--far-end";
    if (argc > 1 && !farEndOnly) {
        std::fprintf(stderr, "usage: pellumo-benchmark [--far-end]\n");
        return 2;
    }
    double started = NowMs();
    bool farEnd = FarEndNamed();
    if (farEndOnly && !farEnd) {
        Fail("--far-end needs the far end of a cable (run through scripts/benchmark)");
        return 2;
    }
    std::printf("Pellumo port monitor benchmark: real time, %s\n",
                farEndOnly ? "Wine's serial code only"
                : farEnd   ? "fake port, then Wine's serial code"
                           : "fake port only (scripts/benchmark adds Wine's serial code)");
    std::printf("measured on %s\n", winutil::MachineDescription().c_str());
    int violations = 0;
    if (!farEndOnly) {
        violations = FakePlatformRows();
        if (violations < 0)
            return 1;
    }
    if (farEnd && !FarEndRows())
        return 1;

    std::printf("\n%-46s %-58s %-28s %s\n", "measure", "figure", "target", "");
    int met = 0, targets = 0;
    for (const Row& row : Rows()) {
        const char* mark = row.met < 0 ? "" : (row.met ? "met" : "MISSED");
        std::printf("%-46s %-58s %-28s %s\n", row.measure.c_str(), row.figure.c_str(),
                    row.target.c_str(), mark);
        if (row.met >= 0) {
            ++targets;
            met += row.met;
        }
    }
    std::printf("\n%d of %d targets met; fake-port violations: %d; run time %.0f s\n", met, targets,
                violations, (NowMs() - started) / 1000.0);
    return violations == 0 ? 0 : 1;
}
