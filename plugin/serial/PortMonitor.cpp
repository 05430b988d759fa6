#include "serial/PortMonitor.h"

#include "host/HostCallbacks.h"
#include "log/Log.h"
#include "module/ModuleValues.h"
#include "rules/DeviceName.h"
#include "rules/LogTexts.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELLUMO_SANITIZED 1
#endif
#endif

HANDLE portHandle = INVALID_HANDLE_VALUE;

namespace {

const int kSlicesPerCycle = 10;
const DWORD kSliceMilliseconds = 100;
const DWORD kStopPollMilliseconds = 50;

// Room for the longest module name and the suffix; built once per worker so
// that a cycle allocates nothing.
const char kStateSuffix[] = "State";
typedef char StateVariableName[MAX_PATH + sizeof kStateSuffix];

// From the name that LowerCaseModuleName has already lower-cased (at most
// MAX_PATH characters).
void BuildStateVariableName(StateVariableName& stateVariableName) {
    const char* name = CurrentModuleName();
    size_t length = strlen(name);
    memcpy(stateVariableName, name, length);
    memcpy(stateVariableName + length, kStateSuffix, sizeof kStateSuffix);
}

// A character device whose comm properties can be read: both questions only
// read, so nothing about the port is changed by asking.
bool IsSerialDevice(HANDLE handle) {
    COMMPROP properties = {};
    properties.wPacketLength = sizeof properties;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetCommProperties(handle, &properties);
}

// Anything else that opened (\\.\NUL, a mailslot, a printer port) is closed
// at once and counts as a failed open: nothing logged, the variable cleared.
void OpenPortIfClosed() {
    if (portHandle != INVALID_HANDLE_VALUE || !IsDeviceName(comPort.c_str()))
        return;
    HANDLE opened = CreateFileA(comPort.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (opened != INVALID_HANDLE_VALUE && !IsSerialDevice(opened)) {
        CloseHandle(opened);
        opened = INVALID_HANDLE_VALUE;
    }
    portHandle = opened;
}

// The workers that Connect started, their generation and the references to
// this module that they hold, in one place.
//
// Each worker belongs to the generation of the Connect that started it and
// runs while that generation is the current one; Disconnect moves it on
// (Stop). The generation is never 0, which marks a worker that started
// already stopped. Workers read it without a lock, and again under portLock
// before each call into the host: a Disconnect made under portLock (from a
// host callback) is then seen before any further call.
//
// The counts change under the set's lock, held for a few steps only, never
// across a host call or a wait, and never while portLock is entered (the
// order is portLock, then the set's lock). One worker moves through these
// states; the counts it is in are marked:
//
//   state                              started  current  unclaimed  reference
//   counted by Connect, thread unborn     x        x         x          x
//   running, current generation           x        x                    x
//   stopped by Disconnect (Stop)          x                             x
//   counted out, leaving the module                                     x
//   thread creation failed (Connect)   counted out at once, reference given back
//
// so that 0 <= unclaimed <= current <= started always holds, and Disconnect
// waits while started > current (a stopped worker is still counted). Where
// the design speaks of a `running` flag and a `threadStopped` flag, this set
// has the generation and the counts instead: `running` is "the worker's
// generation is the current one" (Stopped() false), and `threadStopped` is
// "the worker has been counted out" (Leave), which Disconnect waits for
// through StoppedLeft() as it would for the flag; several workers and their
// generations then need no flag each.
//
// References: Connect takes one for each worker (TakeModuleReference), so
// that the code and the module-level values stay in place even if the host
// unloads the plug-in meanwhile; each worker gives one back as it leaves,
// counted rather than passed to the thread, whose parameter stays null. A
// worker gives its reference back only once no host thread is inside an
// export: a host thread that returns through this module's code after the
// host's own FreeLibrary (from a command's failure log, say) would otherwise
// run on unmapped code.
//
// Looking for a moment with no host thread inside is not enough where the
// host calls all the time: on a busy machine the ending worker may never
// look at such a moment. So after a while the ending worker asks
// (kWanted), the host thread whose return leaves none inside closes the
// gate for it (kClosed), and host threads that arrive while it is closed
// wait for the worker's thread to end, which takes only its FreeLibrary.
// The turn is a mutex that the ending worker holds until its thread has
// ended, so that the system lets it go (abandoned) only after the
// FreeLibrary; whoever takes the turn next opens the gate again. A long
// call (a settings box left open) keeps only the ending worker waiting,
// blocked, never the other host threads. Where the host has let its own
// reference go under a thread inside (which the guide forbids), a few
// instructions of that thread's return still follow its count: no DLL can
// close that gap, only keep it as short as this.
class WorkerSet {
public:
    WorkerSet()
        : turn_(CreateMutexW(nullptr, FALSE, nullptr)),
          closed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~WorkerSet() {
        if (turn_)
            CloseHandle(turn_);
        if (closed_)
            CloseHandle(closed_);
    }
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    // Counted before its thread exists, so that a Disconnect right after
    // Connect waits for the worker even if its thread has not begun.
    unsigned Add() {
        Guard guard(lock_);
        ++started_;
        ++current_;
        ++unclaimed_;
        Check();
        return generation_.load(std::memory_order_relaxed);
    }

    // A starting thread takes its generation from the counts, as its
    // parameter stays null: workers are alike, so a thread that begins late
    // for a stopped Connect and one that begins early for a later Connect may
    // swap roles without any difference the host could see.
    unsigned Claim() {
        Guard guard(lock_);
        if (unclaimed_ == 0)
            return 0;
        --unclaimed_;
        Check();
        return generation_.load(std::memory_order_relaxed);
    }

    // Under portLock, so that the last worker closes the port before a
    // Disconnect can see that none is left.
    void Leave(unsigned workerGeneration, bool begun) {
        PortLockGuard portLockHeld;
        Guard guard(lock_);
        if (started_ == 1 && portHandle != INVALID_HANDLE_VALUE) {
            CloseHandle(portHandle);
            portHandle = INVALID_HANDLE_VALUE;
        }
        --started_;
        if (workerGeneration == generation_.load(std::memory_order_relaxed)) {
            --current_;
            if (!begun)
                --unclaimed_;
        }
        Check();
    }

    // Stops every worker counted so far.
    void Stop() {
        Guard guard(lock_);
        unsigned next = generation_.load(std::memory_order_relaxed) + 1;
        generation_.store(next != 0 ? next : 1, std::memory_order_release);
        current_ = 0;
        unclaimed_ = 0;
        Check();
    }

    bool StoppedLeft() {
        Guard guard(lock_);
        return started_ > current_;
    }

    bool Stopped(unsigned workerGeneration) const {
        return generation_.load(std::memory_order_acquire) != workerGeneration;
    }

    bool TakeModuleReference() {
        HMODULE self = nullptr;
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCSTR>(&kStateSuffix), &self))
            return false;
        module_.store(self, std::memory_order_relaxed);
        references_.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }

