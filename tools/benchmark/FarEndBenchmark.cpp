/*
 * Runs the plug-in in this process against a far end reached through shared memory and adds the
 * timings to the benchmark's table. The plug-in reports through callbacks: its worker thread
 * appends each published value with its time and thread to one shared list, while the main thread
 * notes the list's length, acts, and waits for a match after that position. Commands are timed
 * differently, by reading the far end's event history before and after each call. The main thread
 * collects samples in three phases and summarises them at the end, so a run that fails midway adds
 * no rows.
 */
#include "FarEndBenchmark.h"

#include "BenchmarkTable.h"
#include "FarEndLink.h"
#include "Files.h"
#include "PluginCopy.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace benchmark {

namespace {

// A change at a random phase of each cycle, one per cycle: at least 200.
const int kChanges = 200;
const int kCommandCalls = 2000;
const int kStopRuns = 24; // plus the stop of the long-running worker

// The host side, kept small: the worker's CPU time includes these callbacks.
struct Host {
    // Guards `publications`, which the worker appends to while the main thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    // Entries are only appended, so an index taken earlier still marks the same point in time.
    std::vector<Publication> publications;
} host;

int WINAPI OnLog(void*, const char*) {
    return 0;
}

int WINAPI OnIgnored(void*, int, int) {
    return 0;
}

int WINAPI OnSetVariable(void*, const char*, const char* value) {
    // The time is taken before the lock, so waiting for the mutex does not count as publication
    // delay.
    double at = NowMs();
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.publications.push_back({at, strtoul(value, nullptr, 10), GetCurrentThreadId()});
    }
    // Notified after the lock is released, so the woken thread need not wait for this one to let
    // go of the mutex.
    host.changed.notify_all();
    return 0;
}

int WINAPI OnClearVariable(void*, const char*) {
    return 0;
}

size_t PublicationCount() {
    std::lock_guard<std::mutex> lock(host.mutex);
    return host.publications.size();
}

// The first publication from `from` on that satisfies `match`.
template <typename Match>
bool WaitFor(size_t from, Match match, Publication& out, DWORD timeoutMs = 3000) {
    std::unique_lock<std::mutex> lock(host.mutex);
    // The predicate runs once before any waiting, so a publication that arrived between taking
    // `from` and this call is still found. It is false only when the timeout passes without a
    // match.
    return host.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = from; i < host.publications.size(); ++i)
            if (match(host.publications[i])) {
                out = host.publications[i];
                return true;
            }
        return false;
    });
}

// Counts from the moment of the call: publications already in the list are ignored, even if nobody
// has looked at them.
bool WaitForNext(Publication& out) {
    return WaitFor(
        PublicationCount(), [](const Publication&) { return true; }, out);
}

// Returns false so that a caller can report and leave in one statement.
bool Fail(const std::string& why) {
    std::fprintf(stderr, "benchmark: far end: %s\n", why.c_str());
    return false;
}

std::string Variable(const char* name) {
    char value[256];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // When the buffer is too small the call returns the size needed, so a length of 256 or more
    // means nothing usable was copied. Unset, empty and overlong variables all give an empty
    // string.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// The history entry of the line request that the command made between two
// positions; false when there is none.
bool LineRequest(FarEndPage* page, uint32_t from, uint32_t to, FarEndEvent& found) {
    // Compared with != because the positions are 32-bit counters that may wrap: from 4294967295 to
    // 1 visits two entries.
    for (uint32_t n = from; n != to; ++n) {
        FarEndEvent e = far_end_event(page, n);
        if (e.kind == FAR_END_LINES) {
            found = e;
            return true;
        }
    }
    return false;
}

} // namespace

bool FarEndNamed() {
    return farend::Named();
}

