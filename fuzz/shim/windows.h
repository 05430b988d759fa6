// Just enough of the platform for a native build of the command parser and
// the settings reader, so that their unchanged sources run under a
// coverage-guided fuzzer. The port and file calls are stand-ins whose
// behaviour the fuzz harness sets; nothing here is part of the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

typedef uint32_t DWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HWND;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef const char* LPCSTR;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define SETRTS 3
#define CLRRTS 4
#define SETDTR 5
#define CLRDTR 6

#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_WRITE_THROUGH 0x8

// One thread runs the fuzzer: a lock only counts how deep it is held.
struct CRITICAL_SECTION {
    int depth;
};
inline void InitializeCriticalSection(CRITICAL_SECTION* section) {
    section->depth = 0;
}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* section) {
    ++section->depth;
}
inline void LeaveCriticalSection(CRITICAL_SECTION* section) {
    --section->depth;
}

struct SRWLOCK {
    int held;
};
#define SRWLOCK_INIT                                                                               \
    { 0 }
inline void AcquireSRWLockExclusive(SRWLOCK* lock) {
    ++lock->held;
}
inline void ReleaseSRWLockExclusive(SRWLOCK* lock) {
    --lock->held;
}

inline int _strnicmp(const char* a, const char* b, size_t n) {
    return strncasecmp(a, b, n);
}

// The harness defines these.
BOOL EscapeCommFunction(HANDLE port, DWORD function);
BOOL CloseHandle(HANDLE handle);
BOOL FlushFileBuffers(HANDLE file);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL DeleteFileA(LPCSTR path);
