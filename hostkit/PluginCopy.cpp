#include "PluginCopy.h"

#include "Files.h"

#include <atomic>

namespace hostkit {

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
        // For C:\a\b the prefixes are C:, which is skipped here, then C:\a and C:\a\b, which are
        // created. A trailing or doubled separator is skipped as well.
        if (prefix.back() == ':' || IsSeparator(prefix.back()))
            continue;
        if (!CreateDirectoryW(Wide(prefix).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return WindowsError(("CreateDirectoryW(" + prefix + ")").c_str());
    }
    return "";
}

std::string MakeTempFolder(std::string* error) {
    static std::atomic<unsigned> counter{0};
    wchar_t wideTemp[MAX_PATH + 1] = L"";
    DWORD n = GetTempPathW(MAX_PATH + 1, wideTemp);
    // A result above MAX_PATH is the size the buffer would have needed, not a length written.
    if (n == 0 || n > MAX_PATH) {
        if (error)
            *error = WindowsError("GetTempPathW");
        return "";
    }
    std::string temp = Utf8(wideTemp);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates concurrent processes; the counter separates calls within one
        // tick of the clock.
        std::string path =
            Join(temp, "hostkit-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount()) + "-" + std::to_string(counter++));
        if (CreateDirectoryW(Wide(path).c_str(), nullptr))
            return path;
        // Only a name already taken is worth another try, with the next counter value.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            if (error)
                *error = WindowsError(("CreateDirectoryW(" + path + ")").c_str());
            return "";
        }
    }
    if (error)
        *error = "MakeTempFolder: no free name";
    return "";
}

// Works depth first, since RemoveDirectoryW takes only empty folders. A failure does not stop the
// rest from being deleted.
std::string RemoveFolderTree(const std::string& folder) {
    std::string firstError;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(Join(folder, "*")).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = Utf8(found.cFileName);
            // Following these two entries would recurse into the folder itself and its parent.
            if (name == "." || name == "..")
                continue;
            std::string path = Join(folder, name);
            std::string e;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                e = RemoveFolderTree(path);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                if (!DeleteFileW(Wide(path).c_str()))
                    e = WindowsError(("DeleteFileW(" + path + ")").c_str());
            }
            if (firstError.empty())
                firstError = e;
        } while (FindNextFileW(search, &found));
        // An open search handle would keep the folder from being removed below.
        FindClose(search);
    }
    // A file left behind also makes this call fail; the earlier error names the cause and is kept.
    if (!RemoveDirectoryW(Wide(folder).c_str()) && firstError.empty())
        firstError = WindowsError(("RemoveDirectoryW(" + folder + ")").c_str());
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
    // FALSE lets the copy overwrite an existing target.
    if (!CopyFileW(Wide(sourceDll).c_str(), Wide(target).c_str(), FALSE))
        return WindowsError(("CopyFileW(" + sourceDll + " -> " + target + ")").c_str());
    // Set only after the copy succeeded, so a failed Copy leaves the previous path in place for
    // Load.
    folder_ = folder;
    path_ = target;
    return "";
}

std::string PluginCopy::Load() {
    if (loaded())
        return "PluginCopy::Load: already loaded";
    if (path_.empty())
        return "PluginCopy::Load: nothing copied";
    module_ = LoadLibraryW(Wide(path_).c_str());
    if (!module_)
        return WindowsError(("LoadLibraryW(" + path_ + ")").c_str());
    api_ = PluginApi();
    std::string missing;
    // After this error loaded() is true, so another Load needs Unload first.
    if (!ResolvePluginApi(module_, api_, &missing))
        return "missing exports: " + missing;
    return "";
}

std::string PluginCopy::Open(const std::string& sourceDll, const std::string& folder,
                             const std::string& fileName) {
    std::string e = Copy(sourceDll, folder, fileName);
    // Load must not run after a failed Copy: path_ could still name an earlier copy.
    return e.empty() ? Load() : e;
}

void PluginCopy::Unload() {
    if (!module_)
        return;
    FreeLibrary(module_);
    module_ = nullptr;
    // The old pointers lead into the freed module, so they are reset to null. path_ stays, and
    // Load can run again without a new Copy.
    api_ = PluginApi();
}

} // namespace hostkit
