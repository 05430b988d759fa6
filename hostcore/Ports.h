// The serial ports this machine has, found without opening any of them:
// opening a port raises DTR on many drivers, and a door opener may hang on it.
#pragma once

#include <string>
#include <vector>

namespace hostcore {

struct PortEntry {
    std::string name;        // "COM3", or another port's name: "CNCA0"
    std::string description; // "USB Serial Port", or empty
};

// The COM ports by number, then the other ports that serial drivers list
// or the prefix maps (CNCA0) by name; each name once.
std::vector<PortEntry> ListPorts();

// The listing as lines for the screen: one port a line, or one line that
// says there is none.
std::string DescribePorts(const std::vector<PortEntry>& ports);

// "COM3, COM7", or "none"; past eight names, the first eight and "and N
// more", so that a machine with a hundred ports gets a line, not a page.
std::string PortNames(const std::vector<PortEntry>& ports);

// True when the device name the plug-in opens (`\\.\COM3`, `COM3`,
// `\\.\CNCA0`) is one of the ports.
bool PortPresent(const std::vector<PortEntry>& ports, const std::string& deviceName);

} // namespace hostcore
