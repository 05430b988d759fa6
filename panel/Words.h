// The panel's words for what the core reports: sentences for the verdict
// under the port row, the warning above it, the status bar and the log.
// Nothing here touches a window.
#pragma once

#include "Device.h"
#include "Session.h"
#include "Setup.h"

#include <string>

namespace panel {

// The name the loaded plug-in holds, as the verdict shows it; "a name it
// will not open" when it opens none.
std::string HeldShown(const hostcore::Session& session);

// The verdict: what the loaded plug-in holds against the file, the findings,
// the way to a file that is used (`useEnabled`: the button can be pushed
// now) and the next step, a sentence a line.
std::string Verdict(const hostcore::Session& session, bool useEnabled);

// The log's lines at the start: which port a real port's plug-in opens, and
// a warning when the file will not do; each line without its line end.
std::string StartLines(const hostcore::Examination& examination);

// What "Use this port" did, for the log: the backup, the write or why
// nothing was written, a line each.
std::string UseLogLines(const hostcore::UseResult& used);
// Why nothing was written and what to do, for the warning above the verdict;
// empty when the file names the port.
std::string UseWarning(const hostcore::UseResult& used);

// Why the plug-in at `path` did not load and what to do, for the warning
// above the verdict and the log (`named`: chosen, not looked for beside the
// panel).
std::string NotLoadedSentence(const std::wstring& path, bool named);

// The status bar's words after an action that had the plug-in read its
// file: `loaded` is GetPhoneSettings's answer.
std::wstring LoadedStatus(const hostcore::Session& session, int loaded);
std::wstring ReloadedStatus(const hostcore::Session& session, int loaded);
std::wstring UsedStatus(const hostcore::Session& session, const hostcore::UseResult& used,
                        const std::string& port, int loaded);

// "Add a device...": why `name` will not do for a device, and what to do;
// empty when it will.
std::wstring NameProblemSentence(const hostcore::NameCheck& check, const std::wstring& name);
// Why nothing was added, and what to do.
std::wstring NotAddedSentence(const hostcore::NewDevice& device);

} // namespace panel
