#include "FarEndSoak.h"

#include "CommandModel.h"
#include "FarEndLink.h"
#include "Files.h"
#include "ProcessCounts.h"
#include "SoakHost.h"
#include "Table.h"
#include "rules/LogTexts.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

// The command oracle of the test kit.
using hostkit::Expect;
using hostkit::Expected;
using hostkit::InvalidCommand;
using hostkit::Random;
using hostkit::RandomText;
using hostkit::ValidCommand;

namespace {

const int kCommandThreads = 8;
// How long a run with faults planted may load the plug-in while it waits for
// each plant to meet its check.
const int kPlantLimitSeconds = 60;

struct FarEndTally {
    Count validCommands, invalidCommands, randomCommands, notOpenAnswers, doneAnswers;
    Count lineCommandsDone, escapeErrors, threadsKnown;
    Count sets, clears, changeLines;
    Count inputChanges, fastChanges, ringRaised, pulls;
    Count opens, readsOk, readsFailed, linesOk, linesFailed, entries;
    Count loads, saves;
    Count pairs, quietPairs;
    // Host actions made inside callbacks.
    Count insideDisconnects, insideReconnects, insideUnloads, insideCommands, insideLoads,
        insideSaves;
    long threadsMostUnderLoad = 0;
    // With faults planted: how often each plant met the check that must
    // report it.
    Count plantedPublications, plantedCommands, plantedInputs;
    double longestDisconnectMs = 0;
    long handlesBefore = 0, handlesAfter = 0, threadsBefore = 0, threadsAfter = 0;
    long fdsBefore = 0, fdsAfter = 0;

    Violation badPublication{"published value not the inputs held at the cycle's read"};
    Violation badClear{"variable cleared with the adapter in and the port open"};
    Violation unseenCommand{"command returned without the far end seeing its change"};
    Violation wrongAnswer{"command answered or logged wrongly"};
    Violation notOpenWhileOpen{"command answered -1 while the worker held the port open"};
    Violation extraRequests{"requests made for a command that asks for none"};
    Violation unaskedChange{"line changes the far end saw against commands carried out"};
    Violation farEndLies{"far end answered against its own history"};
    Violation badLog{"log line, change line or callback argument wrong"};
    Violation afterDisconnect{"callback after Disconnect returned"};
    Violation portHeld{"pseudo-terminal held after Disconnect"};
    Violation settingsWrong{"settings load or save wrong"};
    Violation historyLost{"history overwritten before the oracle read it"};
    Violation handleGrowth{"handle count grew over the quiet pairs"};
    Violation threadGrowth{"thread count grew over the quiet pairs"};
    Violation fdGrowth{"Linux fd count grew over the quiet pairs"};
};

// ---- state shared by the callbacks, the threads and the oracle
//
// Written before the threads start: page, api, device, plant. The worker
// state is touched only by the worker's callbacks and by Connect before the
// worker exists, and workers call back one after another (a Disconnect
// waits for each, or, made inside a callback, stops it before it calls
// again), so it needs no lock.
FarEndTally* tally = nullptr;
FarEndPage* page = nullptr;
hostkit::PluginApi api;
std::string device;
bool plant = false;
int cookieTarget;
void* const kCookie = &cookieTarget;

std::atomic<bool> connected{false};
// The host's Connect and Disconnect calls, one pair at a time. A callback
// only takes it when it is free: it must never wait for a thread that may
// itself be waiting for the plug-in.
std::mutex pairsLock;
// Inside callbacks now and then: off for the quiet pairs.
std::atomic<bool> actInside{false};
// Set by Connect before the worker exists, then the worker's.
uint32_t workerMark = 0;   // history position of the worker's last callback
uint32_t workerStatus = 0; // the bit set it last published, as the plug-in keeps it
bool changeLogged = false;
uint32_t changeValue = 0;

// What the host knows of the port: open once the worker has called back in
// this Connect, closed again by a failed command, and neither known nor
// reopened once Disconnect has begun. A generation, a stopping bit and an
// open bit in one word, so that a command can tell whether anything changed
// while it ran.
std::atomic<uint32_t> portState{0};
const uint32_t kPortOpen = 1, kPortStopping = 2, kPortGeneration = 4;

void NewPortGeneration(uint32_t stopping) {
    uint32_t s = portState.load();
    while (!portState.compare_exchange_weak(
        s, ((s & ~(kPortOpen | kPortStopping)) + kPortGeneration) | stopping)) {
    }
}

void MarkPortOpen() {
    uint32_t s = portState.load();
    while (!(s & (kPortStopping | kPortOpen)) &&
           !portState.compare_exchange_weak(s, s | kPortOpen)) {
    }
}

struct CallRecord {
    int notOpened = 0, escapeError = 0, other = 0;
};
thread_local CallRecord* tlsCall = nullptr;
thread_local bool tlsHost = false;
// A worker whose own callback disconnected it: it must call no more.
thread_local bool tlsStopped = false;

uint32_t Position() {
    return far_end_get(&page->events);
}

bool Library(uint32_t kind) {
    return kind == FAR_END_OPEN || kind == FAR_END_READ || kind == FAR_END_LINES;
}

// The last request the library answered before `end` and at or after
// `floor`; false when there is none or it was overwritten.
bool LastRequest(uint32_t end, uint32_t floor, FarEndEvent& found) {
    for (uint32_t n = end; n-- > floor;) {
        FarEndEvent event = far_end_event(page, n);
        if (Position() - n >= FAR_END_HISTORY) {
            tally->historyLost.Note("a worker callback looked back past the history");
            return false;
        }
        if (Library(event.kind)) {
            found = event;
            return true;
        }
    }
    return false;
}

void EnterWorker() {
    if (!connected.load() || tlsStopped)
        tally->afterDisconnect.Note("from thread " + std::to_string(GetCurrentThreadId()) +
                                    (tlsStopped ? ", stopped by its own callback" : ""));
}

void Connect();
void ActInside(bool workerThread, bool mayCommand);

bool ParseStatus(const char* text, uint32_t& bits) {
    if (!text || !*text || strlen(text) > 3 || (text[0] == '0' && text[1]))
        return false;
    bits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        bits = bits * 10 + static_cast<uint32_t>(*p - '0');
    }
    return (bits & ~PORT_MODEL_INPUTS) == 0;
}

