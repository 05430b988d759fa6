#include "FarEndLink.h"

#include <windows.h>

#include <cstring>

namespace farend {

namespace {

using DosNameFn = WCHAR*(CDECL*)(const char*);

// The variable holds a Linux path: Wine itself names its Windows form.
std::wstring WindowsPath(const std::string& linuxPath) {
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
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

std::string Failed(const char* what) {
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

} // namespace

bool Named() {
    return !Variable().empty();
}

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
    // Made anew, so that nothing of an earlier run is taken for this one's.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failed("creating the far-end page");
        return nullptr;
    }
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
    far_end_store_far(page, &initial);
    far_end_set(&page->magic, FAR_END_MAGIC);
    return page;
}

} // namespace farend
