/*
 * Finds the plug-in beside the running test program and passes whole-file reads, writes and
 * existence checks on to hostkit.
 */
#include "support/BuiltPlugin.h"

#include "Files.h"

#include <windows.h>

namespace testsupport {

std::string BuiltPluginPath() {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string folder = hostkit::Utf8(path);
    std::string::size_type slash = folder.find_last_of("\\/");
    // Keeps the slash, so the file name can follow directly; without one the folder becomes empty.
    folder.erase(slash == std::string::npos ? 0 : slash + 1);
    return folder + "Pellumo.dll";
}

std::string ReadFileBytes(const std::string& path) {
    std::string bytes;
    hostkit::ReadFileBytes(path, bytes);
    return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    return hostkit::WriteFileBytes(path, bytes);
}

bool FileExists(const std::string& path) {
    return hostkit::FileExists(path);
}

} // namespace testsupport
