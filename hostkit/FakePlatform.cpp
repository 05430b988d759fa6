/*
 * Stands in for the system calls of a module under test and lets a test script and watch them.
 * Install points the module's imports at the fakes, which record each port call, thread and
 * message box in one shared State and answer from its Config. Worker threads that sleep in virtual
 * mode block on the State's condition variable until the clock reaches their deadline, and the
 * step functions move that clock once the workers have settled. One mutex guards the State; the
 * heap counters and the overlap counter are atomics outside it. Install comes first, and Reset
 * separates one test from the next.
 */
#include "FakePlatform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "ImportPatch.h"
#include "PortModel.h"

namespace hostkit {

namespace {

// Fake handles lie far above any value the kernel hands out (a process has at
// most 2^24 handles, multiples of 4), so they can never reach the real one.
constexpr uintptr_t kFakeBase = 0x50000000;
constexpr uintptr_t kFakeEnd = 0x60000000;
// A worker left blocked by a test that stopped stepping goes on after this.
constexpr auto kMaxSliceHold = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(1);

// What is known of one thread made through FakeCreateThread. It is held by shared pointer because
// a thread blocked in FakeSleep still writes to its record after Reset has emptied the list.
struct Worker {
    DWORD id;
    HANDLE handle; // our duplicate, to see the thread end
    // Stays true for a moment after the clock has reached the deadline, until the thread really
    // wakes. Settled therefore compares the deadline as well.
    bool inSlice = false;
    unsigned long long deadline = 0;
    // Set by a port call of this thread and cleared when its next wait begins, so it marks the
    // border between two cycles.
    bool workedSinceSleep = false;
    long waitsBegun = 0;
    int slicesInWait = 0; // of the wait begun last
};

// The plug-in's wait between cycles. A cycle that makes no port call (its
// name is no device name) is told by the slices alone: one wait is over.
const int kSlicesPerWait = 10;

// Everything a test can set. The setters change it through Configure, and Reset replaces it as a
// whole, so a new field needs its default here.
struct Config {
    std::string deviceName = "\\\\.\\COM1";
    // The lines, the loopback wiring, failing reads and changes, the adapter.
    PortModelFar farEnd = port_model_far_default();
    bool busy = false;
    DeviceKind kind = DeviceKind::SerialPort;
    // Used up only by calls on the open handle; a call on a bad handle leaves it as it is.
    int escapeFailsLeft = 0;
    bool createThreadFails = false;
    int messageBoxResult = IDOK;
    SleepMode sleepMode = SleepMode::Real;
    bool freeRun = false;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    Config config;
    // The port.
    uintptr_t nextHandle = kFakeBase;
    // Zero means that no port is open, so at most one handle is valid at a time.
    uintptr_t openHandle = 0;
    PortModelNear nearEnd = {0, 0, 0};
    std::vector<OpenCall> opens;
    std::vector<DWORD> escapeCodes;
    std::vector<std::string> deviceQueries;
    int openAttempts = 0, openCount = 0, closeCount = 0, statusReads = 0;
    PortViolations violations;
    // Threads and the clock.
    std::vector<std::shared_ptr<Worker>> workers;
    int createThreadCalls = 0, threadsCreated = 0;
    unsigned long long now = 0;
    unsigned generation = 0; // bumped by Reset to release blocked slices
    long slices = 0, cycles = 0;
    std::vector<MessageBoxCall> messageBoxes;
};

// Leaked on purpose: the plug-in may still call in while the process exits.
State& S() {
    static State* state = new State;
    return *state;
}

// Plain atomics, so the heap fakes never wait on the state lock.
std::atomic<long> gMallocs{0}, gCallocs{0}, gReallocs{0}, gFrees{0};
using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);
// The heap fakes call through these pointers without a null check, so they must be filled before
// the module's heap imports are redirected.
std::atomic<MallocFn> gRealMalloc{nullptr};
std::atomic<CallocFn> gRealCalloc{nullptr};
std::atomic<ReallocFn> gRealRealloc{nullptr};
std::atomic<FreeFn> gRealFree{nullptr};
// Kept outside the State because the mutex makes port calls take turns: a count taken under the
// lock would never show two of them at once.
std::atomic<int> gInsidePortCall{0};

std::string Hex(uintptr_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(v));
    return text;
}

