// Which settings names the plug-in opens: one table that runs through the
// plug-in's worker (on the fake port) and through the tools' verdict.
#pragma once

#include <ostream>

namespace testsupport {

struct DeviceNameCase {
    const char* title;
    const char* name;
    bool opened;
};

// Quoted: CTest's test discovery reads a trailing backslash ("\\.\") as an
// escape and would swallow the next test's name into this one's.
inline void PrintTo(const DeviceNameCase& c, std::ostream* out) {
    *out << '"' << c.name << '"';
}

const DeviceNameCase kDeviceNames[] = {
    {"DeviceNamespace", "\\\\.\\COM3", true},
    {"Bare", "COM3", true},
    {"BareLowerCase", "com3", true},
    {"BareWithColon", "COM3:", true},
    {"BareCom9", "COM9", true},
    {"DeviceNamespaceWithColon", "\\\\.\\COM3:", true},
    {"PastCom9", "\\\\.\\COM12", true},
    {"VirtualDriver", "\\\\.\\CNCA0", true},
    {"VirtualDriverSigns", "\\\\.\\vsp_Port-2", true},
    // A bare name other than COM1 to COM9 is a file in the current folder.
    {"BarePastCom9", "COM12", false},
    {"BareCom10", "com10:", false},
    {"BareCom0", "COM0", false},
    {"BareVirtualDriver", "CNCA0", false},
    {"BareFileName", "notes.txt", false},
    {"BareTrue", "true", false},
    {"SettingsFileItself", "Pellumo.cfg", false},
    {"BarePrinter", "LPT1", false},
    {"BareWithTwoColons", "COM3::", false},
    {"BareComWithMore", "COM3x", false},
    {"NetworkPath", "\\\\127.0.0.1\\share\\x", false},
    {"Pipe", "\\\\.\\PIPE\\x", false},
    {"FilePath", "\\\\?\\C:\\windows\\win.ini", false},
    {"DrivePath", "C:\\x", false},
    {"DriveRelative", "C:x", false},
    {"ForwardSlashes", "//./COM3", false},
    {"SlashInTheName", "\\\\.\\COM3/x", false},
    {"TwoColons", "\\\\.\\COM3::", false},
    {"OnlyAColon", "\\\\.\\:", false},
    {"GlobalRoot", "\\\\.\\GLOBALROOT\\Device\\Serial0", false},
    {"Empty", "", false},
    {"EmptyDeviceName", "\\\\.\\", false},
};

} // namespace testsupport
