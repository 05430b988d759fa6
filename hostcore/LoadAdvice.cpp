#include "LoadAdvice.h"

#include "WideText.h"

#include <windows.h>

namespace hostcore {

namespace {

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring FileOf(const std::wstring& path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
}

} // namespace

std::string PluginNotLoadedAdvice(const std::wstring& path, bool named, const char* otherWay) {
    std::string file = Narrow(FileOf(path));
    std::string folder = Narrow(FolderOf(path));
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Narrow(path) + " is a folder, not a DLL: name the DLL in it.";
    // There, but Windows would not load it: damaged, blocked, 64-bit or no DLL.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return file + " in " + folder + " cannot be loaded as a plug-in: copy the 32-bit " +
               "Pellumo.dll of the zip there again.";
    if (!named) {
        std::string program = Narrow(FileOf(LoadedPath(GetModuleHandleW(nullptr))));
        return file + " is not beside " + program + " in " + folder + ": copy it there, or " +
               otherWay + ".";
    }
    return "there is no " + file + " in " + folder + ": check the name and the folder, or " +
           otherWay + ".";
}

} // namespace hostcore
