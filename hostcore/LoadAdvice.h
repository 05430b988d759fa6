// Why the plug-in did not load, as far as its file tells: each face says it
// in its own words, before the loader's own.
#pragma once

#include <string>

namespace hostcore {

enum class NotLoaded {
    Folder,    // the path is a folder, not a DLL
    Unusable,  // the file is there, but Windows would not load it
    NotBeside, // Pellumo.dll looked for beside the program is not there
    NotThere,  // the DLL named is not there
};

// For the plug-in at `path` that did not load; `named` is false when the
// face looked for Pellumo.dll beside itself.
NotLoaded WhyNotLoaded(const std::wstring& path, bool named);

} // namespace hostcore