// The phases build on each other: the first finds the worker and leaves it running for the second,
// and the third begins by stopping it. A missed target still returns true.
bool FarEndRows() {
    std::string port = Variable("PELLUMO_FAREND_PORT");
    std::string error;
    FarEndPage* page = farend::MapPage(port_model_far_default(), error);
    if (!page)
        return Fail(error);
    if (port.empty())
        return Fail("no COM name for the far end (PELLUMO_FAREND_PORT)");
    std::string device = "\\\\.\\" + port;

    // Declared before `plugin`, so it is destroyed after the copy that was opened in it.
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    error = plugin.Open(PluginBesideThisProgram(), folder.path(), "Pellumo.dll");
    if (!error.empty())
        return Fail(error);
    if (!hostkit::WriteFileBytes(folder.path() + "\\Pellumo.cfg",
                                 "{\"ComPort\": " + hostkit::JsonString(device) + "}"))
        return Fail("cannot write the settings file");
    const hostkit::PluginApi& api = plugin.api();
    api.SetCallbacks(&host, OnLog, OnIgnored, OnIgnored);
    api.SetSetVariableCallback(OnSetVariable);
    api.SetClearVariableCallback(OnClearVariable);
    unsigned char record[64] = {};
    api.GetPhoneSettings(record);
    // A fixed seed repeats the same sequence of draws on every run of the same build.
    std::mt19937 random(20240602);

    std::printf("far end: Wine's serial code on %s (about %d s)\n", device.c_str(), kChanges + 20);

    // --- far-end changes at random phases of the cycle ----------------------
    std::printf("far end phase 1: %d changes of the inputs, one per cycle\n", kChanges);
    std::vector<double> firstPublication, changeDelays, commandDelays, stopTimes;
    double connectAt = NowMs();
    api.Connect();
    Publication p;
    if (!WaitForNext(p))
        return Fail("no publication after Connect");
    firstPublication.push_back(p.ms - connectAt);
    // The worker is known only by the thread id its callback recorded. The handle serves both CPU
    // readings and is closed after the first Disconnect.
    HANDLE worker = OpenThread(THREAD_QUERY_INFORMATION, FALSE, p.thread);
    if (!worker)
        return Fail("cannot open the worker thread");
    // From the second publication on the cycle is in its steady state.
    if (!WaitForNext(p))
        return Fail("no second publication");
    double cpu1 = ThreadCpuMs(worker), wall1 = NowMs();
    static const uint32_t kValues[] = {PORT_MODEL_CTS,    PORT_MODEL_CTS | PORT_MODEL_DSR,
                                       PORT_MODEL_RING,   PORT_MODEL_DSR | PORT_MODEL_RLSD,
                                       PORT_MODEL_INPUTS, 0};
    uint32_t inputs = 0;
    std::uniform_int_distribution<int> phase(0, 999);
    for (int i = 0; i < kChanges; ++i) {
        // Right after a publication: the wait puts the change anywhere in
        // the cycle that follows.
        Sleep(phase(random));
        uint32_t next = inputs;
        // Draws again until the value differs; with an unchanged value, any next publication would
        // match and the delay would mean nothing.
        while (next == inputs)
            next = kValues[random() % (sizeof kValues / sizeof kValues[0])];
        // Marked before the change, so a quick publication cannot slip past the wait.
        size_t from = PublicationCount();
        double changedAt = NowMs();
        farend::Update(page, [&](PortModelFar& f) { f.inputs = next; });
        inputs = next;
        // The value must match as well as the time: a cycle that read the inputs just before the
        // change may publish the old value just after it.
        if (!WaitFor(
                from, [&](const Publication& q) { return q.value == next && q.ms >= changedAt; },
                p))
            return Fail("a change was never published");
        changeDelays.push_back(p.ms - changedAt);
    }
    // Read before the commands start, so the CPU span covers phase 1 alone.
    double cpu2 = ThreadCpuMs(worker), wall2 = NowMs();

    // --- SendMessageText to the line at the far end --------------------------
    std::printf("far end phase 2: %d commands to the far end's lines\n", kCommandCalls);
    int unseen = 0;
    if (!WaitForNext(p))
        return Fail("the worker stopped publishing");
    Sleep(20); // the worker is in its wait, not holding the lock
    for (int i = 0; i < kCommandCalls; ++i) {
        uint32_t from = far_end_get(&page->events);
        uint64_t sent = farend::Now();
        // Even calls raise RTS and odd ones drop it, so each call asks for the opposite of the one
        // before.
        api.SendMessageText(i % 2 ? "SET RTS 0" : "SET RTS 1");
        FarEndEvent seen;
        // The time test also protects the unsigned subtraction below, which would wrap for an
        // entry older than `sent`. Times are in units of 100 ns, so a difference of 1234 becomes
        // 123.4 us.
        if (!LineRequest(page, from, far_end_get(&page->events), seen) || seen.time < sent)
            ++unseen;
        else
            commandDelays.push_back(static_cast<double>(seen.time - sent) / 10.0);
    }

    // --- Connect and Disconnect ---------------------------------------------
    std::printf("far end phase 3: %d Connect/Disconnect runs, stopping all over the slice\n",
                kStopRuns + 1);
    {
        double at = NowMs();
        api.Disconnect();
        stopTimes.push_back(NowMs() - at);
    }
    CloseHandle(worker);
    std::uniform_int_distribution<int> sliceOfCycle(0, 9);
    for (int run = 0; run < kStopRuns; ++run) {
        // Taken before Connect, so publications of the previous worker cannot satisfy the wait.
        size_t from = PublicationCount();
        double at = NowMs();
        api.Connect();
        if (!WaitFor(
                from, [](const Publication&) { return true; }, p))
            return Fail("no publication after Connect");
        firstPublication.push_back(p.ms - at);
        // The draw picks a 100 ms slice and the run number moves the stop through it: run 12 with
        // a draw of 3 sleeps 300 + 50 = 350 ms. Stops thus fall 0 to 995 ms after the first
        // publication is seen.
        Sleep(100 * sliceOfCycle(random) + run * 100 / kStopRuns);
        at = NowMs();
        api.Disconnect();
        stopTimes.push_back(NowMs() - at);
    }
    plugin.Unload();

    // --- the rows -----------------------------------------------------------
    Stats change = Summarise(changeDelays);
    AddRow(
        Format("far end change -> publication (%zu changes)", change.count),
        Format("median %.0f ms, p99 %.0f ms, max %.0f ms", change.median, change.p99, change.max),
        "0 to about 1100 ms", change.max <= 1100.0);
    // Commands that were not seen have no delay in these figures; the row reports their number
    // separately.
    Stats command = Summarise(commandDelays);
    AddRow(Format("far end SendMessageText -> line seen (%zu)", command.count),
           Format("median %.1f us, p99 %.1f us%s", command.median, command.p99,
                  unseen ? Format("; %d not seen", unseen).c_str() : ""),
           "(no target)", -1);
    Stats first = Summarise(firstPublication);
    AddRow(Format("far end Connect -> first publication (%zu runs)", first.count),
           Format("median %.2f ms, max %.2f ms", first.median, first.max), "< 50 ms",
           first.max < 50.0);
    Stats stop = Summarise(stopTimes);
    AddRow(Format("far end Disconnect latency (%zu runs)", stop.count),
           Format("median %.1f ms, max %.1f ms", stop.median, stop.max), "<= 160 ms worst",
           stop.max <= 160.0);
    // The figure first: the target is judged on what it gives back.
    double perMinute = 0;
    // Kept as its own statement because the order in which a call's arguments are evaluated is not
    // fixed, and `perMinute` must be written before it is compared. 30 ms used over 120 s gives 15
    // ms/min, which meets the target.
    std::string cpuFigure = CpuFigure(cpu2 - cpu1, wall2 - wall1, &perMinute);
    AddRow(Format("far end worker CPU per minute (from %.0f s)", (wall2 - wall1) / 1000.0),
           cpuFigure, "< 60 ms/min (0.1%)", perMinute < 60.0);
    return true;
}

} // namespace benchmark
