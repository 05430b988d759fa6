// Setting the plug-in up and explaining it: what it will make of its
// settings file, read by the plug-in's own settings code, and writing that
// file for a port through the plug-in's own save.
#pragma once

#include "HostText.h"
#include "Ports.h"

#include "rules/BackupNames.h"
#include "rules/DefaultPort.h"
#include "rules/SettingsBound.h"

#include <string>
#include <vector>

namespace hostcore {

enum SetupStatus {
    kPortPresent = 0,     // the plug-in will open a port that is present
    kPortAbsent = 6,      // it will open a name that is not present, or none at all
    kFileNotUsed = 7,     // it will not use the settings file
    kNotWritten = 8,      // --use wrote nothing: the file is as it was
    kFolderProtected = 9, // --use wrote nothing: the folder takes no new file from this user
};

enum class FileRead { Read, Failed, NotAFile, TooLarge };
// The call that failed and its Windows error.
struct FailedCall {
    const char* call = nullptr;
    unsigned long error = 0;
};
// The whole file in binary, at any path length, when it is a file on a disk
// that holds at most `limit` bytes; Failed with the failed call in `failed`;
// NotAFile for a pipe, a terminal or another device, never read, as a read
// of one may never return; TooLarge, with nothing kept, for a larger file.
FileRead ReadWholeFile(const std::wstring& path, unsigned long long limit, std::string& bytes,
                       FailedCall& failed);

// The plug-in's settings file for its module path, at any length, or empty
// when it has none (the same rules as the plug-in's own).
std::wstring SettingsPathFor(const std::wstring& modulePath);

// One thing found in the settings file, or beside it. The core says what it
// found; each face says it in its own words.
enum class FindingKind {
    // Why the plug-in takes no name from the file (also a copy's `cause`).
    NoSettingsPath, // the plug-in's file name has no extension
    NoFile,
    FolderInTheWay, // a folder has the file's name
    CannotRead,     // another program holds it, or access is denied
    NotAFile,       // a pipe, a terminal or another device, never read
    TooLarge,       // `size` bytes when known (0: over the bound)
    Empty,
    ByteOrderMark,
    TooDeep, // `size`: the levels the plug-in reads
    Utf16,
    NotJson,       // `line`, `column`, `reason` (the reader's own), `text` there
    RootNotObject, // `name`: the root's kind ("an array", ...)
    NullRoot,
    NoComPort,   // `name`: a member spelt in another case, or empty
    MemberKind,  // `name`: the member's kind
    NameTooLong, // a save of the name would not fit the bound
    // What the file holds and what the plug-in makes of it.
    TextIgnored,     // `line`, `column`, `text`: after the object
    KeepsName,       // no name taken: the plug-in keeps its own, `name` when fresh
    NamesPort,       // `name` as written
    NamesBoolean,    // `name`: "true" or "false", taken as the name
    NamesNull,       // taken as an empty name
    NulInName,       // the open call takes the text before the NUL
    EmptyName,       // opens no port
    NotADeviceName,  // `name`: no serial device name
    BareComPastNine, // `name`: COMn, n >= 10: a file, not a port
    WillOpen,        // `name`: handed to the open call
    Absent,          // `name`: COMn, not among the examination's ports
    Present,         // `name`: COMn, `text`: its description
    // Copies kept elsewhere.
    NewestBackup,     // `path`
    VirtualStoreCopy, // `path`: what a softphone without a manifest reads
    CopyNames,        // `name`; `opens` false for one the plug-in will not open
    CopyNamesNone,    // the plug-in keeps the name it has
    CopyUnused,       // `cause`, with its fields: why the copy gives no name
};

struct Finding {
    FindingKind kind = FindingKind::NoFile;
    FindingKind cause = FindingKind::NoFile; // CopyUnused only
    std::string name;
    std::wstring path;
    std::string reason;
    std::string text;
    size_t line = 0, column = 0;
    unsigned long long size = 0;
    bool opens = false;
    // NotJson: the reading stops at a backslash or an escape, so the
    // backslashes of a device name are likely written once.
    bool backslashes = false;
};

// What the plug-in will make of its settings file, found with one reading of
// it against the ports listed.
struct Examination {
    int status = kPortPresent;
    std::wstring settingsPath;
    std::vector<PortEntry> ports;
    // The file gives the plug-in a name (a string, true, false or null);
    // otherwise it keeps the name it has, its built-in default when fresh.
    bool fileUsed = false;
    // There is no file at all (no folder of that name either).
    bool fileAbsent = false;
    // The name the plug-in hands to its open call, as far as the open call
    // takes it; the default when the file is not used.
    std::string opened;
    // False when the plug-in will open no port: an empty name, or one that
    // is no serial device's.
    bool opens = false;
    // `opened` is among `ports`.
    bool present = false;
    // What the file holds and what the plug-in makes of it, in that order ...
    std::vector<Finding> findings;
    // ... and the copies kept elsewhere.
    std::vector<Finding> copies;
};

// Reads the settings file once (none of its bytes past the plug-in's own
// bound) and says what the plug-in will make of it.
Examination Examine(const std::wstring& settingsPath, const std::vector<PortEntry>& ports);

// The first finding of one of these kinds, or null.
const Finding* FindingOf(const Examination& examination, FindingKind kind);

// How "Use this port" (--use) ended.
enum class UseOutcome {
    Written,         // the file names `written`
    Unchanged,       // it held exactly those bytes already: left as it was
    NotAPortName,    // `portName`: why it is no port name
    NoSettingsPath,  // the plug-in has no settings file
    FolderInTheWay,  // a folder has the file's name
    OldTooLarge,     // the file is too large to be kept in a backup
    OldUnreadable,   // `failedCall`, `error`: the old file cannot be read to be kept
    OldNotAFile,     // the old one is a pipe, a terminal or another device
    TooManyBackups,  // every backup name is taken
    FolderProtected, // the folder takes no new file from this user
    WriteFailed,     // `failedCall`, `error`; the old file is as it was
};

// What `UsePort` did.
struct UseResult {
    int status = kNotWritten;
    std::wstring settingsPath;
    UseOutcome outcome = UseOutcome::NotAPortName;
    // The device name asked for, and the one the file now names (empty when
    // nothing was written).
    std::string device;
    std::string written;
    // `written` is not among the ports, and was written all the same.
    bool writtenAbsent = false;
    // The backup that holds the bytes of the file replaced, made by this
    // write; empty when there was no file.
    std::wstring backup;
    // The backups found, left as they were.
    std::vector<std::wstring> earlierBackups;
    const char* failedCall = nullptr;
    // The Windows error of the call that failed; 0 when none did.
    unsigned long error = 0;
    PortNameCheck portName;
    // The file examined after the write, or as it stays after a failed
    // write; `examined` is false where no examination was made.
    bool examined = false;
    Examination after;
};

// Writes the settings file so that the plug-in opens `typed` (COM3, com3 or
// \\.\COM3, in the ANSI code page), keeping a file it replaces under the
// first free backup name (NAME.bak, NAME.1.bak, ...), then examines it. A
// file that already holds those bytes is left alone. kNotWritten when
// nothing could be written (or `typed` is no port name), else the
// examination's status; kFolderProtected when the folder refuses this user
// a new file (Program Files, for a program not run as administrator).
UseResult UsePort(const std::wstring& settingsPath, const std::string& typed,
                  const std::vector<PortEntry>& ports);

} // namespace hostcore
