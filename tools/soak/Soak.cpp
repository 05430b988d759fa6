// pellumo-soak: drives the unmodified plug-in for a bounded time under load,
// with faults injected beneath it, then feeds its command parser a fuzz loop;
// prints what it counted and exits non-zero on any violation.
//
//   pellumo-soak [--seconds N] [--fuzz TEXTS] [--seed S] [--shared-runtime]
//                [--timing-report-only]
//   pellumo-soak --exit-with-worker
//   pellumo-soak --far-end [--seconds N] [--pairs N] [--seed S] [--plant]
//     (on Wine's own serial code, through scripts/soak --far-end; see
//     FarEndSoak.h)
//
// The clock: most Connect/Disconnect pairs run the worker on a free-running
// clock (each of its 100-ms slices returns at once), so it cycles as fast as
// the port lock lets it; every tenth pair runs on the real clock, where the
// time Disconnect takes is measured against its 100-ms slices.

#include "Files.h"
#include "CommandModel.h"
#include "FarEndSoak.h"
#include "GuardedText.h"
#include "ProcessCounts.h"
#include "SoakHost.h"
#include "Table.h"

#include "FakePlatform.h"
#include "PluginCopy.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using hostkit::Expected;
using hostkit::FakePlatform;
using hostkit::Random;
using soak::CallRecord;
using soak::Count;
using soak::Figures;
using soak::LogLine;
using soak::Ms;
using soak::PrintViolation;
using soak::Row;
using soak::SoakHost;
using soak::Thousands;
using soak::Violation;

namespace {

struct Options {
    int seconds = 60;
    long fuzzTexts = 1000000;
    unsigned long long seed = 20240611;
    bool sharedRuntime = false;
    bool exitWithWorker = false;
    // Off for runs inside the test suite: a busy machine can delay a wake-up,
    // so there the Disconnect times are reported but decide nothing.
    bool timingDecides = true;
    bool farEnd = false;
    // ParseOptions copies seconds and seed in here after the last argument, so both modes share
    // those two switches.
    soak::FarEndOptions farEndOptions;
};

const int kCommandThreads = 8;
// One Connect/Disconnect pair in this many runs on the real clock, and one in
// that many with a worker that cannot be created.
const int kRealClockEvery = 10;
const int kThreadFailsEvery = 13;
// One 100-ms slice plus 60 ms of margin. Pair adds to it whatever the worker's lock time grew by
// during the call.
const double kDisconnectAllowanceMs = 160.0;

// Figures of the load phase that are not kept by the callbacks.
struct LoadFigures {
    // The fields that the command, loader, writer and injector threads add to are Counts. The
    // plain numbers further down are written only by the thread that calls Run, so a new figure
    // filled by a load thread belongs among the Counts.
    Count commands, validCommands, invalidCommands, randomCommands, notOpenAnswers, doneAnswers;
    Count cycles, opens, closes, statusReads;
    Count modemChanges, statusFaults, escapeFaultsArmed, openRefusals, removals, threadFaults;
    Count loads, saves, rewrites, rewriteRetries, backups;
    Count pairs, realPairs;
    // The last of these starts far below zero because its usual values are negative: a Disconnect
    // of 40 ms against 160 allowed gives -120, which a start of 0 would hide.
    double maxDisconnectFreeMs = 0, maxDisconnectRealMs = 0, maxOverAllowanceMs = -1e9;
    long handlesBefore = 0, handlesAfter = 0, handlesMax = 0;
    long threadsBefore = 0, threadsAfter = 0, threadsMax = 0;
};

// Plain numbers are enough here, since RunFuzz sends its texts from one thread after the load
// threads have been joined.
struct FuzzFigures {
    long long random = 0, mutated = 0, portClosed = 0, portOpen = 0, verbTexts = 0;
    long long lineChanges = 0, longest = 0;
};

std::string MyFolder() {
    // The buffer is zeroed and one byte longer than the size passed on, so the text has an end
    // even when a long path is cut.
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    std::string::size_type slash = folder.find_last_of("\\/");
    // The closing separator stays, so callers append a file name directly: "C:\t\soak.exe" gives
    // "C:\t\". A path without a separator gives an empty folder.
    folder.erase(slash == std::string::npos ? 0 : slash + 1);
    return folder;
}

// A host that lets go of the module while the worker runs and then ends
// without Disconnect: the worker keeps the code mapped, and the process
// still ends cleanly, with exit code 0.
int ExitWithWorker(hostkit::PluginCopy& plugin) {
    FakePlatform::FreeRun(true);
    plugin.api().Connect();
    // These cycles prove that the worker is running before the host lets go. Without them a worker
    // that never started would make the checks below meaningless.
    if (!FakePlatform::StepCycles(3, std::chrono::seconds(30))) {
        fprintf(stderr, "pellumo-soak: the worker did not cycle\n");
        return 1;
    }
    std::string path = plugin.path();
    plugin.Unload();
    // GetModuleHandleA adds no reference, so asking does not itself keep the module mapped.
    // Finding it here means that something other than the host's own load holds it.
    if (!GetModuleHandleA(path.c_str())) {
        fprintf(stderr, "pellumo-soak: the module went while its worker ran\n");
        return 1;
    }
    // Taken after Unload, so the difference printed at the end covers only cycles run since the
    // host let go.
    long before = FakePlatform::CycleCount();
    if (!FakePlatform::StepCycles(100, std::chrono::seconds(30))) {
        fprintf(stderr, "pellumo-soak: the worker stopped when the host let go\n");
        return 1;
    }
    // The copy stays mapped until the process is gone, so it cannot remove its
    // folder itself: whoever ran it can, by this line.
    printf("pellumo-soak: exiting with the worker running (%ld cycles after the host let go of "
           "the module); its copy stays in %s\n",
           FakePlatform::CycleCount() - before, plugin.folder().c_str());
    return 0;
}

// ---- the settings file: every whole text it may hold

// What a save writes for a name, as a text-mode read gives it back.
std::string SavedText(const std::string& port) {
    // Spacing and line ends matter: WriterThread and CollectBackups compare whole files byte for
    // byte with this text, so it has to match the plug-in's output exactly.
    return "{\n   \"ComPort\" : " + hostkit::JsonString(port) + "\n}\n";
}

std::string OnDisk(const std::string& readView) {
    std::string disk;
    for (char c : readView) {
        // Text mode writes each line feed as two bytes, so the three line ends of a saved text
        // make its file three bytes longer than its read view.
        if (c == '\n')
            disk += '\r';
        disk += c;
    }
    return disk;
}

std::string ReadView(const std::string& disk) {
    std::string view;
    // Only a carriage return directly before a line feed is dropped, so "a\r\r\nb" becomes
    // "a\r\nb" and a lone one stays. The bound check keeps a final carriage return from reading
    // past the end.
    for (size_t i = 0; i < disk.size(); ++i)
        if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n'))
            view += disk[i];
    return view;
}

// Files the writer puts in place by itself, written as bytes: each names one
// of the soak's ports, or is one the load must leave alone.
const char* const kRewrites[] = {
    "{\"ComPort\":\"\\\\\\\\.\\\\COM1\"}",
    "// the port\r\n{ \"ComPort\" : \"\\\\\\\\.\\\\com1\", \"Other\" : 5 }\r\n/* end */\r\n",
    "{\"ComPort\":\"\\\\\\\\.\\\\COM2\"}\n",
    "{\"ComPort\":null}",
    "{\"ComPort\":true}",
    "{\"comport\":\"\\\\\\\\.\\\\COM2\"}",
    "not a settings file",
    "{\"ComPort\":3}",
    "[{\"ComPort\":\"\\\\\\\\.\\\\COM2\"}]",
};

// ---- the load phase

class LoadRun {
public:
    LoadRun(const Options& options, const std::string& folder)
        : options_(options), config_(folder + "\\Pellumo.cfg"), folder_(folder) {}

