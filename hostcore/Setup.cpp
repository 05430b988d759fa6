/*
 * Explains to a person what the plug-in will make of its settings file, and writes a file that
 * names a chosen port. CheckSettings, StartWarning and StartPortLine each read the file afresh and
 * put the reading into words, with the built-in default name standing in when the file is not
 * used. UsePort works in a fixed order: understand the typed name, keep the old file as a numbered
 * backup, replace the file, then run CheckSettings on the result. Nothing is remembered between
 * calls; reports are appended to the caller's string, and the return codes carry the verdict.
 */
#include "Setup.h"

#include "HostText.h"
#include "WideText.h"

#include "module/PathNames.h"
#include "settings/SettingsFile.h"

#include <windows.h>

#include <cstdio>

namespace hostcore {

// As the plug-in's module values start.
const char kDefaultPortName[] = "\\\\.\\COM1";

namespace {

// Shared by both outcomes of CheckSettings, so the line starts the same whether the name comes
// from the file or is the default.
const char kWillOpen[] = "the plug-in will open: ";

std::string PortLabel(const std::vector<PortEntry>& ports, const std::string& deviceName) {
    // The description is found by exact text against the listing's "COM3" form, giving for
    // instance "COM3 (USB Serial Port)"; without a match or a description the bare name is
    // returned.
    std::string com = ComNameOf(deviceName);
    for (const PortEntry& port : ports)
        if (port.name == com && !port.description.empty())
            return com + " (" + port.description + ")";
    return com;
}

// The file as written by hand from a name: every backslash doubled.
std::string AsJsonText(const std::string& name) {
    // The quotes are part of the result, so it can be pasted into the file: \\.\COM12 comes out as
    // "\\\\.\\COM12".
    std::string text = "\"";
    for (char c : name)
        text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text + "\"";
}

// The text carries no final line break, so callers add their own, though some texts run over
// several lines with the later ones indented.
std::string WhyNotRead(const std::wstring& path, const SettingsReading& reading) {
    switch (reading.reason) {
    case SettingsReason::NoPath:
        return "the plug-in has no settings file: its file name has no extension";
    case SettingsReason::CannotRead: {
        // One reason covers several causes, so the file system is asked again to tell them apart.
        // The invalid value must be tested first: it has every bit set and would pass for a
        // folder.
        DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return "there is no settings file";
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return "the settings file's name is taken by a folder";
        return "the settings file cannot be read (another program holds it, or access is denied)";
    }
    case SettingsReason::TooLarge:
        return "the file is too large to be a settings file (over 64 KiB)";
    case SettingsReason::Empty:
        return "the settings file is empty";
    case SettingsReason::ByteOrderMark:
        return "the file starts with a UTF-8 byte-order mark, which the plug-in does not read:\n"
               "  save it without one (in Notepad: encoding \"UTF-8\", not \"UTF-8 with BOM\")";
    case SettingsReason::TooDeep:
        return "the file nests arrays or objects deeper than the plug-in reads (1000 levels)";
    case SettingsReason::NotJson: {
        // Tested before the position is reported, because for a UTF-16 file the advice on how to
        // save it helps more than a line and column.
        if (reading.utf16)
            return "the file is saved as UTF-16 (\"Unicode\" in Notepad), which the plug-in does "
                   "not read:\n  save it as UTF-8 without a byte-order mark, or as \"ANSI\"";
        std::string text = "the file is not valid JSON: the reading stops at line " +
                           std::to_string(reading.line) + ", column " +
                           std::to_string(reading.column) + ": " + reading.readerError + "\n" +
                           "  there: " + MakeVisible(reading.textThere);
        // Either sign is enough for the backslash hint: a reader's message that mentions an
        // escape, or a backslash in the text where the reading stopped.
        if (reading.readerError.find("escape") != std::string::npos ||
            reading.textThere.find('\\') != std::string::npos)
            text += "\n  in JSON each backslash is written twice: the name \\\\.\\COM3 is "
                    "written \"\\\\\\\\.\\\\COM3\"";
        return text;
    }
    case SettingsReason::RootNotObject:
        return std::string("the file holds ") + reading.kind +
               ", not an object { \"ComPort\" : ... }";
    case SettingsReason::NullRoot:
        return "the file holds null: it is read, but names no port";
    case SettingsReason::NoMember:
        if (!reading.otherCase.empty())
            return "the file has a member \"" + MakeVisible(reading.otherCase) +
                   "\", but the plug-in reads only \"ComPort\", spelt exactly so: it is read, but "
                   "names no port";
        return "the file has no \"ComPort\" member: it is read, but names no port";
    case SettingsReason::MemberKind:
        return std::string("\"ComPort\" is ") + reading.kind +
               ": the plug-in takes a name only from a string there (or true, false, null), "
               "and ignores the whole file";
    // This reason has no text of its own: it leaves the switch and the result is empty.
    case SettingsReason::PortName:
        break;
    }
    return "";
}

// CheckSettings calls this only after a reading with the outcome Replace. The bare words true,
// false and null get their own wording, since nobody looking at the file would expect them to act
// as names.
std::string WhatTheNameIs(const SettingsReading& reading) {
    std::string kind = reading.kind;
    if (kind == "true" || kind == "false")
        return "\"ComPort\" is " + kind + ", not a string: the plug-in takes it as the port name " +
               kind;
    if (kind == "null")
        return "\"ComPort\" is null: the plug-in takes an empty name, which opens nothing";
    return "the file names the port " + MakeVisible(reading.portName);
}

// The name as the open call receives it: the text up to a NUL character.
std::string OpenedName(const std::string& portName) {
    // Without a NUL, find gives npos and substr then returns the whole name; with one, "COM3",
    // NUL, "X" is cut to "COM3".
    return portName.substr(0, portName.find('\0'));
}

// Brings its own line break, or is empty when nothing was ignored, so callers append it without a
// test.
std::string IgnoredText(const SettingsReading& reading) {
    if (reading.ignoredText.empty())
        return "";
    return "the text after the object is ignored (line " + std::to_string(reading.ignoredLine) +
           ", column " + std::to_string(reading.ignoredColumn) +
           "): " + MakeVisible(reading.ignoredText) + "\n";
}

} // namespace

// Appends to `bytes` without clearing it, so pass an empty string. After a failed read it may hold
// the first part of the file; use it only when the result is true.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::string& error) {
    // All three share modes are granted so that a program that already has the file open for
    // writing or deletion does not make this open fail.
    HANDLE file = CreateFileW(LongPathForm(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = WindowsError("CreateFile");
        return false;
    }
    char chunk[4096];
    DWORD got = 0;
    // The end of the file is a successful read of 0 bytes, so `ok` is kept apart from the count:
    // it is false after the loop only when a read failed.
    BOOL ok;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0)
        bytes.append(chunk, got);
    // The error text is made before CloseHandle, which could change the thread's last error.
    if (!ok)
        error = WindowsError("ReadFile");
    CloseHandle(file);
    return ok != FALSE;
}