bool Rest(const char*& p, const std::string& literal) {
    if (strncmp(p, literal.c_str(), literal.size()) != 0)
        return false;
    p += literal.size();
    return true;
}

int WINAPI OnLog(void* cookie, const char* text) {
    if (cookie != kCookie)
        tally->badLog.Note("log callback with a foreign cookie");
    static const char* const kFixed[] = {kLogLoaded, kLogConnect, kLogWorkerCreated,
                                         kLogDisconnect};
    for (const char* fixed : kFixed)
        if (text && strcmp(text, fixed) == 0)
            return 0;
    const char* p = text ? text : "";
    bool named = (Rest(p, "pellumo") || Rest(p, "Pellumo")) && Rest(p, kLogNameEnd);
    if (named && strcmp(p, kLogNotOpened) == 0 && tlsCall) {
        ++tlsCall->notOpened;
        return 0;
    }
    if (named && strcmp(p, kLogChangeFailed) == 0 && tlsCall) {
        // Logged with the port lock held, before the port is closed.
        NewPortGeneration(portState.load() & kPortStopping);
        ++tlsCall->escapeError;
        // A command of the host's own here would fall into the checks of
        // the one that failed.
        ActInside(!tlsHost, false);
        return 0;
    }
    uint32_t bits = 0;
    std::string tail = p;
    if (named && !tlsHost && Rest(p, device + kLogState) && tail.size() > 1 &&
        tail.back() == '\n') {
        std::string value(p);
        value.pop_back();
        if (ParseStatus(value.c_str(), bits)) {
            EnterWorker();
            tally->changeLines.Add();
            changeLogged = true;
            changeValue = bits;
            // No command: the cycle's publication must follow its read.
            ActInside(true, false);
            return 0;
        }
    }
    if (tlsCall)
        ++tlsCall->other;
    tally->badLog.Note("\"" + Printable(text) + "\"");
    return 0;
}

int WINAPI OnIgnored(void*, int, int) {
    tally->badLog.Note("the connect or key callback was called");
    return 0;
}

int WINAPI OnSetVariable(void* cookie, const char* name, const char* value) {
    uint32_t end = Position();
    EnterWorker();
    tally->sets.Add();
    uint32_t bits = 0;
    if (cookie != kCookie || !name || strcmp(name, "pellumoState") != 0 ||
        !ParseStatus(value, bits) || tlsHost) {
        tally->badLog.Note("set " + Printable(name) + " = " + Printable(value));
        return 0;
    }
    // Planted: the host misreads the first value and every fourth after it.
    bool misread = plant && tally->sets.Get() % 4 == 1;
    uint32_t published = misread ? bits ^ PORT_MODEL_CTS : bits;
    FarEndEvent read = {};
    if (!LastRequest(end, workerMark, read) || read.kind != FAR_END_READ ||
        read.result != PORT_MODEL_OK || read.value != published)
        tally->badPublication.Note(
            "published " + std::to_string(published) + "; the cycle's last request: " +
            (read.kind ? "kind " + std::to_string(read.kind) + " result " +
                             std::to_string(read.result) + " value " + std::to_string(read.value)
                       : std::string("none")));
    if (misread)
        tally->plantedPublications.Add();
    // A change line in the cycle exactly when the bit set changed, with it.
    bool changed = bits != workerStatus;
    if (changed != changeLogged || (changed && changeValue != bits))
        tally->badLog.Note("published " + std::to_string(bits) + " after " +
                           std::to_string(workerStatus) +
                           (changeLogged ? " with the change line " + std::to_string(changeValue)
                                         : std::string(" without a change line")));
    workerStatus = bits;
    changeLogged = false;
    workerMark = end;
    MarkPortOpen();
    ActInside(true, true);
    return 0;
}