std::string OnThread(const std::string& what) {
    return what + " (thread " + std::to_string(GetCurrentThreadId()) + ")";
}

// Counts each case but keeps the text of the first only. The caller holds the lock.
void Note(int& count, std::string& first, const std::string& what) {
    if (count++ == 0)
        first = OnThread(what);
}

// Caller holds the lock.
std::shared_ptr<Worker> FindWorker(State& s, DWORD id) {
    for (auto& w : s.workers)
        if (w->id == id)
            return w;
    return nullptr;
}

// A wait of zero length returns at once: a running thread times out, an ended one is signalled.
bool Alive(const Worker& w) {
    return WaitForSingleObject(w.handle, 0) == WAIT_TIMEOUT;
}

// Every port call of the worker counts as work of its current cycle.
void NoteWork(State& s) {
    if (auto w = FindWorker(s, GetCurrentThreadId()))
        w->workedSinceSleep = true;
}

// Marks one port call from entry to exit to catch two running at once.
class PortCall {
public:
    // Counts itself before it takes the lock, so a call that has to queue for the lock is still
    // seen as an overlap. The mutex is not recursive, so a fake must create its PortCall before it
    // locks the State itself; the other order would deadlock.
    explicit PortCall(const char* what) {
        State& s = S();
        bool overlap = gInsidePortCall.fetch_add(1) != 0;
        std::lock_guard<std::mutex> lock(s.mutex);
        if (overlap)
            Note(s.violations.overlaps, s.violations.firstOverlap,
                 std::string(what) + " while another port call runs");
        NoteWork(s);
    }
    // Runs after the fake's own lock is released, since the PortCall is declared before that lock.
    // The mark thus covers the whole body of the call.
    ~PortCall() { gInsidePortCall.fetch_sub(1); }
    PortCall(const PortCall&) = delete;
    PortCall& operator=(const PortCall&) = delete;
};

bool InFakeRange(HANDLE h) {
    auto v = reinterpret_cast<uintptr_t>(h);
    return v >= kFakeBase && v < kFakeEnd;
}

// Caller holds the lock. True when `h` is the open port; otherwise records
// the misuse and sets the error.
bool CheckOpen(State& s, HANDLE h, const char* what) {
    // Without the test for zero, a null handle would match the "no port open" value.
    auto v = reinterpret_cast<uintptr_t>(h);
    if (v != 0 && v == s.openHandle)
        return true;
    // Handles are given out four apart. After two opens nextHandle is 0x50000008, so 0x50000004 is
    // reported as closed when it is not the open one, while 0x50000002 and 0x50000008 are reported
    // as never issued.
    bool issued = InFakeRange(h) && v < s.nextHandle && (v - kFakeBase) % 4 == 0;
    Note(s.violations.badHandles, s.violations.firstBadHandle,
         std::string(what) + " on " + (issued ? "closed" : "never-issued") + " handle " + Hex(v));
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// ---- the fakes

HANDLE WINAPI FakeCreateFileA(LPCSTR name, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE templateFile) {
    State& s = S();
    const char* safeName = name ? name : "";
    bool device;
    {
        // Records the open before any check, so refused opens and foreign names are listed too.
        // The inner block gives the lock back before PortCall takes it.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.opens.push_back({safeName, access, share, disposition, flags, security != nullptr,
                           templateFile != nullptr, GetCurrentThreadId()});
        s.changed.notify_all();
        device = lstrcmpiA(safeName, s.config.deviceName.c_str()) == 0;
    }
    PortCall call("CreateFileA");
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.openAttempts;
    s.changed.notify_all();
    // The order of the refusals decides the error: an absent device hides everything else, and a
    // second open is noted as misuse before the busy setting is looked at. A name that is not the
    // device's gets the same answer as an absent device, and no real file is opened.
    if (!device || !s.config.farEnd.present) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (s.openHandle) {
        Note(s.violations.secondOpens, s.violations.firstSecondOpen,
             "CreateFileA(" + std::string(safeName) + ") while " + Hex(s.openHandle) + " is open");
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (s.config.busy) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // A closed handle is not given out again before Reset, so a late call on it cannot be taken
    // for one on the newer port.
    s.openHandle = s.nextHandle;
    s.nextHandle += 4;
    port_model_open(&s.config.farEnd, &s.nearEnd);
    ++s.openCount;
    return reinterpret_cast<HANDLE>(s.openHandle);
}

