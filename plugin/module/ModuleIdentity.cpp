#include "module/ModuleIdentity.h"

namespace {

// The longest path the wide file calls take, in characters.
const DWORD kLongestPath = 32767;

// Shared by every call; all terminators at load, so a failed lookup reads as
// the empty path. One more than the lookup may fill, to tell a path that was
// cut short from one that fits. Static, so that finding the path allocates
// nothing.
wchar_t pathBuffer[kLongestPath + 2];

} // namespace

HMODULE GetCurrentModuleHandle() {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(pathBuffer, &region, sizeof region) == 0)
        return nullptr;
    return static_cast<HMODULE>(region.AllocationBase);
}

std::wstring GetModulePath() {
    // Asking with a null handle would name the host's executable instead.
    HMODULE module = GetCurrentModuleHandle();
    if (!module)
        return std::wstring();
    DWORD length = GetModuleFileNameW(module, pathBuffer, kLongestPath + 1);
    // A path cut at the buffer's end names some other file: no path at all is
    // safer than writing settings there.
    if (length == 0 || length > kLongestPath)
        return std::wstring();
    return std::wstring(pathBuffer, length);
}

std::string AnsiText(const std::wstring& text) {
    if (text.empty())
        return std::string();
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                     0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string ansi(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &ansi[0], length,
                            nullptr, nullptr) != length)
        return std::string();
    return ansi;
}