int WINAPI OnClearVariable(void* cookie, const char* name) {
    uint32_t end = Position();
    EnterWorker();
    tally->clears.Add();
    if (cookie != kCookie || !name || strcmp(name, "pellumoState") != 0 || tlsHost)
        tally->badLog.Note("clear " + Printable(name));
    // The far end's library judges each failure against its history; here
    // the cycle must have had one.
    FarEndEvent read = {};
    if (!LastRequest(end, workerMark, read) || read.kind != FAR_END_READ ||
        read.result == PORT_MODEL_OK)
        tally->badClear.Note(read.kind
                                 ? "the cycle's last request: kind " + std::to_string(read.kind) +
                                       " result " + std::to_string(read.result)
                                 : "no status read in the cycle");
    if (changeLogged)
        tally->badLog.Note("a change line in a cycle that cleared the variable");
    changeLogged = false;
    workerMark = end;
    MarkPortOpen(); // a failed read leaves the handle open
    ActInside(true, true);
    return 0;
}

// A command sent from inside a worker's callback: the port is open (the
// worker holds it), so it is carried out or fails, as the count of line
// changes the far end saw must show.
void CommandInside(Random& random) {
    std::string text = ValidCommand(random);
    Expected expected = Expect(text.c_str());
    CallRecord call;
    CallRecord* outer = tlsCall;
    tlsCall = &call;
    int result = api.SendMessageText(text.c_str());
    tlsCall = outer;
    int lines = call.notOpened + call.escapeError + call.other;
    bool right = result == -1 ? call.notOpened == 1 && lines == 1
                              : result == -2 && lines == call.escapeError && call.escapeError <= 1;
    if (!right) {
        tally->wrongAnswer.Note("inside a callback: \"" + Printable(text.c_str()) + "\" gave " +
                                std::to_string(result) + " with " + std::to_string(lines) +
                                " log lines");
        return;
    }
    if (result == -2 && expected.function != 0)
        (call.escapeError ? tally->escapeErrors : tally->lineCommandsDone).Add();
}

// Now and then, at the end of a callback, one of the things a host may do
// there: Disconnect, Disconnect then Connect, a command (where it cannot
// disturb the checks of the cycle or of a failing command), a settings load
// or save.
void ActInside(bool workerThread, bool mayCommand) {
    thread_local Random random(0x1d5eed00u + GetCurrentThreadId());
    thread_local bool acting = false;
    if (acting || !actInside.load() || !random.OneIn(workerThread ? 6 : 2))
        return;
    acting = true;
    unsigned char record[64] = {};
    uint32_t pick = random.Below(mayCommand ? 5 : 4);
    if (pick == 4) {
        CommandInside(random);
        tally->insideCommands.Add();
    } else if (pick == 3) {
        api.GetPhoneSettings(record);
        tally->insideLoads.Add();
    } else if (pick == 2) {
        api.SavePhoneSettings(record);
        tally->insideSaves.Add();
    } else {
        std::unique_lock<std::mutex> pairs(pairsLock, std::try_to_lock);
        if (pairs.owns_lock() && connected.load()) {
            // As a host that loaded the module once more and lets it go here.
            HMODULE again = nullptr;
            if (pick == 0 && random.OneIn(2) &&
                !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                    reinterpret_cast<LPCSTR>(api.Disconnect), &again))
                again = nullptr;
            NewPortGeneration(kPortStopping);
            api.Disconnect();
            connected = false;
            tlsStopped = workerThread;
            tally->insideDisconnects.Add();
            if (pick == 1) {
                Connect();
                tally->insideReconnects.Add();
            }
            if (again) {
                FreeLibrary(again);
                tally->insideUnloads.Add();
            }
        }
    }
    acting = false;
}

// ---- the oracle over the whole history, in order

class HistoryCheck {
public:
    // Takes what the library and the far end appended since the last call.
    void Drain() {
        uint32_t end = Position();
        if (end - next_ > FAR_END_HISTORY) {
            tally->historyLost.Note(std::to_string(end - next_) + " entries behind");
            next_ = end - FAR_END_HISTORY / 2;
            known_ = false;
        }
        uint32_t start = next_;
        for (; next_ != end; ++next_)
            Apply(far_end_event(page, next_), next_);
        if (Position() - start >= FAR_END_HISTORY) {
            tally->historyLost.Note("overwritten while read");
            known_ = false;
        }
    }

private:
    void Lie(const std::string& what, uint32_t n) {
        if (known_)
            tally->farEndLies.Note("entry " + std::to_string(n) + ": " + what);
    }

