/*
 * Vets a name for a second plug-in beside the loaded one, then makes its settings file and its DLL
 * copy. AddDevice runs the name check and the port check before it writes, and each refusal
 * returns early with its reason in the NewDevice. The settings file comes before the copy, and a
 * failed copy takes it away again.
 */
#include "Device.h"

#include "HostText.h"
#include "Setup.h"
#include "WideText.h"

#include <windows.h>

namespace hostcore {

namespace {

bool Reserved(const std::wstring& name) {
    std::string upper = Upper(Narrow(name));
    for (const char* word : {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"})
        if (upper == word)
            return true;
    // Only the one-digit forms are refused here: COM9 is reserved, while COM10 has five characters
    // and passes.
    return upper.size() == 4 &&
           (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

// The ANSI code page holds each letter as it is: no '?' and no nearest
// letter in its place.
bool ShownAsItIs(const std::wstring& name) {
    BOOL defaulted = FALSE;
    // With no output buffer this call only measures, but it still reports through `defaulted`
    // whether a letter had to be replaced.
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(),
                                   static_cast<int>(name.size()), nullptr, 0, nullptr, &defaulted);
    return size > 0 && !defaulted && AnsiToWide(Narrow(name)) == name;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(LongPathForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

// The tests run in order and the first problem found is the one reported. The 4 in the length test
// is the extension: with a folder of 200 bytes a name of 55 makes exactly 259 and passes, one of
// 56 is TooLong.
NameCheck CheckDeviceName(const std::wstring& name, const std::wstring& folder) {
    NameCheck check;
    if (name.empty()) {
        check.problem = NameProblem::Empty;
        return check;
    }
    // Dots, colons and backslashes fail here, so a name can carry neither a path nor an extension
    // of its own. C1_ALPHA also takes letters beyond ASCII, which is why ShownAsItIs follows.
    for (wchar_t c : name) {
        WORD type = 0;
        GetStringTypeW(CT_CTYPE1, &c, 1, &type);
        if (!((type & (C1_ALPHA | C1_DIGIT)) || c == L'-' || c == L'_')) {
            check.problem = NameProblem::NotALetter;
            return check;
        }
    }
    if (!ShownAsItIs(name))
        check.problem = NameProblem::NotShown;
    else if (Reserved(name))
        check.problem = NameProblem::Reserved;
    else if (Narrow(folder).size() + name.size() + 4 > kLongestModulePath)
        check.problem = NameProblem::TooLong;
    else
        for (const wchar_t* extension : {L".dll", L".cfg"})
            if (Exists(folder + name + extension)) {
                check.problem = NameProblem::Exists;
                check.taken = name + extension;
                break;
            }
    return check;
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
    device.name = name;
    // The + 1 keeps the backslash, which the paths below rely on, as they append the name
    // directly.
    device.folder = loadedDll.substr(0, loadedDll.find_last_of(L'\\') + 1);
    device.checked = CheckDeviceName(name, device.folder);
    if (device.checked.problem != NameProblem::None)
        return device;
    device.port = DeviceNameFor(port, device.portName);
    if (device.port.empty()) {
        device.outcome = DeviceOutcome::NotAPortName;
        return device;
    }
    device.dllPath = device.folder + name + L".dll";
    device.settingsPath = device.folder + name + L".cfg";
    // The settings file first, through the plug-in's own save: in a folder
    // that takes no new file it fails before anything is made.
    device.used = UsePort(device.settingsPath, device.port, ports);
    if (device.used.written.empty()) {
        device.outcome = DeviceOutcome::NotWritten;
        device.folderProtected = device.used.status == kFolderProtected;
        return device;
    }
    if (!CopyFileW(LongPathForm(loadedDll).c_str(), LongPathForm(device.dllPath).c_str(), TRUE)) {
        // Read before DeleteFileW, which could overwrite the thread's last error.
        device.error = GetLastError();
        // No settings file without its plug-in.
        DeleteFileW(LongPathForm(device.settingsPath).c_str());
        device.folderProtected = device.error == ERROR_ACCESS_DENIED;
        device.outcome = DeviceOutcome::CopyFailed;
        return device;
    }
    // An absent port is only reported; the device stays added.
    device.portAbsent = !PortPresent(ports, device.port);
    device.outcome = DeviceOutcome::Added;
    return device;
}

} // namespace hostcore
