#include "Device.h"

#include "HostText.h"
#include "Setup.h"
#include "WideText.h"

#include <windows.h>

namespace hostcore {

namespace {

// The longest module path the plug-in reads whole (its buffer's capacity).
const size_t kLongestModulePath = 259;

bool Reserved(const std::wstring& name) {
    std::string upper = Upper(Narrow(name));
    for (const char* word : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"})
        if (upper == word)
            return true;
    return upper.size() == 4 &&
           (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

// The ANSI code page holds each letter as it is: no '?' and no nearest
// letter in its place.
bool ShownAsItIs(const std::wstring& name) {
    BOOL defaulted = FALSE;
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(),
                                   static_cast<int>(name.size()), nullptr, 0, nullptr, &defaulted);
    return size > 0 && !defaulted && AnsiToWide(Narrow(name)) == name;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongPathForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

NameProblem CheckDeviceName(const std::wstring& name, const std::wstring& folder,
                            std::string& why) {
    why.clear();
    if (name.empty()) {
        why = "Give the device a name, for example Door.";
        return NameProblem::Empty;
    }
    for (wchar_t c : name) {
        WORD type = 0;
        GetStringTypeW(CT_CTYPE1, &c, 1, &type);
        if (!((type & (C1_ALPHA | C1_DIGIT)) || c == L'-' || c == L'_')) {
            why = "A device's name holds letters, digits, - and _ only: it becomes the name of a "
                  "file and of the softphone's variable.";
            return NameProblem::NotALetter;
        }
    }
    if (!ShownAsItIs(name)) {
        why = "The softphone would show a letter of \"" + Utf8(name) +
              "\" as \"?\" (this Windows' ANSI code page lacks it): choose letters it has.";
        return NameProblem::NotShown;
    }
    if (Reserved(name)) {
        why = Narrow(name) + " is a name Windows keeps for a device: choose another.";
        return NameProblem::Reserved;
    }
    if (Narrow(folder).size() + name.size() + 4 > kLongestModulePath) {
        why = "The plug-in's path would be longer than the " + std::to_string(kLongestModulePath) +
              " characters it reads: choose a shorter name, or a folder with a shorter path.";
        return NameProblem::TooLong;
    }
    for (const wchar_t* extension : {L".dll", L".cfg"})
        if (Exists(folder + name + extension)) {
            why = Utf8(name + extension) + " is in the plug-in's folder already: choose another "
                                           "name.";
            return NameProblem::Exists;
        }
    return NameProblem::None;
}

std::string VariableNameFor(const std::wstring& name) {
    return Lower(Narrow(name)) + "State";
}

std::string LogPrefixFor(const std::wstring& name) {
    return Lower(Narrow(name)) + ": ";
}

NewDevice AddDevice(const std::wstring& loadedDll, const std::wstring& name,
                    const std::string& port, const std::vector<PortEntry>& ports) {
    NewDevice device;
    std::wstring folder = loadedDll.substr(0, loadedDll.find_last_of(L'\\') + 1);
    if (CheckDeviceName(name, folder, device.why) != NameProblem::None)
        return device;
    std::string error;
    device.port = DeviceNameFor(Trim(port), error);
    if (device.port.empty()) {
        device.why = "The port \"" + Quote(port) + "\" will not do: " + error + ".";
        return device;
    }
    device.dllPath = folder + name + L".dll";
    device.settingsPath = folder + name + L".cfg";
    // The settings file first, through the plug-in's own save: in a folder
    // that takes no new file it fails before anything is made.
    device.used = UsePort(device.settingsPath, device.port, ports);
    if (device.used.written.empty()) {
        device.folderProtected = device.used.status == kFolderProtected;
        if (device.folderProtected)
            device.why = "Nothing was added: the folder " + Utf8(folder) +
                         " takes no new file without administrator rights. Close the panel, "
                         "start it with \"Run as administrator\", and add the device again.";
        return device;
    }
    if (!CopyFileW(LongPathForm(loadedDll).c_str(), LongPathForm(device.dllPath).c_str(), TRUE)) {
        DWORD code = GetLastError();
        // No settings file without its plug-in.
        DeleteFileW(LongPathForm(device.settingsPath).c_str());
        device.folderProtected = code == ERROR_ACCESS_DENIED;
        device.why = "Nothing was added: " + WindowsError("CopyFile", code) + ".";
        return device;
    }
    device.portAbsent = !PortPresent(ports, device.port);
    device.added = true;
    return device;
}

} // namespace hostcore
