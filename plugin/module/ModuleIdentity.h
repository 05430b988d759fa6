#pragma once

#include <windows.h>

#include <string>

// The plug-in's own module, wherever and under whatever name the host loaded
// it; null when the platform cannot tell.
HMODULE GetCurrentModuleHandle();

// Full path of the plug-in's module file, at most MAX_PATH characters; empty
// when the lookup fails.
std::string GetModulePath();
