/*
 * Turns Windows wide-character data into the forms the program uses: the command line as UTF-8
 * arguments, and paths split or made full. The functions share no state, and each reports failure
 * through an empty or unchanged result.
 */
#include "WideText.h"

#include "Libraries.h"

#include <shellapi.h>

namespace hostcore {

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> args;
    // SHELL32 for this one call, from System32: nothing else needs it.
    HMODULE shell = LoadSystemLibrary(L"shell32.dll");
    auto split = reinterpret_cast<decltype(&CommandLineToArgvW)>(
        reinterpret_cast<void*>(shell ? GetProcAddress(shell, "CommandLineToArgvW") : nullptr));
    int count = 0;
    LPWSTR* argv = split ? split(GetCommandLineW(), &count) : nullptr;
    if (shell)
        FreeLibrary(shell);
    if (!argv)
        return args;
    // Index 0 is the program's own name, so a bare start gives an empty list.
    for (int i = 1; i < count; ++i)
        args.push_back(Utf8(argv[i]));
    // The array is one LocalAlloc block, so it outlives the freed library and needs a single
    // LocalFree.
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
    // The sizing call counts the terminator, the filling call does not; a result as large as the
    // buffer means the path outgrew it in between.
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    return full;
}

std::wstring FileNameOf(const std::wstring& path) {
    // With no separator, npos + 1 wraps to 0 and the whole string is returned.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

} // namespace hostcore
