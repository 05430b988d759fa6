#include "Setup.h"

#include "HostText.h"
#include "WideText.h"

#include "module/PathNames.h"
#include "settings/SettingsFile.h"

#include <windows.h>

#include <cstdio>

namespace hostcore {

namespace {

const char kWillOpen[] = "the plug-in will open: ";
const char kWillNotOpen[] = "the plug-in will not open it: ";

bool IsPlainFile(DWORD attributes) {
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// The settings file read as the plug-in reads it, within the same bound: a
// larger file is not read at all.
struct Reading {
    SettingsReading settings;
    bool tooLarge = false;
    unsigned long long size = 0;
};

Reading ReadBounded(const std::wstring& path, bool explain) {
    Reading reading;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path.empty() &&
        GetFileAttributesExW(LongPathForm(path).c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reading.size =
            static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
        if (reading.size > kSettingsFileLimit) {
            reading.tooLarge = true;
            return reading;
        }
    }
    reading.settings = ReadSettings(path, explain);
    return reading;
}

// The settings file as the findings name it: "the file" by default, or
// "the settings file NAME" where a face gives the file's name.
std::string TheFile(const std::string& name) {
    return name.empty() ? "the file" : "the settings file " + name;
}

std::string TheSettingsFile(const std::string& name) {
    return name.empty() ? "the settings file" : "the settings file " + name;
}

std::string TooLargeText(unsigned long long size, const std::string& name) {
    return TheFile(name) + " is too large to be a settings file (" + std::to_string(size) +
           " bytes; the plug-in reads none over " + std::to_string(kSettingsFileLimit / 1024) +
           " KiB)";
}

std::string PortLabel(const std::vector<PortEntry>& ports, const std::string& deviceName) {
    std::string com = ComNameOf(deviceName);
    for (const PortEntry& port : ports)
        if (port.name == com && !port.description.empty())
            return com + " (" + port.description + ")";
    return com;
}

// The file as written by hand from a name: every backslash doubled.
std::string AsJsonText(const std::string& name) {
    std::string text = "\"";
    for (char c : name)
        text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text + "\"";
}

std::string WhyNotRead(const std::wstring& path, const SettingsReading& reading,
                       const std::string& name) {
    const std::string file = TheFile(name);
    const std::string its = name.empty() ? "the settings file's name" : "the name " + name;
    switch (reading.reason) {
    case SettingsReason::NoPath:
        return "the plug-in has no settings file: its file name has no extension";
    case SettingsReason::CannotRead: {
        DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return "there is no " + TheSettingsFile(name).substr(4);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return its + " is taken by a folder";
        return TheSettingsFile(name) +
               " cannot be read (another program holds it, or access is denied)";
    }
    case SettingsReason::NotAFile:
        return its + " is taken by something that is no file (a pipe, a "
                     "terminal or another device), which the plug-in never reads";
    case SettingsReason::TooLarge:
        return file + " is too large to be a settings file (over 64 KiB)";
    case SettingsReason::Empty:
        return TheSettingsFile(name) + " is empty";
    case SettingsReason::ByteOrderMark:
        return file +
               " starts with a UTF-8 byte-order mark, which the plug-in does not read:\n"
               "  save it without one (in Notepad: encoding \"UTF-8\", not \"UTF-8 with BOM\")";
    case SettingsReason::TooDeep:
        return file + " nests arrays or objects deeper than the plug-in reads (" +
               std::to_string(kSettingsDepthLimit) + " levels)";
    case SettingsReason::NotJson: {
        if (reading.utf16)
            return file + " is saved as UTF-16 (\"Unicode\" in Notepad), which the plug-in does "
                          "not read:\n  save it as UTF-8 without a byte-order mark, or as \"ANSI\"";
        std::string text = file + " is not valid JSON: the reading stops at line " +
                           std::to_string(reading.line) + ", column " +
                           std::to_string(reading.column) + ": " + reading.readerError + "\n" +
                           "  there: " + Quote(reading.textThere);
        if (reading.readerError.find("escape") != std::string::npos ||
            reading.textThere.find('\\') != std::string::npos)
            text += "\n  in JSON each backslash is written twice: the name \\\\.\\COM3 is "
                    "written \"\\\\\\\\.\\\\COM3\"";
        return text;
    }
    case SettingsReason::RootNotObject:
        return file + " holds " + reading.kind + ", not an object { \"ComPort\" : ... }";
    case SettingsReason::NullRoot:
        return file + " holds null: it is read, but names no port";
    case SettingsReason::NoMember:
        if (!reading.otherCase.empty())
            return file + " has a member \"" + Quote(reading.otherCase) +
                   "\", but the plug-in reads only \"ComPort\", spelt exactly so: it is read, but "
                   "names no port";
        return file + " has no \"ComPort\" member: it is read, but names no port";
    case SettingsReason::MemberKind:
        return std::string("\"ComPort\" is ") + reading.kind +
               ": the plug-in takes a name only from a string there (or true, false, null), "
               "and ignores the whole file";
    case SettingsReason::NameTooLong:
        return "the name in \"ComPort\" is too long: the plug-in's save could not write it "
               "within " +
               std::to_string(kSettingsFileLimit / 1024) + " KiB, so it takes none";
    case SettingsReason::PortName:
        break;
    }
    return "";
}

std::string WhatTheNameIs(const SettingsReading& reading, const std::string& name) {
    std::string kind = reading.kind;
    if (kind == "true" || kind == "false")
        return "\"ComPort\" is " + kind + ", not a string: the plug-in takes it as the port name " +
               kind;
    if (kind == "null")
        return "\"ComPort\" is null: the plug-in takes an empty name, which opens nothing";
    return TheFile(name) + " names the port " + Quote(reading.portName);
}

// The name as the open call receives it: the text up to a NUL character.
std::string OpenedName(const std::string& portName) {
    return portName.substr(0, portName.find('\0'));
}

// Why the plug-in does not open a name, and how to write it when it is a
// port's name in a form that reaches a file.
std::string WhyNotOpened(const std::string& opened) {
    std::string com = ComNameOf(opened);
    if (opened.compare(0, 4, kDevicePrefix) != 0 && ComNumber(com) >= 10)
        return "a bare " + com + " is a file in the softphone's folder, not a port (only COM1 " +
               "to COM9 are): write " + AsJsonText(kDevicePrefix + com);
    return "not a serial device name (a serial device name is COM1 to COM9, or \\\\.\\NAME "
           "such as \\\\.\\COM12)";
}

std::string IgnoredText(const SettingsReading& reading) {
    if (reading.ignoredText.empty())
        return "";
    return "the text after the object is ignored (line " + std::to_string(reading.ignoredLine) +
           ", column " + std::to_string(reading.ignoredColumn) +
           "): " + Quote(reading.ignoredText) + "\n";
}

std::string WhyNotUsed(const std::wstring& path, const Reading& reading,
                       const std::string& name = "") {
    return reading.tooLarge ? TooLargeText(reading.size, name)
                            : WhyNotRead(path, reading.settings, name);
}

// The newest of the backups that --use and the plug-in's own save keep, by
// the time each was written; empty when there is none.
std::wstring NewestBackup(const std::wstring& settingsPath) {
    size_t slash = settingsPath.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return L"";
    std::wstring base = settingsPath.substr(slash + 1);
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(LongPathForm(settingsPath + L"*.bak").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring best;
    int bestNumber = -1;
    FILETIME bestTime = {};
    do {
        int number = BackupNumber(base, entry.cFileName);
        if (number < 0 || !IsPlainFile(entry.dwFileAttributes))
            continue;
        int order = best.empty() ? 1 : CompareFileTime(&entry.ftLastWriteTime, &bestTime);
        if (order > 0 || (order == 0 && number > bestNumber)) {
            best = settingsPath.substr(0, slash + 1) + entry.cFileName;
            bestNumber = number;
            bestTime = entry.ftLastWriteTime;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return best;
}

} // namespace

FileRead ReadWholeFile(const std::wstring& path, unsigned long long limit, std::string& bytes,
                       std::string& error) {
    HANDLE file = CreateFileW(LongPathForm(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = WindowsError("CreateFile");
        return FileRead::Failed;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = "it is no file (a pipe, a terminal or another device)";
        return FileRead::Failed;
    }
    LARGE_INTEGER size = {};
    FileRead result = FileRead::Read;
    if (GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) > limit)
        result = FileRead::TooLarge;
    char chunk[4096];
    DWORD got = 0;
    // Bounded while reading too: the file may grow meanwhile.
    while (result == FileRead::Read) {
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            error = WindowsError("ReadFile");
            result = FileRead::Failed;
        } else if (got == 0) {
            break;
        } else if (bytes.size() + got > limit) {
            result = FileRead::TooLarge;
        } else {
            bytes.append(chunk, got);
        }
    }
    CloseHandle(file);
    if (result != FileRead::Read)
        bytes.clear();
    return result;
}

std::wstring SettingsPathFor(const std::wstring& modulePath) {
    if (modulePath.empty())
        return L"";
    return ChangeFileExtension(modulePath, std::wstring(L".cfg"));
}

namespace {

// Where Windows keeps its copy of a file that a 32-bit program without a
// manifest wrote into a protected folder: %LOCALAPPDATA%\VirtualStore\, then
// the path without its drive. Empty for a path that is not on a drive.
std::wstring VirtualStorePath(const std::wstring& settingsPath) {
    std::wstring path = settingsPath;
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        path.erase(0, 4);
    if (path.size() < 4 || path[1] != L':' || path[2] != L'\\')
        return L"";
    WCHAR local[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"";
    std::wstring store(local, length);
    if (store.back() != L'\\')
        store += L'\\';
    return store + L"VirtualStore\\" + path.substr(3);
}

// What a user looks for beside the verdict: the newest backup of an earlier
// file, and a copy that a softphone without a manifest reads instead.
void FindCopiesElsewhere(Examination& examination) {
    const std::wstring& settingsPath = examination.settingsPath;
    std::string& text = examination.copies;
    std::wstring backup = NewestBackup(settingsPath);
    examination.newestBackup = backup;
    if (!backup.empty())
        text += "an earlier settings file is kept as " + Narrow(backup) + " (the newest backup)\n";
    std::wstring copy = VirtualStorePath(settingsPath);
    DWORD attributes =
        copy.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(LongPathForm(copy).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    examination.virtualStoreCopy = copy;
    text += "Windows keeps a VirtualStore copy of the settings file: " + Narrow(copy) +
            "\n  a softphone without a manifest reads that copy, not the file beside the plug-in\n";
    Reading reading = ReadBounded(copy, false);
    if (reading.settings.outcome == SettingsLoad::Replace) {
        std::string opened = OpenedName(reading.settings.portName);
        text += "  the copy names the port " + Quote(opened) +
                (IsDeviceName(opened.c_str()) ? "" : ", which the plug-in will not open") + "\n";
    } else if (reading.settings.outcome == SettingsLoad::KeepCurrent) {
        text += "  the copy names no port: the plug-in keeps the name it has\n";
    } else {
        text += "  the plug-in takes no name from the copy: " + WhyNotUsed(copy, reading) + "\n";
    }
}

// The findings and the status; `examination` holds the path and the ports.
int Verdict(const Reading& bounded, Examination& examination, const std::string& name) {
    const std::wstring& settingsPath = examination.settingsPath;
    const std::vector<PortEntry>& ports = examination.ports;
    std::string& report = examination.findings;
    const SettingsReading& reading = bounded.settings;
    examination.ignored = IgnoredText(reading);
    if (reading.outcome != SettingsLoad::Replace || bounded.tooLarge) {
        examination.whyNotUsed = WhyNotUsed(settingsPath, bounded, name);
        examination.fileAbsent =
            !bounded.tooLarge && reading.reason == SettingsReason::CannotRead &&
            GetFileAttributesW(LongPathForm(settingsPath).c_str()) == INVALID_FILE_ATTRIBUTES;
        examination.opened = kDefaultPortName;
        examination.opens = true;
        examination.present = PortPresent(ports, kDefaultPortName);
        report += examination.whyNotUsed + "\n";
        report += examination.ignored;
        report += std::string("so the plug-in keeps the name it already has: ") + kDefaultPortName +
                  ", its built-in default, when freshly loaded\n";
        report += std::string(kWillOpen) + kDefaultPortName + "\n";
        return kFileNotUsed;
    }

    examination.fileUsed = true;
    report += WhatTheNameIs(reading, name) + "\n";
    report += examination.ignored;
    std::string opened = OpenedName(reading.portName);
    examination.opened = opened;
    if (opened.size() != reading.portName.size())
        report += "the name holds a NUL character: the open call takes only the text before it\n";
    if (opened.empty()) {
        report += "the plug-in will not open it: an empty name opens no port\n";
        return kPortAbsent;
    }
    if (!IsDeviceName(opened.c_str())) {
        report += std::string(kWillNotOpen) + WhyNotOpened(opened) + "\n";
        return kPortAbsent;
    }
    examination.opens = true;
    examination.present = PortPresent(ports, opened);
    report += kWillOpen + Quote(opened) + "\n";
    std::string com = ComNameOf(opened);
    examination.presenceSaid = true;
    if (!examination.present) {
        report += "warning: " + Quote(com) +
                  " is not among the ports of this machine (present: " + PortNames(ports) + ")\n";
        return kPortAbsent;
    }
    report += Quote(PortLabel(ports, opened)) + " is present\n";
    return kPortPresent;
}

} // namespace

Examination Examine(const std::wstring& settingsPath, const std::vector<PortEntry>& ports,
                    const Advice& advice) {
    Examination examination;
    examination.settingsPath = settingsPath;
    examination.ports = ports;
    examination.status = Verdict(ReadBounded(settingsPath, true), examination, advice.file);
    FindCopiesElsewhere(examination);
    return examination;
}

std::string Describe(const Examination& examination, const Advice& advice, bool withPath) {
    std::string report;
    if (withPath && !examination.settingsPath.empty())
        report += "settings file " + Narrow(examination.settingsPath) + "\n";
    report += examination.findings;
    if (examination.status == kFileNotUsed && !advice.writeFile.empty())
        report += advice.writeFile + " writes a file that it uses\n";
    return report + examination.copies;
}

namespace {

std::string FileNameOf(const std::wstring& path) {
    return Narrow(path.substr(path.find_last_of(L'\\') + 1));
}

std::string SaveError(const SaveResult& result) {
    return WindowsError(result.failedCall, result.error);
}

// The earlier backups by name: all of them, or the first and the last.
std::string ShownBackups(const std::vector<std::wstring>& names) {
    if (names.size() > 3)
        return FileNameOf(names.front()) + " to " + FileNameOf(names.back()) + " (" +
               std::to_string(names.size()) + " files)";
    std::string shown;
    for (const std::wstring& name : names)
        shown += (shown.empty() ? "" : ", ") + FileNameOf(name);
    return shown;
}

// A folder where this user may not create a file: under Program Files, for
// a program that is not run as administrator (its manifest asks for the
// user's own rights, so Windows refuses rather than redirects the write).
bool RefusesNewFiles(const char* failedCall, DWORD error) {
    return error == ERROR_ACCESS_DENIED && std::string(failedCall) == "CreateFile";
}

std::string ProtectedFolder(const std::wstring& settingsPath) {
    return "the folder " + Narrow(settingsPath.substr(0, settingsPath.find_last_of(L'\\'))) +
           " is protected: run the program as administrator, or keep the softphone's plug-ins in "
           "a folder the user may write; nothing written\n";
}

// The plain files under the backup names before `backup`, which the save
// that made it passed over and left as they were.
std::vector<std::wstring> EarlierBackups(const std::wstring& settingsPath,
                                         const std::wstring& backup) {
    std::vector<std::wstring> earlier;
    for (int number = 0; number < kBackupNames; ++number) {
        std::wstring name = BackupName(settingsPath, number);
        if (name == backup)
            break;
        if (IsPlainFile(GetFileAttributesW(LongPathForm(name).c_str())))
            earlier.push_back(name);
    }
    return earlier;
}

} // namespace

namespace {

// The reason in the report's last line that says nothing was written.
void NothingWritten(UseResult& result, int status) {
    result.status = status;
    size_t end = result.report.rfind("nothing written");
    size_t start = end == std::string::npos ? 0 : result.report.rfind('\n', end);
    start = start == std::string::npos || end == std::string::npos ? 0 : start + 1;
    result.whyNotWritten = result.report.substr(start, result.report.find('\n', start) - start);
}

void ExamineAfter(UseResult& result, const std::wstring& settingsPath,
                  const std::vector<PortEntry>& ports, const Advice& advice) {
    result.after = Examine(settingsPath, ports, advice);
    result.examined = true;
    result.report += Describe(result.after, advice);
}

} // namespace

UseResult UsePort(const std::wstring& settingsPath, const std::string& typed,
                  const std::vector<PortEntry>& ports, const Advice& advice) {
    UseResult result;
    std::string& report = result.report;
    std::string error;
    std::string name = DeviceNameFor(typed, error);
    result.understood = !name.empty();
    if (!result.understood) {
        report += error + "\n";
        result.whyNotWritten = error;
        return result;
    }
    if (settingsPath.empty()) {
        report += "the plug-in has no settings file: its file name has no extension; nothing "
                  "written\n";
        NothingWritten(result, kNotWritten);
        return result;
    }
    std::string shownPath = Narrow(settingsPath);
    std::string shownName = MakeVisible(name);
    std::string bytes = SettingsFileBytes(name);
    DWORD attributes = GetFileAttributesW(LongPathForm(settingsPath).c_str());
    bool hadFile = attributes != INVALID_FILE_ATTRIBUTES;
    if (hadFile && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        report += "could not write " + shownPath + ": a folder has that name; nothing written\n";
        NothingWritten(result, kNotWritten);
        return result;
    }
    if (hadFile) {
        std::string old;
        FileRead read = ReadWholeFile(settingsPath, kSettingsFileLimit, old, error);
        if (read == FileRead::TooLarge) {
            report += "the old file " + shownPath + " is too large to be a settings file: it is " +
                      "not copied to a backup; nothing written (move it away, then try again)\n";
            NothingWritten(result, kNotWritten);
            return result;
        }
        if (read != FileRead::Read) {
            report += "cannot read the old file " + shownPath + " to keep it: " + error +
                      "; nothing written\n";
            NothingWritten(result, kNotWritten);
            return result;
        }
        if (old == bytes) {
            report += shownPath + " holds exactly this already: left as it is\n\n";
            result.written = name;
            result.unchanged = true;
            ExamineAfter(result, settingsPath, ports, advice);
            result.status = result.after.status;
            return result;
        }
    }
    if (!PortPresent(ports, name))
        report += "warning: " + MakeVisible(ComNameOf(name)) +
                  " is not among the ports of this machine (present: " + PortNames(ports) +
                  "); writing it anyway\n";
    // The plug-in's own save: the same bytes, the same backups.
    SaveResult saved = ReplaceKeepingOldFile(settingsPath, bytes);
    if (saved.failedCall) {
        result.error = saved.error;
        if (saved.noBackupName) {
            report += "cannot keep the old file: there are " + std::to_string(kBackupNames) +
                      " backups already (" + FileNameOf(BackupName(settingsPath, 0)) + " to " +
                      FileNameOf(BackupName(settingsPath, kBackupNames - 1)) +
                      "); nothing written (move old backups away, then try again)\n";
            NothingWritten(result, kNotWritten);
            return result;
        }
        if (RefusesNewFiles(saved.failedCall, saved.error)) {
            report += ProtectedFolder(settingsPath);
            NothingWritten(result, kFolderProtected);
            return result;
        }
        report += "could not write " + shownPath + ": " + SaveError(saved) + "; nothing written\n";
        NothingWritten(result, kNotWritten);
        report += "\nchecking the old file, which is as it was:\n";
        ExamineAfter(result, settingsPath, ports, advice);
        return result;
    }
    result.written = name;
    result.backup = saved.backup;
    if (!saved.backup.empty()) {
        report += "kept the old file as " + Narrow(saved.backup) + "\n";
        std::vector<std::wstring> earlier = EarlierBackups(settingsPath, saved.backup);
        if (!earlier.empty())
            report += "earlier backups are left as they were: " + ShownBackups(earlier) + "\n";
    } else if (!hadFile) {
        report += "there is no settings file yet: no old file to keep\n";
    }
    report += "wrote " + shownPath + " for " + shownName + "\n\n";
    ExamineAfter(result, settingsPath, ports, advice);
    result.status = result.after.status;
    return result;
}

std::string StartWarning(const Examination& examination, const Advice& advice) {
    const std::vector<PortEntry>& ports = examination.ports;
    if (!examination.fileUsed) {
        // No file at all is said with the settings file's own line.
        if (examination.fileAbsent)
            return "";
        return "warning: the plug-in does not use its settings file: " + examination.whyNotUsed +
               "\n" + examination.ignored + "so it opens " + kDefaultPortName +
               ", its built-in default" +
               (advice.explain.empty() ? "" : " (" + advice.explain + ")");
    }
    const std::string& opened = examination.opened;
    if (opened.empty())
        return "warning: the settings give an empty port name, which opens nothing (ports "
               "present: " +
               PortNames(ports) + ")";
    if (!examination.opens)
        return "warning: the settings name " + Quote(opened) +
               ", which the plug-in will not open: " + WhyNotOpened(opened);
    if (examination.present)
        return "";
    return "warning: the settings name " + Quote(opened) +
           ", which is not present (ports present: " + PortNames(ports) + ")";
}

std::string StartPortLine(const Examination& examination) {
    if (examination.fileUsed) {
        if (!examination.opens)
            return "real port: the plug-in opens nothing: its settings name " +
                   Quote(examination.opened) + ", which it will not open: " +
                   (examination.opened.empty() ? std::string("an empty name opens no port")
                                               : WhyNotOpened(examination.opened));
        return "real port: the plug-in opens " + Quote(examination.opened) +
               ", the serial port named in its settings";
    }
    std::string line = std::string("real port: the plug-in opens ") + kDefaultPortName +
                       ", its built-in default, as it takes no name from a settings file";
    if (!examination.present)
        line += "; " + ComNameOf(kDefaultPortName) +
                " is not present (ports present: " + PortNames(examination.ports) + ")";
    return line;
}

} // namespace hostcore
