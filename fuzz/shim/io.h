// The C runtime's low-level file calls: a descriptor stands for its handle.
#pragma once

#include <cstdint>
#include <cstdio>

#define _fileno fileno
inline intptr_t _get_osfhandle(int descriptor) {
    return descriptor;
}
