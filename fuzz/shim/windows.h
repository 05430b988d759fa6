// A POSIX stand-in for the Win32 calls that the plug-in's unchanged sources
// make, so that they build natively with clang and run under the fuzzers,
// ThreadSanitizer, AddressSanitizer and UBSan. Shim.cpp implements it;
// Shim.h is what a harness uses to drive the fake port and read the counts.
//
// Synchronisation is real and is only what Windows gives: critical sections
// and the SRW lock are pthread mutexes, threads are pthreads, the interlocked
// calls are sequentially consistent atomics. The fake port, the message box
// and the module keep their own bookkeeping in relaxed atomics, never behind
// a lock, so that a lock missing in the plug-in stays visible to the race
// detector.
//
// Each call, what it models, and where it differs:
// - CRITICAL_SECTION: re-entrant for its owner (a recursive mutex).
//   RecursionCount is kept, as Windows keeps it, by the owner alone.
// - SRWLOCK: exclusive acquire and release. Acquiring it twice on one thread
//   deadlocks, as on Windows.
// - InterlockedIncrement/Decrement/Exchange/CompareExchange: full barriers.
// - CreateThread: a detached pthread; the handle is a token that CloseHandle
//   takes without effect on the thread, as on Windows. Fails (null, error 8)
//   when the harness says so, or when pthread_create fails.
// - GetCurrentThreadId: the Linux thread id (gettid), unique among live
//   threads as on Windows.
// - Sleep: sleeps for the time given divided by the harness's speed-up
//   (default 1), so that a worker's one-second cycle can take a millisecond.
//   Sleep(0) and SwitchToThread yield. No ordering comes from either.
//   GetTickCount is the monotonic clock in milliseconds, sped up alike.
// - FreeLibraryAndExitThread, FreeLibrary, GetModuleHandleExA
//   (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS only): a reference count on the
//   one module; exit is pthread_exit. Nothing is unmapped at zero: the count
//   is checked instead (Shim.h).
// - CreateMutexW, CreateEventW (unnamed; the event auto-reset, initially
//   clear), WaitForSingleObject (INFINITE only), ReleaseMutex, SetEvent: a
//   pthread mutex and condition variable each. A mutex that its owner still
//   holds in FreeLibraryAndExitThread is abandoned there, after the
//   FreeLibrary, and the next wait takes it with WAIT_ABANDONED, as on
//   Windows. CloseHandle frees the object.
// - VirtualQuery: every address lies in the one module.
// - GetModuleFileNameW: the module's path in Windows form, a backslash
//   between folders: the native folder of PELLUMO_SHIM_FOLDER (else the
//   current one) and "Pellumo.dll". Truncates and returns the buffer size
//   when the buffer is too small, as Windows does.
// - WideCharToMultiByte(CP_ACP): a code page that has the first 256 code
//   points (Latin-1, close to 1252 apart from 0x80-0x9F); any other
//   character becomes '?'. Fails (0, error 122) when the output is too small.
// - CreateFileA, GetCommModemStatus, EscapeCommFunction, CloseHandle: the fake
//   port of Shim.h, modelled by portmodel/PortModel.h. Only "\\.\COM1" and
//   "\\.\COM2" exist; the port opens exclusively (a second open fails with
//   error 5). A call with a handle that is not open fails with error 6 and
//   is counted as misuse, as are calls that overlap on one port.
// - _wfopen, _wfsopen, MoveFileExW, DeleteFileW: the C library's calls on the
//   wide path written as UTF-8 with '/' for '\' (a leading "\\?\" dropped).
//   No share modes: _SH_DENYRW does not keep another opener out. MoveFileExW
//   is rename(2), atomic; without MOVEFILE_REPLACE_EXISTING it is
//   renameat2(RENAME_NOREPLACE) and fails with ERROR_ALREADY_EXISTS when the
//   name is taken, as on Windows; a missing source fails with
//   ERROR_FILE_NOT_FOUND. Text mode is binary here: no CR LF
//   translation. _filelengthi64 is fstat(2)'s size.
// - GetFileAttributesW: lstat(2) of that path: FILE_ATTRIBUTE_DIRECTORY for
//   a folder, FILE_ATTRIBUTE_REPARSE_POINT for a symbolic link (not
//   followed), FILE_ATTRIBUTE_NORMAL for anything else; a missing name
//   fails with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND where a part of
//   the path is no folder), any other failure with ERROR_ACCESS_DENIED.
// - CreateFileW (CREATE_NEW only), WriteFile, and CloseHandle of its handle:
//   open(2) with O_CREAT | O_EXCL | O_NOFOLLOW, so that any existing name,
//   a link included, fails with ERROR_FILE_EXISTS; write(2); close(2). The
//   handle carries its descriptor above a tag of 4 in the low bits.
// - FlushFileBuffers: succeeds for an open descriptor; it does not sync.
// - GetFileType: fstat(2) of a descriptor's handle (_get_osfhandle gives
//   one): FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a character
//   device, FILE_TYPE_PIPE for a FIFO; FILE_TYPE_CHAR for an open fake port,
//   and like GetCommProperties (which succeeds for an open fake port) a
//   misuse for a port handle that is not open.
// - CompareStringOrdinal: code units compared one by one, with towupper(3)
//   when ignoring case; CSTR_EQUAL or CSTR_LESS_THAN/CSTR_GREATER_THAN.
// - MessageBoxA: nothing shown; IDOK.
// - GetLastError/SetLastError: per thread.
// - _strnicmp, _ultoa: the C library's, in the C locale.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <wchar.h>

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int BOOL;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HWND;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef size_t SIZE_T;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);