    void Apply(const FarEndEvent& e, uint32_t n) {
        tally->entries.Add();
        switch (e.kind) {
        case FAR_END_INPUTS:
            inputs_ = e.value;
            inputsChanged_ = true;
            break;
        case FAR_END_PRESENT:
            present_ = e.value != 0;
            if (!present_)
                fresh_ = false; // the handle in use is stale from now on
            break;
        case FAR_END_OPEN:
            tally->opens.Add();
            if ((e.result == PORT_MODEL_OK) != present_)
                Lie("open answered " + std::to_string(e.result), n);
            fresh_ = e.result == PORT_MODEL_OK;
            break;
        case FAR_END_READ:
            (e.result == PORT_MODEL_OK ? tally->readsOk : tally->readsFailed).Add();
            if ((e.result == PORT_MODEL_OK) != fresh_)
                Lie("status read answered " + std::to_string(e.result), n);
            else if (e.result == PORT_MODEL_OK && e.value != inputs_)
                Lie("read showed " + std::to_string(e.value) + " while the far end held " +
                        std::to_string(inputs_),
                    n);
            // A planted far end records every change wrongly: the first
            // good read after one is where it must be caught.
            if (plant && known_ && fresh_ && e.result == PORT_MODEL_OK && inputsChanged_) {
                tally->plantedInputs.Add();
                inputsChanged_ = false;
            }
            break;
        case FAR_END_LINES:
            (e.result == PORT_MODEL_OK ? tally->linesOk : tally->linesFailed).Add();
            if ((e.result == PORT_MODEL_OK) != fresh_)
                Lie("line request answered " + std::to_string(e.result), n);
            break;
        default:
            break;
        }
    }

    uint32_t next_ = 0;
    uint32_t inputs_ = 0;
    bool present_ = true;
    bool fresh_ = false;
    bool known_ = true;          // false once entries were lost: the state is no longer known
    bool inputsChanged_ = false; // since the last good read
};

// ---- the load

class Load {
public:
    Load(const FarEndOptions& options, const std::string& config)
        : options_(options), config_(config) {}

    void Start();
    void Stop();

private:
    bool Stopping() const { return stop_.load(std::memory_order_relaxed); }
    void CommandThread(unsigned index);
    void FarEndThread();
    void LoaderThread();
    void SaverThread();