    // Takes one reference off the count for Connect when its thread could
    // not be created; false if there was none.
    bool GiveBackModuleReference() {
        if (!ClaimModuleReference())
            return false;
        FreeLibrary(module_.load(std::memory_order_relaxed));
        return true;
    }

    // The end of a worker's thread: with a reference of its own, the thread
    // leaves the module and lets go of it in one step.
    void ExitThread() {
        if (!ClaimModuleReference())
            return;
        HMODULE module = module_.load(std::memory_order_relaxed);
        // First the worker looks for such a moment itself, for a while (for
        // good where the gate's objects could not be made at load): a host
        // thread that returns and calls straight in again, as Disconnect's
        // own may, is then mostly back inside before a look finds the gap,
        // so that its next call is covered as well.
        DWORD lookingSince = GetTickCount();
        do {
            if ((calls_.load(std::memory_order_acquire) & kCount) == 0)
                FreeLibraryAndExitThread(module, 0);
            SwitchToThread();
        } while (!turn_ || !closed_ || GetTickCount() - lookingSince < kLookMilliseconds);
        // Abandoned by an earlier worker that ended holding it: normal.
        WaitForSingleObject(turn_, INFINITE);
        calls_.fetch_and(~kClosed, std::memory_order_acq_rel);
        uint32_t seen = calls_.load(std::memory_order_acquire);
        while (!calls_.compare_exchange_weak(seen, (seen & kCount) == 0 ? kClosed : seen | kWanted,
                                             std::memory_order_acq_rel))
            ;
        while (!(calls_.load(std::memory_order_acquire) & kClosed))
            WaitForSingleObject(closed_, INFINITE);
        // The host thread that closed the gate is still counted until its
        // last step; none can come in meanwhile.
        while ((calls_.load(std::memory_order_acquire) & kCount) > 0)
            SwitchToThread();
        FreeLibraryAndExitThread(module, 0);
    }

    void EnterExport() {
        uint32_t seen = calls_.load(std::memory_order_acquire);
        for (;;) {
            if (seen & kClosed) {
                WaitForSingleObject(turn_, INFINITE);
                calls_.fetch_and(~kClosed, std::memory_order_acq_rel);
                ReleaseMutex(turn_);
                seen = calls_.load(std::memory_order_acquire);
            } else if (calls_.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) {
                return;
            }
        }
    }

    // The last host thread out, where a worker waits, closes the gate while
    // it is still counted, wakes the worker, and only then counts itself
    // out: its last step in this module is that count, as for any other
    // call, rather than the wake-up.
    void LeaveExport() {
        uint32_t seen = calls_.load(std::memory_order_acquire);
        for (;;) {
            if ((seen & kCount) == 1 && (seen & kWanted)) {
                if (calls_.compare_exchange_weak(seen, 1 | kClosed, std::memory_order_acq_rel)) {
                    SetEvent(closed_);
                    calls_.fetch_sub(1, std::memory_order_acq_rel);
                    return;
                }
            } else if (calls_.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) {
                return;
            }
        }
    }

private:
    class Guard {
    public:
        explicit Guard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
        ~Guard() { ReleaseSRWLockExclusive(&lock_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        SRWLOCK& lock_;
    };

    bool ClaimModuleReference() {
        int held = references_.load(std::memory_order_acquire);
        while (held > 0) {
            if (references_.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel))
                return true;
        }
        return false;
    }

