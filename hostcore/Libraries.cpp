#include "Libraries.h"

#include "WideText.h"

#include "module/PathNames.h"

namespace hostcore {

namespace {

// Windows 7 without its 2011 loader update refuses the search flags with
// this error; it then loads by full path in the older way.
bool FlagsUnknown() {
    return GetLastError() == ERROR_INVALID_PARAMETER;
}

std::wstring SystemFolder() {
    WCHAR folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

} // namespace

void RestrictDllSearch() {
    using SetDirectoriesFn = BOOL(WINAPI*)(DWORD);
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    auto setDirectories = reinterpret_cast<SetDirectoriesFn>(reinterpret_cast<void*>(proc));
    if (setDirectories && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    // Without it, at least the current folder leaves the search.
    SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || !FlagsUnknown())
        return module;
    std::wstring folder = SystemFolder();
    if (folder.empty())
        return nullptr;
    return LoadLibraryExW((folder + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadPluginLibrary(const std::wstring& fullPath) {
    HMODULE module = LoadLibraryExW(
        fullPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || !FlagsUnknown())
        return module;
    return LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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

    // The NUL-terminated text at `offset`, or false when it runs past the end.
    bool Text(DWORD offset, std::string& text) const {
        for (DWORD end = offset; end < size_; ++end)
            if (base_[end] == 0) {
                text.assign(reinterpret_cast<const char*>(base_ + offset), end - offset);
                return true;
            }
        return false;
    }

    // The same mapping, no larger than `size`.
    Image Within(DWORD size) const { return Image(base_, size < size_ ? size : size_); }

private:
    const BYTE* base_;
    DWORD size_;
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

bool ReadNames(const Image& headers, std::vector<std::string>& names, std::string& error) {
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
        std::string text;
        if (!name || !image.Text(*name, text)) {
            error = "its export table lies outside the module";
            return false;
        }
        names.push_back(text);
    }
    return true;
}

} // namespace

bool ReadExportNames(const std::wstring& fullPath, std::vector<std::string>& names,
                     std::string& error) {
    // Mapped as an image, which is what loading it as an image resource
    // does, but by a path of any length: the loader is never asked.
    HANDLE file = CreateFileW(LongPathForm(fullPath).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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
    bool ok = ReadNames(Image(view, MappedSize(view)), names, error);
    UnmapViewOfFile(view);
    return ok;
}

} // namespace hostcore
