// Which names the worker hands to its open call. Header-only: the tools
// judge a name by this very rule.
#pragma once

#include <cstring>

// The namespace of devices: "\\.\NAME" reaches only the DOS device names.
const char kDevicePrefix[] = "\\\\.\\";

// True for COM1 to COM9 in any letter case, with or without one trailing
// ':'. Only these bare names are devices: any other bare name (COM10,
// notes.txt, true) is a file in the host's current folder.
inline bool IsBareComName(const char* name) {
    if (strlen(name) < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' ||
        (name[2] | 0x20) != 'm' || name[3] < '1' || name[3] > '9')
        return false;
    return name[4] == '\0' || (name[4] == ':' && name[5] == '\0');
}

// True when the worker may hand `name` to its open call: a bare COM1..COM9
// (as IsBareComName), or "\\.\NAME" where NAME is not empty and holds no
// '\' or '/', and no ':' but a single one at its end ("\\.\COM12",
// "\\.\CNCA0"). Any other name, a bare file name, a network path, a pipe
// ("\\.\PIPE\x"), a "\\?\" path or a drive path, would reach a file, a pipe
// or another host: the worker treats it as a failed open and makes no call.
// A device that is no serial port (\\.\NUL) passes here; the worker closes
// it again after the open.
inline bool IsDeviceName(const char* name) {
    if (IsBareComName(name))
        return true;
    if (strncmp(name, kDevicePrefix, 4) != 0)
        return false;
    name += 4;
    size_t length = strlen(name);
    if (length == 0 || strcspn(name, "\\/") != length)
        return false;
    const char* colon = strchr(name, ':');
    return !colon || (colon == name + length - 1 && colon != name);
}