    // The invariant of the table above, in debug and sanitizer builds; the
    // shipped build has no check.
    void Check() const {
#if !defined(NDEBUG) || defined(PELLUMO_SANITIZED)
        if (!(0 <= unclaimed_ && unclaimed_ <= current_ && current_ <= started_)) {
            fprintf(stderr, "worker set: started %d, current %d, unclaimed %d\n", started_,
                    current_, unclaimed_);
            abort();
        }
#endif
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::atomic<unsigned> generation_{1};
    int started_ = 0;   // started by Connect and not yet counted out
    int current_ = 0;   // of them, those of the current generation
    int unclaimed_ = 0; // of those, the ones whose thread has not yet begun
    std::atomic<int> references_{0};
    std::atomic<HMODULE> module_{nullptr};
    // How long an ending worker looks for itself before it asks; Disconnect's
    // own wait polls every 50 ms.
    static const DWORD kLookMilliseconds = 200;
    // Host threads inside an export, and the gate's two flags.
    static const uint32_t kWanted = 1u << 30;
    static const uint32_t kClosed = 1u << 31;
    static const uint32_t kCount = kWanted - 1;
    std::atomic<uint32_t> calls_{0};
    HANDLE turn_;   // held by the one ending worker that lets go
    HANDLE closed_; // set by the host thread that closes the gate for it
};

WorkerSet workerSet;

bool Stopped(unsigned workerGeneration) {
    return workerSet.Stopped(workerGeneration);
}

// One cycle; false once this worker is stopped. A stopped worker makes no
// further call into the host, even where the host stopped it from inside
// one of this cycle's calls, and ends without waiting out a slice.
bool RunCycle(CLog& log, const char* stateVariableName, DWORD& lastStatus,
              unsigned workerGeneration) {
    PortLockGuard lock;
    if (Stopped(workerGeneration))
        return false;
    OpenPortIfClosed();
    DWORD status = 0;
    if (portHandle != INVALID_HANDLE_VALUE && GetCommModemStatus(portHandle, &status)) {
        if (status != lastStatus) {
            log.Print("%s%s%s%s%u\n", CurrentModuleName(), kLogNameEnd, comPort.c_str(), kLogState,
                      static_cast<unsigned>(status));
            if (Stopped(workerGeneration))
                return false;
        }
        char valueText[16];
        _ultoa(status, valueText, 10);
        SetVariable(stateVariableName, valueText);
        lastStatus = status;
    } else {
        ClearVariable(stateVariableName);
    }
    return !Stopped(workerGeneration);
}

void WaitForNextCycle(unsigned workerGeneration) {
    for (int slice = 0; slice < kSlicesPerCycle; ++slice) {
        Sleep(kSliceMilliseconds);
        if (Stopped(workerGeneration))
            return;
    }
}

void Monitor(unsigned workerGeneration) {
    LowerCaseModuleName();
    StateVariableName stateVariableName;
    BuildStateVariableName(stateVariableName);
    DWORD lastStatus = 0;
    // Created here rather than at the first change line, so that no cycle
    // allocates and nothing can throw while the lock is held.
    CLog& log = CSingleton<CLog>::Instance();
    while (RunCycle(log, stateVariableName, lastStatus, workerGeneration))
        WaitForNextCycle(workerGeneration);
}

DWORD WINAPI MonitorThreadProc(void*) {
    unsigned workerGeneration = workerSet.Claim();
    try {
        Monitor(workerGeneration);
    } catch (...) {
        // Only allocation can fail here; the worker then ends as if
        // Disconnect had been called.
    }
    workerSet.Leave(workerGeneration, true);
    // Once counted out, a Disconnect may return and the host unload the
    // module: only the reference keeps this code mapped until the thread
    // has left it.
    workerSet.ExitThread();
    return 0;
}

} // namespace

void StartPortMonitor() {
    HostLog(kLogConnect);
    unsigned workerGeneration = workerSet.Add();
    bool referenced = workerSet.TakeModuleReference();
    HANDLE thread = CreateThread(nullptr, 0, MonitorThreadProc, nullptr, 0, nullptr);
    if (!thread) {
        if (referenced)
            workerSet.GiveBackModuleReference();
        // Counted out before the log line, so that a Disconnect made from
        // its callback does not wait for this worker.
        workerSet.Leave(workerGeneration, false);
        // Without a line end, as hosts have always received it: a host that
        // matches its log may rely on the exact text.
        HostLog(kLogWorkerFailed);
        return;
    }
    CloseHandle(thread);
    HostLog(kLogWorkerCreated);
}

void StopPortMonitor() {
    HostLog(kLogDisconnect);
    workerSet.Stop();
    // The stopped workers need portLock to end; this thread would wait for
    // the lock it holds.
    if (PortLockHeldHere())
        return;
    while (workerSet.StoppedLeft())
        Sleep(kStopPollMilliseconds);
}

HostCallInside::HostCallInside() {
    workerSet.EnterExport();
}

HostCallInside::~HostCallInside() {
    workerSet.LeaveExport();
}