BOOL WINAPI FakeCloseHandle(HANDLE h) {
    // The plug-in's name for "no port": closing it is closing a port twice.
    if (h == INVALID_HANDLE_VALUE) {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        Note(s.violations.badHandles, s.violations.firstBadHandle,
             "CloseHandle of INVALID_HANDLE_VALUE");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Handles from elsewhere go to the real call, among them the real thread handles that
    // FakeCreateThread returns.
    if (!InFakeRange(h))
        return ::CloseHandle(h);
    State& s = S();
    PortCall call("CloseHandle");
    std::lock_guard<std::mutex> lock(s.mutex);
    auto v = reinterpret_cast<uintptr_t>(h);
    if (v == s.openHandle) {
        s.openHandle = 0;
        ++s.closeCount;
        s.changed.notify_all();
        return TRUE;
    }
    // An issued handle that is not the open one has been closed before. Closing 0x50000000 twice
    // counts as a double close, while 0x50000002 falls through to the check below and counts as a
    // bad handle.
    if (v < s.nextHandle && (v - kFakeBase) % 4 == 0) {
        Note(s.violations.doubleCloses, s.violations.firstDoubleClose,
             "CloseHandle of closed handle " + Hex(v));
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The open handle was dealt with above, so this call only records the misuse and sets the
    // error.
    CheckOpen(s, h, "CloseHandle");
    return FALSE;
}

// What the plug-in asks of what it opened; its settings reads ask the same
// of their files, which go to the real call.
DWORD WINAPI FakeGetFileType(HANDLE h) {
    if (!InFakeRange(h))
        return ::GetFileType(h);
    State& s = S();
    PortCall call("GetFileType");
    std::lock_guard<std::mutex> lock(s.mutex);
    s.deviceQueries.push_back("GetFileType");
    if (!CheckOpen(s, h, "GetFileType"))
        return FILE_TYPE_UNKNOWN;
    // The other character device answers like a serial port here; only GetCommProperties tells the
    // two apart.
    return s.config.kind == DeviceKind::DiskFile ? FILE_TYPE_DISK : FILE_TYPE_CHAR;
}

BOOL WINAPI FakeGetCommProperties(HANDLE h, LPCOMMPROP properties) {
    State& s = S();
    PortCall call("GetCommProperties");
    std::lock_guard<std::mutex> lock(s.mutex);
    s.deviceQueries.push_back("GetCommProperties");
    if (!CheckOpen(s, h, "GetCommProperties"))
        return FALSE;
    if (s.config.kind != DeviceKind::SerialPort) {
        SetLastError(ERROR_INVALID_HANDLE); // as Wine answers for /dev/null or a file
        return FALSE;
    }
    if (properties)
        properties->dwProvSubType = PST_RS232;
    return TRUE;
}

BOOL WINAPI FakeGetCommModemStatus(HANDLE h, LPDWORD bits) {
    State& s = S();
    PortCall call("GetCommModemStatus");
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted before the handle is checked, so StatusReads includes the reads that fail.
    ++s.statusReads;
    s.changed.notify_all();
    if (!CheckOpen(s, h, "GetCommModemStatus"))
        return FALSE;
    uint32_t status = 0;
    if (port_model_read(&s.config.farEnd, &s.nearEnd, &status) != PORT_MODEL_OK) {
        SetLastError(ERROR_BAD_COMMAND);
        return FALSE;
    }
    if (bits)
        *bits = status;
    return TRUE;
}

BOOL WINAPI FakeEscapeCommFunction(HANDLE h, DWORD code) {
    State& s = S();
    PortCall call("EscapeCommFunction");
    std::lock_guard<std::mutex> lock(s.mutex);
    s.escapeCodes.push_back(code);
    s.changed.notify_all();
    if (!CheckOpen(s, h, "EscapeCommFunction"))
        return FALSE;
    // Both kinds of failure may be set at once; the limited count still goes down while all
    // changes fail. With a count of 2, the next two calls on the open handle fail and the third
    // reaches the port model.
    if (s.config.farEnd.changesFail || s.config.escapeFailsLeft > 0) {
        if (s.config.escapeFailsLeft > 0)
            --s.config.escapeFailsLeft;
        SetLastError(ERROR_BAD_COMMAND);
        return FALSE;
    }
    // Other codes do nothing here and succeed.
    if (port_model_change(&s.config.farEnd, &s.nearEnd, code) == PORT_MODEL_STALE) {
        SetLastError(ERROR_BAD_COMMAND);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI FakeCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                               LPDWORD threadId) {
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.createThreadCalls;
        if (s.config.createThreadFails) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    // Started suspended so that the thread is known as a worker before it can
    // reach its first sleep.
    DWORD id = 0;
    HANDLE thread =
        ::CreateThread(security, stack, start, parameter, flags | CREATE_SUSPENDED, &id);
    if (!thread)
        return nullptr;
    auto worker = std::make_shared<Worker>();
    worker->id = id;
    // The caller may close its own handle at any time; this duplicate stays usable for Alive until
    // Reset closes it. SYNCHRONIZE is the only right that its wait needs.
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &worker->handle, SYNCHRONIZE,
                    FALSE, 0);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.workers.push_back(worker);
        ++s.threadsCreated;
    }
    // A caller that asked for a suspended thread has to resume it itself, as with the real call.
    if (!(flags & CREATE_SUSPENDED))
        ResumeThread(thread);
    if (threadId)
        *threadId = id;
    return thread;
}

// Counts slices and cycles for workers in all modes, then sleeps in one of four ways: a bare
// yield, a real sleep, a push of the virtual clock by a thread that is no worker, or a blocked
// wait for that clock.
void WINAPI FakeSleep(DWORD ms) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    std::shared_ptr<Worker> worker = FindWorker(s, GetCurrentThreadId());
    if (worker && ms > 0) {
        ++s.slices;
        // A wait begins at the first sleep, after port work, or once ten slices have passed. A
        // worker that makes no port call in 25 sleeps begins waits at sleeps 1, 11 and 21, which
        // makes three cycles, and is then five slices into the last.
        if (worker->workedSinceSleep || worker->waitsBegun == 0 ||
            worker->slicesInWait == kSlicesPerWait) {
            worker->workedSinceSleep = false;
            worker->slicesInWait = 0;
            ++worker->waitsBegun;
            ++s.cycles;
        }
        ++worker->slicesInWait;
    }
    if (s.config.freeRun || ms == 0) {
        lock.unlock();
        ::Sleep(0);
        return;
    }
    if (s.config.sleepMode == SleepMode::Real) {
        lock.unlock();
        ::Sleep(ms);
        return;
    }
    if (!worker) {
        // Moving the clock may release workers whose deadline is reached. The short real sleep,
        // taken without the lock, gives them time to run.
        s.now += ms;
        s.changed.notify_all();
        lock.unlock();
        ::Sleep(1);
        return;
    }
    // Remembered so that Reset releases this sleep even if the next test has gone back to virtual
    // mode, with the clock at 0, before the thread wakes.
    unsigned generation = s.generation;
    worker->deadline = s.now + ms;
    worker->inSlice = true;
    s.changed.notify_all();
    // Gives up the lock while it waits, so tests and other workers can go on. With the clock at
    // 300 and a sleep of 100, it ends when the clock reaches 400, or earlier on a change of mode,
    // free running or Reset.
    s.changed.wait_for(lock, kMaxSliceHold, [&] {
        return s.now >= worker->deadline || s.config.freeRun ||
               s.config.sleepMode != SleepMode::Virtual || s.generation != generation;
    });
    worker->inSlice = false;
    s.changed.notify_all();
}

