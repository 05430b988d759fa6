// The bench's words for what the core found in the settings file and what a
// use of a port did: plain console lines, each ending in a line feed.
#pragma once

#include "Session.h"
#include "Setup.h"

#include <string>

namespace bench {

// Where the lines are read: the options of a set-up run (--check, --use) or
// the bench's own commands (check, use).
enum class Where { Options, Commands };

// The examination: the settings file's own line (with `withPath`), the
// findings, the way to write a file that is used, and the copies elsewhere.
// `afterReload`: the loaded plug-in holds another name than the file, so the
// file's is opened only after a reload.
std::string DescribeExamination(const hostcore::Examination& examination, Where where,
                                bool withPath = true, bool afterReload = false);
// What a use of a port did, the examination after it among the lines.
std::string DescribeUse(const hostcore::UseResult& used, Where where);
// At the start: when the settings name a port that will not do, or the file
// is not used, the lines that say so; else empty.
std::string StartWarning(const hostcore::Examination& examination);
// At the start on a real port: which port a freshly loaded plug-in opens.
std::string StartPortLine(const hostcore::Examination& examination);

// Why a typed port is no port name, in one line: "not a port name: COM0 (COM
// numbers start at 1; write COM3, com3 or \\.\COM3)".
std::string NotAPortName(const hostcore::PortNameCheck& check);
// Why a file could not be read, after a colon: the failed call and its
// error, or that it is no file.
std::string NotRead(hostcore::FileRead read, const hostcore::FailedCall& failed);

// Why the plug-in at `path` did not load, and what to do, in one line
// (`named`: the DLL was named, not looked for beside the bench).
std::string NotLoadedLine(const std::wstring& path, bool named);

// What the loaded plug-in holds against what the file names now, and what
// comes next, in one line; empty when there is nothing to add.
std::string HeldLine(const hostcore::Session& session);

} // namespace bench