    const FarEndOptions& options_;
    std::string config_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Which line a command drives and to what, and whether the far end shows it.
bool Shows(const FarEndEvent& e, DWORD function) {
    if (e.kind != FAR_END_LINES || e.result != PORT_MODEL_OK)
        return false;
    uint32_t rts = e.value & 1u, dtr = (e.value >> 1) & 1u;
    switch (function) {
    case SETRTS:
        return rts == 1;
    case CLRRTS:
        return rts == 0;
    case SETDTR:
        return dtr == 1;
    case CLRDTR:
        return dtr == 0;
    }
    return false;
}

// Wine makes a command's terminal requests on the thread that calls it, and
// Windows threads are Linux threads: once a command thread knows its Linux
// thread, each request in the history is its own or another's.
thread_local uint32_t tlsLinuxThread = 0;

// What the far end saw during one command: its requests lie between the
// positions taken before and after the call, since commands and the worker's
// cycles take the port lock one at a time. `function` is the line change the
// command asks for with the port open, or 0 when it must make no request.
// False when the history was overwritten before it could look.
bool CheckCommand(const std::string& text, DWORD function, uint32_t from, uint32_t to,
                  const CallRecord& call) {
    bool shown = false, failed = false;
    int changes = 0, mine = 0, mineFailed = 0, mineChanges = 0;
    FarEndEvent change = {};
    for (uint32_t n = from; n != to; ++n) {
        FarEndEvent e = far_end_event(page, n);
        if (e.kind != FAR_END_READ && e.kind != FAR_END_LINES)
            continue;
        bool ok = e.result == PORT_MODEL_OK;
        bool shows = function && Shows(e, function);
        if (e.kind == FAR_END_LINES && ++changes == 1)
            change = e;
        if (tlsLinuxThread && e.thread != tlsLinuxThread)
            continue;
        shown = shown || shows;
        failed = failed || !ok;
        if (e.thread == tlsLinuxThread) {
            ++mine;
            mineFailed += ok ? 0 : 1;
            mineChanges += e.kind == FAR_END_LINES ? 1 : 0;
        }
    }
    if (Position() - from >= FAR_END_HISTORY) {
        tally->historyLost.Note("a command looked back past the history");
        return false;
    }
    std::string quoted = "\"" + Printable(text.c_str()) + "\"";
    if (tlsLinuxThread && !function && mine) {
        tally->extraRequests.Note(quoted + " made " + std::to_string(mine) + " requests");
        return true;
    }
    if (!function)
        return true;
    // A change: a status read and the line set; a failure: a read that
    // failed, or a read and a line set that failed.
    bool asExpected = call.escapeError ? failed : shown;
    if (tlsLinuxThread && asExpected)
        asExpected = call.escapeError ? mineFailed == 1 && mine <= 2 && mine == mineChanges + 1
                                      : mine == 2 && mineFailed == 0 && mineChanges == 1;
    if (!asExpected)
        tally->unseenCommand.Note(
            quoted +
            (call.escapeError ? " logged a failure the far end never gave"
                              : " returned and the far end never showed its change") +
            (tlsLinuxThread ? " (its thread made " + std::to_string(mine) + " requests)"
                            : std::string()));
    else if (!tlsLinuxThread && !call.escapeError && changes == 1 && Shows(change, function)) {
        tlsLinuxThread = change.thread; // the only change in the window is this one's
        tally->threadsKnown.Add();
    }
    return true;
}

void Load::CommandThread(unsigned index) {
    tlsHost = true;
    Random random(options_.seed * 31 + index);
    long long toldApart = 0; // line changes carried out once this thread's requests are known
    while (!Stopping()) {
        std::string text;
        uint32_t kind = random.Below(10);
        if (kind < 6) {
            text = ValidCommand(random);
            tally->validCommands.Add();
        } else if (kind < 8) {
            text = InvalidCommand(random);
            tally->invalidCommands.Add();
        } else {
            text = RandomText(random);
            tally->randomCommands.Add();
        }
        Expected expected = Expect(text.c_str());
        CallRecord call;
        tlsCall = &call;
        uint32_t stateBefore = portState.load();
        uint32_t from = Position();
        int result = api.SendMessageText(text.c_str());
        uint32_t to = Position();
        uint32_t stateAfter = portState.load();
        tlsCall = nullptr;
        (result == -1 ? tally->notOpenAnswers : tally->doneAnswers).Add();

        bool right;
        int lines = call.notOpened + call.escapeError + call.other;
        if (!expected.verb)
            right = result == -2 && lines == 0;
        else if (result == -1)
            right = call.notOpened == 1 && lines == 1;
        else if (result != -2)
            right = false;
        else if (expected.function == 0)
            right = lines == 0;
        else
            right = lines == call.escapeError && call.escapeError <= 1;
        if (!right) {
            tally->wrongAnswer.Note("\"" + Printable(text.c_str()) + "\" gave " +
                                    std::to_string(result) + " with " + std::to_string(lines) +
                                    " log lines");
            continue;
        }
        if (result == -1 && stateBefore == stateAfter && (stateBefore & kPortOpen)) {
            tally->notOpenWhileOpen.Note("\"" + Printable(text.c_str()) + "\"");
            continue;
        }
        if (!expected.verb || result != -2 || expected.function == 0) {
            CheckCommand(text, 0, from, to, call);
            continue;
        }
        (call.escapeError ? tally->escapeErrors : tally->lineCommandsDone).Add();
        DWORD function = expected.function;
        // Planted: the host takes a command for its opposite, on the first
        // line change a thread carries out once its requests are told apart,
        // then on every 200th: only then is the change the far end saw
        // surely this command's own.
        bool flipped = plant && tlsLinuxThread && !call.escapeError && toldApart++ % 200 == 0;
        if (flipped)
            function = function == SETRTS   ? CLRRTS
                       : function == CLRRTS ? SETRTS
                       : function == SETDTR ? CLRDTR
                                            : SETDTR;
        if (CheckCommand(text, function, from, to, call) && flipped)
            tally->plantedCommands.Add();
    }
}

void Load::FarEndThread() {
    Random random(options_.seed * 17 + 3);
    while (!Stopping()) {
        uint32_t pick = random.Below(100);
        if (pick < 90) {
            uint32_t inputs = (random.Next() & PORT_MODEL_INPUTS);
            bool lie = plant;
            far_end_lock(page);
            PortModelFar before = far_end_load_far(page);
            PortModelFar after = before;
            after.inputs = inputs;
            far_end_store_far(page, &after);
            // Planted: a far end that records inputs other than those it drives.
            if (lie)
                after.inputs ^= PORT_MODEL_CTS;
            farend::RecordChange(page, before, after);
            far_end_unlock(page);
            tally->inputChanges.Add();
            if ((inputs & PORT_MODEL_RING) && !(before.inputs & PORT_MODEL_RING))
                tally->ringRaised.Add();
            // A third of the changes come faster than a cycle reads them.
            if (random.OneIn(3)) {
                tally->fastChanges.Add();
                Sleep(random.Below(3));
            } else {
                Sleep(20 + random.Below(400));
            }
        } else if (pick < 97) {
            farend::Update(page, [](PortModelFar& f) { port_model_unplug(&f); });
            tally->pulls.Add();
            Sleep(50 + random.Below(1200));
            farend::Update(page, [](PortModelFar& f) { port_model_plug(&f); });
        } else {
            Sleep(random.Below(200));
        }
    }
}

// What a save writes, as the bytes on disk.
std::string SavedBytes() {
    return "{\r\n   \"ComPort\" : " + hostkit::JsonString(device) + "\r\n}\r\n";
}

void Load::LoaderThread() {
    tlsHost = true;
    unsigned char record[64];
    memset(record, 0xA5, sizeof record);
    while (!Stopping()) {
        int result = api.GetPhoneSettings(record);
        tally->loads.Add();
        if (result != 0)
            tally->settingsWrong.Note("GetPhoneSettings returned " + std::to_string(result));
        for (unsigned char byte : record)
            if (byte != 0xA5) {
                tally->settingsWrong.Note("GetPhoneSettings wrote into the host's record");
                memset(record, 0xA5, sizeof record);
                break;
            }
        Sleep(2);
    }
}

void Load::SaverThread() {
    tlsHost = true;
    unsigned char record[64] = {};
    std::string bytes;
    while (!Stopping()) {
        int result = api.SavePhoneSettings(record);
        tally->saves.Add();
        if (result != 0)
            tally->settingsWrong.Note("SavePhoneSettings returned " + std::to_string(result));
        if (!hostkit::ReadFileBytes(config_, bytes) || bytes != SavedBytes())
            tally->settingsWrong.Note("the file held \"" + Printable(bytes.c_str()) + "\"");
        Sleep(5);
    }
}

// Drains the history for as long as the plug-in runs.
class Oracle {
public:
    void Start() {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                history_.Drain();
                Sleep(10);
            }
            history_.Drain();
        });
    }
    void Stop() {
        stop_ = true;
        thread_.join();
    }

