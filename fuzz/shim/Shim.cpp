// The native stand-in of the platform; what each call models is in
// windows.h. Nothing here takes a lock of its own: the fake ports' and the
// module's bookkeeping is relaxed atomics, so that every ordering between the
// plug-in's threads comes from the plug-in's own synchronisation.

#include "Shim.h"

#include <windows.h>

#include <io.h>
#include <share.h>

#include "../../portmodel/PortModel.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs Windows-style calls on POSIX threads, files and clocks, with serial ports simulated in
// memory by the port model. Handles are integers whose low four bits tell their kind, so a call
// can route one to a port, file, mutex or event without a table. The functions of namespace shim
// change a port's far end; the port calls copy both ends, run the model on the copies and store
// the near end back after a successful open or line change. Failure codes go to a per-thread
// lastError. Misuse of ports and of the module reference is counted while the run goes on, and
// Misuse adds it up.
const std::memory_order relaxed = std::memory_order_relaxed;

// Per thread, as on Windows, so that a failing call on one thread can't change the code another is
// about to read. Successful calls leave the old value in place, so it means something only right
// after a failure.
thread_local DWORD lastError = 0;

// --- fake ports ---------------------------------------------------------

// The halves are only ever copied whole with relaxed atomics (LoadFar and
// the like), as a real port's lines change under the plug-in with no lock.
struct Port {
    PortModelFar farEnd = port_model_far_default();
    PortModelNear nearEnd = {0, 0, 0};
    // Holds the whole handle, generation included, so a handle kept from before a close no longer
    // matches once the port is opened again.
    std::atomic<uintptr_t> openHandle{0}; // 0 while closed
    // Number of calls now inside the port; PortCall raises and lowers it, and anything above one
    // is an overlap.
    std::atomic<int> busy{0};
    std::atomic<uint64_t> opens{0}, failedOpens{0}, reads{0}, failedReads{0}, changes{0},
        failedChanges{0}, closes{0}, overlaps{0}, badHandles{0}, opensWhileOpen{0};
    // Function code of the last line change that succeeded; a failed change leaves it alone.
    std::atomic<uint32_t> lastChange{0};
};

Port ports[shim::kPorts];
// Shared by ports and threads, and raised before use, so the first generation is 1 and no port
// handle is 0, the value that marks a closed port.
std::atomic<uint32_t> handleGeneration{0};

// Handles: generation in the upper bits, the port's number plus one in the
// low four; thread tokens carry 8 there.
const uintptr_t kThreadTag = 8;
// File handles: the descriptor above a tag of 4.
const uintptr_t kFileTag = 4;

// Descriptor 7 travels as (7 << 4) | 4 = 0x74 and comes back as 0x74 >> 4 = 7. Descriptor 0 is a
// valid one, which is why a handle of another kind gives -1.
int DescriptorOf(HANDLE file) {
    uintptr_t value = reinterpret_cast<uintptr_t>(file);
    return (value & 0xF) == kFileTag ? static_cast<int>(value >> 4) : -1;
}

PortModelFar LoadFar(const PortModelFar& farEnd) {
    return port_model_load_far(&farEnd, __ATOMIC_RELAXED);
}

// Callers load a copy, change it and store it; each field access is atomic but the sequence is
// not, so two writers of the same end could undo each other's change.
void StoreFar(PortModelFar& farEnd, const PortModelFar& value) {
    port_model_store_far(&farEnd, &value, __ATOMIC_RELAXED);
}

PortModelNear LoadNear(const PortModelNear& nearEnd) {
    return port_model_load_near(&nearEnd, __ATOMIC_RELAXED);
}

void StoreNear(PortModelNear& nearEnd, const PortModelNear& value) {
    port_model_store_near(&nearEnd, &value, __ATOMIC_RELAXED);
}

// Marks one call on the port from its start to its end; two at once is
// misuse, since the plug-in serialises its port calls.
class PortCall {
public:
    explicit PortCall(Port& port) : port_(port) {
        // fetch_add returns the count before this call, so anything but 0 means another call was
        // still inside the port. The overlap is only counted; neither call waits, since waiting
        // would hide the misuse and add an ordering of its own.
        if (port_.busy.fetch_add(1, relaxed) != 0)
            port_.overlaps.fetch_add(1, relaxed);
    }
    ~PortCall() { port_.busy.fetch_sub(1, relaxed); }
    PortCall(const PortCall&) = delete;
    PortCall& operator=(const PortCall&) = delete;

private:
    Port& port_;
};