    void Run();
    const LoadFigures& figures() const { return f_; }

private:
    void CommandThread(unsigned index);
    void InjectorThread();
    void LoaderThread();
    void WriterThread();
    void CollectBackups();
    void Phase(std::chrono::steady_clock::duration length, int& index, int minPairs = 0);
    void Pair(int index, std::chrono::steady_clock::time_point deadline);
    void AccumulateAndReset();
    void Sample();
    bool Stopping() const { return stop_.load(std::memory_order_relaxed); }

    // Held by reference, so the Options object must outlive the run; main keeps both as locals and
    // declares the options first.
    const Options& options_;
    std::string config_;
    std::string folder_;
    LoadFigures f_;
    // Only a signal to end the loops, which is why relaxed reads are enough. Phase joins the
    // threads before it relies on anything they did.
    std::atomic<bool> stop_{false};
    // Filled by Run before any thread starts and only read after that, so the writer needs no lock
    // for it.
    std::vector<std::string> savedOnDisk_;
};

void LoadRun::CommandThread(unsigned index) {
    SoakHost::MarkHostThread();
    // Each thread gets its own sequence, and the same seed gives the same texts again, though not
    // the same interleaving. Threads are created anew for each phase, so the main phase begins
    // with the texts the warm-up began with.
    Random random(options_.seed * 31 + index);
    const hostkit::PluginApi& api = SoakHost::Api();
    (void)api;
    while (!Stopping()) {
        std::string text;
        // Draws 0 to 3 give valid commands, 4 to 6 invalid ones and 7 to 9 random text: a 40/30/30
        // split.
        uint32_t kind = random.Below(10);
        if (kind < 4) {
            text = hostkit::ValidCommand(random);
            f_.validCommands.Add();
        } else if (kind < 7) {
            text = hostkit::InvalidCommand(random);
            f_.invalidCommands.Add();
        } else {
            text = hostkit::RandomText(random);
            f_.randomCommands.Add();
        }
        // Judged on the C string, as the plug-in receives it, so a null byte inside a random text
        // ends it for both.
        Expected expected = hostkit::Expect(text.c_str());
        CallRecord r;
        int result = SoakHost::Send(text.c_str(), r);
        f_.commands.Add();
        (result == -1 ? f_.notOpenAnswers : f_.doneAnswers).Add();

        // The port opens and closes while commands run, so for a text with the verb both -1 and -2
        // can be right, and the log lines and line changes must fit the answer given. -1 needs
        // exactly one "not opened" line and no line change. -2 needs one change of the expected
        // function, with an error line only if that change failed, or nothing at all when the verb
        // has no known function. A text without the verb must give -2 and leave no trace.
        bool right;
        if (!expected.verb)
            right = result == -2 && r.lineCount == 0 && r.escapeCount == 0;
        else if (result == -1)
            right = r.lineCount == 1 && r.lines[0] == LogLine::NotOpened && r.escapeCount == 0;
        else if (result != -2)
            right = false;
        else if (expected.function == 0)
            right = r.lineCount == 0 && r.escapeCount == 0;
        else
            right = r.escapeCount == 1 && r.escapes[0] == expected.function &&
                    (r.escapeOk[0] ? r.lineCount == 0
                                   : r.lineCount == 1 && r.lines[0] == LogLine::EscapeError);
        if (!right)
            Figures().wrongAnswers.Note("\"" + soak::Printable(text.c_str()) + "\" gave " +
                                        std::to_string(result) + " with " +
                                        std::to_string(r.lineCount) + " log lines and " +
                                        std::to_string(r.escapeCount) + " line changes");
    }
}

void LoadRun::InjectorThread() {
    Random random(options_.seed * 17 + 3);
    static const DWORD kBits[] = {0,
                                  hostkit::kCts,
                                  hostkit::kDsr,
                                  hostkit::kCts | hostkit::kDsr,
                                  hostkit::kRing,
                                  hostkit::kRlsd | hostkit::kDsr,
                                  0xF0};
    while (!Stopping()) {
        Sleep(1 + random.Below(4));
        // Out of 100 draws, 40 change the modem lines, 15 fail status reads, 20 arm one failing
        // line change, 5 refuse opens and 3 remove the device. The other 17 do nothing, which
        // leaves the worker some undisturbed time.
        uint32_t pick = random.Below(100);
        if (pick < 40) {
            FakePlatform::SetModemStatus(kBits[random.Below(sizeof kBits / sizeof kBits[0])]);
            f_.modemChanges.Add();
        } else if (pick < 55) {
            FakePlatform::SetStatusReadsFail(true);
            f_.statusFaults.Add();
            Sleep(1 + random.Below(8));
            // Each window of failure, 1 to 8 ms long, is closed by the thread that opened it
            // before the stop flag is looked at again, so ending a phase never leaves one open.
            FakePlatform::SetStatusReadsFail(false);
        } else if (pick < 75) {
            FakePlatform::FailNextEscapes(1);
            f_.escapeFaultsArmed.Add();
        } else if (pick < 80) {
            FakePlatform::SetBusy(true);
            f_.openRefusals.Add();
            Sleep(1 + random.Below(8));
            FakePlatform::SetBusy(false);
        } else if (pick < 83) {
            FakePlatform::SetPresent(false);
            f_.removals.Add();
            Sleep(1 + random.Below(8));
            FakePlatform::SetPresent(true);
        }
    }
}

void LoadRun::LoaderThread() {
    SoakHost::MarkLoaderThread();
    const hostkit::PluginApi& api = SoakHost::Api();
    unsigned char record[64];
    memset(record, 0xA5, sizeof record);
    while (!Stopping()) {
        int result = api.GetPhoneSettings(record);
        f_.loads.Add();
        if (result != 0)
            Figures().wrongAnswers.Note("GetPhoneSettings returned " + std::to_string(result));
        // The record is filled with a known pattern and must come back unchanged. After a mismatch
        // the pattern is restored, so one stray write is noted once and not again by every later
        // load.
        for (unsigned char byte : record)
            if (byte != 0xA5) {
                Figures().recordTouched.Note("by GetPhoneSettings");
                memset(record, 0xA5, sizeof record);
                break;
            }
    }
}

void LoadRun::WriterThread() {
    SoakHost::MarkHostThread();
    const hostkit::PluginApi& api = SoakHost::Api();
    Random random(options_.seed * 7 + 5);
    unsigned char record[64];
    memset(record, 0x5A, sizeof record);
    // The staging file lies in the same folder as the settings file, so the move is a rename on
    // one volume and a reader meets either the old file or the new one, not a half-written one.
    std::string staging = config_ + ".soak";
    std::string bytes;
    while (!Stopping()) {
        // Put a file in place the way an editor that saves safely does.
        // Mostly names the fake device answers to, so that the port is open
        // for much of the run.
        const size_t kinds = sizeof kRewrites / sizeof kRewrites[0];
        // The first two entries both name COM1, and half the draws come from those two alone. With
        // nine entries that makes 1/2 + 1/2 * 2/9 = 11/18 of the files, so those two have to stay
        // first when the table changes.
        const char* text = kRewrites[random.OneIn(2) ? random.Below(2) : random.Below(kinds)];
        if (hostkit::WriteFileBytes(staging, text)) {
            int attempts = 0;
            // Replacing a file can fail while another thread, such as the loader, has it open. The
            // move is tried up to 1000 times, giving up the rest of the time slice in between.
            while (!MoveFileExA(staging.c_str(), config_.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
                   ++attempts < 1000) {
                f_.rewriteRetries.Add();
                Sleep(0);
            }
            f_.rewrites.Add();
        }
        if (random.OneIn(2))
            Sleep(random.Below(2));

        int result = api.SavePhoneSettings(record);
        f_.saves.Add();
        if (result != 0)
            Figures().wrongAnswers.Note("SavePhoneSettings returned " + std::to_string(result));
        // Rewrites and this save come from the same thread, so no rewrite can fall between the
        // save and the read-back. Any of the soak's port names is accepted, because the loader may
        // have picked up another name in the meantime.
        if (!hostkit::ReadFileBytes(config_, bytes) ||
            std::find(savedOnDisk_.begin(), savedOnDisk_.end(), bytes) == savedOnDisk_.end())
            Figures().lostSaves.Note("the file held \"" + soak::Printable(bytes.c_str()) + "\"");
        CollectBackups();
        for (unsigned char byte : record)
            if (byte != 0x5A) {
                Figures().recordTouched.Note("by SavePhoneSettings");
                memset(record, 0x5A, sizeof record);
                break;
            }
    }
}

// A save over a file that does not hold exactly what it writes first keeps
// that file as a backup: each one holds, whole, a file that the writer or a
// save put there. They
// are taken away, so that backup names never run out.
void LoadRun::CollectBackups() {
    std::string kept;
    for (const std::string& name : hostkit::FolderEntries(folder_)) {
        // The size test comes first because a shorter name would make the start position wrap
        // around, and compare would throw.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bak") != 0)
            continue;
        std::string path = folder_ + "\\" + name;
        // A backup that cannot be read now is left in place. The folder is listed afresh after the
        // next save, so it gets another chance then, as does one that cannot be deleted below.
        if (!hostkit::ReadFileBytes(path, kept))
            continue;
        // A backup may hold the text of an earlier save or one of the writer's files. Anything
        // else, such as a cut or mixed text, counts as lost data.
        bool known =
            std::find(savedOnDisk_.begin(), savedOnDisk_.end(), kept) != savedOnDisk_.end();
        for (const char* text : kRewrites)
            known = known || kept == text;
        if (!known)
            Figures().lostSaves.Note("the backup " + name + " held \"" +
                                     soak::Printable(kept.c_str()) + "\"");
        if (DeleteFileA(path.c_str()))
            f_.backups.Add();
    }
}

void LoadRun::AccumulateAndReset() {
    // Pair calls this once the worker has been waited for, so its last cycles and its close are
    // counted with its own pair. The figures are all read before the reset, which starts the next
    // pair afresh.
    hostkit::PortViolations v = FakePlatform::Violations();
    soak::Tally& t = Figures();
    if (v.overlaps)
        t.overlaps.Note(v.firstOverlap);
    if (v.badHandles)
        t.badHandles.Note(v.firstBadHandle);
    if (v.doubleCloses)
        t.doubleCloses.Note(v.firstDoubleClose);
    if (v.secondOpens)
        t.secondOpens.Note(v.firstSecondOpen);
    // The Note above stands for the first occurrence, so only the rest are added: five overlaps
    // give one Note and 4 more. The test for zero keeps an empty count from adding -1.
    t.overlaps.count.Add(v.overlaps > 0 ? v.overlaps - 1 : 0);
    t.badHandles.count.Add(v.badHandles > 0 ? v.badHandles - 1 : 0);
    t.doubleCloses.count.Add(v.doubleCloses > 0 ? v.doubleCloses - 1 : 0);
    t.secondOpens.count.Add(v.secondOpens > 0 ? v.secondOpens - 1 : 0);
    f_.cycles.Add(FakePlatform::CycleCount());
    f_.opens.Add(FakePlatform::OpenCount());
    f_.closes.Add(FakePlatform::CloseCount());
    f_.statusReads.Add(FakePlatform::StatusReads());
    // Also closes the fake's own handles of ended workers.
    FakePlatform::Reset();
}

void LoadRun::Sample() {
    long handles = hostkit::HandleCount();
    long threads = hostkit::ThreadCount();
    f_.handlesMax = std::max(f_.handlesMax, handles);
    f_.threadsMax = std::max(f_.threadsMax, threads);
}

void LoadRun::Pair(int index, std::chrono::steady_clock::time_point deadline) {
    const hostkit::PluginApi& api = SoakHost::Api();
    // Indices 9, 19, 29 and so on use the real clock, and 12, 25, 38 and so on get no worker. Both
    // fall together at index 129, where Disconnect has to cope with a worker that never existed.
    bool real = index % kRealClockEvery == kRealClockEvery - 1;
    bool threadFails = index % kThreadFailsEvery == kThreadFailsEvery - 1;
    FakePlatform::FreeRun(!real);
    if (threadFails) {
        FakePlatform::SetCreateThreadFails(true);
        f_.threadFaults.Add();
    }
    api.Connect();
    // Switched off as soon as Connect returns, so the fault touches this pair only.
    FakePlatform::SetCreateThreadFails(false);

    Random random(options_.seed + static_cast<unsigned>(index));
    // Real-clock pairs last 300 to 1199 ms, enough for several slices, and the others 20 to 169
    // ms. The deadline cuts the hold short, and once it has passed Disconnect follows Connect at
    // once.
    auto hold = std::chrono::milliseconds(real ? 300 + random.Below(900) : 20 + random.Below(150));
    auto until = std::min(std::chrono::steady_clock::now() + hold, deadline);
    while (std::chrono::steady_clock::now() < until)
        Sleep(5);

    long long lockedBefore = SoakHost::WorkerLockTicks();
    long long start = SoakHost::Now();
    api.Disconnect();
    long long end = SoakHost::Now();
    double took = SoakHost::TicksToMs(end - start);
    // Disconnect may have to wait while the worker is busy with the lock, so the lock time gained
    // during the call is allowed for. If it grew by 25 ms, 185 ms are allowed and a call of 190 ms
    // is 5 over.
    double allowance =
        kDisconnectAllowanceMs + SoakHost::TicksToMs(SoakHost::WorkerLockTicks() - lockedBefore);
    f_.pairs.Add();
    if (real) {
        f_.realPairs.Add();
        f_.maxDisconnectRealMs = std::max(f_.maxDisconnectRealMs, took);
    } else {
        f_.maxDisconnectFreeMs = std::max(f_.maxDisconnectFreeMs, took);
    }
    f_.maxOverAllowanceMs = std::max(f_.maxOverAllowanceMs, took - allowance);
    if (took > allowance)
        Figures().slowDisconnect.Note(std::to_string(took) + " ms against " +
                                      std::to_string(allowance) + " ms allowed" +
                                      (real ? " (real clock)" : " (free-running clock)"));
    // Looked at before the wait and the reset below, so it shows the port as Disconnect left it.
    if (FakePlatform::PortOpen())
        Figures().openAfterDisconnect.Note("pair " + std::to_string(index));
    // Disconnect's own time has been taken by now, so this long wait does not count against it. It
    // only tells a slow worker from one that never ends.
    if (!FakePlatform::WaitWorkersExited(std::chrono::seconds(30)))
        Figures().workerLeft.Note("pair " + std::to_string(index));
    AccumulateAndReset();
    // Sampled after the reset, when the fake has closed its handles of ended workers; earlier they
    // would be counted as the plug-in's.
    if (index % 8 == 0)
        Sample();
}

// Handles and threads at a quiet moment: the lowest of a few samples, so that
// a thread still winding down is not taken for growth.
void QuietCounts(long& handles, long& threads) {
    // -1 stands for no sample yet. Samples of 14, 13, 15, 13 and 14 threads give 13, so a thread
    // that shows up in only some of them does not raise the result.
    handles = threads = -1;
    for (int i = 0; i < 5; ++i) {
        Sleep(20);
        long h = hostkit::HandleCount();
        long t = hostkit::ThreadCount();
        handles = handles < 0 ? h : std::min(handles, h);
        threads = threads < 0 ? t : std::min(threads, t);
    }
}

// Eleven threads load the plug-in while the calling thread makes the Connect/Disconnect pairs. The
// index carries on from phase to phase, so the real-clock and no-worker pairs keep their rhythm.
void LoadRun::Phase(std::chrono::steady_clock::duration length, int& index, int minPairs) {
    stop_ = false;
    std::vector<std::thread> threads;
    // The index is captured by value, since the loop moves on before the thread reads it.
    for (unsigned i = 0; i < kCommandThreads; ++i)
        threads.emplace_back([this, i] { CommandThread(i); });
    threads.emplace_back([this] { InjectorThread(); });
    threads.emplace_back([this] { LoaderThread(); });
    threads.emplace_back([this] { WriterThread(); });

    auto deadline = std::chrono::steady_clock::now() + length;
    // At least one pair runs even when the length is zero, and pairs go on past the deadline until
    // the index reaches minPairs.
    do
        Pair(index++, deadline);
    while (std::chrono::steady_clock::now() < deadline || index < minPairs);

    stop_ = true;
    for (std::thread& thread : threads)
        thread.join();
    // The threads went on sending after the last pair's reset, so what the fake recorded since
    // then is collected here, once none of them can add more.
    AccumulateAndReset();
}

void LoadRun::Run() {
    SoakHost::MarkHostThread();
    // The two lists hold the same texts in different forms: loads are checked against what a
    // text-mode read returns, saved files against the bytes on disk. Both must be complete before
    // the first thread starts.
    for (int i = 0; i < soak::kPortNameCount; ++i) {
        SoakHost::AllowSettingsText(SavedText(soak::kPortNames[i]));
        savedOnDisk_.push_back(OnDisk(SavedText(soak::kPortNames[i])));
    }
    for (const char* text : kRewrites)
        SoakHost::AllowSettingsText(ReadView(text));
    unsigned char record[64] = {};
    // Puts a settings file in place before the loader and the writer begin.
    SoakHost::Api().SavePhoneSettings(record);
    SoakHost::SetReentry(true);

    // A short round of the same load first, so that what the platform and
    // the runtime create once (the log object, locks made on first contention)
    // exists before the baseline is taken. It lasts at least until a pair on
    // the real clock and one whose worker cannot be created have run: on a
    // busy machine time alone may not get there.
    auto total = std::chrono::seconds(options_.seconds);
    // A run of 60 s warms up for 1.5 s and one of 6 s for 1 s. The division works in whole
    // seconds, so below 5 s the warm-up has no length and only the minimum number of pairs
    // decides.
    auto warmUp =
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1500), total / 5);
    int index = 0;
    // The minimum is 13, so indices 0 to 12 run, which takes in the real-clock pair at 9 and the
    // failed worker at 12.
    Phase(warmUp, index, std::max(kRealClockEvery, kThreadFailsEvery));
    QuietCounts(f_.handlesBefore, f_.threadsBefore);
    // The highest samples start again from the baseline, so peaks of the warm-up do not show in
    // the report.
    f_.handlesMax = f_.handlesBefore;
    f_.threadsMax = f_.threadsBefore;
    Phase(total - warmUp, index);
    SoakHost::SetReentry(false);