int WINAPI FakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null text or caption is stored as an empty string, because a std::string cannot be built
    // from a null pointer.
    s.messageBoxes.push_back(
        {owner, text ? text : "", caption ? caption : "", type, GetCurrentThreadId()});
    s.changed.notify_all();
    return s.config.messageBoxResult;
}

void* __cdecl FakeMalloc(size_t n) {
    ++gMallocs;
    return gRealMalloc.load()(n);
}

void* __cdecl FakeCalloc(size_t count, size_t size) {
    ++gCallocs;
    return gRealCalloc.load()(count, size);
}

void* __cdecl FakeRealloc(void* p, size_t n) {
    ++gReallocs;
    return gRealRealloc.load()(p, n);
}

void __cdecl FakeFree(void* p) {
    // Freeing null releases nothing, so it is passed on but not counted.
    if (p)
        ++gFrees;
    gRealFree.load()(p);
}

// Keeps an address found earlier, so a repeated Install does not look it up again. A missing
// library leaves the slot empty.
template <typename Fn> void ResolveReal(std::atomic<Fn>& slot, HMODULE dll, const char* name) {
    if (!slot.load() && dll)
        slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// ---- clock helpers; the caller holds the lock

bool Stepped(const State& s) {
    return s.config.sleepMode == SleepMode::Virtual && !s.config.freeRun;
}

// True when each live worker is blocked with its deadline still ahead; ended workers do not count,
// and with no workers it is true at once. With the clock at 100 a deadline of 200 is settled. Once
// the clock stands at 200 it is not, until the thread has woken and begun another sleep.
bool Settled(State& s) {
    for (auto& w : s.workers)
        if (Alive(*w) && !(w->inSlice && w->deadline > s.now))
            return false;
    return true;
}

bool WaitSettled(State& s, std::unique_lock<std::mutex>& lock,
                 std::chrono::steady_clock::time_point until) {
    // Looks at the workers before the time, so a settled state succeeds even with no time left.
    // The wait inside gives up the lock, without which no worker could enter its sleep.
    while (!Settled(s)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        s.changed.wait_for(lock, kPoll); // polls too: a thread's end sends no signal
    }
    return true;
}

// Moves the clock to the earliest deadline of a blocked worker.
bool ReleaseNextSlice(State& s) {
    bool any = false;
    unsigned long long next = 0;
    for (auto& w : s.workers) {
        if (!w->inSlice || !Alive(*w))
            continue;
        if (!any || w->deadline < next)
            next = w->deadline;
        any = true;
    }
    if (!any)
        return false;
    // A deadline may already lie behind the clock when another thread's sleep has moved it on; the
    // clock is then left where it is.
    if (next > s.now)
        s.now = next;
    s.changed.notify_all();
    return true;
}

// Returns a copy made under the lock, so the caller can go through a list while the fakes add to
// it.
template <typename T> T Read(T State::*member) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.*member;
}

