// Redirecting a module's calls into system DLLs, for fakes of the platform.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hostkit {

// Replaces `module`'s import-address-table slot(s) for `functionName` imported
// by name from `dllName` (matched without regard to case) with `replacement`.
// Returns the previous pointer, or nullptr when the module does not import it.
void* PatchImport(HMODULE module, const char* dllName, const char* functionName, void* replacement);

// While an instance lives, the named exports of a loaded system DLL resolve to
// replacements for every module that the loader binds meanwhile. This reaches
// calls a module makes during its own load-time initialisation, before an
// import patch could be applied. It works by rewriting the DLL's export
// address table in this process; the destructor puts the entries back.
// Modules bound meanwhile keep the replacement in their import table after the
// instance is gone (PatchImport can restore the original there). System DLLs
// that the load brings in for the first time (USER32, say) are bound and
// initialised meanwhile too and may call a replacement: load them before, or
// let the replacement look at its arguments.
class LoadTimeOverride {
public:
    explicit LoadTimeOverride(const char* dllName);
    ~LoadTimeOverride();
    LoadTimeOverride(const LoadTimeOverride&) = delete;
    LoadTimeOverride& operator=(const LoadTimeOverride&) = delete;

    // Redirects one export by name. Returns false with a reason in error().
    bool Add(const char* functionName, void* replacement);
    // The address the export resolved to before Add (forwarders followed), for
    // replacements that pass calls on; nullptr for names not added.
    void* Original(const char* functionName) const;
    const std::string& error() const { return error_; }

private:
    struct Entry {
        std::string name;
        DWORD* slot;
        DWORD oldRva;
        void* original;
    };
    HMODULE dll_ = nullptr;
    std::vector<Entry> entries_;
    std::string error_;
};

} // namespace hostkit
