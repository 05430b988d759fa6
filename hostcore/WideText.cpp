/*
 * Converts between wide and 8-bit text and looks up paths through the wide Windows calls. Each
 * converter asks Windows for the length first, then fills a string of exactly that size; lengths
 * are passed explicitly, so no terminator is counted. CommandLineArguments hands its words to
 * Utf8, and ProgramFolder cuts the path that LoadedPath finds. A failed conversion or lookup gives
 * an empty result, while FullPath falls back to the path it was given.
 */
#include "WideText.h"

#include <shellapi.h>

namespace hostcore {

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return "";
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                     0, nullptr, nullptr);
    if (length <= 0)
        return "";
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length,
                        nullptr, nullptr);
    return bytes;
}

std::wstring Wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string utf8(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n,
                            nullptr, nullptr);
    return utf8;
}

// Windows ends its texts with a line break, which is trimmed so that the result fits inside a
// line. For a code without a system text, n is 0 and the message ends after the number.
std::string WindowsError(const char* what, DWORD code) {
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = '\0';
    return std::string(what) + " failed: error " + std::to_string(code) + (n ? ": " : "") + text;
}

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return args;
    // Entry 0 is the program's own name, so the arguments start at 1.
    for (int i = 1; i < count; ++i)
        args.push_back(Utf8(argv[i]));
    LocalFree(argv);
    return args;
}

std::wstring ProgramFolder() {
    std::wstring path = LoadedPath(nullptr);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FullPath(std::wstring path) {
    for (WCHAR& c : path)
        if (c == L'/')
            c = L'\\';
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return path;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
    // The first call's length counts the terminator, the second's does not, so success is always
    // shorter than the buffer. Anything else means failure, or a path that grew between the calls.
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    return full;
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
        // Doubling from 261 characters, the buffer reaches 33408 at the eighth try; if even that
        // is filled, the search ends.
        if (path.size() > 32768)
            return L"";
        path.resize(path.size() * 2);
    }
}

} // namespace hostcore
