// Walks of a module's tables: the import address table of a loaded module,
// whose slots the loopback port and the test kit redirect, and the export
// table of a DLL's file, read without loading it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winutil {

// What lies at `rva` in a loaded module.
template <typename T> T* AtRva(HMODULE module, DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

// The slots of a loaded module's import address table that hold `function`,
// imported by name from `dll` (matched without regard to case).
std::vector<IMAGE_THUNK_DATA*> ImportSlots(HMODULE module, const char* dll, const char* function);

// A table directory of a loaded module (IMAGE_DIRECTORY_ENTRY_...), or null
// when it has none.
const IMAGE_DATA_DIRECTORY* Directory(HMODULE module, int index);

// Writes one 32-bit table entry that lies in read-only memory; `previous`
// gets what it held. False when the memory cannot be made writable.
bool WriteTableEntry(void* slot, DWORD value, DWORD* previous = nullptr);

// Which of the names `wanted` a DLL does not export, read from its file
// (`path` in a form CreateFileW takes at any length) without running any of
// its code: the file is mapped as an image, as for an image resource, and
// never loaded as a module. Whatever the table holds, no more is read or kept
// than the wanted names need. False with the reason in `error` when the file
// is no 32-bit DLL or its export table is malformed.
bool FindMissingExports(const std::wstring& path, const std::vector<std::string>& wanted,
                        std::vector<std::string>& missing, std::string& error);

} // namespace winutil
