// The virtual serial port of --loopback: the fake platform of the host kit
// put under the plug-in's port calls, wired like an RS-232 loopback plug.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace hostcore {

// Receives one line for each thing the port sees worth telling: an open, a
// refused open, a close. Called on the plug-in's threads.
using PortReport = std::function<void(const std::string& line)>;

// Replaces the module's port, thread and sleep imports with the fakes. The
// loopback plug sits on whatever port name the plug-in opens. Returns "" or
// why it cannot (then nothing of the module's may reach a real port).
std::string InstallLoopback(HMODULE module, PortReport report);

// Each returns a line that tells what changed.
std::string LoopbackRing(bool on);
std::string LoopbackUnplug();
std::string LoopbackPlug();
std::string LoopbackBusy(bool busy);

} // namespace hostcore
