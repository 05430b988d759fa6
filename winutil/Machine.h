// Where a figure was measured, for the tools that print figures.
#pragma once

#include <string>

namespace winutil {

// "Wine 8.0 on Linux 6.1.0-18-amd64, 15 processors" under Wine, or
// "Windows 10.0.19045, 8 processors".
std::string MachineDescription();

} // namespace winutil
