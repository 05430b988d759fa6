// File names and the command line in the wide form, so that a folder named in
// any language works; the screen and the plug-in's texts stay 8-bit (the ANSI
// code page). Inside the bench, options hold UTF-8.
#pragma once

#include "module/PathNames.h"

#include <windows.h>

#include <string>
#include <vector>

namespace hostcore {

// The plug-in's own form of a path for the file calls, at any length.
using ::LongPathForm;

// In the ANSI code page; a letter it lacks becomes '?'.
std::string Narrow(const std::wstring& text);

// Options and paths inside the tools are UTF-8; file calls take them wide.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// "<what> failed: error <n>: <system text>" for the given Windows error code.
std::string WindowsError(const char* what, DWORD code = GetLastError());

// The arguments after the program's name, as UTF-8.
std::vector<std::string> CommandLineArguments();

// The folder of the running program, with its trailing backslash.
std::wstring ProgramFolder();

// The full path of `path` (forward slashes taken as backslashes), or the path
// as given when it has none.
std::wstring FullPath(std::wstring path);

// The path a module was loaded from, at any length; empty when unknown.
std::wstring LoadedPath(HMODULE module);

} // namespace hostcore