// An empty result means that there is no settings file; UsePort refuses to write to it.
std::wstring SettingsPathFor(const std::wstring& modulePath) {
    if (modulePath.empty())
        return L"";
    return ChangeFileExtension(modulePath, std::wstring(L".cfg"));
}

// Appends to `report` and returns kFileNotUsed, kPortAbsent or kPortPresent. The checks on the
// name run from the most specific to the most general, and the first that fails decides both the
// warning and the code.
int CheckSettings(const std::wstring& settingsPath, const std::vector<PortEntry>& ports,
                  std::string& report) {
    SettingsReading reading = ReadSettings(settingsPath, true);
    if (!settingsPath.empty())
        report += "settings file " + Narrow(settingsPath) + "\n";

    // Any outcome but Replace leaves the plug-in with the name it had. The ports are not looked at
    // here, so the code is kFileNotUsed even when the default port exists.
    if (reading.outcome != SettingsLoad::Replace) {
        report += WhyNotRead(settingsPath, reading) + "\n";
        report += IgnoredText(reading);
        report += std::string("so the plug-in keeps the name it already has: ") + kDefaultPortName +
                  ", its built-in default, when freshly loaded\n";
        report += std::string(kWillOpen) + kDefaultPortName + "\n";
        report += "pellumo-bench --use COM3 (with your port's name) writes a file that it uses\n";
        return kFileNotUsed;
    }

    report += WhatTheNameIs(reading) + "\n";
    report += IgnoredText(reading);
    // From here on the name as opened counts, not the one in the file; the two differ in size only
    // when a NUL cut the name.
    std::string opened = OpenedName(reading.portName);
    if (opened.size() != reading.portName.size())
        report += "the name holds a NUL character: the open call takes only the text before it\n";
    report += kWillOpen + MakeVisible(opened) + "\n";
    std::string com = ComNameOf(opened);
    unsigned number = ComNumber(com);
    // Equality with the bare COM name marks the short form: "COM12" matches, \\.\COM12 does not.
    // Windows reserves only COM1 to COM9 as short names. PortPresent compares numbers and would
    // accept "COM12", so this test has to come first, and it returns kPortAbsent even for a listed
    // port.
    if (number >= 10 && opened == com) {
        report += "warning: " + com + " does not open in this short form from COM10 on: write " +
                  AsJsonText("\\\\.\\" + com) + "\n";
        return kPortAbsent;
    }
    // Tested before PortPresent so that the report speaks of an empty name, not of a missing port
    // with no name.
    if (opened.empty()) {
        report += "warning: an empty name opens no port\n";
        return kPortAbsent;
    }
    if (!PortPresent(ports, opened)) {
        report += "warning: " + MakeVisible(com) +
                  " is not among the ports of this machine (present: " + PortNames(ports) + ")\n";
        return kPortAbsent;
    }
    report += MakeVisible(PortLabel(ports, opened)) + " is present\n";
    return kPortPresent;
}

