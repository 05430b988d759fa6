#include "LoadAdvice.h"

#include <windows.h>

namespace hostcore {

NotLoaded WhyNotLoaded(const std::wstring& path, bool named) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return NotLoaded::Folder;
    // There, but Windows would not load it: damaged, blocked, 64-bit or no DLL.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return NotLoaded::Unusable;
    return named ? NotLoaded::NotThere : NotLoaded::NotBeside;
}

} // namespace hostcore
