#include "Ports.h"

#include "HostText.h"
#include "Libraries.h"
#include "WideText.h"

#include <windows.h>
// After windows.h: the class GUIDs are defined here, not imported.
#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace hostcore {

namespace {

// COM ports by number first, then the other names (CNCA0, the virtual port
// drivers' names) in letter order; each name once, whatever its case.
using Found = std::map<std::pair<unsigned, std::string>, PortEntry>;

const unsigned kNotCom = ~0u;

// A name that a serial driver lists besides the COM names: letters, digits,
// '_' and '-', opened as \\.\NAME, and none of the DOS devices that are no
// serial port.
bool IsOtherPortName(const std::string& name) {
    if (name.empty() || name.size() > kLongestDeviceName || !isalpha(name[0]) ||
        name.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
            std::string::npos)
        return false;
    std::string lower = Lower(name);
    static const char* const kNoPorts[] = {"con", "prn", "aux", "nul", "unc"};
    for (const char* no : kNoPorts)
        if (lower == no)
            return false;
    return !(lower.size() == 4 && lower.compare(0, 3, "lpt") == 0 && isdigit(lower[3]));
}

// COM names always; other names only from the sources that list serial
// ports alone (`others`).
void Add(Found& found, const std::wstring& name, const std::wstring& description,
         bool others = false) {
    std::string narrow = Narrow(name);
    unsigned number = ComNumber(narrow);
    if (number == 0 && !(others && IsOtherPortName(narrow)))
        return;
    std::string shown = number ? "COM" + std::to_string(number) : Upper(narrow);
    PortEntry& entry = found[{number ? number : kNotCom, shown}];
    entry.name = shown;
    if (entry.description.empty())
        entry.description = Narrow(description);
}

// SETUPAPI, loaded from System32 for the listing only: it is not needed at
// start, and what it loads in turn (VERSION) would otherwise be looked for
// beside the program first, before main.
class SetupApi {
public:
    SetupApi() : module_(LoadSystemLibrary(L"setupapi.dll")) {
        if (!module_)
            return;
        Get(getClassDevs, "SetupDiGetClassDevsW");
        Get(enumDeviceInfo, "SetupDiEnumDeviceInfo");
        Get(openDevRegKey, "SetupDiOpenDevRegKey");
        Get(getDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyW");
        Get(destroyDeviceInfoList, "SetupDiDestroyDeviceInfoList");
    }
    ~SetupApi() {
        if (module_)
            FreeLibrary(module_);
    }
    SetupApi(const SetupApi&) = delete;
    SetupApi& operator=(const SetupApi&) = delete;

    bool ready() const {
        return getClassDevs && enumDeviceInfo && openDevRegKey && getDeviceRegistryProperty &&
               destroyDeviceInfoList;
    }

    decltype(&SetupDiGetClassDevsW) getClassDevs = nullptr;
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
    decltype(&SetupDiOpenDevRegKey) openDevRegKey = nullptr;
    decltype(&SetupDiGetDeviceRegistryPropertyW) getDeviceRegistryProperty = nullptr;
    decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;

private:
    template <typename Fn> void Get(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    HMODULE module_;
};

std::wstring DeviceText(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA& device,
                        DWORD property) {
    WCHAR text[512] = {};
    DWORD type = 0;
    if (!api.getDeviceRegistryProperty(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                       sizeof text - 2, nullptr) ||
        type != REG_SZ)
        return L"";
    return text;
}

std::wstring RegistryText(HKEY key, const WCHAR* value) {
    WCHAR text[256] = {};
    DWORD type = 0, size = sizeof text - 2;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return L"";
    return text;
}

// The ports class of the device manager: names with their descriptions.
void FromSetupApi(Found& found) {
    SetupApi api;
    if (!api.ready())
        return;
    HDEVINFO set = api.getClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD i = 0; api.enumDeviceInfo(set, i, &device); ++i) {
        HKEY key = api.openDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        std::wstring name = RegistryText(key, L"PortName");
        RegCloseKey(key);
        std::wstring description = DeviceText(api, set, device, SPDRP_FRIENDLYNAME);
        if (description.empty())
            description = DeviceText(api, set, device, SPDRP_DEVICEDESC);
        // A friendly name usually ends in the COM name itself: "USB Serial Port (COM3)".
        std::wstring suffix = L" (" + name + L")";
        if (description.size() > suffix.size() &&
            description.compare(description.size() - suffix.size(), suffix.size(), suffix) == 0)
            description.resize(description.size() - suffix.size());
        Add(found, name, description, true);
    }
    api.destroyDeviceInfoList(set);
}

// The serial drivers' own map: every port they created, description or not.
void FromSerialComm(Found& found) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        WCHAR value[256];
        DWORD valueLength = 256;
        WCHAR data[256] = {};
        DWORD type = 0, size = sizeof data - 2;
        LONG result = RegEnumValueW(key, i, value, &valueLength, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &size);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result == ERROR_SUCCESS && type == REG_SZ)
            Add(found, data, L"", true);
    }
    RegCloseKey(key);
}

