// A private copy of the plug-in DLL, loaded from a folder and under a file
// name of the test's choosing (the plug-in derives its identity from both).
// Paths are UTF-8 texts (see Files.h); the DLL is loaded by its wide path.
#pragma once

#include <windows.h>

#include <string>

#include "PluginApi.h"
#include "WinText.h"

namespace hostkit {

// "<what> failed: error <n>: <system text>" for the given Windows error code.
using winutil::WindowsError;

// Creates a fresh, empty folder under %TEMP%; returns its path, or an empty
// text with the reason in `error`.
std::string MakeTempFolder(std::string* error = nullptr);
// Creates `folder` and any missing parent folders. Returns "" or an error.
std::string CreateFolders(const std::string& folder);
// Deletes `folder` with everything in it. Returns "" or the first error.
std::string RemoveFolderTree(const std::string& folder);

// A temporary folder for the life of the object.
class TempFolder {
public:
    TempFolder() : path_(MakeTempFolder(&error_)) {}
    ~TempFolder() {
        if (!path_.empty())
            RemoveFolderTree(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::string error_;
    std::string path_;
};

class PluginCopy {
public:
    PluginCopy() = default;
    ~PluginCopy() { Unload(); }
    PluginCopy(const PluginCopy&) = delete;
    PluginCopy& operator=(const PluginCopy&) = delete;

    // Copies `sourceDll` to folder\fileName, creating the folder if needed.
    // Returns "" or an error text. Does not load.
    std::string Copy(const std::string& sourceDll, const std::string& folder,
                     const std::string& fileName);
    // Loads the copy and resolves its exports. Returns "" or an error text
    // (a missing export is an error; the module then stays loaded).
    std::string Load();
    // Copy, then Load.
    std::string Open(const std::string& sourceDll, const std::string& folder,
                     const std::string& fileName);
    // FreeLibrary; does nothing when not loaded.
    void Unload();

    bool loaded() const { return module_ != nullptr; }
    HMODULE module() const { return module_; }
    const PluginApi& api() const { return api_; }
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

private:
    HMODULE module_ = nullptr;
    PluginApi api_;
    std::string path_;
    std::string folder_;
};

} // namespace hostkit