    // The writer clears backups after each save and has been joined, so only the plug-in copy and
    // its settings file should remain. A forgotten staging, temporary or backup file is reported
    // by name.
    for (const std::string& name : hostkit::FolderEntries(folder_))
        if (name != "Pellumo.dll" && name != "Pellumo.cfg")
            Figures().leftovers.Note(name);

    QuietCounts(f_.handlesAfter, f_.threadsAfter);
    // Only a rise counts; ending with fewer handles or threads than the baseline is no violation.
    if (f_.handlesAfter > f_.handlesBefore)
        Figures().handleGrowth.Note(std::to_string(f_.handlesBefore) + " before, " +
                                    std::to_string(f_.handlesAfter) + " after");
    if (f_.threadsAfter > f_.threadsBefore)
        Figures().threadGrowth.Note(std::to_string(f_.threadsBefore) + " before, " +
                                    std::to_string(f_.threadsAfter) + " after");
}

// ---- the command fuzz loop

void FuzzOne(Random& random, hostkit::GuardedText& guard, bool portOpen, FuzzFigures& f) {
    bool mutated = random.OneIn(2);
    std::string text = mutated ? hostkit::MutatedCommand(random) : hostkit::RandomText(random);
    (mutated ? f.mutated : f.random)++;
    (portOpen ? f.portOpen : f.portClosed)++;
    f.longest = std::max<long long>(f.longest, static_cast<long long>(text.size()));
    char* placed = guard.Place(text);
    // Worked out from the placed text before the plug-in sees it, so a parser that wrote into its
    // input could not shift the expectation along with it.
    Expected expected = hostkit::Expect(placed);
    f.verbTexts += expected.verb ? 1 : 0;

    CallRecord r;
    int result = SoakHost::Send(placed, r);
    bool right;
    // Unlike under load, the state of the port is known and no faults are injected, so each text
    // has exactly one right outcome. With the port open, a line change must succeed as well as
    // match the expected function.
    if (!portOpen)
        right = expected.verb ? result == -1 && r.lineCount == 1 &&
                                    r.lines[0] == LogLine::NotOpened && r.escapeCount == 0
                              : result == -2 && r.lineCount == 0 && r.escapeCount == 0;
    else if (expected.function)
        right = result == -2 && r.lineCount == 0 && r.escapeCount == 1 &&
                r.escapes[0] == expected.function && r.escapeOk[0];
    else
        right = result == -2 && r.lineCount == 0 && r.escapeCount == 0;
    f.lineChanges += r.escapeCount;
    if (!right)
        Figures().fuzzWrong.Note("\"" + soak::Printable(text.c_str()) + "\" with the port " +
                                 (portOpen ? "open" : "closed") + " gave " +
                                 std::to_string(result) + ", " + std::to_string(r.lineCount) +
                                 " log lines, " + std::to_string(r.escapeCount) + " line changes");
    // The guarded copy is compared with the original string, which the plug-in never received, so
    // any write into the caller's text shows up.
    if (!guard.Holds(text))
        Figures().fuzzTextChanged.Note("\"" + soak::Printable(text.c_str()) + "\"");
}

