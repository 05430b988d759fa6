// The virtual serial port of --loopback, wired like an RS-232 loopback plug:
// a port of the shared port model put under the plug-in's four port calls.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace hostcore {

// Receives one line for each thing the port sees worth telling: an open, a
// refused open, a close. Called on the plug-in's threads.
using PortReport = std::function<void(const std::string& line)>;

// Points the module's own import slots of CreateFileA, GetCommModemStatus,
// EscapeCommFunction and CloseHandle at the loopback port; its other calls
// and every other module stay as they are. The loopback plug sits on
// whatever port name the plug-in opens. Returns "" or why it cannot (then
// nothing of the module's may reach a real port).
std::string InstallLoopback(HMODULE module, PortReport report);

// Each returns a line that tells what changed.
std::string LoopbackRing(bool on);
std::string LoopbackUnplug();
std::string LoopbackPlug();
std::string LoopbackBusy(bool busy);

} // namespace hostcore