namespace {

// Backups are numbered: NAME.bak, NAME.1.bak, ... up to this many.
const int kBackups = 1000;

// The suffix goes after the full name, extension included: X.cfg gives X.cfg.bak for 0,
// X.cfg.1.bak for 1 and X.cfg.999.bak for the last.
std::wstring BackupName(const std::wstring& settingsPath, int number) {
    if (number == 0)
        return settingsPath + L".bak";
    return settingsPath + L"." + std::to_wstring(number) + L".bak";
}

std::string FileNameOf(const std::wstring& path) {
    // Without a backslash the search gives npos, and npos + 1 wraps to 0, so the whole string is
    // taken as the name.
    return Narrow(path.substr(path.find_last_of(L'\\') + 1));
}

// Uses the code stored in the result, not the thread's last error, because callers may delete a
// file between the failed save and this text.
std::string SaveError(const SaveResult& result) {
    return WindowsError(result.failedCall, result.error);
}

// Rule out INVALID_FILE_ATTRIBUTES before calling: with all its bits set, a missing file would
// count as something that is not plain.
bool IsPlainFile(DWORD attributes) {
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

const char* WhatItIs(DWORD attributes) {
    // The link bit is tested first, since a link to a folder has both bits and should be called a
    // link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "a link";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "a folder";
    return "not a plain file";
}

// The earlier backups by name: all of them, or the first and the last.
std::string ShownBackups(const std::vector<std::wstring>& names) {
    // The names come in number order, so five backups read "X.cfg.bak to X.cfg.4.bak (5 files)";
    // up to three are listed one by one.
    if (names.size() > 3)
        return FileNameOf(names.front()) + " to " + FileNameOf(names.back()) + " (" +
               std::to_string(names.size()) + " files)";
    std::string shown;
    for (const std::wstring& name : names)
        shown += (shown.empty() ? "" : ", ") + FileNameOf(name);
    return shown;
}

// Keeps `old` (the settings file's bytes) under the first backup name that is
// free; an earlier backup is never written to. `made` gets the new backup's
// name (empty when the newest one holds those bytes already), `kept` the
// lines that say so. False, with the reason in the report, when it cannot be
// kept.
bool KeepOldFile(const std::wstring& settingsPath, const std::string& old, std::string& report,
                 std::wstring& made, std::string& kept) {
    // Filled in number order up to the first free number, so its last entry is the newest backup
    // in an unbroken row.
    std::vector<std::wstring> earlier;
    std::wstring backup;
    // Stops at the first free number: with .bak and .1.bak present, `backup` becomes .2.bak. Files
    // numbered beyond a gap are not seen.
    for (int number = 0; number < kBackups && backup.empty(); ++number) {
        std::wstring name = BackupName(settingsPath, number);
        DWORD attributes = GetFileAttributesW(LongPathForm(name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            backup = name;
        else if (IsPlainFile(attributes))
            earlier.push_back(name);
        else {
            // A folder or link under a backup name ends the attempt instead of being skipped, and
            // the settings file stays untouched.
            report += "cannot keep the old file as " + Narrow(name) + ": that is " +
                      WhatItIs(attributes) + ", not an earlier backup; nothing written (move it " +
                      "away, then try again)\n";
            return false;
        }
    }
    std::string newest;
    std::string unused;
    // If the newest backup cannot be read, a further one is simply made. `made` stays empty on a
    // match, which keeps UsePort from deleting that earlier backup if its save fails.
    if (!earlier.empty() && ReadWholeFile(earlier.back(), newest, unused) && newest == old) {
        kept = "the old file is kept already, as " + Narrow(earlier.back()) + "\n";
        return true;
    }
    // Comes after the comparison, so a full set of 1000 backups is no obstacle when the newest
    // already holds these bytes.
    if (backup.empty()) {
        report += "cannot keep the old file: there are " + std::to_string(kBackups) +
                  " backups already (" + FileNameOf(BackupName(settingsPath, 0)) + " to " +
                  FileNameOf(BackupName(settingsPath, kBackups - 1)) + "); nothing written\n";
        return false;
    }
    // The name is taken with a new, empty file of our own first: anything of
    // that name, even a link that leads nowhere, makes this fail.
    HANDLE claim = CreateFileW(LongPathForm(backup).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (claim == INVALID_HANDLE_VALUE) {
        // Fetched before the message is built, as the calls that build it could change the last
        // error.
        DWORD error = GetLastError();
        report += "cannot keep the old file as " + Narrow(backup) + ": " +
                  (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                       ? std::string("something that is not a plain file has that name (a link?)")
                       : WindowsError("CreateFile", error)) +
                  "; nothing written\n";
        return false;
    }
    // The claim was opened with no sharing, so it must be closed before the file can be replaced.
    CloseHandle(claim);
    // Written in full beside it, then put in place of the empty file.
    SaveResult copied = ReplaceFileBytes(backup, old);
    if (copied.failedCall) {
        // Removes the empty file claimed above; left behind, it would count as an earlier backup
        // on the next run.
        DeleteFileW(LongPathForm(backup).c_str());
        report += "cannot keep the old file as " + Narrow(backup) + ": " + SaveError(copied) +
                  "; nothing written\n";
        return false;
    }
    // Set only once the backup holds all the bytes, so a name in `made` stands for a finished copy
    // that this run created.
    made = backup;
    kept = "kept the old file as " + Narrow(backup) + "\n";
    if (!earlier.empty())
        kept += "earlier backups are left as they were: " + ShownBackups(earlier) + "\n";
    return true;
}

} // namespace

// `understood` is false only when the typed text gives no device name, which lets the caller tell
// a typing error from a failed write; both return kNotWritten. After a write, or when the file
// already matches, the code is that of CheckSettings.
int UsePort(const std::wstring& settingsPath, const std::string& typed,
            const std::vector<PortEntry>& ports, std::string& report, bool& understood) {
    std::string error;
    std::string name = DeviceNameFor(typed, error);
    understood = !name.empty();
    if (!understood) {
        report += error + "\n";
        return kNotWritten;
    }
    if (settingsPath.empty()) {
        report += "the plug-in has no settings file: its file name has no extension; nothing "
                  "written\n";
        return kNotWritten;
    }
    std::string shownPath = Narrow(settingsPath);
    std::string shownName = MakeVisible(name);
    // Serves only the comparison with the old file; the save itself is given the name.
    std::string bytes = SettingsFileBytes(name);
    std::wstring made;
    std::string kept;
    DWORD attributes = GetFileAttributesW(LongPathForm(settingsPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        kept = "there is no settings file yet: no old file to keep\n";
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        report += "could not write " + shownPath + ": a folder has that name; nothing written\n";
        return kNotWritten;
    } else {
        std::string old;
        if (!ReadWholeFile(settingsPath, old, error)) {
            report += "cannot read the old file " + shownPath + " to keep it: " + error +
                      "; nothing written\n";
            return kNotWritten;
        }
        // Identical content needs neither a backup nor a write, so repeating the same command does
        // not pile up backups.
        if (old == bytes) {
            report += shownPath + " holds exactly this already: left as it is\n\n";
            return CheckSettings(settingsPath, ports, report);
        }
        // The old bytes must be kept before anything is written over them; on failure KeepOldFile
        // has already put the reason in the report.
        if (!KeepOldFile(settingsPath, old, report, made, kept))
            return kNotWritten;
    }
    if (!PortPresent(ports, name))
        report += "warning: " + MakeVisible(ComNameOf(name)) +
                  " is not among the ports of this machine (present: " + PortNames(ports) +
                  "); writing it anyway\n";
    // The plug-in's own save: the same bytes, the same safe replace.
    SaveResult saved = WritePortName(settingsPath, name);
    if (saved.failedCall) {
        // The backup is a copy of a file that stays as it is: the run leaves
        // nothing behind.
        if (!made.empty())
            DeleteFileW(LongPathForm(made).c_str());
        report += "could not write " + shownPath + ": " + SaveError(saved) + "; nothing written\n";
        report += "\nchecking the old file, which is as it was:\n";
        // Run for its report only: its code is dropped, so the caller still learns that nothing
        // was written.
        CheckSettings(settingsPath, ports, report);
        return kNotWritten;
    }
    // The lines in `kept` are held back until the save has succeeded, because a failed save
    // deletes the new backup and they would no longer be true.
    report += kept + "wrote " + shownPath + " for " + shownName + "\n\n";
    return CheckSettings(settingsPath, ports, report);
}

// An empty result means that there is nothing to warn about. The text has no final line break,
// though it can hold breaks inside.
std::string StartWarning(const std::wstring& settingsPath, const std::vector<PortEntry>& ports) {
    SettingsReading reading = ReadSettings(settingsPath, true);
    if (reading.outcome != SettingsLoad::Replace) {
        // No file at all is said with the settings file's own line.
        if (reading.reason == SettingsReason::CannotRead &&
            GetFileAttributesW(LongPathForm(settingsPath).c_str()) == INVALID_FILE_ATTRIBUTES)
            return "";
        return "warning: the plug-in does not use its settings file: " +
               WhyNotRead(settingsPath, reading) + "\n" + IgnoredText(reading) + "so it opens " +
               kDefaultPortName + ", its built-in default (check explains, " +
               "use PORT writes a file that it uses)";
    }
    // Cut at a NUL first, so that presence is judged by the name the open call receives.
    std::string opened = OpenedName(reading.portName);
    if (PortPresent(ports, opened))
        return "";
    if (opened.empty())
        return "warning: the settings give an empty port name, which opens nothing (ports "
               "present: " +
               PortNames(ports) + ")";
    return "warning: the settings name " + MakeVisible(opened) +
           ", which is not present (ports present: " + PortNames(ports) + ")";
}

// Takes no list of ports, so it names what will be opened without saying whether it is there;
// StartWarning covers that.
std::string StartPortLine(const std::wstring& settingsPath) {
    SettingsReading reading = ReadSettings(settingsPath, false);
    if (reading.outcome == SettingsLoad::Replace)
        return "real port: the plug-in opens " + MakeVisible(OpenedName(reading.portName)) +
               ", the serial port named in its settings";
    return std::string("real port: the plug-in opens ") + kDefaultPortName +
           ", its built-in default, as it takes no name from a settings file";
}

} // namespace hostcore