#define WINAPI
#define __cdecl
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_GEN_FAILURE 31
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_FILE_EXISTS 80
#define ERROR_ALREADY_EXISTS 183
#define ERROR_MOD_NOT_FOUND 126

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3
#define CREATE_NEW 1
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000

#define FILE_TYPE_UNKNOWN 0
#define FILE_TYPE_DISK 1
#define FILE_TYPE_CHAR 2
#define FILE_TYPE_PIPE 3

struct COMMPROP {
    uint16_t wPacketLength;
    uint16_t wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwProvSubType;
};

#define SETRTS 3
#define CLRRTS 4
#define SETDTR 5
#define CLRDTR 6

#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_WRITE_THROUGH 0x8

#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4

#define CP_ACP 0
#define MB_ICONINFORMATION 0x40
#define IDOK 1

struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
    LONG RecursionCount;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

struct SRWLOCK {
    pthread_mutex_t mutex;
};
#define SRWLOCK_INIT                                                                               \
    { PTHREAD_MUTEX_INITIALIZER }
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);

HANDLE CreateThread(void* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId);
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
BOOL SwitchToThread();
DWORD GetTickCount();
DWORD GetLastError();
void SetLastError(DWORD error);

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_FAILED 0xFFFFFFFFu
HANDLE CreateMutexW(void* security, BOOL initialOwner, LPCWSTR name);
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);
BOOL SetEvent(HANDLE event);

BOOL GetModuleHandleExA(DWORD flags, LPCSTR address, HMODULE* module);
BOOL FreeLibrary(HMODULE module);
[[noreturn]] void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode);

struct MEMORY_BASIC_INFORMATION {
    void* BaseAddress;
    void* AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* text, int length, LPSTR out,
                        int outSize, LPCSTR defaultChar, BOOL* usedDefault);

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL GetCommModemStatus(HANDLE port, DWORD* status);
BOOL EscapeCommFunction(HANDLE port, DWORD function);
BOOL CloseHandle(HANDLE handle);
DWORD GetFileType(HANDLE handle);
BOOL GetCommProperties(HANDLE port, COMMPROP* properties);

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, DWORD* written, void* overlapped);
BOOL FlushFileBuffers(HANDLE file);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL DeleteFileW(LPCWSTR path);
DWORD GetFileAttributesW(LPCWSTR path);
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
int CompareStringOrdinal(LPCWSTR a, int aLength, LPCWSTR b, int bLength, BOOL ignoreCase);

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

inline int _strnicmp(const char* a, const char* b, size_t n) {
    return strncasecmp(a, b, n);
}
char* _ultoa(unsigned long value, char* out, int radix);
