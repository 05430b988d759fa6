// Small file helpers for host programs that set up and inspect the files
// beside a plug-in copy.
#pragma once

#include "WinText.h"

#include <string>
#include <vector>

namespace hostkit {

// Paths in host programs are UTF-8 texts, and every file call takes them in
// the wide form, so a folder named in any language works. For ASCII paths
// both forms are the same bytes as the 8-bit calls took.
using winutil::Utf8;
using winutil::Wide;

// Whole contents of a file, in binary; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
// Writes exactly these bytes, replacing the file; false on any failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Names in a folder, sorted, without "." and "..".
std::vector<std::string> FolderEntries(const std::string& folder);

// The text as a JSON string literal, quotes included, for settings files.
std::string JsonString(const std::string& text);

} // namespace hostkit