// Goes by the tag alone: 0x51 is generation 5 with tag 1, so it gives ports[0]. Whether the port
// is open under that handle is for OpenPort to check.
Port* PortOfHandle(HANDLE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    uintptr_t tag = value & 0xF;
    if (handle == INVALID_HANDLE_VALUE || tag < 1 || tag > static_cast<uintptr_t>(shim::kPorts))
        return nullptr;
    return &ports[tag - 1];
}

// An open handle of its port, or null with the misuse counted.
Port* OpenPort(HANDLE handle) {
    Port* port = PortOfHandle(handle);
    // Comparing the full value also turns away stale handles: if the port was closed under 0x51
    // and reopened as 0x61, a late call with 0x51 finds the port but not a match, and counts as
    // misuse.
    if (port && port->openHandle.load(relaxed) == reinterpret_cast<uintptr_t>(handle))
        return port;
    if (port)
        port->badHandles.fetch_add(1, relaxed);
    else
        ports[0].badHandles.fetch_add(1, relaxed);
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
}

// Takes a name with or without the device prefix and in either case, so "\\.\com2" and "COM2" both
// give 1. Other names, and null, give -1, which CreateFileA reports as a missing file.
int PortNumber(LPCSTR name) {
    if (!name)
        return -1;
    if (strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    if (strcasecmp(name, "COM1") == 0)
        return 0;
    if (strcasecmp(name, "COM2") == 0)
        return 1;
    return -1;
}

// --- module and threads -----------------------------------------------------

HMODULE const kModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x10000000));
// Starts at 1 for the module being loaded at all; GetModuleHandleExA adds to it and FreeLibrary
// takes away.
std::atomic<int> moduleReferences{1};
std::atomic<uint64_t> moduleDroppedToZero{0};
std::atomic<int> liveThreads{0};
std::atomic<bool> threadCreationFails{false};
std::atomic<unsigned> sleepSpeedUp{1};
std::atomic<uint64_t> messageBoxes{0};

void ReleaseModuleReference() {
    // fetch_sub returns the count before the drop, so 1 or less means no reference is left. One
    // GetModuleHandleExA and one FreeLibrary go 1, 2, 1 and count nothing; a second FreeLibrary
    // goes from 1 to 0 and is counted.
    if (moduleReferences.fetch_sub(1, relaxed) <= 1)
        moduleDroppedToZero.fetch_add(1, relaxed);
}

