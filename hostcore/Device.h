// A second device: the loaded plug-in copied under another name beside
// itself, with a settings file of its own that names its port. The module's
// file name is its identity (its log prefix, its variable, its settings
// file), so the copy is a device of its own in the same softphone.
#pragma once

#include "Ports.h"
#include "Setup.h"

#include <string>
#include <vector>

namespace hostcore {

enum class NameProblem {
    None,
    Empty,
    NotALetter, // a sign that is no letter, digit, '-' or '_'
    NotShown,   // a letter the ANSI code page lacks: the softphone would show '?'
    Reserved,   // CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9
    TooLong,    // the plug-in's path would pass the 259 characters it reads
    Exists,     // NAME.dll or NAME.cfg is in the folder already
};

// The longest module path the plug-in reads whole (its buffer's capacity).
const size_t kLongestModulePath = 259;

struct NameCheck {
    NameProblem problem = NameProblem::None;
    std::wstring taken; // Exists: the file there already, NAME.dll or NAME.cfg
};

// What is wrong with `name` for a device beside the plug-in in `folder`
// (which ends in a backslash).
NameCheck CheckDeviceName(const std::wstring& name, const std::wstring& folder);

// The variable and the log prefix a module of this name has once it runs
// (the plug-in lower-cases its name at its first start).
std::string VariableNameFor(const std::wstring& name);
std::string LogPrefixFor(const std::wstring& name);

// How "Add a device" ended; nothing is added unless Added.
enum class DeviceOutcome {
    Added,
    BadName,      // `checked`
    NotAPortName, // `portName`
    NotWritten,   // `used` says why its settings file was not written
    CopyFailed,   // `error`: CopyFile's Windows error
};

struct NewDevice {
    DeviceOutcome outcome = DeviceOutcome::BadName;
    NameCheck checked;
    bool folderProtected = false; // the folder takes no new file from this user
    std::wstring name;
    std::wstring folder; // the loaded plug-in's, with its backslash
    std::wstring dllPath;
    std::wstring settingsPath;
    std::string port; // the device name its settings file names
    PortNameCheck portName;
    // The write of its settings file.
    UseResult used;
    unsigned long error = 0;
    // The port is not among those present (added all the same).
    bool portAbsent = false;
};

// Copies `loadedDll` as NAME.dll beside it with NAME.cfg naming `port`
// (COM4, com4 or \\.\COM4), or adds nothing at all.
NewDevice AddDevice(const std::wstring& loadedDll, const std::wstring& name,
                    const std::string& port, const std::vector<PortEntry>& ports);

} // namespace hostcore
