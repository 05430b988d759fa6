#pragma once

#include <string>

// Only the backslash separates folders; a forward slash is an ordinary
// character. A path without any backslash yields the empty name.
std::string ExtractFileNameWithoutExtension(const std::string& path);
std::wstring ExtractFileNameWithoutExtension(const std::wstring& path);

// Replaces the last extension. A file name without a dot yields the empty
// text, never the unchanged path, so the settings file can never be the
// module itself.
std::string ChangeFileExtension(const std::string& path, const std::string& extension);
std::wstring ChangeFileExtension(const std::wstring& path, const std::wstring& extension);
