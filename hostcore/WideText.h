// File names and the command line in the wide form, so that a folder named in
// any language works; the screen and the plug-in's texts stay 8-bit (the ANSI
// code page). Inside the bench, options hold UTF-8.
#pragma once

#include "WinText.h"
#include "module/PathNames.h"

#include <windows.h>

#include <string>
#include <vector>

namespace hostcore {

// The plug-in's own form of a path for the file calls, at any length.
using ::LongPathForm;

using winutil::AnsiToWide;
using winutil::LoadedPath;
using winutil::Narrow;
using winutil::Utf8;
using winutil::Wide;
using winutil::WindowsError;

// The arguments after the program's name, as UTF-8.
std::vector<std::string> CommandLineArguments();

// The folder of the running program, with its trailing backslash.
std::wstring ProgramFolder();

// The name of a file without its folder: after the last backslash or slash.
std::wstring FileNameOf(const std::wstring& path);

// The full path of `path` (forward slashes taken as backslashes), or the path
// as given when it has none.
std::wstring FullPath(std::wstring path);

} // namespace hostcore
