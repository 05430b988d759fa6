// A stand-in plug-in for the panel's tests and figures: on "SLOW" its worker holds its
// port lock for three seconds and calls back every 100 ms while it holds it,
// as the real plug-in does on a slow status read. A "SET" then waits for the
// lock, as the real one does, but gives up after ten seconds: a host whose
// callbacks waited for the thread that is inside SendMessageText would hold
// the worker (and so the lock) until then. "BURST N" logs N lines at once,
// then "slow: burst done after N lines".

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using LogFn = int(WINAPI*)(void*, const char*);
using SetVariableFn = int(WINAPI*)(void*, const char*, const char*);

// Written by the host's thread before Connect; read by the worker.
void* cookie = nullptr;
LogFn logCallback = nullptr;
SetVariableFn setVariable = nullptr;

CRITICAL_SECTION portLock;
HANDLE slowAsked = nullptr;
HANDLE stopAsked = nullptr;
HANDLE worker = nullptr;

void Log(const char* format, DWORD value) {
    char text[128];
    snprintf(text, sizeof text, format, static_cast<unsigned long>(value));
    if (logCallback)
        logCallback(cookie, text);
}

DWORD WINAPI Work(void*) {
    setVariable(cookie, "slowState", "0");
    HANDLE waits[2] = {stopAsked, slowAsked};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        EnterCriticalSection(&portLock);
        Log("slow: holding the lock for %lu ms\n", 3000);
        DWORD longest = 0;
        for (DWORD tick = 1; tick <= 30; ++tick) {
            char value[16];
            snprintf(value, sizeof value, "%lu", static_cast<unsigned long>(tick % 2 ? 16 : 0));
            DWORD before = GetTickCount();
            setVariable(cookie, "slowState", value);
            DWORD took = GetTickCount() - before;
            if (took > longest)
                longest = took;
            Sleep(100);
        }
        Log("slow: longest callback %lu ms\n", longest);
        LeaveCriticalSection(&portLock);
    }
    return 0;
}

// Calls of SendMessageText under way; read when the host frees the module.
volatile LONG sending = 0;

HMODULE self = nullptr;

// The calls in the order they came, a line each, in a file beside the module:
// what reached the port, whatever the host's log says.
void Record(const char* call) {
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    strcpy(path + length, ".calls");
    HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, call, static_cast<DWORD>(strlen(call)), &written, nullptr);
    WriteFile(file, "\n", 1, &written, nullptr);
    CloseHandle(file);
}

} // namespace

// What the host did at the end, in a file beside the module: "freed" when it
// freed the module with no SendMessageText under way, else why not.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* reserved) {
    self = module;
    if (reason != DLL_PROCESS_DETACH)
        return TRUE;
    const char* what = reserved  ? "the process ended without freeing it"
                       : sending ? "freed while a SendMessageText was under way"
                                 : "freed";
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    strcpy(path + length, ".end");
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, what, static_cast<DWORD>(strlen(what)), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}

extern "C" {

__declspec(dllexport) void WINAPI SetCallbacks(void* c, LogFn log, void*, void*) {
    cookie = c;
    logCallback = log;
}

__declspec(dllexport) void WINAPI SetSetVariableCallback(SetVariableFn fn) {
    setVariable = fn;
}

__declspec(dllexport) void WINAPI SetClearVariableCallback(void*) {}

__declspec(dllexport) int WINAPI GetPhoneSettings(void*) {
    return 0;
}

__declspec(dllexport) int WINAPI SavePhoneSettings(void*) {
    return 0;
}

__declspec(dllexport) int WINAPI Connect() {
    InitializeCriticalSection(&portLock);
    slowAsked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stopAsked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker = CreateThread(nullptr, 0, Work, nullptr, 0, nullptr);
    return 0;
}

__declspec(dllexport) int WINAPI Disconnect() {
    Record("Disconnect");
    SetEvent(stopAsked);
    WaitForSingleObject(worker, 5000);
    CloseHandle(worker);
    CloseHandle(slowAsked);
    CloseHandle(stopAsked);
    DeleteCriticalSection(&portLock);
    return 0;
}

__declspec(dllexport) int WINAPI SendMessageText(const char* text) {
    Record(text);
    if (strncmp(text, "BURST ", 6) == 0) {
        DWORD count = static_cast<DWORD>(atoi(text + 6));
        for (DWORD line = 1; line <= count; ++line)
            Log("slow: burst line %lu\n", line);
        Log("slow: burst done after %lu lines\n", count);
        return -2;
    }
    if (strcmp(text, "SLOW") == 0) {
        SetEvent(slowAsked);
        return -2;
    }
    InterlockedIncrement(&sending);
    DWORD start = GetTickCount();
    while (!TryEnterCriticalSection(&portLock)) {
        if (GetTickCount() - start > 10000) {
            Log("slow: gave up on the lock after %lu ms\n", GetTickCount() - start);
            InterlockedDecrement(&sending);
            return -1;
        }
        Sleep(10);
    }
    Log("slow: had the lock after %lu ms\n", GetTickCount() - start);
    LeaveCriticalSection(&portLock);
    // A host that unloads as soon as the call returns may free the module
    // right after this.
    InterlockedDecrement(&sending);
    return -2;
}

} // extern "C"
