// The host as the far end of the cable on a real Wine COM port: the far-end
// library, preloaded into this process, answers Wine's control-line requests
// for a pseudo-terminal, wired like an RS-232 loopback plug. The plug-in's own
// port calls are left alone.
#pragma once

#include <string>

namespace hostcore {

// True when this process runs under the far-end library (PELLUMO_FAREND set).
bool FarEndNamed();
// Maps the far end's page and wires the loopback plug. Returns "" or why it
// cannot; `where` tells the port.
std::string StartFarEnd(std::string& where);

// Each returns a line that tells what changed, or what the far end cannot do.
std::string FarEndRing(bool on);
std::string FarEndUnplug();
std::string FarEndPlug();
std::string FarEndBusy(bool busy);

} // namespace hostcore