// The signal makes blocked sleepers test their condition again, so leaving virtual mode or turning
// on free running releases them at once.
template <typename Change> void Configure(Change change) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    change(s.config);
    s.changed.notify_all();
}

} // namespace

int FakePlatform::Install(HMODULE module, std::string* notImported) {
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    if (!crt)
        crt = LoadLibraryA("msvcrt.dll");
    // The real heap functions are looked up before any import is changed, since the module may
    // allocate as soon as its imports are redirected.
    ResolveReal(gRealMalloc, crt, "malloc");
    ResolveReal(gRealCalloc, crt, "calloc");
    ResolveReal(gRealRealloc, crt, "realloc");
    ResolveReal(gRealFree, crt, "free");

    struct Redirect {
        const char* dll;
        const char* name;
        void* fake;
    };
    const Redirect redirects[] = {
        {"KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(&FakeCreateFileA)},
        {"KERNEL32.dll", "GetCommModemStatus", reinterpret_cast<void*>(&FakeGetCommModemStatus)},
        {"KERNEL32.dll", "EscapeCommFunction", reinterpret_cast<void*>(&FakeEscapeCommFunction)},
        {"KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&FakeCloseHandle)},
        {"KERNEL32.dll", "GetFileType", reinterpret_cast<void*>(&FakeGetFileType)},
        {"KERNEL32.dll", "GetCommProperties", reinterpret_cast<void*>(&FakeGetCommProperties)},
        {"KERNEL32.dll", "CreateThread", reinterpret_cast<void*>(&FakeCreateThread)},
        {"KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&FakeSleep)},
        {"USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&FakeMessageBoxA)},
        {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&FakeMalloc)},
        {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&FakeCalloc)},
        {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&FakeRealloc)},
        {"msvcrt.dll", "free", reinterpret_cast<void*>(&FakeFree)},
    };
    int patched = 0;
    std::string absent;
    for (const Redirect& r : redirects) {
        if (PatchImport(module, r.dll, r.name, r.fake)) {
            ++patched;
        } else {
            // Joins the names with single spaces and none at the ends, as in "calloc realloc".
            if (!absent.empty())
                absent += ' ';
            absent += r.name;
        }
    }
    if (notImported)
        *notImported = absent;
    return patched;
}

void FakePlatform::Reset() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& w : s.workers)
        CloseHandle(w->handle);
    s.workers.clear();
    s.config = Config();
    s.nextHandle = kFakeBase; // old handles stay "issued": they lie below
    s.openHandle = 0;
    s.nearEnd = PortModelNear{0, 0, 0};
    s.opens.clear();
    s.escapeCodes.clear();
    s.deviceQueries.clear();
    s.openAttempts = s.openCount = s.closeCount = s.statusReads = 0;
    s.violations = PortViolations();
    s.createThreadCalls = s.threadsCreated = 0;
    s.now = 0;
    ++s.generation;
    s.slices = s.cycles = 0;
    s.messageBoxes.clear();
    gMallocs = gCallocs = gReallocs = gFrees = 0;
    s.changed.notify_all();
}

