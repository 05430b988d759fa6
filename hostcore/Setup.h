// Setting the plug-in up and explaining it: what it will make of its
// settings file, read by the plug-in's own settings code, and writing that
// file for a port through the plug-in's own save.
#pragma once

#include "HostText.h"
#include "Ports.h"

#include "rules/BackupNames.h"
#include "rules/DefaultPort.h"
#include "rules/SettingsBound.h"

#include <string>
#include <vector>

namespace hostcore {

enum SetupStatus {
    kPortPresent = 0,     // the plug-in will open a port that is present
    kPortAbsent = 6,      // it will open a name that is not present, or none at all
    kFileNotUsed = 7,     // it will not use the settings file
    kNotWritten = 8,      // --use wrote nothing: the file is as it was
    kFolderProtected = 9, // --use wrote nothing: the folder takes no new file from this user
};

// How a face names its own ways of setting the plug-in up, for the advice at
// the end of the texts below. An empty part is left out: by themselves the
// texts name no face's commands or buttons.
struct Advice {
    // What writes a settings file for a port, e.g. "\"Use this port\"".
    std::string writeFile;
    // The start warning's closing words, e.g. "check explains, use PORT
    // writes a file that it uses".
    std::string explain;
};

enum class FileRead { Read, Failed, TooLarge };
// The whole file in binary, at any path length, when it is a file on a disk
// that holds at most `limit` bytes; Failed with the failed call and its
// Windows error in `error` (or why it is no file: a pipe or a device is
// never read, as a read of one may never return); TooLarge, with nothing
// kept, for a larger file.
FileRead ReadWholeFile(const std::wstring& path, unsigned long long limit, std::string& bytes,
                       std::string& error);

// The plug-in's settings file for its module path, at any length, or empty
// when it has none (the same rules as the plug-in's own).
std::wstring SettingsPathFor(const std::wstring& modulePath);

// Appends the report to `report` (plain lines; one of them is
// "the plug-in will open: NAME", or "the plug-in will not open it: ..." for
// a name that it refuses) and returns the status. It names the newest
// backup of an earlier file and a VirtualStore copy when there are any.
int CheckSettings(const std::wstring& settingsPath, const std::vector<PortEntry>& ports,
                  std::string& report, const Advice& advice = Advice());

// Writes the settings file so that the plug-in opens `typed` (COM3, com3 or
// \\.\COM3, in the ANSI code page), keeping a file it replaces under the
// first free backup name (NAME.bak, NAME.1.bak, ...), then checks it. A file
// that already holds those bytes is left alone. kNotWritten when nothing
// could be written (or `typed` is no port name: false in `understood`),
// else the check's status; kFolderProtected when the folder refuses this
// user a new file (Program Files, for a program not run as administrator).
int UsePort(const std::wstring& settingsPath, const std::string& typed,
            const std::vector<PortEntry>& ports, std::string& report, bool& understood,
            const Advice& advice = Advice());

// When the settings name a port that is not present, or one the plug-in
// will not open, one line; when the plug-in does not use its settings file,
// lines that say why and which port it opens instead; else empty.
std::string StartWarning(const std::wstring& settingsPath, const std::vector<PortEntry>& ports,
                         const Advice& advice = Advice());

// The line at the start on a real port: which port a freshly loaded plug-in
// opens, and when that is its built-in default, whether it is present.
std::string StartPortLine(const std::wstring& settingsPath);

} // namespace hostcore