FuzzFigures RunFuzz(const Options& options, const std::string& config) {
    FuzzFigures f;
    const hostkit::PluginApi& api = SoakHost::Api();
    hostkit::GuardedText guard(16384);
    Random random(options.seed);
    // An odd count leaves the extra text to the open half: 7 texts give 3 with the port closed and
    // 4 with it open.
    long half = options.fuzzTexts / 2;

    // The loads of the soak leave whatever name the last file gave.
    hostkit::WriteFileBytes(config, "{\"ComPort\":\"\\\\\\\\.\\\\COM1\"}");
    unsigned char record[64] = {};
    api.GetPhoneSettings(record);

    // Starts the fake afresh, so the open count checked after the loop covers only the Connect
    // below.
    FakePlatform::Reset();
    for (long i = 0; i < half; ++i)
        FuzzOne(random, guard, false, f);

    // The worker opens the port in its first cycle and then waits on the
    // virtual clock, which nothing moves until Disconnect: the port stays
    // open and nothing else touches it.
    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
    api.Connect();
    if (!FakePlatform::StepCycles(1, std::chrono::seconds(30)) || !FakePlatform::PortOpen()) {
        Figures().fuzzWrong.Note("the worker did not open the port for the fuzz loop");
    } else {
        for (long i = half; i < options.fuzzTexts; ++i)
            FuzzOne(random, guard, true, f);
        // One open in total means that the port stayed the same throughout. Looking only at
        // whether it is open would miss a close followed by a reopen.
        if (!FakePlatform::PortOpen() || FakePlatform::OpenCount() != 1)
            Figures().fuzzWrong.Note("the port was closed or reopened during the fuzz loop");
    }
    // Also reached when the port never opened, so the worker is ended on both paths before main
    // unloads the plug-in.
    api.Disconnect();
    FakePlatform::WaitWorkersExited(std::chrono::seconds(30));
    // Read after the wait for the worker, so misuse during its final close is included, and before
    // the reset that clears it.
    hostkit::PortViolations v = FakePlatform::Violations();
    if (v.total())
        Figures().fuzzWrong.Note("port misuse: " + v.firstOverlap + v.firstBadHandle +
                                 v.firstDoubleClose + v.firstSecondOpen);
    FakePlatform::Reset();
    return f;
}

