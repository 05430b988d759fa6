#include "support/BuiltPlugin.h"

#include "Files.h"

#include <windows.h>

namespace testsupport {

std::string BuiltPluginPath() {
    std::string folder = hostkit::Utf8(winutil::LoadedPath(nullptr));
    std::string::size_type slash = folder.find_last_of("\\/");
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
