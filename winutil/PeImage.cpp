#include "PeImage.h"

#include "WinText.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace winutil {

const IMAGE_DATA_DIRECTORY* Directory(HMODULE module, int index) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    auto* nt = AtRva<const IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return nullptr;
    const IMAGE_DATA_DIRECTORY* dir = &nt->OptionalHeader.DataDirectory[index];
    return dir->VirtualAddress && dir->Size ? dir : nullptr;
}

std::vector<IMAGE_THUNK_DATA*> ImportSlots(HMODULE module, const char* dll, const char* function) {
    std::vector<IMAGE_THUNK_DATA*> found;
    const IMAGE_DATA_DIRECTORY* dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!dir)
        return found;
    for (auto* desc = AtRva<IMAGE_IMPORT_DESCRIPTOR>(module, dir->VirtualAddress); desc->Name;
         ++desc) {
        if (lstrcmpiA(AtRva<const char>(module, desc->Name), dll) != 0)
            continue;
        // The name table survives binding; without one the slots still hold names.
        DWORD namesRva = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
        auto* names = AtRva<IMAGE_THUNK_DATA>(module, namesRva);
        auto* slots = AtRva<IMAGE_THUNK_DATA>(module, desc->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = AtRva<const IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                found.push_back(slots);
        }
    }
    return found;
}

bool WriteTableEntry(void* slot, DWORD value, DWORD* previous) {
    DWORD oldProtect = 0;
    if (!VirtualProtect(slot, sizeof(DWORD), PAGE_READWRITE, &oldProtect))
        return false;
    DWORD old = static_cast<DWORD>(
        InterlockedExchange(static_cast<LONG volatile*>(slot), static_cast<LONG>(value)));
    if (previous)
        *previous = old;
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof(DWORD), oldProtect, &ignored);
    return true;
}

namespace {

// The image as the loader mapped it, every look checked against its size:
// the file may be anything.
class Image {
public:
    Image(const BYTE* base, DWORD size) : base_(base), size_(size) {}

    template <typename T> const T* At(DWORD offset) const {
        if (offset > size_ || size_ - offset < sizeof(T))
            return nullptr;
        return reinterpret_cast<const T*>(base_ + offset);
    }

    // True when the NUL-terminated text at `offset` is `text`; a look of at
    // most its length and one byte more.
    bool TextIs(DWORD offset, const std::string& text) const {
        if (offset > size_ || size_ - offset <= text.size())
            return false;
        return memcmp(base_ + offset, text.c_str(), text.size() + 1) == 0;
    }

    // True when a NUL ends the text at `offset` within the image.
    bool Ends(DWORD offset) const {
        return lastNul_ >= 0 && offset <= static_cast<DWORD>(lastNul_);
    }

    // The same mapping, no larger than `size`.
    Image Within(DWORD size) const {
        Image image(base_, size < size_ ? size : size_);
        image.lastNul_ = static_cast<long long>(image.size_) - 1;
        while (image.lastNul_ >= 0 && base_[image.lastNul_] != 0)
            --image.lastNul_;
        return image;
    }

private:
    const BYTE* base_;
    DWORD size_;
    long long lastNul_ = -1; // where the last NUL is, in a Within image
};

// How much of the mapping that starts at `base` can be read.
DWORD MappedSize(const BYTE* base) {
    const BYTE* end = base;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(end, &region, sizeof region) && region.AllocationBase == base &&
           region.State == MEM_COMMIT && !(region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) &&
           static_cast<size_t>(end - base) + region.RegionSize < 0x7FFFFFFF)
        end += region.RegionSize;
    return static_cast<DWORD>(end - base);
}

// `missing` holds the wanted names on entry; those the table names go.
bool FindNames(const Image& headers, std::vector<std::string>& missing, std::string& error) {
    const auto* dos = headers.At<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) {
        error = "it is not a Windows module";
        return false;
    }
    const auto* nt = headers.At<IMAGE_NT_HEADERS32>(static_cast<DWORD>(dos->e_lfanew));
    if (!nt || nt->Signature != IMAGE_NT_SIGNATURE) {
        error = "it is not a Windows module";
        return false;
    }
    if (nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        error = "it is not a 32-bit DLL (this host, like the softphone, loads 32-bit plug-ins)";
        return false;
    }
    if (!(nt->FileHeader.Characteristics & IMAGE_FILE_DLL)) {
        error = "it is a program, not a DLL";
        return false;
    }
    Image image = headers.Within(nt->OptionalHeader.SizeOfImage);
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
        return true;
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0)
        return true;
    const auto* exports = image.At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    // The table's own count is bounded by the image: each name takes a slot.
    if (!exports || exports->NumberOfNames > nt->OptionalHeader.SizeOfImage / sizeof(DWORD)) {
        error = "its export table lies outside the module";
        return false;
    }
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD* name = image.At<DWORD>(exports->AddressOfNames + i * sizeof(DWORD));
        if (!name || !image.Ends(*name)) {
            error = "its export table lies outside the module";
            return false;
        }
        for (size_t m = 0; m < missing.size(); ++m)
            if (image.TextIs(*name, missing[m])) {
                missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(m));
                break;
            }
    }
    return true;
}

} // namespace

bool FindMissingExports(const std::wstring& path, const std::vector<std::string>& wanted,
                        std::vector<std::string>& missing, std::string& error) {
    // Mapped as an image, which is what loading it as an image resource
    // does: the loader is never asked.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = WindowsError("CreateFile");
        return false;
    }
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    DWORD mapError = GetLastError();
    CloseHandle(file);
    if (!section) {
        error = "it is not a Windows module (" + WindowsError("CreateFileMapping", mapError) + ")";
        return false;
    }
    const auto* view = static_cast<const BYTE*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
    mapError = GetLastError();
    CloseHandle(section);
    if (!view) {
        error = WindowsError("MapViewOfFile", mapError);
        return false;
    }
    missing = wanted;
    bool ok = FindNames(Image(view, MappedSize(view)), missing, error);
    UnmapViewOfFile(view);
    return ok;
}

} // namespace winutil