// ---- the table

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A switch that needs a value but comes last matches no branch, so it ends in the usage
        // text like an unknown one.
        bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            options.seconds = atoi(argv[++i]);
        else if (arg == "--fuzz" && hasValue)
            options.fuzzTexts = atol(argv[++i]);
        else if (arg == "--seed" && hasValue)
            options.seed = strtoull(argv[++i], nullptr, 0);
        else if (arg == "--shared-runtime")
            options.sharedRuntime = true;
        else if (arg == "--exit-with-worker")
            options.exitWithWorker = true;
        else if (arg == "--timing-report-only")
            options.timingDecides = false;
        else if (arg == "--far-end")
            options.farEnd = true;
        else if (arg == "--pairs" && hasValue)
            options.farEndOptions.pairs = atoi(argv[++i]);
        else if (arg == "--plant")
            options.farEndOptions.plant = true;
        else
            return false;
    }
    // Copied after the loop, so it does not matter whether --seconds and --seed come before or
    // after --far-end.
    options.farEndOptions.seconds = options.seconds;
    options.farEndOptions.seed = options.seed;
    return options.seconds >= 0 && options.fuzzTexts >= 0 && options.farEndOptions.pairs >= 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        fprintf(stderr, "usage: pellumo-soak [--seconds N] [--fuzz TEXTS] [--seed S] "
                        "[--shared-runtime] [--timing-report-only] | --exit-with-worker\n"
                        "       pellumo-soak --far-end [--seconds N] [--pairs N] [--seed S] "
                        "[--plant]\n");
        return 2;
    }
    // Without buffering, each line reaches a waiting script at once, and what was printed survives
    // if the process dies midway.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // A shared unwinder loaded before the plug-in turns any throw on its
    // paths, even one it catches itself, into the end of this process.
    std::string runtime = MyFolder() + "soak-runtime\\libgcc_s_dw2-1.dll";
    // The altered search path makes Windows look for the library's own dependencies in its folder
    // first. This has to happen before the plug-in is opened below.
    if (options.sharedRuntime &&
        !LoadLibraryExA(runtime.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        fprintf(stderr, "pellumo-soak: cannot load %s\n", runtime.c_str());
        return 2;
    }

    // Locals are destroyed in reverse order, so the plug-in copy goes before the folder that its
    // file lies in.
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    std::string error = folder.error();
    if (error.empty())
        error = plugin.Open(MyFolder() + "Pellumo.dll", folder.path(), "Pellumo.dll");
    // Leaves before the fake platform is installed, so the far-end run works with the plug-in's
    // real imports.
    if (error.empty() && options.farEnd)
        return soak::RunFarEndSoak(options.farEndOptions, plugin, folder.path());
    // Each step runs only while the error text is empty, so the first failure is the one reported,
    // with exit code 2 to tell a failed setup from violations.
    if (error.empty()) {
        FakePlatform::Reset();
        FakePlatform::Install(plugin.module());
        error = SoakHost::Install(plugin.module(), plugin.api());
    }
    if (!error.empty()) {
        fprintf(stderr, "pellumo-soak: %s\n", error.c_str());
        return 2;
    }

    // Comes after the installation, because it steers the worker through the fake clock.
    if (options.exitWithWorker)
        return ExitWithWorker(plugin);

    printf("pellumo-soak: %d s of load, then %s fuzz texts; seed %llu%s\n", options.seconds,
           Thousands(options.fuzzTexts).c_str(), options.seed,
           options.sharedRuntime ? "; shared GCC runtime loaded first" : "");
    LoadRun load(options, folder.path());
    auto loadStart = std::chrono::steady_clock::now();
    load.Run();
    double loadSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    auto fuzzStart = std::chrono::steady_clock::now();
    FuzzFigures fuzz = RunFuzz(options, folder.path() + "\\Pellumo.cfg");
    double fuzzSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fuzzStart).count();
    plugin.Unload();

    const LoadFigures& f = load.figures();
    soak::Tally& t = Figures();
    char title[160];
    snprintf(title, sizeof title,
             "load: %.1f s; %d command threads, a loader, a writer, a fault injector", loadSeconds,
             kCommandThreads);
    printf("\n%s\n", title);
    Row("commands sent", f.commands.Get());
    Row("  valid / invalid / random", Thousands(f.validCommands.Get()) + " / " +
                                          Thousands(f.invalidCommands.Get()) + " / " +
                                          Thousands(f.randomCommands.Get()));
    Row("  answered -1 (port not open) / -2",
        Thousands(f.notOpenAnswers.Get()) + " / " + Thousands(f.doneAnswers.Get()));
    Row("  line changes made", t.escapeCalls.Get());
    Row("  re-entrant calls from worker callbacks", t.reentrantCalls.Get());
    Row("worker cycles run", f.cycles.Get());
    Row("  status reads / port opens / port closes", Thousands(f.statusReads.Get()) + " / " +
                                                         Thousands(f.opens.Get()) + " / " +
                                                         Thousands(f.closes.Get()));
    Row("  variable set / cleared", Thousands(t.sets.Get()) + " / " + Thousands(t.clears.Get()));
    Row("  change lines logged", t.lines[static_cast<int>(LogLine::Change)].Get());
    // Line changes are counted when armed, whether or not a command then met the fault; the row
    // below shows both numbers. Modem line changes are normal events and stay out of the sum.
    long long faults = f.statusFaults.Get() + f.escapeFaultsArmed.Get() + f.openRefusals.Get() +
                       f.removals.Get() + f.threadFaults.Get();
    Row("faults injected", faults);
    Row("  status reads failing (windows)", f.statusFaults.Get());
    Row("  line changes failing (armed / hit)",
        Thousands(f.escapeFaultsArmed.Get()) + " / " +
            Thousands(t.lines[static_cast<int>(LogLine::EscapeError)].Get()));
    Row("  opens refused / device removed (windows)",
        Thousands(f.openRefusals.Get()) + " / " + Thousands(f.removals.Get()));
    Row("  worker thread not created", f.threadFaults.Get());
    Row("  modem line changes", f.modemChanges.Get());
    Row("settings loads (checked against whole texts)",
        Thousands(f.loads.Get()) + " (" + Thousands(t.loadsChecked.Get()) + ")");
    Row("  refused while the writer replaced the file", t.loadsRefused.Get());
    Row("settings saves", f.saves.Get());
    Row("  keeping a file the save did not write", f.backups.Get());
    Row("settings file replaced by the writer (retries)",
        Thousands(f.rewrites.Get()) + " (" + Thousands(f.rewriteRetries.Get()) + ")");
    Row("Connect/Disconnect pairs (real clock)",
        Thousands(f.pairs.Get()) + " (" + Thousands(f.realPairs.Get()) + ")");
    Row("  longest Disconnect, free-running / real clock",
        Ms(f.maxDisconnectFreeMs) + " / " + Ms(f.maxDisconnectRealMs));
    Row("  closest to its allowance (negative: under)", Ms(f.maxOverAllowanceMs));
    Row("handles before / after / highest sample",
        std::to_string(f.handlesBefore) + " / " + std::to_string(f.handlesAfter) + " / " +
            std::to_string(f.handlesMax) + " (" + hostkit::HandleCountSource() + ")");
    Row("threads before / after / highest sample", std::to_string(f.threadsBefore) + " / " +
                                                       std::to_string(f.threadsAfter) + " / " +
                                                       std::to_string(f.threadsMax));

    printf("\ncommand fuzz: %.1f s; seed %llu\n", fuzzSeconds, options.seed);
    Row("texts sent", fuzz.random + fuzz.mutated);
    Row("  random / grammar-mutated", Thousands(fuzz.random) + " / " + Thousands(fuzz.mutated));
    Row("  port closed / port open", Thousands(fuzz.portClosed) + " / " + Thousands(fuzz.portOpen));
    Row("  beginning with the verb", fuzz.verbTexts);
    Row("  line changes made", fuzz.lineChanges);
    Row("  longest text (bytes)", fuzz.longest);

    printf("\nviolations (each must be 0)\n");
    long long total = 0;
    // Only what is listed here is printed and can fail the run, so a new kind of violation has to
    // be added to this table as well.
    Violation* all[] = {&t.overlaps,       &t.badHandles,          &t.doubleCloses,
                        &t.secondOpens,    &t.openAfterDisconnect, &t.workerLeft,
                        &t.slowDisconnect, &t.tornLines,           &t.badCallbacks,
                        &t.wrongAnswers,   &t.tornSettings,        &t.lostSaves,
                        &t.leftovers,      &t.recordTouched,       &t.handleGrowth,
                        &t.threadGrowth,   &t.fuzzWrong,           &t.fuzzTextChanged};
    for (Violation* v : all) {
        long long n = PrintViolation(*v);
        // With three slow Disconnects and nothing else, --timing-report-only still prints the
        // three but passes with exit code 0. Without it the total is 3 and the exit code 1.
        if (v == &t.slowDisconnect && !options.timingDecides) {
            if (n)
                printf("      (reported only: --timing-report-only)\n");
            continue;
        }
        total += n;
    }
    printf("\n%s: %s violations\n", total ? "FAILED" : "passed", Thousands(total).c_str());
    return total ? 1 : 0;
}
