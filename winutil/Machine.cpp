/*
 * Builds one line of text from the processor count and the system's version, looking up the
 * version functions in ntdll at run time. The Wine branch returns first; a missing function only
 * shortens the text, down to the processor count alone.
 */
#include "Machine.h"

#include <windows.h>

namespace winutil {

std::string MachineDescription() {
    SYSTEM_INFO system;
    // The native variant describes the real machine even to a 32-bit process on 64-bit Windows.
    GetNativeSystemInfo(&system);
    std::string processors = std::to_string(system.dwNumberOfProcessors) + " processors";
    // Wine says so through ntdll; Windows has no such export.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using WineVersionFn = const char*(CDECL*)();
    using HostVersionFn = void(CDECL*)(const char**, const char**);
    auto wineVersion = reinterpret_cast<WineVersionFn>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "wine_get_version") : nullptr));
    auto hostVersion = reinterpret_cast<HostVersionFn>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "wine_get_host_version") : nullptr));
    if (wineVersion) {
        std::string text = std::string("Wine ") + wineVersion();
        const char* name = nullptr;
        const char* release = nullptr;
        if (hostVersion)
            hostVersion(&name, &release);
        // Both stay null when the host function is absent, and a null must not reach std::string.
        if (name && release)
            text += std::string(" on ") + name + " " + release;
        return text + ", " + processors;
    }
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr));
    OSVERSIONINFOW version = {};
    // The size has to be set before the call, as it tells the function which structure it was
    // given.
    version.dwOSVersionInfoSize = sizeof version;
    if (rtlGetVersion && rtlGetVersion(&version) == 0)
        return "Windows " + std::to_string(version.dwMajorVersion) + "." +
               std::to_string(version.dwMinorVersion) + "." +
               std::to_string(version.dwBuildNumber) + ", " + processors;
    return processors;
}

} // namespace winutil
