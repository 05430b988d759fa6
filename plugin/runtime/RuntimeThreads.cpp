// The few thread calls that the C++ runtime linked into this DLL makes
// (once, mutex, condition, thread-local key), answered on plain Win32
// primitives instead of by the static pthread library. That library takes a
// thread-local slot for itself at the first such call, which the runtime's
// start-up always makes (registering its unwind tables), and never gives it
// back: a host that loads and unloads the plug-in ran out of slots after
// about a thousand loads. Nothing here holds a slot, a handle or heap memory
// past the module's lifetime.

#include <windows.h>

#include <errno.h>
#include <pthread.h>

namespace {

// A mutex or a condition: the pthread objects are one pointer wide and hold
// a pointer to one of these. Both Win32 primitives need no clean-up, so an
// entry only has to be handed back. Mutexes are re-entrant for their owner,
// which serves the recursive kind and is harmless for the others.
struct Entry {
    SRWLOCK lock;
    CONDITION_VARIABLE condition;
    volatile DWORD owner;
    LONG depth;
    LONG claimed; // kFree, kInPool, or kOnHeap
};

const LONG kFree = 0;
const LONG kInPool = 1;
const LONG kOnHeap = 2;

// The runtime uses a handful (the unwinder's, the emergency pool's, the
// locale's, the guard of local statics and their condition). Should it ever
// need more, an entry comes from the heap; one that is never destroyed then
// outlives the module.
Entry pool[32];

Entry* NewEntry() {
    for (Entry& entry : pool) {
        if (InterlockedCompareExchange(&entry.claimed, kInPool, kFree) == kFree)
            return &entry;
    }
    void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Entry));
    Entry* entry = static_cast<Entry*>(memory);
    if (entry)
        entry->claimed = kOnHeap;
    return entry;
}

void FreeEntry(Entry* entry) {
    if (entry->claimed == kOnHeap) {
        HeapFree(GetProcessHeap(), 0, entry);
        return;
    }
    InitializeSRWLock(&entry->lock);
    InitializeConditionVariable(&entry->condition);
    entry->owner = 0;
    entry->depth = 0;
    InterlockedExchange(&entry->claimed, kFree);
}

static_assert(sizeof(intptr_t) == sizeof(LONG), "the objects are swapped whole");

// The static initializers of mutexes and conditions are -1 to -3.
bool Unset(intptr_t value) {
    return value >= -3 && value <= -1;
}

// The entry behind an object, made at its first use when it was set up by
// an initializer; of two threads that race, one entry wins.
Entry* EntryOf(intptr_t* object) {
    intptr_t value = InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(object), 0, 0);
    if (!Unset(value))
        return reinterpret_cast<Entry*>(value);
    Entry* made = NewEntry();
    if (!made)
        return nullptr;
    LONG seen = InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(object),
                                           reinterpret_cast<LONG>(made), static_cast<LONG>(value));
    if (seen == static_cast<LONG>(value))
        return made;
    FreeEntry(made);
    return reinterpret_cast<Entry*>(static_cast<intptr_t>(seen));
}

// Thread-local keys, of which the runtime makes one (for its exception
// records, at the first exception); each is a Win32 slot, given back when
// the module is unloaded.
struct Key {
    DWORD slot;
    void (*destructor)(void*);
};

Key keys[4];
LONG keyCount = 0;
SRWLOCK keysLock = SRWLOCK_INIT;

BOOL CALLBACK RunOnce(PINIT_ONCE, PVOID function, PVOID*) {
    reinterpret_cast<void (*)()>(function)();
    return TRUE;
}

} // namespace