void FakePlatform::SetDeviceName(const std::string& name) {
    Configure([&](Config& c) { c.deviceName = name; });
}
void FakePlatform::SetPresent(bool present) {
    Configure([&](Config& c) { c.farEnd.present = present; });
}
void FakePlatform::Unplug() {
    Configure([](Config& c) { port_model_unplug(&c.farEnd); });
}
void FakePlatform::SetBusy(bool busy) {
    Configure([&](Config& c) { c.busy = busy; });
}
void FakePlatform::SetDeviceKind(DeviceKind kind) {
    Configure([&](Config& c) { c.kind = kind; });
}
void FakePlatform::SetModemStatus(DWORD bits) {
    Configure([&](Config& c) { c.farEnd.inputs = bits; });
}
void FakePlatform::SetStatusReadsFail(bool fail) {
    Configure([&](Config& c) { c.farEnd.readsFail = fail; });
}
void FakePlatform::SetEscapeFails(bool always) {
    Configure([&](Config& c) { c.farEnd.changesFail = always; });
}
// Replaces what is left of an earlier count instead of adding to it; 0 cancels it.
void FakePlatform::FailNextEscapes(int count) {
    Configure([&](Config& c) { c.escapeFailsLeft = count; });
}
void FakePlatform::SetLoopback(bool on) {
    Configure([&](Config& c) { c.farEnd.loopback = on; });
}
void FakePlatform::SetOpenOutputs(uint32_t what) {
    Configure([&](Config& c) { c.farEnd.openOutputs = what; });
}
void FakePlatform::SetCreateThreadFails(bool fail) {
    Configure([&](Config& c) { c.createThreadFails = fail; });
}
void FakePlatform::SetMessageBoxResult(int result) {
    Configure([&](Config& c) { c.messageBoxResult = result; });
}
void FakePlatform::SetSleepMode(SleepMode mode) {
    Configure([&](Config& c) { c.sleepMode = mode; });
}
void FakePlatform::FreeRun(bool on) {
    Configure([&](Config& c) { c.freeRun = on; });
}

