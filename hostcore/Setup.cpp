/*
 * Predicts what the plug-in will make of its settings file and rewrites that file for a chosen
 * port. Examine takes one bounded reading, lets Verdict turn it into ordered findings and a
 * status, and then has FindCopiesElsewhere add what lies beside the file. UsePort settles every
 * refusal it can before it saves, and after a save, or when the file already matches, it runs
 * Examine so that its status comes from the file as it now stands. No state is shared between
 * calls: results travel in the Examination and UseResult structures.
 */
#include "Setup.h"

#include "HostText.h"
#include "WideText.h"

#include "module/PathNames.h"
#include "settings/SettingsFile.h"

#include <windows.h>

#include <cstdio>

namespace hostcore {

namespace {

// INVALID_FILE_ATTRIBUTES has all bits set, so a missing file fails this test too. EarlierBackups
// relies on that and passes the result of GetFileAttributesW unchecked.
bool IsPlainFile(DWORD attributes) {
    return !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// The settings file read as the plug-in reads it, within the same bound: a
// larger file is not read at all.
struct FileReading {
    // Left at its defaults when `tooLarge` is set, so its outcome and reason mean nothing until
    // that flag has been tested.
    SettingsReading settings;
    bool tooLarge = false;
    unsigned long long size = 0;
};

// A failed attribute query, an empty path or a folder is no verdict here: ReadSettings still runs
// and supplies the reason.
FileReading ReadBounded(const std::wstring& path, bool explain) {
    FileReading reading;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path.empty() &&
        GetFileAttributesExW(LongPathForm(path).c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The cast comes before the shift because shifting a 32-bit DWORD by 32 bits is undefined.
        // A high part of 1 and a low part of 0 give 4294967296 bytes.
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

// Why the plug-in takes no name from a file it read as `reading` says.
Finding WhyNotRead(const std::wstring& path, const FileReading& bounded) {
    const SettingsReading& reading = bounded.settings;
    Finding finding;
    // Tested before the reason, which was never filled in for a file that was not read.
    if (bounded.tooLarge) {
        finding.kind = FindingKind::TooLarge;
        finding.size = bounded.size;
        return finding;
    }
    switch (reading.reason) {
    case SettingsReason::NoPath:
        finding.kind = FindingKind::NoSettingsPath;
        break;
    case SettingsReason::CannotRead: {
        // The reader reports only that it could not read, so the path is looked up again to tell
        // three cases apart. The invalid value must be compared first: with all its bits set it
        // would also pass the folder test.
        DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
        finding.kind = attributes == INVALID_FILE_ATTRIBUTES     ? FindingKind::NoFile
                       : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FindingKind::FolderInTheWay
                                                                 : FindingKind::CannotRead;
        break;
    }
    case SettingsReason::NotAFile:
        finding.kind = FindingKind::NotAFile;
        break;
    case SettingsReason::TooLarge:
        // Reached when the reader itself met the bound; `size` stays 0, which means that the exact
        // size is not known.
        finding.kind = FindingKind::TooLarge;
        break;
    case SettingsReason::Empty:
        finding.kind = FindingKind::Empty;
        break;
    case SettingsReason::ByteOrderMark:
        finding.kind = FindingKind::ByteOrderMark;
        break;
    case SettingsReason::TooDeep:
        finding.kind = FindingKind::TooDeep;
        // Carries the number of levels allowed, not a size in bytes.
        finding.size = kSettingsDepthLimit;
        break;
    case SettingsReason::NotJson:
        finding.kind = reading.utf16 ? FindingKind::Utf16 : FindingKind::NotJson;
        finding.line = reading.line;
        finding.column = reading.column;
        finding.reason = reading.readerError;
        finding.text = reading.textThere;
        // Either sign is enough. In JSON, "\\.\COM3" written with the backslashes of the bare
        // device name breaks at \C, which is no valid escape; each backslash has to be doubled.
        finding.backslashes = reading.readerError.find("escape") != std::string::npos ||
                              reading.textThere.find('\\') != std::string::npos;
        break;
    case SettingsReason::RootNotObject:
        finding.kind = FindingKind::RootNotObject;
        finding.name = reading.kind;
        break;
    case SettingsReason::NullRoot:
        finding.kind = FindingKind::NullRoot;
        break;
    case SettingsReason::NoMember:
        finding.kind = FindingKind::NoComPort;
        finding.name = reading.otherCase;
        break;
    case SettingsReason::MemberKind:
        finding.kind = FindingKind::MemberKind;
        finding.name = reading.kind;
        break;
    case SettingsReason::NameTooLong:
        finding.kind = FindingKind::NameTooLong;
        break;
    case SettingsReason::PortName:
        break;
    }
    return finding;
}

// The name as the open call receives it: the text up to a NUL character.
std::string NameBeforeNul(const std::string& portName) {
    // Without a NUL, find returns npos and substr keeps the whole name. A name of COM3, NUL, x
    // gives COM3.
    return portName.substr(0, portName.find('\0'));
}

// Why the plug-in does not open a name: a bare COM10 and above reaches a
// file, anything else is no serial device name.
Finding WhyNotOpened(const std::string& opened) {
    // Expects a non-empty name that IsDeviceName has already refused. COM12 without the device
    // prefix is reported as BareComPastNine under its COM name; any other refused name is reported
    // as it was written.
    Finding finding;
    std::string com = ComNameOf(opened);
    finding.kind = opened.compare(0, 4, kDevicePrefix) != 0 && ComNumber(com) >= 10
                       ? FindingKind::BareComPastNine
                       : FindingKind::NotADeviceName;
    finding.name = finding.kind == FindingKind::BareComPastNine ? com : opened;
    return finding;
}

// Verdict calls this for used and unused files alike, so text after the object is reported even
// when the object gave no name.
void AddIgnored(const SettingsReading& reading, std::vector<Finding>& findings) {
    if (reading.ignoredText.empty())
        return;
    Finding finding;
    finding.kind = FindingKind::TextIgnored;
    finding.line = reading.ignoredLine;
    finding.column = reading.ignoredColumn;
    finding.text = reading.ignoredText;
    findings.push_back(finding);
}

Finding Named(FindingKind kind, const std::string& name = "") {
    Finding finding;
    finding.kind = kind;
    finding.name = name;
    return finding;
}

// The newest of the backups that --use and the plug-in's own save keep, by
// the time each was written; empty when there is none.
std::wstring NewestBackup(const std::wstring& settingsPath) {
    // The search returns bare file names, so the folder part is kept to build the full path again;
    // a path without a backslash finds no backup.
    size_t slash = settingsPath.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return L"";
    std::wstring base = settingsPath.substr(slash + 1);
    WIN32_FIND_DATAW entry;
    // The wildcard matches more than backup names, so each hit must also get a number from
    // BackupNumber that is not negative, and be a plain file.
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
        // The first candidate wins outright, as `bestTime` holds no real time yet. On equal times
        // the higher number wins, so of numbers 0 and 2 written at the same moment, 2 is chosen
        // whatever order the folder lists them in.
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

// `bytes` must be empty on entry: data is appended to it, and what it already holds counts towards
// `limit`. `failed` is filled in only when the answer is Failed.
FileRead ReadWholeFile(const std::wstring& path, unsigned long long limit, std::string& bytes,
                       FailedCall& failed) {
    // Sharing read, write and delete lets the open succeed beside a program that has the file open
    // for writing, as long as that program shares reading.
    HANDLE file = CreateFileW(LongPathForm(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failed = {"CreateFile", GetLastError()};
        return FileRead::Failed;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return FileRead::NotAFile;
    }
    LARGE_INTEGER size = {};
    FileRead result = FileRead::Read;
    // A failed size query is not an error, since the loop below applies the same limit to the
    // bytes it really gets.
    if (GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) > limit)
        result = FileRead::TooLarge;
    char chunk[4096];
    DWORD got = 0;
    // Bounded while reading too: the file may grow meanwhile.
    while (result == FileRead::Read) {
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            failed = {"ReadFile", GetLastError()};
            result = FileRead::Failed;
        } else if (got == 0) {
            // A successful read of zero bytes is the end of the file. An empty file therefore ends
            // as Read with empty `bytes`.
            break;
        } else if (bytes.size() + got > limit) {
            // Checked before appending, so `bytes` never grows past the limit, while a file of
            // exactly that size passes. With a limit of 10000, two full chunks make 8192; 1808
            // more are accepted and 1809 are not.
            result = FileRead::TooLarge;
        } else {
            bytes.append(chunk, got);
        }
    }
    CloseHandle(file);
    // A part of a file must not pass for the whole, so whatever was read before a failure is
    // dropped.
    if (result != FileRead::Read)
        bytes.clear();
    return result;
}

// The settings file sits beside the module under the same base name: C:\App\line.dll gives
// C:\App\line.cfg.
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
    // The long-path prefix is taken off first so that the drive test sees the letter. A network
    // path in that form then begins with UNC and fails the test, as it has no drive.
    std::wstring path = settingsPath;
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        path.erase(0, 4);
    // The length test comes first and keeps the two index reads in range; it also demands at least
    // one character after the drive's root.
    if (path.size() < 4 || path[1] != L':' || path[2] != L'\\')
        return L"";
    WCHAR local[MAX_PATH];
    // The call returns 0 when the variable is missing and the size needed when the buffer is too
    // small. Both count as having no such store.
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"";
    std::wstring store(local, length);
    if (store.back() != L'\\')
        store += L'\\';
    // Dropping three characters removes the drive, colon and backslash: C:\Program
    // Files\App\line.cfg becomes Program Files\App\line.cfg below VirtualStore.
    return store + L"VirtualStore\\" + path.substr(3);
}

// What a user looks for beside the verdict: the newest backup of an earlier
// file, and a copy that a softphone without a manifest reads instead.
void FindCopiesElsewhere(Examination& examination) {
    // Fills `copies` only, leaving the findings and the status about the settings file itself. An
    // empty settings path is harmless, as both helpers answer it with an empty path.
    std::vector<Finding>& copies = examination.copies;
    std::wstring backup = NewestBackup(examination.settingsPath);
    if (!backup.empty()) {
        Finding finding = Named(FindingKind::NewestBackup);
        finding.path = backup;
        copies.push_back(finding);
    }
    std::wstring copy = VirtualStorePath(examination.settingsPath);
    DWORD attributes =
        copy.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(LongPathForm(copy).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    Finding store = Named(FindingKind::VirtualStoreCopy);
    store.path = copy;
    copies.push_back(store);
    FileReading reading = ReadBounded(copy, false);
    // `tooLarge` is tested beside each outcome because the outcome of an unread file is only a
    // default.
    if (reading.settings.outcome == SettingsLoad::Replace && !reading.tooLarge) {
        Finding names = Named(FindingKind::CopyNames, NameBeforeNul(reading.settings.portName));
        names.opens = IsDeviceName(names.name.c_str());
        copies.push_back(names);
    } else if (reading.settings.outcome == SettingsLoad::KeepCurrent && !reading.tooLarge) {
        copies.push_back(Named(FindingKind::CopyNamesNone));
    } else {
        Finding unused = WhyNotRead(copy, reading);
        // The reason has to move to `cause` before `kind` is overwritten. The other fields, such
        // as line, column and size, stay and describe that cause.
        unused.cause = unused.kind;
        unused.kind = FindingKind::CopyUnused;
        copies.push_back(unused);
    }
}

// The findings and the status; `examination` holds the path and the ports.
int Verdict(const FileReading& bounded, Examination& examination) {
    const std::vector<PortEntry>& ports = examination.ports;
    std::vector<Finding>& findings = examination.findings;
    const SettingsReading& reading = bounded.settings;
    // Also taken when the file was read well but gives no name. The name held by a running plug-in
    // is not known here, so the answer is that of a fresh one: the default port.
    if (reading.outcome != SettingsLoad::Replace || bounded.tooLarge) {
        findings.push_back(WhyNotRead(examination.settingsPath, bounded));
        // Must come before AddIgnored, which may push another finding and so change what back()
        // returns.
        examination.fileAbsent = findings.back().kind == FindingKind::NoFile;
        AddIgnored(reading, findings);
        examination.opened = kDefaultPortName;
        examination.opens = true;
        examination.present = PortPresent(ports, kDefaultPortName);
        findings.push_back(Named(FindingKind::KeepsName, kDefaultPortName));
        findings.push_back(Named(FindingKind::WillOpen, kDefaultPortName));
        // Returned even when the default port is present: the status speaks of the file, and
        // `present` speaks of the port.
        return kFileNotUsed;
    }

    examination.fileUsed = true;
    std::string kind = reading.kind;
    // `kind` tells the JSON literals from strings, so a string "true" and the bare literal are
    // reported differently. A null goes on as an empty name: NamesNull, then EmptyName, and status
    // kPortAbsent.
    findings.push_back(kind == "true" || kind == "false" ? Named(FindingKind::NamesBoolean, kind)
                       : kind == "null"                  ? Named(FindingKind::NamesNull)
                                        : Named(FindingKind::NamesPort, reading.portName));
    AddIgnored(reading, findings);
    std::string opened = NameBeforeNul(reading.portName);
    examination.opened = opened;
    if (opened.size() != reading.portName.size())
        findings.push_back(Named(FindingKind::NulInName));
    // Tested before IsDeviceName so that an empty name gets its own finding. `opens` and `present`
    // keep their false defaults on this return and the next.
    if (opened.empty()) {
        findings.push_back(Named(FindingKind::EmptyName));
        return kPortAbsent;
    }
    if (!IsDeviceName(opened.c_str())) {
        findings.push_back(WhyNotOpened(opened));
        return kPortAbsent;
    }
    // Set before the port list is consulted: a valid name whose port is unplugged still has
    // `opens` true, with `present` false and status kPortAbsent.
    examination.opens = true;
    examination.present = PortPresent(ports, opened);
    findings.push_back(Named(FindingKind::WillOpen, opened));
    std::string com = ComNameOf(opened);
    if (!examination.present) {
        findings.push_back(Named(FindingKind::Absent, com));
        return kPortAbsent;
    }
    Finding present = Named(FindingKind::Present, com);
    // Takes the first description that is not empty, so a matching entry without one does not hide
    // a later entry that has it.
    for (const PortEntry& port : ports)
        if (port.name == com && present.text.empty())
            present.text = port.description;
    findings.push_back(present);
    return kPortPresent;
}

} // namespace

// The path and ports are stored first because Verdict reads them from the examination. The ports
// are copied, so the result stays complete after the caller's list changes.
Examination Examine(const std::wstring& settingsPath, const std::vector<PortEntry>& ports) {
    Examination examination;
    examination.settingsPath = settingsPath;
    examination.ports = ports;
    examination.status = Verdict(ReadBounded(settingsPath, true), examination);
    FindCopiesElsewhere(examination);
    return examination;
}

// Searches `findings` and not `copies`. The pointer leads into the examination's own vector, so it
// is valid only while that examination lives and its findings are unchanged.
const Finding* FindingOf(const Examination& examination, FindingKind kind) {
    for (const Finding& finding : examination.findings)
        if (finding.kind == kind)
            return &finding;
    return nullptr;
}

namespace {

// A folder where this user may not create a file: under Program Files, for
// a program that is not run as administrator (its manifest asks for the
// user's own rights, so Windows refuses rather than redirects the write).
bool RefusesNewFiles(const char* failedCall, DWORD error) {
    // Only a denied CreateFile counts; access denied in another call stays an ordinary write
    // failure. The call's name is compared as text, and must not be null.
    return error == ERROR_ACCESS_DENIED && std::string(failedCall) == "CreateFile";
}

// Leaves `examined` as it was, so a direct return through here before any examination tells the
// caller that `after` holds no verdict.
UseResult& Failed(UseResult& result, UseOutcome outcome, int status = kNotWritten) {
    result.outcome = outcome;
    result.status = status;
    return result;
}

// The plain files under the backup names before `backup`, which the save
// that made it passed over and left as they were.
std::vector<std::wstring> EarlierBackups(const std::wstring& settingsPath,
                                         const std::wstring& backup) {
    // Walks the names in the order of their numbers and stops at the new backup. If that is number
    // 2, only 0 and 1 are looked at, and gaps are skipped.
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

// Does not touch `result.status`: callers that succeeded copy it from `after`, while a failed
// write keeps kNotWritten.
void ExamineAfter(UseResult& result, const std::wstring& settingsPath,
                  const std::vector<PortEntry>& ports) {
    result.after = Examine(settingsPath, ports);
    result.examined = true;
}

} // namespace

// Refusals before the save leave the file alone and return kNotWritten. The order matters: the
// name is checked before the path, and the old file is read before it is replaced.
UseResult UsePort(const std::wstring& settingsPath, const std::string& typed,
                  const std::vector<PortEntry>& ports) {
    UseResult result;
    result.settingsPath = settingsPath;
    // Said against the ports even where nothing is examined.
    result.after.settingsPath = settingsPath;
    result.after.ports = ports;
    // An empty answer means refusal, with the reason left in `portName`.
    std::string name = DeviceNameFor(typed, result.portName);
    result.device = name;
    if (name.empty())
        return Failed(result, UseOutcome::NotAPortName);
    if (settingsPath.empty())
        return Failed(result, UseOutcome::NoSettingsPath);
    std::string bytes = SettingsFileBytes(name);
    DWORD attributes = GetFileAttributesW(LongPathForm(settingsPath).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // No old file to keep.
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return Failed(result, UseOutcome::FolderInTheWay);
    } else {
        std::string old;
        FailedCall failed;
        // This reading serves two ends: it shows that the old file can be read to be kept, and it
        // gives the bytes for the comparison below.
        FileRead read = ReadWholeFile(settingsPath, kSettingsFileLimit, old, failed);
        if (read == FileRead::TooLarge)
            return Failed(result, UseOutcome::OldTooLarge);
        if (read == FileRead::NotAFile)
            return Failed(result, UseOutcome::OldNotAFile);
        if (read != FileRead::Read) {
            // The pointer outlives the local `failed` because it refers to a string literal in
            // ReadWholeFile.
            result.failedCall = failed.call;
            result.error = failed.error;
            return Failed(result, UseOutcome::OldUnreadable);
        }
        // The comparison is byte for byte, so a file naming the same port with other spacing is
        // still rewritten. An exact match uses up no backup name, and its status can still be
        // kPortAbsent.
        if (old == bytes) {
            result.outcome = UseOutcome::Unchanged;
            result.written = name;
            ExamineAfter(result, settingsPath, ports);
            result.status = result.after.status;
            return result;
        }
    }
    // An absent port does not stop the write. If COM7 is not listed, a successful save ends as
    // Written with this flag set and status kPortAbsent.
    result.writtenAbsent = !PortPresent(ports, name);
    // The plug-in's own save: the same bytes, the same backups.
    SaveResult saved = ReplaceKeepingOldFile(settingsPath, bytes);
    if (saved.failedCall) {
        result.failedCall = saved.failedCall;
        result.error = saved.error;
        // Tested before the error code, so running out of backup names is not taken for a
        // protected folder.
        if (saved.noBackupName)
            return Failed(result, UseOutcome::TooManyBackups);
        if (RefusesNewFiles(saved.failedCall, saved.error))
            return Failed(result, UseOutcome::FolderProtected, kFolderProtected);
        // The returned reference is not needed here, as the examination still has to be added to
        // the same result; it shows the file as it stands after the failed write.
        Failed(result, UseOutcome::WriteFailed);
        ExamineAfter(result, settingsPath, ports);
        return result;
    }
    result.outcome = UseOutcome::Written;
    result.written = name;
    result.backup = saved.backup;
    // An empty backup path means that no file was replaced, so there is no new backup for earlier
    // ones to come before.
    if (!saved.backup.empty())
        result.earlierBackups = EarlierBackups(settingsPath, saved.backup);
    ExamineAfter(result, settingsPath, ports);
    result.status = result.after.status;
    return result;
}

} // namespace hostcore