// Carries the start routine and its argument through the single pointer pthread_create passes on.
// CreateThread allocates it and the new thread frees it.
struct ThreadStart {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

void* ThreadMain(void* raw) {
    // Copied out and freed before the routine runs, because a routine that ends in
    // FreeLibraryAndExitThread never comes back here and the block would leak.
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.start(start.parameter);
    // Reached only when the start routine returns; a thread leaving through
    // FreeLibraryAndExitThread lowers the count there instead, so it falls once per thread either
    // way.
    liveThreads.fetch_sub(1, relaxed);
    return nullptr;
}

// --- text -------------------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Bytes that are not UTF-8 come through one code point each.
std::wstring FromUtf8(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes should follow. A byte from 0x80 to 0xBF
        // can't lead, gets 0 here and so passes through as its own code point.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte. For C3 A9, C3 leaves 3, and the loop below
        // makes (3 << 6) | 0x29 = 0xE9.
        uint32_t c = extra == 3 ? b & 0x07u : extra == 2 ? b & 0x0Fu : extra == 1 ? b & 0x1Fu : b;
        // False when the text ends inside the sequence; the loop then doesn't run, so text[i + k]
        // is never read past the end.
        bool whole = i + extra < text.size();
        for (int k = 1; whole && k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        // Only the lead byte is consumed, so decoding resumes at the very next byte and an
        // ordinary character after a broken lead is not lost: C3 41 gives 0xC3 and then "A".
        if (!whole) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

// "Z:\a\b" to "/a/b"; a path without the drive keeps its place.
std::string NativePath(const wchar_t* path) {
    std::string out;
    // The long-path prefix has to go first, since the drive is looked for at the start of what
    // remains: "\\?\Z:\a" becomes "Z:\a" and then "/a".
    if (wcsncmp(path, L"\\\\?\\", 4) == 0)
        path += 4;
    if (path[0] == L'Z' && path[1] == L':')
        path += 2;
    for (const wchar_t* p = path; *p; ++p)
        AppendUtf8(out, *p == L'\\' ? L'/' : static_cast<uint32_t>(*p));
    return out;
}

// Casts each character, which is enough for fopen modes such as "rb" because they are plain ASCII.
std::string NarrowMode(const wchar_t* mode) {
    std::string out;
    for (const wchar_t* p = mode; *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

} // namespace

// --- locks and atomics ------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A Windows critical section may be entered again by the thread that holds it; a default
    // pthread mutex could deadlock there.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    section->RecursionCount = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(&section->mutex);
    // Changed only while the mutex is held, so a plain counter is enough. It must come after the
    // lock here and before the unlock in LeaveCriticalSection, or two threads could touch it at
    // once.
    ++section->RecursionCount;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    --section->RecursionCount;
    pthread_mutex_unlock(&section->mutex);
}

void AcquireSRWLockExclusive(SRWLOCK* lock) {
    pthread_mutex_lock(&lock->mutex);
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
    pthread_mutex_unlock(&lock->mutex);
}

// Returns the value after the addition, as InterlockedDecrement does after its subtraction, so a
// caller can test the result for zero. The exchange functions below return the value from before.
LONG InterlockedIncrement(volatile LONG* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(volatile LONG* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    // On a mismatch the builtin writes the value it found into comparand; on a match comparand
    // already equals the old value. Returning it therefore gives the old value both ways: with
    // target 3, comparand 3 and exchange 9 the target becomes 9 and 3 is returned; with target 4
    // nothing changes and 4 is returned. The false asks for the strong form, which doesn't fail on
    // equal values.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

// --- threads and time -------------------------------------------------------

HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    DWORD* threadId) {
    // Lets the harness, through SetThreadCreationFails, exercise the caller's failure path without
    // running the machine out of threads.
    if (threadCreationFails.load(relaxed)) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    ThreadStart* block = new ThreadStart{start, parameter};
    // Raised before the thread exists: a short routine could finish and lower the count before
    // this function went on, and WaitForThreads could miss a thread just being started. The
    // failure path below takes it back.
    liveThreads.fetch_add(1, relaxed);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // No handle leads back to the pthread, so nobody could join it; detached, its resources are
    // freed when it ends.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, ThreadMain, block);
    pthread_attr_destroy(&attributes);
    if (failed) {
        liveThreads.fetch_sub(1, relaxed);
        // The thread never started, so the block still belongs to this function.
        delete block;
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    uint32_t generation = handleGeneration.fetch_add(1, relaxed) + 1;
    if (threadId)
        *threadId = generation;
    // Generation 3 gives (3 << 4) | 8 = 0x38. The token identifies nothing that can be waited on
    // or freed; CloseHandle merely accepts it.
    return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(generation) << 4) | kThreadTag);
}

// --- mutexes and events ------------------------------------------------------

namespace {

const uintptr_t kSyncTag = 12;

// Stands behind both mutex and event handles. The alignment leaves the low four bits of its
// address zero, which makes room for the tag. The fields after changed are read and written under
// lock.
struct alignas(16) SyncObject {
    bool isMutex = false;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    pid_t owner = 0; // a mutex's owning thread, 0 for none
    // Set when the owner left without releasing; the next thread to take the mutex learns of it
    // and clears it.
    bool abandoned = false;
    bool signalled = false; // an event's state
};

// The mutexes this thread owns, abandoned when it leaves.
thread_local std::vector<SyncObject*> ownedMutexes;

SyncObject* SyncOf(HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    // Clears the tag to get the address back. The object is not looked up anywhere, so the handle
    // must not be used after CloseHandle has deleted it.
    return (value & 0xF) == kSyncTag ? reinterpret_cast<SyncObject*>(value & ~uintptr_t(0xF))
                                     : nullptr;
}

HANDLE NewSyncObject(bool isMutex) {
    SyncObject* object = new SyncObject;
    object->isMutex = isMutex;
    return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(object) | kSyncTag);
}

// Runs on the leaving thread, since the list is thread-local. Waiters are woken after owner is
// cleared, and the first to take the mutex gets WAIT_ABANDONED.
void AbandonOwnedMutexes() {
    for (SyncObject* object : ownedMutexes) {
        pthread_mutex_lock(&object->lock);
        object->owner = 0;
        object->abandoned = true;
        pthread_cond_broadcast(&object->changed);
        pthread_mutex_unlock(&object->lock);
    }
    ownedMutexes.clear();
}

} // namespace

HANDLE CreateMutexW(void*, BOOL initialOwner, LPCWSTR name) {
    // Only an unnamed mutex without a first owner is modelled. Other requests fail, so that a
    // caller relying on them notices instead of getting something different.
    if (initialOwner || name) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return NewSyncObject(true);
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // Only an unnamed auto-reset event that starts unset is modelled; WaitForSingleObject relies
    // on this when it clears the signal after a single waiter.
    if (manualReset || initialState || name) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return NewSyncObject(false);
}

// Takes a mutex or consumes an event's signal, blocking for as long as it takes. Finite timeouts,
// zero included, are refused, as are handles that are neither mutex nor event.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    SyncObject* object = SyncOf(handle);
    if (!object || milliseconds != INFINITE) {
        lastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    pid_t self = gettid();
    DWORD result = WAIT_OBJECT_0;
    pthread_mutex_lock(&object->lock);
    if (object->isMutex) {
        // A loop, because a condition wait may wake for no reason and another thread may take the
        // mutex first. A thread that already owns it passes straight through and is not entered in
        // ownedMutexes again.
        while (object->owner != 0 && object->owner != self)
            pthread_cond_wait(&object->changed, &object->lock);
        if (object->owner == 0) {
            // The caller does own the mutex after WAIT_ABANDONED; the code only warns that the
            // guarded data may be half changed. Clearing the flag makes this a single warning.
            if (object->abandoned)
                result = WAIT_ABANDONED;
            object->abandoned = false;
            object->owner = self;
            ownedMutexes.push_back(object);
        }
    } else {
        while (!object->signalled)
            pthread_cond_wait(&object->changed, &object->lock);
        // Auto-reset: the waiter that gets through takes the signal with it, still under the lock,
        // so one SetEvent releases one wait.
        object->signalled = false;
    }
    pthread_mutex_unlock(&object->lock);
    return result;
}

BOOL ReleaseMutex(HANDLE handle) {
    SyncObject* object = SyncOf(handle);
    if (!object || !object->isMutex) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    pthread_mutex_lock(&object->lock);
    // Decided under the lock because other threads write owner. The list below needs no lock,
    // being the calling thread's own.
    bool owned = object->owner == gettid();
    if (owned) {
        object->owner = 0;
        pthread_cond_broadcast(&object->changed);
    }
    pthread_mutex_unlock(&object->lock);
    if (!owned) {
        lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    for (size_t i = 0; i < ownedMutexes.size(); ++i)
        if (ownedMutexes[i] == object) {
            ownedMutexes.erase(ownedMutexes.begin() + static_cast<long>(i));
            break;
        }
    return TRUE;
}

BOOL SetEvent(HANDLE handle) {
    SyncObject* object = SyncOf(handle);
    if (!object || object->isMutex) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    pthread_mutex_lock(&object->lock);
    // A flag, not a count: two calls before anyone waits release one waiter. It also stays set
    // while nobody waits, so a later wait returns at once.
    object->signalled = true;
    pthread_cond_signal(&object->changed);
    pthread_mutex_unlock(&object->lock);
    return TRUE;
}

// Sleeps the requested time divided by the speed-up, while GetTickCount multiplies by it, so code
// that measures its own sleeps sees consistent times. At a speed-up of 10, Sleep(50) takes 50 *
// 1000 / 10 = 5000 microseconds and the tick count moves by about 50.
void Sleep(DWORD milliseconds) {
    unsigned speedUp = sleepSpeedUp.load(relaxed);
    uint64_t micros = static_cast<uint64_t>(milliseconds) * 1000 / (speedUp ? speedUp : 1);
    // Covers Sleep(0) and times scaled below a microsecond, such as 1 ms at a speed-up of 2000;
    // giving up the processor keeps a polling loop from starving the others.
    if (micros == 0) {
        sched_yield();
        return;
    }
    timespec wait = {static_cast<time_t>(micros / 1000000),
                     static_cast<long>(micros % 1000000) * 1000};
    // nanosleep writes the time left into its second argument, so after a signal the loop sleeps
    // only the rest and not the full time again.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

DWORD GetTickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    unsigned speedUp = sleepSpeedUp.load(relaxed);
    // The whole clock is scaled, not just the time since the last call, so changing the speed-up
    // makes the count jump: 1000 ms reads as 1000 at 1 and as 10000 at 10. The cast wraps at 32
    // bits, so differences must be taken in unsigned arithmetic.
    return static_cast<DWORD>(ms * (speedUp ? speedUp : 1));
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(gettid());
}

BOOL SwitchToThread() {
    sched_yield();
    return TRUE;
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

// --- the module -------------------------------------------------------------

BOOL GetModuleHandleExA(DWORD flags, LPCSTR, HMODULE* module) {
    // Accepts just the form that names the module by an address inside it, and doesn't look at the
    // address. This form takes a reference, which the caller must give back with FreeLibrary or
    // FreeLibraryAndExitThread.
    if (!module || flags != GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    moduleReferences.fetch_add(1, relaxed);
    *module = kModule;
    return TRUE;
}

BOOL FreeLibrary(HMODULE module) {
    if (module != kModule) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    ReleaseModuleReference();
    return TRUE;
}

// Does the bookkeeping itself because pthread_exit doesn't return to ThreadMain. It suits threads
// made by CreateThread, whose start raised liveThreads.
void FreeLibraryAndExitThread(HMODULE module, DWORD) {
    FreeLibrary(module);
    AbandonOwnedMutexes();
    liveThreads.fetch_sub(1, relaxed);
    pthread_exit(nullptr);
}

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T size) {
    if (!info || size < sizeof *info)
        return 0;
    memset(info, 0, sizeof *info);
    info->BaseAddress = const_cast<void*>(address);
    // Whatever the address, it is reported as lying in the one fake module, so a caller looking up
    // its own module this way gets kModule.
    info->AllocationBase = kModule;
    return sizeof *info;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module != kModule || !buffer || size == 0) {
        lastError = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    std::wstring path = shim::WindowsPath(shim::Folder() + "/Pellumo.dll");
    // A path exactly as long as the buffer doesn't fit either, because of the terminator. With 20
    // characters and a size of 20, 19 are copied, the last place gets the zero and 20 is returned;
    // a size of 21 holds it all and also returns 20, so callers compare the result with the size
    // they passed.
    if (path.size() >= size) {
        wmemcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = L'\0';
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return size;
    }
    wmemcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

// Models the ANSI code page as one byte per character: values below 0x100 keep their number and
// others become '?', reported through usedDefault.
int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* text, int length, LPSTR out,
                        int outSize, LPCSTR, BOOL* usedDefault) {
    if (codePage != CP_ACP || !text) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // A negative length means zero-terminated text, and the terminator is then converted and
    // counted too. With an explicit length no terminator is added.
    if (length < 0)
        length = static_cast<int>(wcslen(text)) + 1;
    // The size query: one character makes one byte, so the answer is the length itself.
    if (!out || outSize == 0)
        return length;
    if (outSize < length) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    bool defaulted = false;
    for (int i = 0; i < length; ++i) {
        bool fits = static_cast<uint32_t>(text[i]) < 0x100;
        out[i] = fits ? static_cast<char>(text[i]) : '?';
        defaulted = defaulted || !fits;
    }
    if (usedDefault)
        *usedDefault = defaulted;
    return length;
}

// --- the fake ports ---------------------------------------------------------

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    int number = PortNumber(name);
    if (number < 0) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    Port& port = ports[number];
    PortCall call(port);
    // Ports are exclusive, so a second open fails as on Windows. It counts twice, as a failed open
    // and as misuse.
    if (port.openHandle.load(relaxed) != 0) {
        port.opensWhileOpen.fetch_add(1, relaxed);
        port.failedOpens.fetch_add(1, relaxed);
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    PortModelFar farEnd = LoadFar(port.farEnd);
    PortModelNear nearEnd = LoadNear(port.nearEnd);
    if (port_model_open(&farEnd, &nearEnd) != PORT_MODEL_OK) {
        port.failedOpens.fetch_add(1, relaxed);
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // Stored only once the model has agreed; a failed open throws its copies away and leaves the
    // port as it was.
    StoreNear(port.nearEnd, nearEnd);
    uint32_t generation = handleGeneration.fetch_add(1, relaxed) + 1;
    uintptr_t handle =
        (static_cast<uintptr_t>(generation) << 4) | static_cast<uintptr_t>(number + 1);
    port.openHandle.store(handle, relaxed);
    port.opens.fetch_add(1, relaxed);
    return reinterpret_cast<HANDLE>(handle);
}

BOOL GetCommModemStatus(HANDLE handle, DWORD* status) {
    Port* port = OpenPort(handle);
    if (!port)
        return FALSE;
    PortCall call(*port);
    PortModelFar farEnd = LoadFar(port->farEnd);
    PortModelNear nearEnd = LoadNear(port->nearEnd);
    uint32_t bits = 0;
    // The result goes into a local first, so *status stays untouched on failure. A null status
    // counts as a failed read and never reaches the model.
    if (!status || port_model_read(&farEnd, &nearEnd, &bits) != PORT_MODEL_OK) {
        port->failedReads.fetch_add(1, relaxed);
        lastError = ERROR_GEN_FAILURE;
        return FALSE;
    }
    *status = bits;
    port->reads.fetch_add(1, relaxed);
    return TRUE;
}

BOOL EscapeCommFunction(HANDLE handle, DWORD function) {
    Port* port = OpenPort(handle);
    if (!port)
        return FALSE;
    PortCall call(*port);
    PortModelFar farEnd = LoadFar(port->farEnd);
    PortModelNear nearEnd = LoadNear(port->nearEnd);
    PortModelResult result = port_model_change(&farEnd, &nearEnd, function);
    if (result != PORT_MODEL_OK) {
        port->failedChanges.fetch_add(1, relaxed);
        // An unknown function code is the caller's mistake and a failing device is not, so the two
        // get different error codes.
        lastError = result == PORT_MODEL_BAD_CODE ? ERROR_INVALID_PARAMETER : ERROR_GEN_FAILURE;
        return FALSE;
    }
    StoreNear(port->nearEnd, nearEnd);
    port->lastChange.store(function, relaxed);
    port->changes.fetch_add(1, relaxed);
    return TRUE;
}

// Tells the kinds apart by tag, leaving ports for last: OpenPort counts a handle it doesn't know
// as misuse, so thread, sync and file handles must be handled before it.
BOOL CloseHandle(HANDLE handle) {
    if ((reinterpret_cast<uintptr_t>(handle) & 0xF) == kThreadTag)
        return TRUE;
    if (SyncObject* object = SyncOf(handle)) {
        // No thread may be waiting on the object or holding its lock now; POSIX leaves destroying
        // one in use undefined, and the memory is freed right after.
        pthread_mutex_destroy(&object->lock);
        pthread_cond_destroy(&object->changed);
        delete object;
        return TRUE;
    }
    if (DescriptorOf(handle) >= 0) {
        if (close(DescriptorOf(handle)) == 0)
            return TRUE;
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    Port* port = OpenPort(handle);
    if (!port)
        return FALSE;
    PortCall call(*port);
    // From here the old handle matches nothing, so closing it again counts as a bad handle.
    port->openHandle.store(0, relaxed);
    port->closes.fetch_add(1, relaxed);
    return TRUE;
}

DWORD GetFileType(HANDLE handle) {
    int descriptor = DescriptorOf(handle);
    // File handles are sorted out first, since OpenPort would book them as misuse. The type comes
    // from the descriptor itself, so a pipe or device is not taken for a disk file.
    if (descriptor >= 0) {
        struct stat status;
        if (fstat(descriptor, &status) != 0) {
            lastError = ERROR_INVALID_HANDLE;
            return FILE_TYPE_UNKNOWN;
        }
        if (S_ISREG(status.st_mode))
            return FILE_TYPE_DISK;
        if (S_ISCHR(status.st_mode))
            return FILE_TYPE_CHAR;
        return S_ISFIFO(status.st_mode) ? FILE_TYPE_PIPE : FILE_TYPE_UNKNOWN;
    }
    Port* port = OpenPort(handle);
    if (!port)
        return FILE_TYPE_UNKNOWN;
    PortCall call(*port);
    return FILE_TYPE_CHAR;
}

BOOL GetCommProperties(HANDLE handle, COMMPROP* properties) {
    Port* port = OpenPort(handle);
    if (!port || !properties)
        return FALSE;
    // Even a query that leaves the port's lines alone marks itself, so that running it beside
    // another port call shows as an overlap.
    PortCall call(*port);
    properties->dwProvSubType = 1; // PST_RS232
    return TRUE;
}

// --- files ------------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR name, DWORD, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    // Only creating a file that doesn't exist yet is modelled; opening existing files goes through
    // _wfopen and _wfsopen.
    if (disposition != CREATE_NEW) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // O_EXCL makes the check for an existing file and the creation one step, so two callers can't
    // both succeed. An existing name gives EEXIST, which becomes ERROR_FILE_EXISTS.
    int descriptor = open(NativePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (descriptor < 0) {
        lastError = errno == EEXIST ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(descriptor) << 4) | kFileTag);
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, DWORD* written, void*) {
    const char* bytes = static_cast<const char*>(data);
    DWORD done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. A size of
    // 0 writes nothing and succeeds.
    while (done < size) {
        ssize_t n = write(DescriptorOf(file), bytes + done, size - done);
        if (n <= 0) {
            lastError = n == 0 || errno == ENOSPC ? ERROR_HANDLE_DISK_FULL : ERROR_INVALID_HANDLE;
            break;
        }
        done += static_cast<DWORD>(n);
    }
    // Also filled in after a failure, with the bytes that did get out.
    if (written)
        *written = done;
    return done == size;
}

BOOL FlushFileBuffers(HANDLE file) {
    int descriptor = DescriptorOf(file);
    // Checks only that the descriptor is open; nothing is forced to disk.
    if (descriptor < 0 || fcntl(descriptor, F_GETFD) == -1) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    std::string source = NativePath(from), target = NativePath(to);
    // Plain rename replaces an existing target in one step. Without the flag, RENAME_NOREPLACE has
    // the kernel refuse instead, which leaves no gap between a check and the move.
    int result = flags & MOVEFILE_REPLACE_EXISTING ? rename(source.c_str(), target.c_str())
                                                   : renameat2(AT_FDCWD, source.c_str(), AT_FDCWD,
                                                               target.c_str(), RENAME_NOREPLACE);
    if (result != 0) {
        lastError = errno == EEXIST   ? ERROR_ALREADY_EXISTS
                    : errno == ENOENT ? ERROR_FILE_NOT_FOUND
                                      : ERROR_ACCESS_DENIED;
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    struct stat status;
    // lstat and not stat, so that a symbolic link is reported as a reparse point instead of as
    // whatever it leads to.
    if (lstat(NativePath(path).c_str(), &status) != 0) {
        lastError = errno == ENOENT    ? ERROR_FILE_NOT_FOUND
                    : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                       : ERROR_ACCESS_DENIED;
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(status.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(status.st_mode))
        return FILE_ATTRIBUTE_REPARSE_POINT;
    return FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (unlink(NativePath(path).c_str()) != 0) {
        lastError = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    return TRUE;
}

int CompareStringOrdinal(LPCWSTR a, int aLength, LPCWSTR b, int bLength, BOOL ignoreCase) {
    // A negative length means the text ends at its zero; otherwise just that many characters are
    // compared.
    size_t an = aLength < 0 ? wcslen(a) : static_cast<size_t>(aLength);
    size_t bn = bLength < 0 ? wcslen(b) : static_cast<size_t>(bLength);
    for (size_t i = 0; i < an && i < bn; ++i) {
        wint_t x = ignoreCase ? towupper(a[i]) : a[i], y = ignoreCase ? towupper(b[i]) : b[i];
        if (x != y)
            return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    // With no difference in the shared part the shorter text comes first: "COM1" against "COM10"
    // gives CSTR_LESS_THAN.
    return an == bn ? CSTR_EQUAL : an < bn ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    return fopen(NativePath(path).c_str(), NarrowMode(mode).c_str());
}

// The sharing argument is dropped, so opening a file twice isn't refused here.
FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int) {
    return _wfopen(path, mode);
}

// --- the rest ---------------------------------------------------------------

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    // Read as a dialog would, so that a bad pointer shows here.
    volatile size_t shown = (text ? strlen(text) : 0) + (caption ? strlen(caption) : 0);
    (void)shown;
    messageBoxes.fetch_add(1, relaxed);
    return IDOK;
}

char* _ultoa(unsigned long value, char* out, int radix) {
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Sized for base 2, the longest case: one digit per bit, and one place to spare.
    char reversed[sizeof(unsigned long) * 8 + 1];
    int length = 0;
    if (radix < 2 || radix > 36)
        radix = 10;
    // Digits come out lowest first and are turned round below: 26 in base 16 gives 'a', then '1',
    // and ends as "1a". The test is at the end so that 0 still gives one digit.
    do {
        reversed[length++] = digits[value % static_cast<unsigned long>(radix)];
        value /= static_cast<unsigned long>(radix);
    } while (value);
    for (int i = 0; i < length; ++i)
        out[i] = reversed[length - 1 - i];
    out[length] = '\0';
    return out;
}

// --- the harness's side -----------------------------------------------------

namespace shim {

namespace {

// Loads the far end, lets the caller's function change the copy and stores it whole. The port
// calls don't write the far end, so this holds as long as one thread at a time moves a given port.
template <typename Move> void MoveFar(int port, Move move) {
    PortModelFar farEnd = LoadFar(ports[port].farEnd);
    move(farEnd);
    StoreFar(ports[port].farEnd, farEnd);
}

} // namespace

void SetInputs(int port, uint32_t bits) {
    MoveFar(port, [bits](PortModelFar& farEnd) { farEnd.inputs = bits; });
}

void SetLoopback(int port, bool on) {
    MoveFar(port, [on](PortModelFar& farEnd) { farEnd.loopback = on; });
}

void SetReadsFail(int port, bool on) {
    MoveFar(port, [on](PortModelFar& farEnd) { farEnd.readsFail = on; });
}

void SetChangesFail(int port, bool on) {
    MoveFar(port, [on](PortModelFar& farEnd) { farEnd.changesFail = on; });
}

void Unplug(int port) {
    MoveFar(port, [](PortModelFar& farEnd) { port_model_unplug(&farEnd); });
}

void Plug(int port) {
    MoveFar(port, [](PortModelFar& farEnd) { port_model_plug(&farEnd); });
}

// Each value is loaded on its own. Taken while calls are running, the numbers needn't belong to
// one moment; for exact sums the port must be idle.
PortCounts Counts(int number) {
    const Port& port = ports[number];
    PortCounts counts;
    counts.opens = port.opens.load(relaxed);
    counts.failedOpens = port.failedOpens.load(relaxed);
    counts.reads = port.reads.load(relaxed);
    counts.failedReads = port.failedReads.load(relaxed);
    counts.changes = port.changes.load(relaxed);
    counts.failedChanges = port.failedChanges.load(relaxed);
    counts.closes = port.closes.load(relaxed);
    counts.lastChange = port.lastChange.load(relaxed);
    counts.open = port.openHandle.load(relaxed) != 0;
    PortModelNear nearEnd = LoadNear(port.nearEnd);
    counts.rts = nearEnd.rts;
    counts.dtr = nearEnd.dtr;
    counts.overlaps = port.overlaps.load(relaxed);
    counts.badHandles = port.badHandles.load(relaxed);
    counts.opensWhileOpen = port.opensWhileOpen.load(relaxed);
    return counts;
}

void* OpenForHarness(int port) {
    // Goes through the plug-in's own entry point, so the open is counted, and opening a port
    // already held fails and adds to Misuse. Any number but 0 means the second port.
    return CreateFileA(port == 0 ? "\\\\.\\COM1" : "\\\\.\\COM2", GENERIC_READ | GENERIC_WRITE, 0,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

uint64_t Misuse() {
    uint64_t total = moduleDroppedToZero.load(relaxed);
    for (int i = 0; i < kPorts; ++i) {
        PortCounts counts = Counts(i);
        total += counts.overlaps + counts.badHandles + counts.opensWhileOpen;
    }
    return total;
}

int ModuleReferences() {
    return moduleReferences.load(relaxed);
}

int LiveThreads() {
    return liveThreads.load(relaxed);
}

// Returns true once no thread is left, false when the time is up. The time is the sum of the 1 ms
// steps asked for, so the real wait can be somewhat longer; usleep is used directly, so the
// speed-up of Sleep doesn't shorten it. With 0 seconds it is a single check.
bool WaitForThreads(double seconds) {
    for (double waited = 0; liveThreads.load(relaxed) > 0; waited += 0.001) {
        if (waited >= seconds)
            return false;
        usleep(1000);
    }
    return true;
}

void SetThreadCreationFails(bool on) {
    threadCreationFails.store(on, relaxed);
}

// A value of 0 is read as 1 by Sleep and GetTickCount, which keeps the division there valid. Best
// set before the threads start, because the tick count jumps with it.
void SetSleepSpeedUp(unsigned speedUp) {
    sleepSpeedUp.store(speedUp, relaxed);
}

uint64_t MessageBoxes() {
    return messageBoxes.load(relaxed);
}

// An unset or empty variable falls back to the current directory, and to /tmp if that can't be
// read.
std::string Folder() {
    const char* folder = getenv("PELLUMO_SHIM_FOLDER");
    if (folder && *folder)
        return folder;
    char current[4096];
    return getcwd(current, sizeof current) ? current : "/tmp";
}

std::wstring WindowsPath(const std::string& nativePath) {
    std::wstring path = FromUtf8(nativePath);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    // Only absolute paths get the drive: "/a/b" becomes "Z:\a\b", which NativePath turns back,
    // while "a/b" becomes "a\b" and stays relative.
    return nativePath.empty() || nativePath[0] != '/' ? path : L"Z:" + path;
}

} // namespace shim
