// Setting the plug-in up and explaining it: what it will make of its
// settings file, read by the plug-in's own settings code, and writing that
// file for a port through the plug-in's own save.
#pragma once

#include "HostText.h"
#include "Ports.h"

#include <string>
#include <vector>

namespace hostcore {

enum SetupStatus {
    kPortPresent = 0, // the plug-in will open a port that is present
    kPortAbsent = 6,  // it will open a name that is not present
    kFileNotUsed = 7, // it will not use the settings file
    kNotWritten = 8,  // --use wrote nothing: the file is as it was
};

// The name a freshly loaded plug-in opens while no settings file gave it one.
extern const char kDefaultPortName[];

// The whole file in binary, at any path length; false with the failed call
// and its Windows error in `error`.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::string& error);

// The plug-in's settings file for its module path, at any length, or empty
// when it has none (the same rules as the plug-in's own).
std::wstring SettingsPathFor(const std::wstring& modulePath);

// Appends the report to `report` (plain lines; one of them is
// "the plug-in will open: NAME") and returns the status.
int CheckSettings(const std::wstring& settingsPath, const std::vector<PortEntry>& ports,
                  std::string& report);

// Writes the settings file so that the plug-in opens `typed` (COM3, com3 or
// \\.\COM3, in the ANSI code page), keeping a file it replaces under the
// first free backup name (NAME.bak, NAME.1.bak, ...), then checks it. A file
// that already holds those bytes is left alone. kNotWritten when nothing
// could be written (or `typed` is no port name: false in `understood`),
// else the check's status.
int UsePort(const std::wstring& settingsPath, const std::string& typed,
            const std::vector<PortEntry>& ports, std::string& report, bool& understood);

// When the settings name a port that is not present, one line; when the
// plug-in does not use its settings file, lines that say why and which port
// it opens instead; else empty.
std::string StartWarning(const std::wstring& settingsPath, const std::vector<PortEntry>& ports);

// The bench's line at the start on a real port: which port a freshly loaded
// plug-in opens.
std::string StartPortLine(const std::wstring& settingsPath);

} // namespace hostcore
