/*
 * Counts the handles and threads of the calling process, so that samples taken at different times
 * can be compared. The handle count comes from the direct system call and falls back to the
 * system-wide handle list when that call fails or gives zero; the route last taken is kept in a
 * shared variable for the report. The list and the thread snapshot both cover the whole system, so
 * their entries are filtered by process id.
 */
#include "ProcessCounts.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace soak {

namespace {

// SystemHandleInformation and its entries, as ntdll returns them.
const ULONG kSystemHandleInformation = 16;

struct HandleEntry {
    ULONG processId;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ACCESS_MASK access;
};

typedef LONG(WINAPI* QuerySystemInformationFn)(ULONG, PVOID, ULONG, PULONG);

const char* source = "GetProcessHandleCount";

long FromSystemList()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto query = reinterpret_cast<QuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (!query)
        return -1;
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0; attempt < 6; ++attempt) {
        ULONG needed = 0;
        LONG status = query(kSystemHandleInformation, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            ULONG count = *reinterpret_cast<ULONG*>(buffer.data());
            auto* entries = reinterpret_cast<HandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
            long own = 0;
            for (ULONG i = 0; i < count; ++i)
                own += entries[i].processId == GetCurrentProcessId() ? 1 : 0;
            return own;
        }
        // Any failing status leads to another try with a larger buffer, six tries in all. With
        // 1048576 bytes held and 3000000 needed, doubling falls short, so the next size is
        // 3065536.
        buffer.resize(buffer.size() * 2 > needed ? buffer.size() * 2 : needed + 65536);
    }
    return -1;
}

} // namespace

long HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        source = "GetProcessHandleCount";
        return static_cast<long>(count);
    }
    source = "system handle list";
    return FromSystemList();
}

const char* HandleCountSource()
{
    return source;
}

long ThreadCount()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    long count = 0;
    if (Thread32First(snapshot, &entry)) {
        do {
            count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
        } while (Thread32Next(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return count;
}

} // namespace soak