private:
    HistoryCheck history_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Load::Start() {
    stop_ = false;
    for (unsigned i = 0; i < kCommandThreads; ++i)
        threads_.emplace_back([this, i] { CommandThread(i); });
    threads_.emplace_back([this] { FarEndThread(); });
    threads_.emplace_back([this] { LoaderThread(); });
    threads_.emplace_back([this] { SaverThread(); });
}

void Load::Stop() {
    stop_ = true;
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
    // The quiet pairs run with the adapter in.
    farend::Update(page, [](PortModelFar& f) { port_model_plug(&f); });
}

// ---- Connect, Disconnect and the look from Linux

// Asks the driving script whether the pseudo-terminal is free; gives the
// Linux descriptors this process holds, or -1 without an answer.
long CheckFromLinux(const std::string& when) {
    printf("CHECK %s\n", when.c_str());
    fflush(stdout);
    char reply[256];
    if (!fgets(reply, sizeof reply, stdin)) {
        tally->portHeld.Note("no answer from the driving script (run through scripts/soak)");
        return -1;
    }
    long fds = -1;
    if (sscanf(reply, "free %ld", &fds) != 1) {
        std::string text(reply);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        tally->portHeld.Note(when + ": " + text);
        sscanf(reply, "held %*s %ld", &fds);
    }
    return fds;
}

double NowMs() {
    return static_cast<double>(farend::Now()) / 10000.0;
}

void Connect() {
    workerMark = Position();
    workerStatus = 0;
    changeLogged = false;
    NewPortGeneration(0);
    connected = true;
    api.Connect();
}

void Disconnect(const std::string& when) {
    NewPortGeneration(kPortStopping);
    double start = NowMs();
    api.Disconnect();
    double took = NowMs() - start;
    connected = false;
    tally->longestDisconnectMs = std::max(tally->longestDisconnectMs, took);
    CheckFromLinux(when);
}

bool WaitForCallback(long long before, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (tally->sets.Get() + tally->clears.Get() > before)
            return true;
        Sleep(5);
    }
    return false;
}

// With faults planted, the activity that gives each plant its chance, and
// none once every plant has met its check.
const char* PlantNotMet() {
    if (!plant)
        return nullptr;
    if (tally->plantedPublications.Get() == 0)
        return "a published value checked";
    if (tally->plantedCommands.Get() == 0)
        return "a line change carried out by a command thread whose requests are told apart";
    if (tally->plantedInputs.Get() == 0)
        return "a good status read checked after an input change";
    return nullptr;
}

// The load ends at the deadline; with faults planted it goes on until each
// plant has met its check, or the limit.
bool LoadGoesOn(std::chrono::steady_clock::time_point deadline,
                std::chrono::steady_clock::time_point limit) {
    auto now = std::chrono::steady_clock::now();
    return now < deadline || (now < limit && PlantNotMet());
}

void LoadPairs(std::chrono::steady_clock::time_point deadline,
               std::chrono::steady_clock::time_point limit, unsigned long long seed) {
    Random random(seed);
    do {
        {
            std::lock_guard<std::mutex> pairs(pairsLock);
            Connect();
        }
        auto hold = std::chrono::milliseconds(random.Below(1600));
        auto until = std::chrono::steady_clock::now() + hold;
        while (std::chrono::steady_clock::now() < until && LoadGoesOn(deadline, limit))
            Sleep(5);
        // Callbacks that reconnect must not make threads pile up.
        tally->threadsMostUnderLoad = std::max(tally->threadsMostUnderLoad, hostkit::ThreadCount());
        std::lock_guard<std::mutex> pairs(pairsLock);
        Disconnect("after pair " + std::to_string(tally->pairs.Get() + 1));
        tally->pairs.Add();
    } while (LoadGoesOn(deadline, limit));
}