extern "C" {

int pthread_once(pthread_once_t* once, void (*function)(void)) {
    static_assert(sizeof(pthread_once_t) == sizeof(INIT_ONCE), "a once is one pointer");
    // PTHREAD_ONCE_INIT and INIT_ONCE_STATIC_INIT are both 0.
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), RunOnce,
                        reinterpret_cast<PVOID>(function), nullptr);
    return 0;
}

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t*) {
    Entry* entry = NewEntry();
    if (!entry)
        return ENOMEM;
    *mutex = reinterpret_cast<intptr_t>(entry);
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) {
    if (!Unset(*mutex) && *mutex != 0)
        FreeEntry(reinterpret_cast<Entry*>(*mutex));
    *mutex = PTHREAD_MUTEX_INITIALIZER;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    Entry* entry = EntryOf(mutex);
    if (!entry)
        return ENOMEM;
    DWORD self = GetCurrentThreadId();
    // Only the owner writes its own id here, so only the owner can read it.
    if (entry->owner == self) {
        ++entry->depth;
        return 0;
    }
    AcquireSRWLockExclusive(&entry->lock);
    entry->owner = self;
    entry->depth = 1;
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    Entry* entry = EntryOf(mutex);
    if (!entry || entry->owner != GetCurrentThreadId())
        return EPERM;
    if (--entry->depth == 0) {
        entry->owner = 0;
        ReleaseSRWLockExclusive(&entry->lock);
    }
    return 0;
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    Entry* waitOn = EntryOf(condition);
    Entry* held = EntryOf(mutex);
    if (!waitOn || !held || held->owner != GetCurrentThreadId())
        return EINVAL;
    LONG depth = held->depth;
    held->owner = 0;
    held->depth = 0;
    SleepConditionVariableSRW(&waitOn->condition, &held->lock, INFINITE, 0);
    held->owner = GetCurrentThreadId();
    held->depth = depth;
    return 0;
}

int pthread_cond_broadcast(pthread_cond_t* condition) {
    // Nobody has waited on a condition still in its initial state.
    intptr_t value = *condition;
    if (!Unset(value))
        WakeAllConditionVariable(&reinterpret_cast<Entry*>(value)->condition);
    return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    AcquireSRWLockExclusive(&keysLock);
    int result = EAGAIN;
    if (keyCount < static_cast<LONG>(sizeof keys / sizeof keys[0])) {
        DWORD slot = TlsAlloc();
        if (slot != TLS_OUT_OF_INDEXES) {
            keys[keyCount].slot = slot;
            keys[keyCount].destructor = destructor;
            *key = static_cast<pthread_key_t>(keyCount++);
            result = 0;
        }
    }
    ReleaseSRWLockExclusive(&keysLock);
    return result;
}

// Both keep the thread's last error, which TlsGetValue clears.
void* pthread_getspecific(pthread_key_t key) {
    DWORD error = GetLastError();
    void* value = TlsGetValue(keys[key].slot);
    SetLastError(error);
    return value;
}

int pthread_setspecific(pthread_key_t key, const void* value) {
    DWORD error = GetLastError();
    BOOL set = TlsSetValue(keys[key].slot, const_cast<void*>(value));
    SetLastError(error);
    return set ? 0 : ENOMEM;
}

} // extern "C"

namespace {

// Runs the key destructors of the calling thread.
void EndThreadKeys() {
    AcquireSRWLockShared(&keysLock);
    for (LONG i = 0; i < keyCount; ++i) {
        void* value = TlsGetValue(keys[i].slot);
        if (value && keys[i].destructor) {
            TlsSetValue(keys[i].slot, nullptr);
            keys[i].destructor(value);
        }
    }
    ReleaseSRWLockShared(&keysLock);
}

void FreeKeys() {
    EndThreadKeys();
    AcquireSRWLockExclusive(&keysLock);
    for (LONG i = 0; i < keyCount; ++i)
        TlsFree(keys[i].slot);
    keyCount = 0;
    ReleaseSRWLockExclusive(&keysLock);
}

} // namespace

namespace __gnu_cxx {
// In the runtime, declared by no header: frees what it keeps for the process.
void __freeres() noexcept;
} // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// The module's entry point (set in the link), around the C runtime's own:
// the stream objects that the runtime destroys at unload still make the
// exception records' key, so the keys are given back only once the runtime
// has ended, and a leaving thread's values once its last destructor has run.
extern "C" BOOL WINAPI ModuleEntry(HANDLE module, DWORD reason, LPVOID reserved) {
    BOOL result = DllMainCRTStartup(module, reason, reserved);
    if (reason == DLL_THREAD_DETACH)
        EndThreadKeys();
    else if (reason == DLL_PROCESS_DETACH) {
        FreeKeys();
        // The runtime's emergency exception pool, which it allocates at
        // start-up and otherwise leaves behind at each unload.
        __gnu_cxx::__freeres();
    }
    return result;
}
