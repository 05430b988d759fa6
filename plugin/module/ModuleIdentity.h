#pragma once

#include <windows.h>

#include <string>

// The plug-in's own module, wherever and under whatever name the host loaded
// it; null when the platform cannot tell.
HMODULE GetCurrentModuleHandle();

// Full path of the plug-in's module file, in the wide form, so that a folder
// named outside the ANSI code page is still the folder it names, at any
// length the platform loads a module from; empty when the lookup fails.
std::wstring GetModulePath();

// The text in the ANSI code page, as the platform's 8-bit calls would give
// it: a letter without an ANSI form becomes what the conversion makes of it
// (often '?'). Empty when the conversion fails.
std::string AnsiText(const std::wstring& text);
