#include "module/ModuleIdentity.h"

namespace {

// Shared by every call; all terminators at load, so a failed lookup reads as
// the empty path.
char pathBuffer[MAX_PATH + 1];

} // namespace

HMODULE GetCurrentModuleHandle() {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(pathBuffer, &region, sizeof region) == 0)
        return nullptr;
    return static_cast<HMODULE>(region.AllocationBase);
}

std::string GetModulePath() {
    // Asking with a null handle would name the host's executable instead.
    HMODULE module = GetCurrentModuleHandle();
    if (module)
        GetModuleFileNameA(module, pathBuffer, MAX_PATH);
    pathBuffer[MAX_PATH] = '\0';
    return std::string(pathBuffer);
}