// The object namespace's DOS device names.
void FromDosDevices(Found& found) {
    std::vector<WCHAR> names(1 << 16);
    DWORD length = 0;
    for (;;) {
        length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (length != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() > (1 << 22))
            break;
        names.resize(names.size() * 2);
    }
    for (const WCHAR* name = names.data(); length && *name; name += wcslen(name) + 1)
        Add(found, name, L"");
}

// Wine without its mount manager has none of the above: its COM names are
// links in the prefix's dosdevices folder (comN -> /dev/ttyS0, a
// pseudo-terminal ...). Listing the folder reads the file system only;
// nothing is opened.
void FromWinePrefix(Found& found) {
    WCHAR config[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"WINECONFIGDIR", config, MAX_PATH);
    if (length == 0 || length >= MAX_PATH ||
        !GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return;
    std::wstring folder = config;
    if (folder.compare(0, 4, L"\\??\\") == 0)
        folder.erase(0, 4);
    folder += L"\\dosdevices\\";
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // Wine lists only the links whose target exists, so a terminal that is
    // gone drops out without a call on the device itself. Drives (c:) are
    // no names a port takes; a link such as cnca0 is mapped as \\.\CNCA0.
    do {
        Add(found, entry.cFileName, L"", true);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

} // namespace

std::vector<PortEntry> ListPorts() {
    Found found;
    FromSetupApi(found);
    FromSerialComm(found);
    FromDosDevices(found);
    FromWinePrefix(found);
    std::vector<PortEntry> ports;
    for (const auto& item : found)
        ports.push_back(item.second);
    return ports;
}

std::string DescribePorts(const std::vector<PortEntry>& ports) {
    if (ports.empty())
        return "no serial ports found\n";
    std::string text;
    for (const PortEntry& port : ports) {
        std::string line = port.name;
        if (!port.description.empty()) {
            line.resize(std::max<size_t>(line.size() + 2, 8), ' ');
            line += port.description;
        }
        text += line + "\n";
    }
    return text;
}

std::string PortNames(const std::vector<PortEntry>& ports) {
    const size_t kNamed = 8;
    std::string names;
    for (size_t i = 0; i < ports.size() && i < kNamed; ++i)
        names += (names.empty() ? "" : ", ") + ports[i].name;
    if (ports.size() > kNamed)
        names += " and " + std::to_string(ports.size() - kNamed) + " more";
    return names.empty() ? "none" : names;
}

bool PortPresent(const std::vector<PortEntry>& ports, const std::string& deviceName) {
    std::string name = ComNameOf(deviceName);
    if (name.size() > 1 && name.back() == ':')
        name.pop_back();
    unsigned number = ComNumber(name);
    for (const PortEntry& port : ports)
        if (number ? ComNumber(port.name) == number : Lower(port.name) == Lower(name))
            return true;
    return false;
}

} // namespace hostcore
