#include "WinText.h"

namespace winutil {

namespace {

std::wstring ToWide(UINT codePage, const std::string& text) {
    int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string FromWide(UINT codePage, const std::wstring& wide) {
    int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n,
                            nullptr, nullptr);
    return text;
}

} // namespace

std::wstring Wide(const std::string& utf8) {
    return ToWide(CP_UTF8, utf8);
}

std::string Utf8(const std::wstring& wide) {
    return FromWide(CP_UTF8, wide);
}

std::string Narrow(const std::wstring& text) {
    return FromWide(CP_ACP, text);
}

std::wstring AnsiToWide(const std::string& text) {
    return ToWide(CP_ACP, text);
}

std::string WindowsError(const char* what, DWORD code) {
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = '\0';
    return std::string(what) + " failed: error " + std::to_string(code) + (n ? ": " : "") + text;
}

std::wstring LoadedPath(HMODULE module) {
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return L"";
        // A full buffer may hold a path cut short: ask again with more room.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() > 32768)
            return L"";
        path.resize(path.size() * 2);
    }
}

} // namespace winutil
