// What the tools load, and from where. The tools are started from download
// folders, where anything may lie beside them: a DLL that is not needed at
// start is loaded from System32 when it is needed, and the plug-in itself by
// its full path, its own dependencies from its folder or System32 only.
#pragma once

#include <windows.h>

#include <string>

namespace hostcore {

// Makes System32 the only folder that a later load searches. First thing in
// a program's entry; where the call is missing (Windows 7 before its 2011
// loader update) or fails, the current folder at least leaves the search.
void RestrictDllSearch();

// A system DLL from System32, by its file name; null with GetLastError set.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The plug-in by its full path, its dependencies looked up beside it and in
// System32; null with GetLastError set.
HMODULE LoadPluginLibrary(const std::wstring& fullPath);

} // namespace hostcore