// The lowest of a few looks, so that something winding down is not taken for
// growth.
void QuietCounts(long& handles, long& threads, long& fds, const std::string& when) {
    handles = threads = fds = -1;
    for (int i = 0; i < 3; ++i) {
        Sleep(30);
        long h = hostkit::HandleCount(), t = hostkit::ThreadCount(), f = CheckFromLinux(when);
        handles = handles < 0 ? h : std::min(handles, h);
        threads = threads < 0 ? t : std::min(threads, t);
        fds = fds < 0 ? f : std::min(fds, f);
    }
}

void QuietPairs(int count) {
    for (int i = 0; i < count; ++i) {
        long long before = tally->sets.Get() + tally->clears.Get();
        Connect();
        if (!WaitForCallback(before, 30000))
            tally->badPublication.Note("nothing published within 30 s of Connect");
        Disconnect("after quiet pair " + std::to_string(i + 1));
        tally->quietPairs.Add();
    }
}

std::string EnvironmentText(const char* name) {
    char value[256];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

void PrintTable(double seconds) {
    FarEndTally& t = *tally;
    printf("\nfar end: %.1f s on Wine's serial code, %s; %d command threads, a loader, a saver, "
           "a far end, a Connect/Disconnect thread\n",
           seconds, device.c_str(), kCommandThreads);
    long long commands = t.notOpenAnswers.Get() + t.doneAnswers.Get();
    Row("commands sent", commands);
    Row("  valid / invalid / random", Thousands(t.validCommands.Get()) + " / " +
                                          Thousands(t.invalidCommands.Get()) + " / " +
                                          Thousands(t.randomCommands.Get()));
    Row("  answered -1 (port not open) / -2",
        Thousands(t.notOpenAnswers.Get()) + " / " + Thousands(t.doneAnswers.Get()));
    Row("  line changes carried out / failed (adapter pulled)",
        Thousands(t.lineCommandsDone.Get()) + " / " + Thousands(t.escapeErrors.Get()));
    Row("  command threads whose requests are told apart", t.threadsKnown.Get());
    Row("variable set / cleared", Thousands(t.sets.Get()) + " / " + Thousands(t.clears.Get()));
    Row("  change lines logged", t.changeLines.Get());
    Row("far end: input changes (faster than a cycle)",
        Thousands(t.inputChanges.Get()) + " (" + Thousands(t.fastChanges.Get()) + ")");
    Row("  RING raised / adapter pulled and plugged back",
        Thousands(t.ringRaised.Get()) + " / " + Thousands(t.pulls.Get()));
    Row("history entries checked", t.entries.Get());
    Row("  opens / status reads (failed) / line requests (failed)",
        Thousands(t.opens.Get()) + " / " + Thousands(t.readsOk.Get() + t.readsFailed.Get()) + " (" +
            Thousands(t.readsFailed.Get()) + ") / " +
            Thousands(t.linesOk.Get() + t.linesFailed.Get()) + " (" +
            Thousands(t.linesFailed.Get()) + ")");
    Row("settings loads / saves", Thousands(t.loads.Get()) + " / " + Thousands(t.saves.Get()));
    Row("Connect/Disconnect pairs under load / quiet",
        Thousands(t.pairs.Get()) + " / " + Thousands(t.quietPairs.Get()));
    Row("  longest Disconnect", Ms(t.longestDisconnectMs));
    Row("inside callbacks: Disconnect (then Connect / FreeLibrary)",
        Thousands(t.insideDisconnects.Get()) + " (" + Thousands(t.insideReconnects.Get()) + " / " +
            Thousands(t.insideUnloads.Get()) + ")");
    Row("  commands / settings loads / saves", Thousands(t.insideCommands.Get()) + " / " +
                                                   Thousands(t.insideLoads.Get()) + " / " +
                                                   Thousands(t.insideSaves.Get()));
    Row("  most threads during the load", t.threadsMostUnderLoad);
    Row("handles / threads / Linux fds before the quiet pairs",
        std::to_string(t.handlesBefore) + " / " + std::to_string(t.threadsBefore) + " / " +
            std::to_string(t.fdsBefore) + " (" + hostkit::HandleCountSource() + ")");
    Row("  after them", std::to_string(t.handlesAfter) + " / " + std::to_string(t.threadsAfter) +
                            " / " + std::to_string(t.fdsAfter));
}

} // namespace

