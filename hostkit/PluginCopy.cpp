#include "PluginCopy.h"

#include <atomic>

namespace hostkit {

std::string WindowsError(const char* what, DWORD code) {
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = '\0';
    return std::string(what) + " failed: error " + std::to_string(code) + (n ? ": " : "") + text;
}

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || IsSeparator(folder.back()))
        return folder + name;
    return folder + "\\" + name;
}

} // namespace

std::string CreateFolders(const std::string& folder) {
    // Each prefix that ends before a separator is a parent; the drive root and
    // existing parents are fine to "create" again.
    for (size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && !IsSeparator(folder[i]))
            continue;
        std::string prefix = folder.substr(0, i);
        if (prefix.back() == ':' || IsSeparator(prefix.back()))
            continue;
        if (!CreateDirectoryA(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return WindowsError(("CreateDirectoryA(" + prefix + ")").c_str());
    }
    return "";
}

std::string MakeTempFolder(std::string* error) {
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH + 1] = "";
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n > MAX_PATH) {
        if (error)
            *error = WindowsError("GetTempPathA");
        return "";
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path =
            Join(temp, "hostkit-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount()) + "-" + std::to_string(counter++));
        if (CreateDirectoryA(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            if (error)
                *error = WindowsError(("CreateDirectoryA(" + path + ")").c_str());
            return "";
        }
    }
    if (error)
        *error = "MakeTempFolder: no free name";
    return "";
}

std::string RemoveFolderTree(const std::string& folder) {
    std::string firstError;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(Join(folder, "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = Join(folder, name);
            std::string e;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                e = RemoveFolderTree(path);
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (!DeleteFileA(path.c_str()))
                    e = WindowsError(("DeleteFileA(" + path + ")").c_str());
            }
            if (firstError.empty())
                firstError = e;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    if (!RemoveDirectoryA(folder.c_str()) && firstError.empty())
        firstError = WindowsError(("RemoveDirectoryA(" + folder + ")").c_str());
    return firstError;
}

std::string PluginCopy::Copy(const std::string& sourceDll, const std::string& folder,
                             const std::string& fileName) {
    if (loaded())
        return "PluginCopy::Copy: a copy is still loaded";
    std::string e = CreateFolders(folder);
    if (!e.empty())
        return e;
    std::string target = Join(folder, fileName);
    if (!CopyFileA(sourceDll.c_str(), target.c_str(), FALSE))
        return WindowsError(("CopyFileA(" + sourceDll + " -> " + target + ")").c_str());
    folder_ = folder;
    path_ = target;
    return "";
}

std::string PluginCopy::Load() {
    if (loaded())
        return "PluginCopy::Load: already loaded";
    if (path_.empty())
        return "PluginCopy::Load: nothing copied";
    module_ = LoadLibraryA(path_.c_str());
    if (!module_)
        return WindowsError(("LoadLibraryA(" + path_ + ")").c_str());
    api_ = PluginApi();
    std::string missing;
    if (!ResolvePluginApi(module_, api_, &missing))
        return "missing exports: " + missing;
    return "";
}

std::string PluginCopy::Open(const std::string& sourceDll, const std::string& folder,
                             const std::string& fileName) {
    std::string e = Copy(sourceDll, folder, fileName);
    return e.empty() ? Load() : e;
}

void PluginCopy::Unload() {
    if (!module_)
        return;
    FreeLibrary(module_);
    module_ = nullptr;
    api_ = PluginApi();
}

} // namespace hostkit
