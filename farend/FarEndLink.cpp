/*
 * Makes or reopens the file that the far-end variable names, maps it as the page shared with the
 * preloaded ioctl library, and logs changes of the far end's half of the port model there. MapPage
 * takes the path from Linux form to Windows form, then to a file, a mapping and a view. It sets
 * the magic last, and until then the library passes requests to the real ioctl. RecordChange needs
 * the mapped page and stamps its events with Now, in the library's 100-ns units.
 */
#include "FarEndLink.h"

#include <windows.h>

#include <cstring>

namespace farend {

namespace {

using DosNameFn = WCHAR*(CDECL*)(const char*);

// The variable holds a Linux path: Wine itself names its Windows form.
std::wstring WindowsPath(const std::string& linuxPath) {
    // Looked up at run time because only Wine's kernel32 exports it; elsewhere the path stays
    // empty and MapPage reports that.
    FARPROC proc = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name");
    auto dosName = reinterpret_cast<DosNameFn>(reinterpret_cast<void*>(proc));
    if (dosName) {
        if (WCHAR* name = dosName(linuxPath.c_str())) {
            std::wstring path(name);
            HeapFree(GetProcessHeap(), 0, name);
            return path;
        }
    }
    return L"";
}

std::string Variable() {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(FAR_END_VARIABLE, value, sizeof value);
    // A value that fits gives its length without the terminator, one that doesn't gives the size
    // needed. So up to 1023 characters pass, and a longer value counts as unset rather than being
    // cut.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Call it straight after the failed call, before another one replaces the thread's last error.
std::string Failed(const char* what) {
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

// True when the open file is a far-end page: its size, and the magic at its
// start.
bool IsPage(HANDLE file) {
    LARGE_INTEGER size = {};
    uint32_t magic = 0;
    DWORD got = 0;
    return GetFileSizeEx(file, &size) && size.QuadPart == FAR_END_PAGE_SIZE &&
           ReadFile(file, &magic, sizeof magic, &got, nullptr) && got == sizeof magic &&
           magic == FAR_END_MAGIC;
}

HANDLE OpenPage(const std::wstring& path, bool& reused, std::string& error) {
    const DWORD access = GENERIC_READ | GENERIC_WRITE, share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // CREATE_NEW tests and creates in one step, so an existing file is never emptied.
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        return file;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = Failed("creating the far-end page");
        return INVALID_HANDLE_VALUE;
    }
    file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failed("opening the far-end page");
        return INVALID_HANDLE_VALUE;
    }
    if (!IsPage(file)) {
        CloseHandle(file);
        error = std::string(FAR_END_VARIABLE) +
                " names a file that is not a far-end page: left as it is (name a new file)";
        return INVALID_HANDLE_VALUE;
    }
    reused = true;
    return file;
}

} // namespace

uint64_t Now() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart == 10000000)
        return static_cast<uint64_t>(now.QuadPart);
    // The product is taken in floating point because it could overflow 64 bits. At 3000000 ticks a
    // second, 6000000 ticks give 20000000 units, or two seconds.
    return static_cast<uint64_t>(static_cast<double>(now.QuadPart) * 1e7 /
                                 static_cast<double>(frequency.QuadPart));
}

void RecordChange(FarEndPage* page, const PortModelFar& before, const PortModelFar& after) {
    FarEndEvent event = {};
    event.time = Now();
    event.thread = GetCurrentThreadId();
    if (after.inputs != before.inputs) {
        event.kind = FAR_END_INPUTS;
        event.value = after.inputs;
        far_end_append(page, &event);
    }
    if (after.present != before.present) {
        event.kind = FAR_END_PRESENT;
        event.value = after.present;
        far_end_append(page, &event);
    }
    if (after.loopback != before.loopback || after.readsFail != before.readsFail ||
        after.changesFail != before.changesFail || after.openOutputs != before.openOutputs) {
        event.kind = FAR_END_WIRING;
        // The whole wiring after the change, not the difference: loopback and failing changes with
        // openOutputs 1 give 1 + 4 + 8 = 13.
        event.value = (after.loopback ? 1u : 0u) | (after.readsFail ? 2u : 0u) |
                      (after.changesFail ? 4u : 0u) | after.openOutputs << 3;
        far_end_append(page, &event);
    }
}

bool Named() {
    return !Variable().empty();
}

// On failure returns null with the reason in error, which is otherwise untouched. The view stays
// mapped for the caller.
FarEndPage* MapPage(const PortModelFar& initial, std::string& error) {
    std::string linuxPath = Variable();
    if (linuxPath.empty()) {
        error = FAR_END_VARIABLE " is not set";
        return nullptr;
    }
    std::wstring path = WindowsPath(linuxPath);
    if (path.empty()) {
        error = "not under Wine: " + linuxPath + " has no Windows name";
        return nullptr;
    }
    // Made new; an existing file is used only when it is a far-end page
    // already (of an earlier run, say), and anything else is left as it is:
    // the variable may name any file.
    bool reused = false;
    HANDLE file = OpenPage(path, reused, error);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    // Naming the size grows a new, empty file to a full page of zeros, the exact size IsPage asks
    // for in a later run.
    HANDLE mapping =
        CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, FAR_END_PAGE_SIZE, nullptr);
    CloseHandle(file); // the mapping keeps the file
    if (!mapping) {
        error = Failed("CreateFileMapping");
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, FAR_END_PAGE_SIZE);
    CloseHandle(mapping); // the view keeps the mapping
    if (!view) {
        error = Failed("MapViewOfFile");
        return nullptr;
    }
    auto* page = static_cast<FarEndPage*>(view);
    // Nothing of an earlier run is taken for this one's.
    if (reused) {
        // Cleared first, so the library stops answering from the page while the rest is wiped.
        far_end_set(&page->magic, 0);
        memset(reinterpret_cast<char*>(page) + sizeof page->magic, 0,
               FAR_END_PAGE_SIZE - sizeof page->magic);
    }
    far_end_store_far(page, &initial);
    far_end_set(&page->magic, FAR_END_MAGIC);
    return page;
}

} // namespace farend