int RunFarEndSoak(const FarEndOptions& options, hostkit::PluginCopy& plugin,
                  const std::string& folder) {
    tally = new FarEndTally; // leaked: a worker may call back while the process ends
    plant = options.plant;
    std::string port = EnvironmentText("PELLUMO_FAREND_PORT");
    if (port.empty()) {
        fprintf(stderr, "pellumo-soak: no far-end port named (run through scripts/soak "
                        "--far-end)\n");
        return 2;
    }
    device = "\\\\.\\" + port;
    std::string error;
    page = farend::MapPage(port_model_far_default(), error);
    if (!page) {
        fprintf(stderr, "pellumo-soak: %s\n", error.c_str());
        return 2;
    }
    api = plugin.api();
    std::string config = folder + "\\Pellumo.cfg";
    if (!hostkit::WriteFileBytes(config, "{\"ComPort\": " + hostkit::JsonString(device) + "}")) {
        fprintf(stderr, "pellumo-soak: cannot write %s\n", config.c_str());
        return 2;
    }
    tlsHost = true;
    api.SetCallbacks(kCookie, &OnLog, &OnIgnored, &OnIgnored);
    api.SetSetVariableCallback(&OnSetVariable);
    api.SetClearVariableCallback(&OnClearVariable);
    unsigned char record[64] = {};
    api.GetPhoneSettings(record);

    printf("pellumo-soak --far-end: %d s of load on %s, then %d quiet Connect/Disconnect "
           "pairs; seed %llu%s\n",
           options.seconds, device.c_str(), options.pairs, options.seed,
           plant ? "; faults planted" : "");
    CheckFromLinux("before Connect");
    Oracle oracle;
    oracle.Start();
    auto start = std::chrono::steady_clock::now();
    Load load(options, config);
    actInside = true;
    load.Start();
    LoadPairs(start + std::chrono::seconds(options.seconds),
              start + std::chrono::seconds(std::max(options.seconds, kPlantLimitSeconds)),
              options.seed + 1);
    actInside = false;
    load.Stop();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // What the platform makes once exists by now; the quiet pairs must leave
    // every count where it was.
    QuietPairs(2);
    FarEndTally& t = *tally;
    QuietCounts(t.handlesBefore, t.threadsBefore, t.fdsBefore, "before the quiet pairs");
    QuietPairs(options.pairs);
    QuietCounts(t.handlesAfter, t.threadsAfter, t.fdsAfter, "after the quiet pairs");
    oracle.Stop();
    if (t.handlesAfter > t.handlesBefore)
        t.handleGrowth.Note(std::to_string(t.handlesBefore) + " before, " +
                            std::to_string(t.handlesAfter) + " after");
    if (t.threadsAfter > t.threadsBefore)
        t.threadGrowth.Note(std::to_string(t.threadsBefore) + " before, " +
                            std::to_string(t.threadsAfter) + " after");
    if (t.fdsAfter > t.fdsBefore)
        t.fdGrowth.Note(std::to_string(t.fdsBefore) + " before, " + std::to_string(t.fdsAfter) +
                        " after");
    // Every line change the far end saw is one a command carried out.
    if (t.linesOk.Get() != t.lineCommandsDone.Get())
        t.unaskedChange.Note(Thousands(t.linesOk.Get()) + " changes seen, " +
                             Thousands(t.lineCommandsDone.Get()) + " carried out");
    plugin.Unload();

    PrintTable(seconds);
    printf("\nviolations (each must be 0)\n");
    Violation* all[] = {&t.badPublication,   &t.badClear,        &t.unseenCommand, &t.wrongAnswer,
                        &t.notOpenWhileOpen, &t.extraRequests,   &t.unaskedChange, &t.farEndLies,
                        &t.badLog,           &t.afterDisconnect, &t.portHeld,      &t.settingsWrong,
                        &t.historyLost,      &t.handleGrowth,    &t.threadGrowth,  &t.fdGrowth};
    long long total = 0;
    for (Violation* v : all)
        total += PrintViolation(*v);
    if (plant) {
        // The self-check: each planted fault met its check and was reported.
        printf("\nplanted faults met by their checks: %s misread values, %s opposite "
               "commands, %s wrong records\n",
               Thousands(t.plantedPublications.Get()).c_str(),
               Thousands(t.plantedCommands.Get()).c_str(),
               Thousands(t.plantedInputs.Get()).c_str());
        if (const char* missing = PlantNotMet()) {
            printf("\nself-check: FAILED: never in %d s of load: %s\n", kPlantLimitSeconds,
                   missing);
            return 1;
        }
        bool caught = t.badPublication.count.Get() > 0 && t.unseenCommand.count.Get() > 0 &&
                      t.farEndLies.count.Get() > 0;
        printf("\nself-check: the planted faults were %s\n",
               caught ? "all reported" : "NOT all reported");
        return caught ? 0 : 1;
    }
    printf("\n%s: %s violations\n", total ? "FAILED" : "passed", Thousands(total).c_str());
    return total ? 1 : 0;
}

} // namespace soak
