#pragma once

#include "rules/SettingsBound.h"

#include <cstddef>
#include <string>

// How deep a settings file may nest arrays and objects (the root counts as
// one level, and the innermost may hold any value); a deeper one is not read.
// The reader recurses once per level and throws past its own limit of 1000:
// this many keep it far from that, and to a small part of even a small host
// thread's stack. A settings file needs one level.
const size_t kSettingsDepthLimit = 64;

enum class SettingsLoad {
    Unchanged,   // no usable file: the port name and the loaded flag stay as they are
    KeepCurrent, // a valid file without the member: the current name stands
    Replace,     // the file names a port
};

// Why a reading came out as it did. The plug-in acts on the outcome alone;
// the rest tells a user (through the bench) what became of the file.
enum class SettingsReason {
    PortName,      // Replace: "ComPort" holds a string, true, false or null
    NoPath,        // Unchanged: the module could not find its own path
    CannotRead,    // Unchanged: absent, a folder, or not readable
    NotAFile,      // Unchanged: a pipe, a device or a terminal, which is never read
    TooLarge,      // Unchanged: more than kSettingsFileLimit bytes
    Empty,         // Unchanged: no bytes at all
    ByteOrderMark, // Unchanged: starts with a UTF-8 byte-order mark
    TooDeep,       // Unchanged: nested past kSettingsDepthLimit
    NotJson,       // Unchanged: the reader stops at line, column
    RootNotObject, // Unchanged: the root is an array, string, number or boolean
    NullRoot,      // KeepCurrent: the root is null
    NoMember,      // KeepCurrent: an object without "ComPort"
    MemberKind,    // Unchanged: "ComPort" is a number, an array or an object
    NameTooLong,   // Unchanged: a save of the name would not fit kSettingsFileLimit
};

struct SettingsReading {
    SettingsLoad outcome = SettingsLoad::Unchanged;
    SettingsReason reason = SettingsReason::CannotRead;
    std::string portName;  // Replace: the new name
    const char* kind = ""; // the root's or the member's kind: "a number", "null", ...
    // Only when explaining:
    std::string readerError;     // NotJson: the reader's own words
    size_t line = 0, column = 0; // NotJson: where the reader stops, counted from 1
    std::string textThere;       // NotJson: the rest of that line, from there
    std::string otherCase;       // NoMember: a member named "ComPort" in another case
    bool utf16 = false;          // NotJson: the bytes look like UTF-16 text
    // Replace or KeepCurrent: text after the object, which the reader ignores
    // (empty when there is none), and where it starts, counted from 1.
    std::string ignoredText;
    size_t ignoredLine = 0, ignoredColumn = 0;
};

// Reads the settings file at path as a load does, and says why. With
// `explain`, also where a reading stopped and what a member's name missed.
SettingsReading ReadSettings(const std::wstring& path, bool explain);

// Reads the settings file at path (wide, so that any folder works). With Replace, portName holds
// the new name.
SettingsLoad ReadPortName(const std::wstring& path, std::string& portName);

// What a write did: nothing failed, or the call that failed and its error.
struct SaveResult {
    const char* failedCall = nullptr; // null: the new file is in place
    unsigned long error = 0;          // that call's GetLastError()
    // ReplaceKeepingOldFile: where the file that was there is kept (empty:
    // nothing needed keeping), and whether nothing was written because every
    // backup name is taken.
    std::wstring backup;
    bool noBackupName = false;
};

// The bytes a save writes for portName: the writer's styled layout with CR LF
// line ends. Each byte of the name is written as the reader takes it back:
// the control characters escaped, every other byte (0x7F and above too) as
// it is, so that a name in any code page survives the round trip.
std::string SettingsFileBytes(const std::string& portName);

// Puts `bytes` at path, replacing what is there: they go to a temporary file
// beside it first, created under a name that nothing had (no link or
// reparse point is followed), then the whole file takes the name in one
// step. What was at path stays as it was unless all of it reached the disk.
SaveResult ReplaceFileBytes(const std::wstring& path, const std::string& bytes);

// Rewrites the settings file at path to hold portName, as ReplaceFileBytes
// does.
SaveResult WritePortName(const std::wstring& path, const std::string& portName);

// The save of the plug-in and of the tools, with the one backup policy of
// rules/BackupNames.h: the new file is written in full beside path first;
// then whatever is at path (not a folder) is moved, unread, to the first
// backup name that nothing has, and the new file takes the name only while
// nothing else has it. A version another program puts in place meanwhile is
// moved aside in turn, so every version ends up as the file or as a backup.
// Only then are the backups compared: one that holds exactly `bytes` is
// removed. When no name is left, or the file cannot be moved, nothing is
// written and the file stays where it is; when the new file cannot take its
// place, the old one is put back.
SaveResult ReplaceKeepingOldFile(const std::wstring& path, const std::string& bytes);

// The plug-in's save of portName, as ReplaceKeepingOldFile.
SaveResult WritePortNameKeepingOtherFile(const std::wstring& path, const std::string& portName);
