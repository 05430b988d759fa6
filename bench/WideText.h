// Conversions between the wide texts of file names and the command line and
// the 8-bit texts of the screen and the plug-in (the ANSI code page).
#pragma once

#include <string>

namespace bench {

// In the ANSI code page; a letter it lacks becomes '?'.
std::string Narrow(const std::wstring& text);
std::wstring WideFromAnsi(const std::string& text);
std::string Utf8(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);

} // namespace bench
