#pragma once

#include <string>

namespace testsupport {

// Pellumo.dll as the build made it, in the folder of the running program.
std::string BuiltPluginPath();

// Whole contents of a file, or an empty text when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

} // namespace testsupport
