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

// The form of a full path that the wide file calls take at any length:
// past the classic 260-character limit, "\\?\C:\..." or "\\?\UNC\server\...";
// shorter paths, relative ones and those already in a device form as they
// are.
std::wstring LongPathForm(const std::wstring& path);
