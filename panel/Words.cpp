/*
 * Turns the results of the core, such as an examined settings file, a write, a load or a new
 * device, into the sentences the panel shows and logs. Verdict is the longest path: it states how
 * the held name stands to the file, then sends each finding through Said, which hands the reasons
 * for an unused file to WhyNotUsed and those for an unopenable name to WhyNotOpened. NotWritten
 * gives the reason for a failed write to the log and the warning alike. The functions keep no
 * state and need no order of calls. An empty string means there is nothing to say, and Add drops
 * it.
 */
#include "Words.h"

#include "HostText.h"
#include "LoadAdvice.h"
#include "Ports.h"
#include "WideText.h"

#include "rules/BackupNames.h"
#include "rules/DefaultPort.h"
#include "rules/SettingsBound.h"

#include <windows.h>

#include <string>
#include <vector>

using namespace hostcore;

namespace panel {

namespace {

// Whole KiB, rounded down: the words are exact only while kSettingsFileLimit is a multiple of
// 1024.
const std::string kLimit = std::to_string(kSettingsFileLimit / 1024) + " KiB";

std::string FileNameOf(const std::wstring& path) {
    // The qualifier is needed: inside this namespace the bare name finds this function itself,
    // which hides the one from hostcore.
    return Narrow(hostcore::FileNameOf(path));
}

// The settings file as a user sees it in the plug-in's folder.
std::string TheFile(const Examination& e) {
    // Starts with a small "the " on purpose: Sentence raises the letter where the words open a
    // sentence, and WhyNotUsed cuts these four characters off after "There is no".
    return "the settings file " + FileNameOf(e.settingsPath);
}

std::string Capital(std::string text) {
    // ASCII letters only, by plain arithmetic, so the result does not depend on the locale; text
    // starting with a digit, a quote or another sign stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Said after a colon: "Cannot ..." as "cannot ...".
std::string LowerFirst(std::string text) {
    // The second character must be a small letter, so "Cannot read" becomes "cannot read" while a
    // name such as "COM5" at the start keeps its capitals.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// A capital first and a full stop last.
std::string Sentence(const std::string& text) {
    std::string shown = Capital(text);
    // Text that already ends in one of these signs gets no second one, so a sentence that ends in
    // a message with its own full stop is not closed twice. Empty text stays empty.
    if (!shown.empty() && std::string(".:?!").find(shown.back()) == std::string::npos)
        shown += '.';
    return shown;
}

// Writes a name as it must stand in the settings file, quotes included: \\.\COM12 becomes
// "\\\\.\\COM12". Only backslashes are escaped, which is enough for its use here, a device prefix
// before a bare COM name.
std::string AsJsonText(const std::string& name) {
    std::string text = "\"";
    for (char c : name)
        text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text + "\"";
}

// "COM5 is not among the ports of this machine (present: COM3, COM4)".
std::string NotAmongThePorts(const std::string& com, const std::vector<PortEntry>& ports) {
    return com + " is not among the ports of this machine (present: " + PortNames(ports) + ")";
}

// "not a port name: COM0 (COM numbers start at 1; write COM3, com3 or
// \\.\COM3)", said after a colon or as a sentence.
std::string NotAPortName(const PortNameCheck& check) {
    // Meant for a check that failed: with None the reason stays empty and the brackets would open
    // with the semicolon. The text has no full stop, so each caller closes it, with Sentence or by
    // hand.
    std::string why;
    switch (check.problem) {
    case PortNameProblem::None:
        break;
    case PortNameProblem::NoName:
        why = "no name";
        break;
    case PortNameProblem::TooLong:
        why = "longer than " + std::to_string(kLongestDeviceName) + " characters";
        break;
    case PortNameProblem::NotPrintable:
        why = "only printable ASCII letters, digits and signs, no spaces";
        break;
    case PortNameProblem::Sign:
        why = std::string("no device name holds ") + check.sign;
        break;
    case PortNameProblem::NumberAlone:
        why = "a number alone";
        break;
    case PortNameProblem::NotASerialPort:
        why = MakeVisible(check.device) + " is no serial port";
        break;
    case PortNameProblem::ComFromOne:
        why = "COM numbers start at 1";
        break;
    case PortNameProblem::ComTakesNumber:
        why = "COM takes a number";
        break;
    }
    return "not a port name: " + MakeVisible(check.typed) + " (" + why +
           "; write COM3, com3 or \\\\.\\COM3)";
}

// Why the plug-in takes no name from `file` (a subject: the settings file
// or the copy), `kind` being the reason; one or two sentences.
std::string WhyNotUsed(FindingKind kind, const Finding& f, const std::string& file,
                       const std::string& name) {
    // `kind` is passed beside `f` because for a copy the two differ: the finding's own kind is
    // then CopyUnused and the reason stands in f.cause. The details, such as size, line and
    // column, come from `f` either way.
    switch (kind) {
    case FindingKind::NoSettingsPath:
        return "The plug-in has no settings file: its file name has no extension.";
    case FindingKind::NoFile:
        // Drops the leading "the ", so `file` must begin with it: "the copy" gives "There is no
        // copy."
        return "There is no " + file.substr(4) + ".";
    case FindingKind::FolderInTheWay:
        return "The name " + name + " is taken by a folder.";
    case FindingKind::CannotRead:
        return Sentence(file + " cannot be read (another program holds it, or access is denied)");
    case FindingKind::NotAFile:
        return "The name " + name +
               " is taken by something that is no file (a pipe, a terminal or another device), "
               "which the plug-in never reads.";
    case FindingKind::TooLarge:
        // A size of zero stands for one that is not known; the sentence then names only the limit.
        return Sentence(file + " is too large: " +
                        (f.size ? std::to_string(f.size) + " bytes, and " : std::string()) +
                        "the plug-in reads none over " + kLimit);
    case FindingKind::Empty:
        return Sentence(file + " is empty");
    case FindingKind::ByteOrderMark:
        return Sentence(file + " starts with a UTF-8 byte-order mark, which the plug-in does not "
                               "read") +
               " Save it without one (in Notepad: encoding \"UTF-8\", not \"UTF-8 with BOM\").";
    // Here f.size counts levels of nesting, not bytes as it does for TooLarge.
    case FindingKind::TooDeep:
        return Sentence(file + " nests arrays or objects deeper than the plug-in reads (" +
                        std::to_string(f.size) + " levels)");
    case FindingKind::Utf16:
        return Sentence(file + " is saved as UTF-16 (\"Unicode\" in Notepad), which the plug-in "
                               "does not read") +
               " Save it as UTF-8 without a byte-order mark, or as \"ANSI\".";
    case FindingKind::NotJson: {
        std::string text = Sentence(file + " is not valid JSON: the reading stops at line " +
                                    std::to_string(f.line) + ", column " +
                                    std::to_string(f.column) + ": " + f.reason) +
                           " There: " + Quote(f.text);
        // The advice is added only where the finding says that backslashes are involved. Undoing
        // the C++ escapes, the user reads that \\.\COM3 is written "\\\\.\\COM3".
        if (f.backslashes)
            text += "\nIn JSON each backslash is written twice: the name \\\\.\\COM3 is written "
                    "\"\\\\\\\\.\\\\COM3\".";
        return text;
    }
    case FindingKind::RootNotObject:
        return Sentence(file + " holds " + f.name + ", not an object { \"ComPort\" : ... }");
    case FindingKind::NullRoot:
        return Sentence(file + " holds null: it is read, but names no port");
    case FindingKind::NoComPort:
        // A name here is a member found in place of the exact "ComPort"; showing it lets the user
        // see the difference in spelling, where "has no member" alone would seem wrong to them.
        if (!f.name.empty())
            return Sentence(file + " has a member \"" + Quote(f.name) +
                            "\", but the plug-in reads only \"ComPort\", spelt exactly so: it is "
                            "read, but names no port");
        return Sentence(file + " has no \"ComPort\" member: it is read, but names no port");
    case FindingKind::MemberKind:
        return "\"ComPort\" is " + f.name +
               ": the plug-in takes a name only from a string there (or true, false, null), and "
               "ignores the whole file.";
    case FindingKind::NameTooLong:
        return "The name in \"ComPort\" is too long: the plug-in's save could not write it "
               "within " +
               kLimit + ", so it takes none.";
    default:
        // A kind without words here gives an empty string, which Add leaves out: a new FindingKind
        // stays unseen in the panel until it gets a case here or in Said.
        return "";
    }
}

std::string WhyNotOpened(const Finding& f) {
    // Each answer begins small and ends with a full stop, as Said puts it straight after "The
    // plug-in will not open it: ".
    if (f.kind == FindingKind::EmptyName)
        return "an empty name opens no port.";
    // Shown ready to paste: the prefix is put before the bare name and AsJsonText doubles the
    // backslashes, so the user need not know the rules of JSON.
    if (f.kind == FindingKind::BareComPastNine)
        return "a bare " + f.name + " is a file in the softphone's folder, not a port (only COM1 " +
               "to COM9 are). Write " + AsJsonText(kDevicePrefix + f.name) + " instead.";
    return "it is not a serial device name (a serial device name is COM1 to COM9, or \\\\.\\NAME "
           "such as \\\\.\\COM12).";
}

// One finding as sentences; `willOpen` is how the open is said.
std::string Said(const Finding& f, const Examination& e, const std::string& willOpen) {
    // Handles the findings that have words of their own; the rest fall through to WhyNotUsed as
    // reasons why the file gives no name. `willOpen` carries the start of the sentence because
    // Verdict words it differently when a Reload has to come first.
    std::string file = TheFile(e);
    switch (f.kind) {
    case FindingKind::TextIgnored:
        return "The text after the object is ignored (line " + std::to_string(f.line) +
               ", column " + std::to_string(f.column) + "): " + Quote(f.text) + ".";
    case FindingKind::KeepsName:
        return "So the plug-in keeps the name it already has; freshly loaded it opens " + f.name +
               ", its built-in default.";
    case FindingKind::NamesPort:
        return Sentence(file + " names the port " + Quote(f.name));
    case FindingKind::NamesBoolean:
        return "\"ComPort\" is " + f.name +
               ", not a string: the plug-in takes it as the port name " + f.name + ".";
    case FindingKind::NamesNull:
        return "\"ComPort\" is null: the plug-in takes an empty name, which opens nothing.";
    case FindingKind::NulInName:
        return "The name holds a NUL character: the open call takes only the text before it.";
    case FindingKind::EmptyName:
    case FindingKind::NotADeviceName:
    case FindingKind::BareComPastNine:
        return "The plug-in will not open it: " + WhyNotOpened(f);
    case FindingKind::WillOpen:
        // Said with the name kept where the file gives none.
        if (!e.fileUsed)
            return "";
        return willOpen + " " + Quote(f.name) + ".";
    case FindingKind::Absent:
        return "Warning: " + NotAmongThePorts(Quote(f.name), e.ports) + ".";
    case FindingKind::Present:
        // f.text is an optional description of the port: with it the line reads like "COM3
        // (description) is present.", without it the name stands alone.
        return Quote(f.text.empty() ? f.name : f.name + " (" + f.text + ")") + " is present.";
    case FindingKind::NewestBackup:
        return "An earlier settings file is kept as " + Narrow(f.path) + " (the newest backup).";
    case FindingKind::VirtualStoreCopy:
        return "Windows keeps a VirtualStore copy of the settings file: " + Narrow(f.path) +
               ". A softphone without a manifest reads that copy, not the file beside the "
               "plug-in.";
    case FindingKind::CopyNames:
        return "The copy names the port " + Quote(f.name) +
               (f.opens ? "." : ", which the plug-in will not open.");
    case FindingKind::CopyNamesNone:
        return "The copy names no port: the plug-in keeps the name it has.";
    case FindingKind::CopyUnused:
        // Uses the same reasons as for the settings file with another subject. The last argument
        // follows "The name ", so a folder in the way reads "The name of the copy is taken by a
        // folder."
        return "The plug-in takes no name from the copy. " +
               WhyNotUsed(f.cause, f, "the copy", "of the copy");
    default:
        return WhyNotUsed(f.kind, f, file, FileNameOf(e.settingsPath));
    }
}

// Puts each sentence on its own line: the break goes before a new sentence, not after it, so the
// text neither starts nor ends with one. Empty sentences leave no blank line.
void Add(std::string& text, const std::string& sentence) {
    if (!sentence.empty())
        text += (text.empty() ? "" : "\n") + sentence;
}

// An empty string is the sign, from HeldShown and FileShown, for a name that will not be opened;
// it is turned into words here so that no sentence is left with a gap.
std::string Named(const std::string& shown) {
    return shown.empty() ? std::string("a name it will not open") : shown;
}

std::string FileShown(const Examination& e) {
    return e.opens ? Quote(e.opened) : "";
}

// Also supplies the closing full stop in both cases, so the status lines that end with this call
// must not bring their own. An answer of 0 is not mentioned.
std::string Answered(int loaded) {
    return loaded != 0 ? "; its GetPhoneSettings answered " + std::to_string(loaded) + "." : ".";
}

// Why nothing was written, and the next step.
std::string NotWritten(const UseResult& used) {
    // Returns whole sentences, most of them with the next step, and an empty string for the two
    // outcomes that are no failure. Its callers pass it through LowerFirst to put it after a
    // colon.
    std::string path = Narrow(used.settingsPath);
    const std::string again = " Move it away, then use the port again.";
    switch (used.outcome) {
    case UseOutcome::NotAPortName:
        return Sentence(NotAPortName(used.portName));
    case UseOutcome::NoSettingsPath:
        return "The plug-in has no settings file: its file name has no extension. Rename the DLL "
               "to Pellumo.dll.";
    case UseOutcome::FolderInTheWay:
        return "Could not write " + path + ": a folder has that name." + again;
    case UseOutcome::OldTooLarge:
        return "The old file " + path + " is too large to be a settings file, so it is not kept " +
               "in a backup." + again;
    case UseOutcome::OldUnreadable:
    case UseOutcome::OldNotAFile:
        // Both outcomes share one sentence, but only OldUnreadable reports a failed Windows call;
        // for something that is no file the reason is put in words instead.
        return "Cannot read the old file " + path + " to keep it: " +
               (used.outcome == UseOutcome::OldNotAFile
                    ? std::string("it is no file (a pipe, a terminal or another device)")
                    : WindowsError(used.failedCall, used.error)) +
               ". Close the program that holds it, then use the port again.";
    case UseOutcome::TooManyBackups:
        // Backup names are numbered from 0, so the last is kBackupNames - 1; the first and the
        // last are shown so that the user can find the whole set in the folder.
        return "Cannot keep the old file: there are " + std::to_string(kBackupNames) +
               " backups already (" + FileNameOf(BackupName(used.settingsPath, 0)) + " to " +
               FileNameOf(BackupName(used.settingsPath, kBackupNames - 1)) +
               "). Move the old ones away, then use the port again.";
    case UseOutcome::FolderProtected:
        // Everything before the last backslash: for C:\T3\Pellumo.json that is C:\T3, without the
        // closing backslash.
        return "The folder " + Narrow(used.settingsPath.substr(0, used.settingsPath.rfind(L'\\'))) +
               " is protected. Run the panel as administrator, or keep the softphone's plug-ins "
               "in a folder the user may write.";
    case UseOutcome::WriteFailed:
        // A denied access is split off because it needs other advice: freeing room on the disk
        // would not help there.
        if (used.error == ERROR_ACCESS_DENIED)
            return "Access to " + path +
                   " is denied. Clear its read-only mark, then use the port "
                   "again.";
        // Sentence closes the Windows message with a full stop where it has none, so that the
        // advice can follow as a sentence of its own.
        return "Could not write " + path + ": " +
               Sentence(WindowsError(used.failedCall, used.error)) +
               " Free some room on the disk, then use the port again.";
    case UseOutcome::Written:
    case UseOutcome::Unchanged:
        break;
    }
    return "";
}

// The trouble in the user's words and what to do, for a plug-in at `path`
// that did not load: "Pellumo.dll is not beside %s in C:\\T3\\: copy it
// there, or %s.", with the program's name and the face's way to name
// another DLL.
std::string NotLoadedWords(const std::wstring& path, bool named, const char* otherWay) {
    std::string file = Narrow(hostcore::FileNameOf(path));
    // The path without its file name, closing backslash kept: C:\T3\Pellumo.dll has 17 characters
    // and the name 11, so the first 6 remain, C:\T3\.
    std::string folder = Narrow(path.substr(0, path.size() - hostcore::FileNameOf(path).size()));
    switch (WhyNotLoaded(path, named)) {
    case NotLoaded::Folder:
        return Narrow(path) + " is a folder, not a DLL: name the DLL in it.";
    case NotLoaded::Unusable:
        return file + " in " + folder + " cannot be loaded as a plug-in: copy the 32-bit " +
               "Pellumo.dll of the zip there again.";
    case NotLoaded::NotBeside:
        // GetModuleHandleW(nullptr) stands for the running program, so the sentence names the
        // executable under whatever name it was started.
        return file + " is not beside " +
               Narrow(hostcore::FileNameOf(LoadedPath(GetModuleHandleW(nullptr)))) + " in " +
               folder + ": copy it there, or " + otherWay + ".";
    case NotLoaded::NotThere:
        break;
    }
    // Reached for NotThere, and for a value without a case above, so the user gets a next step in
    // either event.
    return "there is no " + file + " in " + folder + ": check the name and the folder, or " +
           otherWay + ".";
}

} // namespace

std::string NotLoadedSentence(const std::wstring& path, bool named) {
    return NotLoadedWords(path, named, "choose it with \"Plug-in...\"");
}

// Gives an empty string for a held name that would not open, not only for a missing one; pass it
// through Named before it goes into a sentence.
std::string HeldShown(const Session& session) {
    return session.heldOpens() ? Quote(session.heldName()) : "";
}

std::string Verdict(const Session& session, bool useEnabled) {
    const Examination& e = session.file();
    // Whether a port is present on this machine matters only when the panel works with real ports,
    // so the warnings and the next step about an absent port depend on this.
    bool real = session.port() == PortKind::Real;
    std::string held = Named(HeldShown(session));
    std::string file = Named(FileShown(e));
    std::string text;
    std::string willOpen = "The plug-in will open";
    // How the loaded plug-in stands to the file comes first, since it decides how the findings
    // below are to be read. Same needs no words: the findings then hold for the loaded plug-in as
    // well.
    switch (session.held()) {
    case Held::Same:
        break;
    case Held::KeepsOwn:
        Add(text, "The loaded plug-in keeps the name it holds: " + held + ".");
        break;
    case Held::FileOther:
        Add(text, Sentence(TheFile(e) + " now names " + file + "; the loaded plug-in holds " +
                           held + ": Reload to use it"));
        // The findings describe the file, but the loaded plug-in still holds another name; without
        // this change the WillOpen line would promise a port that it does not open yet.
        willOpen = "After Reload the plug-in will open";
        break;
    case Held::NextCycle:
        Add(text, "The plug-in holds " + held +
                      " now and tries it within a second, as its port is not open.");
        break;
    case Held::OldPortOpen:
        Add(text, "The plug-in holds " + held +
                      " now, but reads the port it opened before until that port closes: "
                      "Disconnect, then Connect to open " +
                      held + ".");
        break;
    }
    for (const Finding& f : e.findings)
        Add(text, Said(f, e, willOpen));
    if (e.status == kFileNotUsed) {
        // The button is named as the next step only when it can be pressed. When it cannot, the
        // user is sent to the list first, and with an empty list the last line of the text takes
        // over.
        if (useEnabled)
            Add(text, "\"Use this port\" writes a file that it uses.");
        else if (!e.ports.empty())
            Add(text, "Choose a port in the list; \"Use this port\" then writes a file that it "
                      "uses.");
        // The default is said to be there or not, as a named port is.
        if (real && !e.present)
            Add(text, "Warning: " + NotAmongThePorts(ComNameOf(e.opened), e.ports) + ".");
    }
    for (const Finding& f : e.copies)
        Add(text, Said(f, e, willOpen));
    // Only for a file that is read but leads to no usable port. It is left out when the list is
    // empty, as there would be nothing to choose.
    if (real && e.fileUsed && (!e.opens || !e.present) && !e.ports.empty())
        Add(text, "Next: choose a port that is present in the list, then \"Use this port\".");
    if (e.ports.empty())
        Add(text, "No serial ports found: plug the adapter in, then Refresh.");
    return text;
}

std::string StartLines(const Examination& e) {
    std::string lines;
    // Three cases: a name from the file that opens, a name from the file that does not, and no
    // name from the file, where the built-in default applies. The text starts small and has no
    // full stop, and further lines follow a line break.
    if (e.fileUsed && e.opens)
        lines = "the plug-in opens " + Quote(e.opened) + ", the serial port its settings name";
    else if (e.fileUsed)
        lines = "the plug-in opens no port: its settings name " + Named(Quote(e.opened)) +
                ", which it will not open";
    else
        lines = std::string("the plug-in opens ") + kDefaultPortName +
                ", its built-in default, as it takes no name from a settings file";
    if (e.opens && !e.present)
        lines += "\nwarning: " + NotAmongThePorts(ComNameOf(e.opened), e.ports) +
                 "; the lines under the port row say what to do";
    // A missing settings file gets no warning: the line about the built-in default covers that
    // case. The warning is for a file that is there and is not used.
    if (!e.fileUsed && !e.fileAbsent)
        lines += "\nwarning: the plug-in does not use its settings file; the lines under the port "
                 "row say why, and \"Use this port\" writes a file that it uses";
    return lines;
}

std::string UseLogLines(const UseResult& used) {
    std::string path = Narrow(used.settingsPath);
    // Unchanged is asked for first: it is not Written either, and would otherwise be logged as a
    // failure, with no reason after the colon.
    if (used.outcome == UseOutcome::Unchanged)
        return path + " holds exactly this already: it is left as it is";
    if (used.outcome != UseOutcome::Written)
        return "nothing was written: " + LowerFirst(NotWritten(used));
    std::string lines;
    // The port's absence does not stop the write, so the warning comes before the lines that tell
    // what was done.
    if (used.writtenAbsent)
        lines +=
            "warning: " + NotAmongThePorts(MakeVisible(ComNameOf(used.device)), used.after.ports) +
            ", and is written all the same\n";
    // An empty backup path means that there was no old file to keep; a failure to keep one ends
    // above with its own outcome.
    if (used.backup.empty())
        lines += "there was no settings file: no old file is kept\n";
    else
        lines += "kept the old file as " + Narrow(used.backup) + "\n";
    return lines + "wrote " + path + " for " + MakeVisible(used.written);
}

std::string UseWarning(const UseResult& used) {
    // Goes by the written name, as UsedStatus does, while UseLogLines goes by the outcome. Whoever
    // fills a UseResult must keep the two in step: a success with an empty `written` would give a
    // warning without a reason.
    if (!used.written.empty())
        return "";
    return "Nothing was written: " + LowerFirst(NotWritten(used));
}

std::wstring LoadedStatus(const Session& session, int loaded) {
    const Examination& e = session.file();
    std::string name = FileNameOf(e.settingsPath);
    // Asked before fileUsed so that a missing file is called missing, not a file from which no
    // name was taken.
    if (e.fileAbsent)
        return AnsiToWide("Loaded: there is no " + name + ", so the plug-in opens " +
                          Named(HeldShown(session)) + ", its built-in default" + Answered(loaded));
    if (!e.fileUsed)
        return AnsiToWide("Loaded: the plug-in takes no name from " + name + " and opens " +
                          Named(HeldShown(session)) + ", its built-in default" + Answered(loaded));
    return AnsiToWide("Loaded: the plug-in has read " + name + Answered(loaded));
}

std::wstring ReloadedStatus(const Session& session, int loaded) {
    const Examination& e = session.file();
    std::string name = FileNameOf(e.settingsPath);
    // Unlike after a first load, no default is named here: a plug-in that is already loaded keeps
    // the name it holds when the file gives none.
    if (!e.fileUsed)
        return AnsiToWide("The plug-in took no name from " + name + " and keeps " +
                          Named(HeldShown(session)) + Answered(loaded));
    return AnsiToWide("The plug-in has read " + name + " again" + Answered(loaded));
}

std::wstring UsedStatus(const Session& session, const UseResult& used, const std::string& port,
                        int loaded) {
    std::string name = FileNameOf(session.file().settingsPath);
    // The answer of GetPhoneSettings is left out here, since no new settings were there to be
    // read.
    if (used.written.empty())
        return AnsiToWide("Nothing was written: " + name + " is as it was.");
    return AnsiToWide(name + " now names " + port + "; the plug-in has read it" + Answered(loaded));
}

std::wstring NameProblemSentence(const NameCheck& check, const std::wstring& name) {
    // The switch has no default and the empty string stands after it, so a compiler that checks
    // enum switches can point out a new NameProblem without words. None also ends there.
    switch (check.problem) {
    case NameProblem::None:
        break;
    case NameProblem::Empty:
        return L"Give the device a name, for example Door.";
    case NameProblem::NotALetter:
        return L"A device's name holds letters, digits, - and _ only: it becomes the name of a "
               L"file and of the softphone's variable.";
    case NameProblem::NotShown:
        return L"The softphone would show a letter of \"" + name +
               L"\" as \"?\" (this Windows' ANSI code page lacks it): choose letters it has.";
    case NameProblem::Reserved:
        return name + L" is a name Windows keeps for a device: choose another.";
    case NameProblem::TooLong:
        return L"The plug-in's path would be longer than the " +
               std::to_wstring(kLongestModulePath) +
               L" characters it reads: choose a shorter name, or a folder with a shorter path.";
    case NameProblem::Exists:
        return check.taken + L" is in the plug-in's folder already: choose another name.";
    }
    return L"";
}
std::wstring NotAddedSentence(const NewDevice& device) {
    // Words only the failure: Added gives an empty string. Each other outcome reads its own part
    // of the NewDevice, `checked`, `portName`, `used` or `error`.
    switch (device.outcome) {
    case DeviceOutcome::Added:
        break;
    case DeviceOutcome::BadName:
        return NameProblemSentence(device.checked, device.name);
    case DeviceOutcome::NotAPortName:
        // NotAPortName ends without a full stop, so one is added here; the typed text appears as
        // it was entered, not as a device name made from it.
        return L"The port \"" + AnsiToWide(Quote(device.portName.typed)) + L"\" will not do: " +
               AnsiToWide(NotAPortName(device.portName)) + L".";
    case DeviceOutcome::NotWritten:
        // A protected folder gets its own advice because the device has to be added again after a
        // restart of the panel; other failed writes take their reason from UseWarning, as for the
        // settings file of the loaded plug-in.
        if (device.folderProtected)
            return L"Nothing was added: the folder " + device.folder +
                   L" takes no new file without administrator rights. Close the panel, start it "
                   L"with \"Run as administrator\", and add the device again.";
        return L"Nothing was added. " + AnsiToWide(UseWarning(device.used));
    case DeviceOutcome::CopyFailed:
        return L"Nothing was added: " + AnsiToWide(WindowsError("CopyFile", device.error)) + L".";
    }
    return L"";
}

} // namespace panel
