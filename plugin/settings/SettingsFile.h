#pragma once

#include <string>

enum class SettingsLoad {
    Unchanged,   // no usable file: the port name and the loaded flag stay as they are
    KeepCurrent, // a valid file without the member: the current name stands
    Replace,     // the file names a port
};

// Reads the settings file at path (wide, so that any folder works). With Replace, portName holds
// the new name.
SettingsLoad ReadPortName(const std::wstring& path, std::string& portName);

// Rewrites the settings file at path to hold portName. The old file stays as
// it was unless the whole new text reached the disk.
void WritePortName(const std::wstring& path, const std::string& portName);
