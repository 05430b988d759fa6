#include "ImportPatch.h"

#include "PeImage.h"

#include <cstdint>
#include <cstring>

namespace hostkit {

namespace {

using winutil::AtRva;

DWORD AddressBits(const void* p) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

void* PatchImport(HMODULE module, const char* dllName, const char* functionName,
                  void* replacement) {
    void* first = nullptr;
    for (IMAGE_THUNK_DATA* slot : winutil::ImportSlots(module, dllName, functionName)) {
        DWORD previous = 0;
        if (!winutil::WriteTableEntry(&slot->u1.Function, AddressBits(replacement), &previous))
            continue;
        if (!first)
            first = reinterpret_cast<void*>(static_cast<uintptr_t>(previous));
    }
    return first;
}

// GetModuleHandleA neither loads the DLL nor adds a reference, so the DLL must stay loaded as long
// as this object, whose destructor writes into it.
LoadTimeOverride::LoadTimeOverride(const char* dllName) : dll_(GetModuleHandleA(dllName)) {
    if (!dll_)
        error_ = std::string(dllName) + " is not loaded";
}

LoadTimeOverride::~LoadTimeOverride() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        DWORD ignored = 0;
        winutil::WriteTableEntry(it->slot, it->oldRva, &ignored);
    }
}

bool LoadTimeOverride::Add(const char* functionName, void* replacement) {
    const IMAGE_DATA_DIRECTORY* dir = winutil::Directory(dll_, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!dir) {
        if (error_.empty())
            error_ = "no export table";
        return false;
    }
    auto* exports = AtRva<const IMAGE_EXPORT_DIRECTORY>(dll_, dir->VirtualAddress);
    auto* names = AtRva<const DWORD>(dll_, exports->AddressOfNames);
    auto* ordinals = AtRva<const WORD>(dll_, exports->AddressOfNameOrdinals);
    auto* functions = AtRva<DWORD>(dll_, exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (std::strcmp(AtRva<const char>(dll_, names[i]), functionName) != 0)
            continue;
        // The loader treats an RVA inside the export directory as a forwarder
        // string; ours lies in another image, so it is taken as the address.
        // 32-bit arithmetic wraps, which gives base + rva == replacement.
        DWORD rva = AddressBits(replacement) - AddressBits(dll_);
        if (rva - dir->VirtualAddress < dir->Size) {
            error_ = std::string(functionName) + ": replacement would read as a forwarder";
            return false;
        }
        void* original = reinterpret_cast<void*>(GetProcAddress(dll_, functionName));
        DWORD* slot = &functions[ordinals[i]];
        DWORD oldRva = 0;
        if (!winutil::WriteTableEntry(slot, rva, &oldRva)) {
            error_ = std::string(functionName) + ": VirtualProtect failed";
            return false;
        }
        entries_.push_back({functionName, slot, oldRva, original});
        return true;
    }
    error_ = std::string(functionName) + " is not exported";
    return false;
}

void* LoadTimeOverride::Original(const char* functionName) const {
    // The oldest entry wins, so a function added twice still yields its address from before the
    // first override.
    for (const Entry& e : entries_)
        if (e.name == functionName)
            return e.original;
    return nullptr;
}

} // namespace hostkit
