/*
 * Redirects functions by editing the tables of PE images already mapped into this process.
 * PatchImport overwrites import slots of one module, so just that module's calls change.
 * LoadTimeOverride edits a DLL's export table instead, which affects addresses looked up
 * afterwards, and its destructor puts the old entries back. Both find their table with Directory
 * and write through WriteProtected, treating addresses as 32-bit values.
 */
#include "ImportPatch.h"

#include <cstdint>
#include <cstring>

namespace hostkit {

namespace {

// An RVA is an offset from the image base, and the HMODULE of a loaded module is that base.
template <typename T> T* AtRva(HMODULE module, DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY* Directory(HMODULE module, int index) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    // The null test must come first, as e_magic is read through the same pointer.
    if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    auto* nt = AtRva<const IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return nullptr;
    const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[index];
    return dir->VirtualAddress && dir->Size ? dir : nullptr;
}

// Writes one 32-bit table entry that normally lies in read-only memory.
bool WriteProtected(void* slot, DWORD value, DWORD* previous) {
    DWORD oldProtect = 0;
    if (!VirtualProtect(slot, sizeof(DWORD), PAGE_READWRITE, &oldProtect))
        return false;
    *previous = static_cast<DWORD>(
        InterlockedExchange(static_cast<LONG volatile*>(slot), static_cast<LONG>(value)));
    // VirtualProtect fails without a place to store the old protection, even when nobody needs it.
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof(DWORD), oldProtect, &ignored);
    return true;
}

DWORD AddressBits(const void* p) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

void* PatchImport(HMODULE module, const char* dllName, const char* functionName,
                  void* replacement) {
    const IMAGE_DATA_DIRECTORY* dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!dir)
        return nullptr;
    // Keeps the address from the first slot written, which is the return value. The search goes on
    // after a match, so further slots for the same function are redirected too; null means that
    // nothing was patched.
    void* first = nullptr;
    for (auto* desc = AtRva<IMAGE_IMPORT_DESCRIPTOR>(module, dir->VirtualAddress); desc->Name;
         ++desc) {
        if (lstrcmpiA(AtRva<const char>(module, desc->Name), dllName) != 0)
            continue;
        // The name table survives binding; without one the IAT still holds names.
        DWORD namesRva = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
        auto* names = AtRva<IMAGE_THUNK_DATA>(module, namesRva);
        // The two tables run in parallel: entry i of names tells which function slot i holds, so
        // both pointers must advance together.
        auto* slots = AtRva<IMAGE_THUNK_DATA>(module, desc->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = AtRva<const IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), functionName) != 0)
                continue;
            DWORD previous = 0;
            if (!WriteProtected(&slots->u1.Function, AddressBits(replacement), &previous))
                continue;
            if (!first)
                first = reinterpret_cast<void*>(static_cast<uintptr_t>(previous));
        }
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
    // Newest first matters when a function was added twice: the second entry's oldRva is the first
    // replacement, so only undoing in reverse ends at the original value.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        DWORD ignored = 0;
        WriteProtected(it->slot, it->oldRva, &ignored);
    }
}

bool LoadTimeOverride::Add(const char* functionName, void* replacement) {
    const IMAGE_DATA_DIRECTORY* dir = Directory(dll_, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!dir) {
        // Keeps the constructor's "is not loaded" message, which tells more.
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
        // One unsigned comparison tests both ends. For a directory at 0x1000 of size 0x200, rva
        // 0x1100 gives 0x100 and is refused, while 0x0F00 wraps to 0xFFFFFF00 and passes.
        if (rva - dir->VirtualAddress < dir->Size) {
            error_ = std::string(functionName) + ": replacement would read as a forwarder";
            return false;
        }
        // Must precede the write, after which the lookup would yield the replacement.
        void* original = reinterpret_cast<void*>(GetProcAddress(dll_, functionName));
        // Names are sorted separately from functions, so the index i must be translated through
        // the ordinal table.
        DWORD* slot = &functions[ordinals[i]];
        DWORD oldRva = 0;
        if (!WriteProtected(slot, rva, &oldRva)) {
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
