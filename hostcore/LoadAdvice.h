// What a face says first when the plug-in did not load: the trouble in the
// user's words and what to do, before the loader's own words.
#pragma once

#include <string>

namespace hostcore {

// One line for the plug-in at `path` that did not load. `named` is false when
// the face looked for Pellumo.dll beside itself; `otherWay` is the face's way
// to name another DLL ("give its path"). For example "Pellumo.dll is not
// beside pellumo-bench.exe in C:\T3\: copy it there, or give its path."
std::string PluginNotLoadedAdvice(const std::wstring& path, bool named, const char* otherWay);

} // namespace hostcore
