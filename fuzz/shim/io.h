// The C runtime's low-level file calls: a descriptor stands for its handle.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#define _fileno fileno
// Tagged as CreateFileW's handles are (Shim.cpp), so that no descriptor's
// handle is taken for a port's.
inline intptr_t _get_osfhandle(int descriptor) {
    return (static_cast<intptr_t>(descriptor) << 4) | 4;
}
inline long long _filelengthi64(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
