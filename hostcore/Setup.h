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

// How a face names its own ways of setting the plug-in up, for the advice at
// the end of the texts below. An empty part is left out: by themselves the
// texts name no face's commands or buttons.
struct Advice {
    // What writes a settings file for a port, e.g. "\"Use this port\"".
    std::string writeFile;
    // The start warning's closing words, e.g. "check explains, use PORT
    // writes a file that it uses".
    std::string explain;
    // The settings file's name, e.g. "Pellumo.cfg": the findings then speak
    // of "the settings file Pellumo.cfg" where they say "the file".
    std::string file;
};

enum class FileRead { Read, Failed, TooLarge };
// The whole file in binary, at any path length, when it is a file on a disk
// that holds at most `limit` bytes; Failed with the failed call and its
// Windows error in `error` (or why it is no file: a pipe or a device is
// never read, as a read of one may never return); TooLarge, with nothing
// kept, for a larger file.
FileRead ReadWholeFile(const std::wstring& path, unsigned long long limit, std::string& bytes,
                       std::string& error);

// The plug-in's settings file for its module path, at any length, or empty
// when it has none (the same rules as the plug-in's own).
std::wstring SettingsPathFor(const std::wstring& modulePath);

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
    // The findings below say whether `opened` is present or not.
    bool presenceSaid = false;
    // The newest backup of an earlier file, and a VirtualStore copy that a
    // softphone without a manifest reads instead; empty when there is none.
    std::wstring newestBackup;
    std::wstring virtualStoreCopy;
    // The findings as lines: what the file holds and what the plug-in makes
    // of it ...
    std::string findings;
    // ... and, after them, the copies kept elsewhere.
    std::string copies;
    // Why the file is not used, and the text after its object that the
    // reader ignores, as lines (empty when there is none).
    std::string whyNotUsed;
    std::string ignored;
};

// Reads the settings file once (none of its bytes past the plug-in's own
// bound) and says what the plug-in will make of it.
Examination Examine(const std::wstring& settingsPath, const std::vector<PortEntry>& ports,
                    const Advice& advice = Advice());

// The examination as plain lines: the settings file's own line (with
// `withPath`), the findings (one of them is "the plug-in will open: NAME",
// or "the plug-in will not open it: ..." for a name that it refuses), the
// advice's way to write a file that is used, and the copies elsewhere.
std::string Describe(const Examination& examination, const Advice& advice = Advice(),
                     bool withPath = true);

// What `UsePort` did.
struct UseResult {
    int status = kNotWritten;
    // `typed` is a port name.
    bool understood = false;
    // The device name the file now names; empty when nothing was written.
    std::string written;
    // The file held exactly those bytes already and is left as it was.
    bool unchanged = false;
    // The backup that holds the bytes of the file replaced: made now, or an
    // earlier one that held them already; empty when there was no file.
    std::wstring backup;
    // Why nothing was written, in one line; empty when the file names
    // `written`.
    std::string whyNotWritten;
    // The Windows error of the write that failed; 0 when none did.
    unsigned long error = 0;
    // Everything said, as plain lines, the examination's among them.
    std::string report;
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
                  const std::vector<PortEntry>& ports, const Advice& advice = Advice());

// When the settings name a port that is not present, or one the plug-in
// will not open, one line; when the plug-in does not use its settings file,
// lines that say why and which port it opens instead; else empty.
std::string StartWarning(const Examination& examination, const Advice& advice = Advice());

// The line at the start on a real port: which port a freshly loaded plug-in
// opens, and when that is its built-in default, whether it is present.
std::string StartPortLine(const Examination& examination);

} // namespace hostcore
