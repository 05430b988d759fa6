// Text in the forms Windows takes: file calls want it wide, so that a folder
// named in any language works; the tools hold paths and options in UTF-8; the
// plug-in's texts and the console are in the ANSI code page.
#pragma once

#include <windows.h>

#include <string>

namespace winutil {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// In the ANSI code page; a letter it lacks becomes '?'.
std::string Narrow(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);

// "<what> failed: error <n>: <system text>" for the given Windows error code.
std::string WindowsError(const char* what, DWORD code = GetLastError());

// The path a module was loaded from (null: the running program), at any
// length; empty when unknown.
std::wstring LoadedPath(HMODULE module);

} // namespace winutil