std::vector<OpenCall> FakePlatform::Opens() {
    return Read(&State::opens);
}
std::vector<std::string> FakePlatform::OpenNames() {
    std::vector<std::string> names;
    for (const OpenCall& call : Opens())
        names.push_back(call.name);
    return names;
}
std::vector<DWORD> FakePlatform::EscapeCodes() {
    return Read(&State::escapeCodes);
}
std::vector<std::string> FakePlatform::DeviceQueries() {
    return Read(&State::deviceQueries);
}
int FakePlatform::OpenAttempts() {
    return Read(&State::openAttempts);
}
int FakePlatform::OpenCount() {
    return Read(&State::openCount);
}
int FakePlatform::CloseCount() {
    return Read(&State::closeCount);
}
int FakePlatform::StatusReads() {
    return Read(&State::statusReads);
}
bool FakePlatform::PortOpen() {
    return Read(&State::openHandle) != 0;
}
// Closing the port does not touch nearEnd, so the last level can still be read afterwards.
bool FakePlatform::Rts() {
    return Read(&State::nearEnd).rts != 0;
}
bool FakePlatform::Dtr() {
    return Read(&State::nearEnd).dtr != 0;
}
PortViolations FakePlatform::Violations() {
    return Read(&State::violations);
}
int FakePlatform::CreateThreadCalls() {
    return Read(&State::createThreadCalls);
}
int FakePlatform::ThreadsCreated() {
    return Read(&State::threadsCreated);
}
std::vector<MessageBoxCall> FakePlatform::MessageBoxes() {
    return Read(&State::messageBoxes);
}
long FakePlatform::SliceCount() {
    return Read(&State::slices);
}
long FakePlatform::CycleCount() {
    return Read(&State::cycles);
}
unsigned long long FakePlatform::VirtualNow() {
    return Read(&State::now);
}

// Reads the four counters one by one without a lock. While the module is allocating, they may
// belong to slightly different moments.
HeapCounts FakePlatform::Heap() {
    HeapCounts counts;
    counts.mallocs = gMallocs;
    counts.callocs = gCallocs;
    counts.reallocs = gReallocs;
    counts.frees = gFrees;
    return counts;
}

int FakePlatform::LiveWorkers() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    int live = 0;
    for (auto& w : s.workers)
        live += Alive(*w) ? 1 : 0;
    return live;
}

// Takes the lock only briefly in each round, so workers can pass through the fakes on their way
// out. It does not move the virtual clock, so a worker blocked in a slice needs something else to
// release it.
bool FakePlatform::WaitWorkersExited(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (LiveWorkers() > 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        ::Sleep(1);
    }
    return true;
}

bool FakePlatform::Settle(std::chrono::milliseconds timeout) {
    State& s = S();
    std::unique_lock<std::mutex> lock(s.mutex);
    return WaitSettled(s, lock, std::chrono::steady_clock::now() + timeout);
}

// Settles first, so that the deadlines of all live workers are known before the earliest is
// chosen. The timeout covers the whole call, not each step, and a count of 0 only settles.
bool FakePlatform::StepSlices(int count, std::chrono::milliseconds timeout) {
    State& s = S();
    auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!WaitSettled(s, lock, until))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!ReleaseNextSlice(s) || !WaitSettled(s, lock, until))
            return false;
    }
    return true;
}

// Sets each live worker a target and steps until it is reached. A worker in the first slice of its
// third wait, asked for 2 more cycles, has the target 5; with ten slices to a wait that takes
// twenty releases.
bool FakePlatform::StepCycles(int count, std::chrono::milliseconds timeout) {
    State& s = S();
    auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (Stepped(s) && !WaitSettled(s, lock, until))
        return false;
    std::vector<std::pair<std::shared_ptr<Worker>, long>> targets;
    for (auto& w : s.workers)
        if (Alive(*w))
            targets.emplace_back(w, w->waitsBegun + count);
    if (targets.empty())
        return false;
    for (;;) {
        bool done = true;
        // A worker that ends on the way counts as done, otherwise its target could never be
        // reached.
        for (auto& t : targets)
            if (Alive(*t.first) && t.first->waitsBegun < t.second)
                done = false;
        if (done)
            return true;
        // Asked again in each round, because the lock is given up while waiting and a test thread
        // may change the mode meanwhile.
        if (Stepped(s)) {
            if (!ReleaseNextSlice(s) || !WaitSettled(s, lock, until))
                return false;
        } else { // a free-running or real clock: just watch the cycles go by
            if (std::chrono::steady_clock::now() >= until)
                return false;
            s.changed.wait_for(lock, kPoll);
        }
    }
}

} // namespace hostkit
