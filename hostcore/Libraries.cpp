#include "Libraries.h"

namespace hostcore {

namespace {

// Windows 7 without its 2011 loader update refuses the search flags with
// this error; it then loads by full path in the older way.
bool FlagsUnknown() {
    return GetLastError() == ERROR_INVALID_PARAMETER;
}

std::wstring SystemFolder() {
    WCHAR folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

} // namespace

void RestrictDllSearch() {
    using SetDirectoriesFn = BOOL(WINAPI*)(DWORD);
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    auto setDirectories = reinterpret_cast<SetDirectoriesFn>(reinterpret_cast<void*>(proc));
    if (setDirectories && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    // Without it, at least the current folder leaves the search.
    SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || !FlagsUnknown())
        return module;
    std::wstring folder = SystemFolder();
    if (folder.empty())
        return nullptr;
    return LoadLibraryExW((folder + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadPluginLibrary(const std::wstring& fullPath) {
    HMODULE module = LoadLibraryExW(
        fullPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || !FlagsUnknown())
        return module;
    return LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace hostcore
