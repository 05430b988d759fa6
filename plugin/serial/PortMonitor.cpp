#include "serial/PortMonitor.h"

#include "host/HostCallbacks.h"
#include "log/Log.h"
#include "module/ModuleValues.h"
#include "rules/DeviceName.h"
#include "rules/LogTexts.h"

#include <cstdlib>
#include <cstring>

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

// Each worker belongs to the generation of the Connect that started it and
// runs while that generation is the current one; Disconnect moves it on.
// Never 0, which marks a worker that started already stopped. Workers read it
// without a lock, and again under portLock before each call into the host:
// a Disconnect made under portLock (from a host callback) is then seen
// before any further call.
std::atomic<unsigned> generation{1};

// The workers, counted under workersLock. It is held for a few steps only,
// never across a host call or a wait, and never while portLock is entered
// (the order is portLock, then workersLock).
SRWLOCK workersLock = SRWLOCK_INIT;
int workers = 0;          // started by Connect and not yet ended
int currentWorkers = 0;   // of them, those of the current generation
int unclaimedCurrent = 0; // of those, the ones whose thread has not yet begun

class WorkersGuard {
public:
    WorkersGuard() { AcquireSRWLockExclusive(&workersLock); }
    ~WorkersGuard() { ReleaseSRWLockExclusive(&workersLock); }
    WorkersGuard(const WorkersGuard&) = delete;
    WorkersGuard& operator=(const WorkersGuard&) = delete;
};

// Counted before its thread exists, so that a Disconnect right after Connect
// waits for the worker even if its thread has not begun.
unsigned CountNewWorker() {
    WorkersGuard guard;
    ++workers;
    ++currentWorkers;
    ++unclaimedCurrent;
    return generation.load(std::memory_order_relaxed);
}

// A starting thread takes its generation from the counts, as its parameter
// stays null: workers are alike, so a thread that begins late for a stopped
// Connect and one that begins early for a later Connect may swap roles
// without any difference the host could see.
unsigned ClaimGeneration() {
    WorkersGuard guard;
    if (unclaimedCurrent == 0)
        return 0;
    --unclaimedCurrent;
    return generation.load(std::memory_order_relaxed);
}

// Under portLock, so that the last worker closes the port before a
// Disconnect can see that none is left.
void CountWorkerOut(unsigned workerGeneration, bool begun) {
    PortLockGuard lock;
    WorkersGuard guard;
    if (workers == 1 && portHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
    }
    --workers;
    if (workerGeneration == generation.load(std::memory_order_relaxed)) {
        --currentWorkers;
        if (!begun)
            --unclaimedCurrent;
    }
}

// Stops every worker counted so far.
void NewGeneration() {
    WorkersGuard guard;
    unsigned next = generation.load(std::memory_order_relaxed) + 1;
    generation.store(next != 0 ? next : 1, std::memory_order_release);
    currentWorkers = 0;
    unclaimedCurrent = 0;
}

bool StoppedWorkersLeft() {
    WorkersGuard guard;
    return workers > currentWorkers;
}

bool Stopped(unsigned workerGeneration) {
    return generation.load(std::memory_order_acquire) != workerGeneration;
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

// References to this module that Connect took for its workers, one for each
// worker that still runs: the code and the module-level values stay in place
// even if the host unloads the plug-in meanwhile. Each worker gives one back
// as it leaves. Counted rather than passed to the thread, whose parameter
// stays null.
std::atomic<int> workerModuleReferences{0};
std::atomic<HMODULE> workerModule{nullptr};

bool TakeWorkerModuleReference() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&workerModuleReferences), &self))
        return false;
    workerModule.store(self, std::memory_order_relaxed);
    workerModuleReferences.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// True when a reference was taken off the count; its owner must release it.
bool ClaimWorkerModuleReference() {
    int held = workerModuleReferences.load(std::memory_order_acquire);
    while (held > 0) {
        if (workerModuleReferences.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

DWORD WINAPI MonitorThreadProc(void*) {
    unsigned workerGeneration = ClaimGeneration();
    try {
        Monitor(workerGeneration);
    } catch (...) {
        // Only allocation can fail here; the worker then ends as if
        // Disconnect had been called.
    }
    CountWorkerOut(workerGeneration, true);
    // Once counted out, a Disconnect may return and the host unload the
    // module: only the reference keeps this code mapped until the thread
    // has left it.
    if (ClaimWorkerModuleReference())
        FreeLibraryAndExitThread(workerModule.load(std::memory_order_relaxed), 0);
    return 0;
}

} // namespace

void StartPortMonitor() {
    HostLog(kLogConnect);
    unsigned workerGeneration = CountNewWorker();
    bool referenced = TakeWorkerModuleReference();
    HANDLE thread = CreateThread(nullptr, 0, MonitorThreadProc, nullptr, 0, nullptr);
    if (!thread) {
        if (referenced && ClaimWorkerModuleReference())
            FreeLibrary(workerModule.load(std::memory_order_relaxed));
        // Counted out before the log line, so that a Disconnect made from
        // its callback does not wait for this worker.
        CountWorkerOut(workerGeneration, false);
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
    NewGeneration();
    // The stopped workers need portLock to end; this thread would wait for
    // the lock it holds.
    if (PortLockHeldHere())
        return;
    while (StoppedWorkersLeft())
        Sleep(kStopPollMilliseconds);
}
