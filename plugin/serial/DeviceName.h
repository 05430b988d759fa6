#pragma once

#include <cstring>

// True when the worker may hand `name` to its open call: a device name,
// "\\.\NAME" or a bare "NAME", where NAME is not empty and holds no '\' or
// '/', and no ':' but a single one at its end ("COM3", "COM3:", "\\.\COM12",
// the names of virtual port drivers). Any other name, a network path
// ("\\host\share\x"), a pipe ("\\.\PIPE\x"), a "\\?\" path or a drive path,
// would reach a file, a pipe or another host: the worker treats it as a
// failed open and makes no call.
// Header-only, so that a tool can judge a name by the same rule.
inline bool IsDeviceName(const char* name) {
    if (strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    size_t length = strlen(name);
    if (length == 0 || strcspn(name, "\\/") != length)
        return false;
    const char* colon = strchr(name, ':');
    return !colon || (colon == name + length - 1 && colon != name);
}
