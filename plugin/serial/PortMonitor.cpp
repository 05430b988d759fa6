#include "serial/PortMonitor.h"

#include "host/HostCallbacks.h"
#include "log/Log.h"
#include "module/ModuleValues.h"
#include "rules/DeviceName.h"

#include <cstdlib>
#include <cstring>

HANDLE portHandle = INVALID_HANDLE_VALUE;
std::atomic<bool> running{false};
std::atomic<bool> threadStopped{true};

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

// The thread of the worker whose cycle holds portLock (0 when none does):
// the lock lets one cycle run at a time, so one value serves every worker.
// A host callback that calls Disconnect runs on that thread.
std::atomic<DWORD> cyclingThread{0};

class CycleOwner {
public:
    CycleOwner() { cyclingThread.store(GetCurrentThreadId(), std::memory_order_relaxed); }
    ~CycleOwner() { cyclingThread.store(0, std::memory_order_relaxed); }
    CycleOwner(const CycleOwner&) = delete;
    CycleOwner& operator=(const CycleOwner&) = delete;
};

void RunCycle(CLog& log, const char* stateVariableName, DWORD& lastStatus) {
    PortLockGuard lock;
    CycleOwner owner;
    OpenPortIfClosed();
    DWORD status = 0;
    if (portHandle != INVALID_HANDLE_VALUE && GetCommModemStatus(portHandle, &status)) {
        if (status != lastStatus)
            log.Print("%s: %s state = %u\n", CurrentModuleName(), comPort.c_str(),
                      static_cast<unsigned>(status));
        char valueText[16];
        _ultoa(status, valueText, 10);
        SetVariable(stateVariableName, valueText);
        lastStatus = status;
    } else {
        ClearVariable(stateVariableName);
    }
}

void WaitForNextCycle() {
    for (int slice = 0; slice < kSlicesPerCycle; ++slice) {
        Sleep(kSliceMilliseconds);
        if (!running.load(std::memory_order_acquire))
            return;
    }
}

void ClosePort() {
    PortLockGuard lock;
    if (portHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
    }
}

void Monitor() {
    LowerCaseModuleName();
    StateVariableName stateVariableName;
    BuildStateVariableName(stateVariableName);
    DWORD lastStatus = 0;
    // Created here rather than at the first change line, so that no cycle
    // allocates and nothing can throw while the lock is held.
    CLog& log = CSingleton<CLog>::Instance();
    while (running.load(std::memory_order_acquire)) {
        RunCycle(log, stateVariableName, lastStatus);
        WaitForNextCycle();
    }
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
    try {
        Monitor();
    } catch (...) {
        // Only allocation can fail here; the worker then stops as if
        // Disconnect had been called.
    }
    ClosePort();
    bool referenced = ClaimWorkerModuleReference();
    threadStopped.store(true, std::memory_order_release);
    // Once the flag is set the host may unload the module: only the
    // reference keeps this code mapped until the thread has left it.
    if (referenced)
        FreeLibraryAndExitThread(workerModule.load(std::memory_order_relaxed), 0);
    return 0;
}

} // namespace

void StartPortMonitor() {
    HostLog("Connect\n");
    threadStopped.store(false, std::memory_order_release);
    running.store(true, std::memory_order_release);

    bool referenced = TakeWorkerModuleReference();
    HANDLE thread = CreateThread(nullptr, 0, MonitorThreadProc, nullptr, 0, nullptr);
    if (!thread) {
        if (referenced && ClaimWorkerModuleReference())
            FreeLibrary(workerModule.load(std::memory_order_relaxed));
        // Without a line end, as hosts have always received it: a host that
        // matches its log may rely on the exact text.
        HostLog("Failed to create worker thread.");
        running.store(false, std::memory_order_release);
        threadStopped.store(true, std::memory_order_release);
        return;
    }
    CloseHandle(thread);
    HostLog("Worker thread created.\n");
}

void StopPortMonitor() {
    HostLog("Disconnect\n");
    running.store(false, std::memory_order_release);
    // Called from a host callback inside a cycle: the worker to wait for is
    // this very thread, which ends once the callback has returned.
    if (cyclingThread.load(std::memory_order_relaxed) == GetCurrentThreadId())
        return;
    while (!threadStopped.load(std::memory_order_acquire))
        Sleep(kStopPollMilliseconds);
}
