// The C runtime's low-level file calls: a descriptor stands for its handle.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#define _fileno fileno
inline intptr_t _get_osfhandle(int descriptor) {
    return descriptor;
}
inline long long _filelengthi64(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
