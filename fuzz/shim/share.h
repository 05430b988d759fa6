// Shared opens: the native build has no share modes; one process fuzzes.
#pragma once

#include <cstdio>

#define _SH_DENYRW 0x10
inline FILE* _fsopen(const char* path, const char* mode, int) {
    return fopen(path, mode);
}
