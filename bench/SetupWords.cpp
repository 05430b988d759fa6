/*
 * Words the results of examining the settings file, writing a port name to it and loading the
 * plug-in. Line renders one finding, with WhyNotUsed and WhyNotOpened giving reasons; Lines
 * strings findings together in the order given. DescribeExamination adds the path and advice, and
 * DescribeUse puts the course of a write in front of that. HeldLine and the two start functions
 * tell in short what is held or will be opened. No state is kept between calls, so the sentences
 * depend on what is passed in, save for the program's own name and the look at a DLL that did not
 * load.
 */
#include "SetupWords.h"

#include "HostText.h"
#include "LoadAdvice.h"
#include "Ports.h"
#include "WideText.h"

#include "rules/BackupNames.h"
#include "rules/DefaultPort.h"
#include "rules/SettingsBound.h"

#include <string>
#include <vector>

using namespace hostcore;

namespace bench {

namespace {

// Whole KiB: the division drops a remainder, so the words are exact only for a limit that is a
// multiple of 1024.
const std::string kLimit = std::to_string(kSettingsFileLimit / 1024) + " KiB";

// The file as written by hand from a name: every backslash doubled.
std::string AsJsonText(const std::string& name) {
    // Wraps the name in quotation marks, so \\.\COM12 becomes "\\\\.\\COM12". Only backslashes are
    // escaped: the name must hold no quotation mark or control character. The one use here passes
    // kDevicePrefix with a bare COM name.
    std::string text = "\"";
    for (char c : name)
        text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text + "\"";
}

std::string FileNameOf(const std::wstring& path) {
    // The qualifier is needed, as a plain FileNameOf in this namespace is the function being
    // defined, which hides the one in hostcore.
    return Narrow(hostcore::FileNameOf(path));
}

// "COM5 is not among the ports of this machine (present: COM3, COM4)".
std::string NotAmongThePorts(const std::string& com, const std::vector<PortEntry>& ports) {
    return com + " is not among the ports of this machine (present: " + PortNames(ports) + ")";
}

std::string WhyNoPortName(const PortNameCheck& check) {
    switch (check.problem) {
    case PortNameProblem::None:
        break;
    case PortNameProblem::NoName:
        return "no name";
    case PortNameProblem::TooLong:
        return "longer than " + std::to_string(kLongestDeviceName) + " characters";
    case PortNameProblem::NotPrintable:
        return "only printable ASCII letters, digits and signs, no spaces";
    case PortNameProblem::Sign:
        return std::string("no device name holds ") + check.sign;
    case PortNameProblem::NumberAlone:
        return "a number alone";
    case PortNameProblem::NotASerialPort:
        return MakeVisible(check.device) + " is no serial port";
    case PortNameProblem::ComFromOne:
        return "COM numbers start at 1";
    case PortNameProblem::ComTakesNumber:
        return "COM takes a number";
    }
    return "";
}

// Why the plug-in takes no name from a file, `kind` being the reason.
std::string WhyNotUsed(FindingKind kind, const Finding& f) {
    // The kind comes apart from the finding, because the finding for a copy has its reason in
    // `cause` while size, line, name and text are still read from f. A kind that is no such reason
    // gives an empty string.
    switch (kind) {
    case FindingKind::NoSettingsPath:
        return "the plug-in has no settings file: its file name has no extension";
    case FindingKind::NoFile:
        return "there is no settings file";
    case FindingKind::FolderInTheWay:
        return "the settings file's name is taken by a folder";
    case FindingKind::CannotRead:
        return "the settings file cannot be read (another program holds it, or access is denied)";
    case FindingKind::NotAFile:
        return "the settings file's name is taken by something that is no file (a pipe, a "
               "terminal or another device), which the plug-in never reads";
    case FindingKind::TooLarge:
        // A size of 0 stands for no count to show, so the words give the limit alone.
        if (f.size == 0)
            return "the file is too large to be a settings file (over " + kLimit + ")";
        return "the file is too large to be a settings file (" + std::to_string(f.size) +
               " bytes; the plug-in reads none over " + kLimit + ")";
    case FindingKind::Empty:
        return "the settings file is empty";
    case FindingKind::ByteOrderMark:
        return "the file starts with a UTF-8 byte-order mark, which the plug-in does not read:\n"
               "  save it without one (in Notepad: encoding \"UTF-8\", not \"UTF-8 with BOM\")";
    case FindingKind::TooDeep:
        // Here size counts levels of nesting, not bytes.
        return "the file nests arrays or objects deeper than the plug-in reads (" +
               std::to_string(f.size) + " levels)";
    case FindingKind::Utf16:
        return "the file is saved as UTF-16 (\"Unicode\" in Notepad), which the plug-in does not "
               "read:\n  save it as UTF-8 without a byte-order mark, or as \"ANSI\"";
    case FindingKind::NotJson: {
        // Tells where the reading stopped, why, and what stands there. The advice on backslashes
        // follows only when the finding flags it; its literals are escaped once more for C++, so
        // eight backslashes here print as four.
        std::string text = "the file is not valid JSON: the reading stops at line " +
                           std::to_string(f.line) + ", column " + std::to_string(f.column) + ": " +
                           f.reason + "\n  there: " + Quote(f.text);
        if (f.backslashes)
            text += "\n  in JSON each backslash is written twice: the name \\\\.\\COM3 is "
                    "written \"\\\\\\\\.\\\\COM3\"";
        return text;
    }
    case FindingKind::RootNotObject:
        // The name here is a phrase for the kind of value found, not a port; MemberKind below uses
        // it the same way.
        return "the file holds " + f.name + ", not an object { \"ComPort\" : ... }";
    case FindingKind::NullRoot:
        return "the file holds null: it is read, but names no port";
    case FindingKind::NoComPort:
        // A name here belongs to a member that is not spelt exactly ComPort, so the user can be
        // pointed to it. Without one the plain sentence follows.
        if (!f.name.empty())
            return "the file has a member \"" + Quote(f.name) +
                   "\", but the plug-in reads only \"ComPort\", spelt exactly so: it is read, but "
                   "names no port";
        return "the file has no \"ComPort\" member: it is read, but names no port";
    case FindingKind::MemberKind:
        return "\"ComPort\" is " + f.name +
               ": the plug-in takes a name only from a string there (or true, false, null), "
               "and ignores the whole file";
    case FindingKind::NameTooLong:
        return "the name in \"ComPort\" is too long: the plug-in's save could not write it "
               "within " +
               kLimit + ", so it takes none";
    default:
        return "";
    }
}

std::string WhyNotOpened(const Finding& f) {
    // Expects one of the three kinds for a refused name: whatever is not one of the first two gets
    // the general sentence at the end. For a bare COM12 the advice shows the prefixed name as it
    // must stand in the file, with its quotation marks and doubled backslashes.
    if (f.kind == FindingKind::EmptyName)
        return "an empty name opens no port";
    if (f.kind == FindingKind::BareComPastNine)
        return "a bare " + f.name + " is a file in the softphone's folder, not a port (only COM1 " +
               "to COM9 are): write " + AsJsonText(kDevicePrefix + f.name);
    return "not a serial device name (a serial device name is COM1 to COM9, or \\\\.\\NAME "
           "such as \\\\.\\COM12)";
}

std::string Line(const Finding& f, const Examination& e, bool afterReload = false) {
    // Gives one finding without the final line end, which Lines adds. Kinds with no case of their
    // own go to WhyNotUsed. Of all the sentences, afterReload changes only the one for WillOpen.
    switch (f.kind) {
    case FindingKind::TextIgnored:
        return "the text after the object is ignored (line " + std::to_string(f.line) +
               ", column " + std::to_string(f.column) + "): " + Quote(f.text);
    case FindingKind::KeepsName:
        // Starts with "so" because it reads on from the finding before it; the findings must come
        // with the reason first.
        return "so the plug-in keeps the name it already has: " + f.name +
               ", its built-in default, when freshly loaded";
    case FindingKind::NamesPort:
        return "the file names the port " + Quote(f.name);
    case FindingKind::NamesBoolean:
        return "\"ComPort\" is " + f.name +
               ", not a string: the plug-in takes it as the port name " + f.name;
    case FindingKind::NamesNull:
        return "\"ComPort\" is null: the plug-in takes an empty name, which opens nothing";
    case FindingKind::NulInName:
        return "the name holds a NUL character: the open call takes only the text before it";
    case FindingKind::EmptyName:
    case FindingKind::NotADeviceName:
    case FindingKind::BareComPastNine:
        return "the plug-in will not open it: " + WhyNotOpened(f);
    case FindingKind::WillOpen:
        return std::string(afterReload ? "after reload " : "") +
               "the plug-in will open: " + Quote(f.name);
    case FindingKind::Absent:
        return "warning: " + NotAmongThePorts(Quote(f.name), e.ports);
    case FindingKind::Present:
        // The name COM3 with the text "USB Serial Port" shows as COM3 (USB Serial Port); without a
        // text the name stands alone.
        return Quote(f.text.empty() ? f.name : f.name + " (" + f.text + ")") + " is present";
    case FindingKind::NewestBackup:
        return "an earlier settings file is kept as " + Narrow(f.path) + " (the newest backup)";
    case FindingKind::VirtualStoreCopy:
        return "Windows keeps a VirtualStore copy of the settings file: " + Narrow(f.path) +
               "\n  a softphone without a manifest reads that copy, not the file beside the "
               "plug-in";
    // The lines about a copy are indented by two spaces, to stand under the VirtualStore line that
    // introduces them.
    case FindingKind::CopyNames:
        return "  the copy names the port " + Quote(f.name) +
               (f.opens ? "" : ", which the plug-in will not open");
    case FindingKind::CopyNamesNone:
        return "  the copy names no port: the plug-in keeps the name it has";
    case FindingKind::CopyUnused:
        // Passes the cause, because the finding's own kind is CopyUnused, for which WhyNotUsed has
        // no words.
        return "  the plug-in takes no name from the copy: " + WhyNotUsed(f.cause, f);
    default:
        return WhyNotUsed(f.kind, f);
    }
}

std::string Lines(const std::vector<Finding>& findings, const Examination& e,
                  bool afterReload = false) {
    std::string text;
    for (const Finding& f : findings)
        text += Line(f, e, afterReload) + "\n";
    return text;
}

std::string ShownBackups(const std::vector<std::wstring>& names) {
    // Five names show as the first "to" the last and "(5 files)", so the names must come in order.
    // Up to three are listed one by one, and an empty list gives an empty string.
    if (names.size() > 3)
        return FileNameOf(names.front()) + " to " + FileNameOf(names.back()) + " (" +
               std::to_string(names.size()) + " files)";
    std::string shown;
    for (const std::wstring& name : names)
        shown += (shown.empty() ? "" : ", ") + FileNameOf(name);
    return shown;
}

// Why nothing was written, in one line without its line end.
std::string NotWritten(const UseResult& used) {
    std::string path = Narrow(used.settingsPath);
    // Has words for the outcomes that wrote nothing because of some trouble. Written and
    // Unchanged, which DescribeUse handles itself, give an empty string.
    switch (used.outcome) {
    case UseOutcome::NotAPortName:
        return NotAPortName(used.portName);
    case UseOutcome::NoSettingsPath:
        return "the plug-in has no settings file: its file name has no extension; nothing written";
    case UseOutcome::FolderInTheWay:
        return "could not write " + path + ": a folder has that name; nothing written";
    case UseOutcome::OldTooLarge:
        return "the old file " + path +
               " is too large to be a settings file: it is not copied to " +
               "a backup; nothing written (move it away, then try again)";
    case UseOutcome::OldUnreadable:
    case UseOutcome::OldNotAFile:
        // The two outcomes share this sentence, and NotRead supplies the reason: fixed words for
        // what is no file, the Windows error for a read that failed.
        return "cannot read the old file " + path + " to keep it: " +
               NotRead(used.outcome == UseOutcome::OldNotAFile ? FileRead::NotAFile
                                                               : FileRead::Failed,
                       {used.failedCall, used.error}) +
               "; nothing written";
    case UseOutcome::TooManyBackups:
        // The backup names count from 0, so the last one is at kBackupNames - 1.
        return "cannot keep the old file: there are " + std::to_string(kBackupNames) +
               " backups already (" + FileNameOf(BackupName(used.settingsPath, 0)) + " to " +
               FileNameOf(BackupName(used.settingsPath, kBackupNames - 1)) +
               "); nothing written (move old backups away, then try again)";
    case UseOutcome::FolderProtected:
        // Cuts at the last backslash: C:\T3\a.json gives C:\T3. With no backslash rfind returns
        // npos, and the whole path stays.
        return "the folder " + Narrow(used.settingsPath.substr(0, used.settingsPath.rfind(L'\\'))) +
               " is protected: run the program as administrator, or keep the softphone's plug-ins "
               "in a folder the user may write; nothing written";
    case UseOutcome::WriteFailed:
        return "could not write " + path + ": " + WindowsError(used.failedCall, used.error) +
               "; nothing written";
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
    // Takes off just the file name, so the folder keeps its backslash: C:\T3\a.dll has 11
    // characters, less 5 for a.dll, which leaves the 6 of C:\T3\.
    std::string folder = Narrow(path.substr(0, path.size() - hostcore::FileNameOf(path).size()));
    switch (WhyNotLoaded(path, named)) {
    case NotLoaded::Folder:
        return Narrow(path) + " is a folder, not a DLL: name the DLL in it.";
    case NotLoaded::Unusable:
        return file + " in " + folder + " cannot be loaded as a plug-in: copy the 32-bit " +
               "Pellumo.dll of the zip there again.";
    case NotLoaded::NotBeside:
        // GetModuleHandleW(nullptr) is the running program itself, so the sentence takes the
        // program's name from its module and not from a fixed text.
        return file + " is not beside " +
               Narrow(hostcore::FileNameOf(LoadedPath(GetModuleHandleW(nullptr)))) + " in " +
               folder + ": copy it there, or " + otherWay + ".";
    case NotLoaded::NotThere:
        break;
    }
    return "there is no " + file + " in " + folder + ": check the name and the folder, or " +
           otherWay + ".";
}

} // namespace

std::string NotLoadedLine(const std::wstring& path, bool named) {
    // The phrase has to read on after "or ", as both sentences that use it place it there.
    return NotLoadedWords(path, named, "give its path");
}

std::string DescribeExamination(const Examination& examination, Where where, bool withPath,
                                bool afterReload) {
    std::string report;
    if (withPath && !examination.settingsPath.empty())
        report += "the settings file is " + Narrow(examination.settingsPath) + "\n";
    report += Lines(examination.findings, examination, afterReload);
    // The advice follows the findings and precedes the copies, since it concerns the settings file
    // itself. `where` picks the form that the reader can type at that point: a command of the
    // bench, or an option on its command line.
    if (examination.status == kFileNotUsed)
        report += where == Where::Commands
                      ? "use COM3 (with your port's name) writes a file that it uses\n"
                      : "pellumo-bench --use COM3 (with your port's name) writes a file that it "
                        "uses\n";
    return report + Lines(examination.copies, examination);
}

std::string DescribeUse(const UseResult& used, Where where) {
    std::string path = Narrow(used.settingsPath);
    // Dealt with first, as neither the lines on backups nor the warning apply to a file left
    // alone; the examination is the rest of the report.
    if (used.outcome == UseOutcome::Unchanged)
        return path + " holds exactly this already: left as it is\n\n" +
               DescribeExamination(used.after, where);
    std::string report;
    // Said before the outcome, so it shows even when the write then fails. An absent port is no
    // reason to refuse.
    if (used.writtenAbsent)
        report +=
            "warning: " + NotAmongThePorts(MakeVisible(ComNameOf(used.device)), used.after.ports) +
            "; writing it anyway\n";
    if (used.outcome != UseOutcome::Written) {
        report += NotWritten(used) + "\n";
        // With `examined` set, `after` describes the old file, which still stands; otherwise the
        // report ends with the reason.
        if (used.examined)
            report += "\nchecking the old file, which is as it was:\n" +
                      DescribeExamination(used.after, where);
        return report;
    }
    // An empty backup name is read as no old file. Otherwise the new backup is told first, then
    // the earlier ones.
    if (used.backup.empty())
        report += "there is no settings file yet: no old file to keep\n";
    else {
        report += "kept the old file as " + Narrow(used.backup) + "\n";
        if (!used.earlierBackups.empty())
            report +=
                "earlier backups are left as they were: " + ShownBackups(used.earlierBackups) +
                "\n";
    }
    report += "wrote " + path + " for " + MakeVisible(used.written) + "\n\n";
    return report + DescribeExamination(used.after, where);
}

std::string HeldLine(const Session& session) {
    // A name that will not open is described, not repeated, so the sentences below never promise
    // to open it.
    auto shown = [](bool opens, const std::string& name) {
        return opens ? Quote(name) : std::string("a name it will not open");
    };
    std::string held = shown(session.heldOpens(), session.heldName());
    const Examination& file = session.file();
    switch (session.held()) {
    case Held::Same:
        // With the same name held and a connection up there is nothing to tell, so a caller must
        // be ready for an empty string.
        return session.connected() ? "" : "the plug-in holds " + held + " and opens it at connect";
    case Held::KeepsOwn:
        return "the loaded plug-in keeps the name it holds: " + held;
    case Held::FileOther:
        // Two names meet in this sentence, and each needs its own flag: file.opens goes with
        // file.opened, heldOpens with the held name.
        return "the settings file now names " + shown(file.opens, file.opened) +
               "; the loaded plug-in holds " + held + ": reload to use it";
    case Held::NextCycle:
        return "the plug-in holds " + held +
               " now and tries it within a second, as its port is "
               "not open";
    case Held::OldPortOpen:
        return "the plug-in holds " + held +
               " now, but reads the port it opened before until "
               "that port closes: disconnect, then connect to open " +
               held;
    }
    return "";
}

std::string StartWarning(const Examination& examination) {
    const std::vector<PortEntry>& ports = examination.ports;
    // Troubles are taken in a fixed order: file not used, empty name, name refused, port absent.
    // The first one found makes the warning, and an empty string means there is none.
    if (!examination.fileUsed) {
        // No file at all is said with the settings file's own line.
        if (examination.fileAbsent || examination.findings.empty())
            return "";
        std::string ignored;
        if (const Finding* f = FindingOf(examination, FindingKind::TextIgnored))
            ignored = Line(*f, examination) + "\n";
        return "warning: the plug-in does not use its settings file: " +
               Line(examination.findings.front(), examination) + "\n" + ignored + "so it opens " +
               kDefaultPortName +
               ", its built-in default (check explains, use PORT writes a file that it uses)";
    }
    const std::string& opened = examination.opened;
    // Tested before `opens`, because the search below does not look for EmptyName and would leave
    // the reason blank.
    if (opened.empty())
        return "warning: the settings give an empty port name, which opens nothing (ports "
               "present: " +
               PortNames(ports) + ")";
    if (!examination.opens) {
        const Finding* why = FindingOf(examination, FindingKind::NotADeviceName);
        // Either kind may be the reason; if neither is found the sentence ends without one, and
        // the null pointer is not followed.
        if (!why)
            why = FindingOf(examination, FindingKind::BareComPastNine);
        return "warning: the settings name " + Quote(opened) +
               ", which the plug-in will not open: " + (why ? WhyNotOpened(*why) : "");
    }
    if (examination.present)
        return "";
    return "warning: the settings name " + Quote(opened) +
           ", which is not present (ports present: " + PortNames(ports) + ")";
}

std::string StartPortLine(const Examination& examination) {
    if (examination.fileUsed) {
        if (!examination.opens) {
            // StartWarning deals with an empty name in a branch of its own; there is none here, so
            // EmptyName is part of the search.
            const Finding* why = FindingOf(examination, FindingKind::EmptyName);
            if (!why)
                why = FindingOf(examination, FindingKind::NotADeviceName);
            if (!why)
                why = FindingOf(examination, FindingKind::BareComPastNine);
            return "real port: the plug-in opens nothing: its settings name " +
                   Quote(examination.opened) +
                   ", which it will not open: " + (why ? WhyNotOpened(*why) : "");
        }
        // Whether the port is present is left out, as StartWarning tells that for a port named by
        // the file.
        return "real port: the plug-in opens " + Quote(examination.opened) +
               ", the serial port named in its settings";
    }
    std::string line = std::string("real port: the plug-in opens ") + kDefaultPortName +
                       ", its built-in default, as it takes no name from a settings file";
    // StartWarning does not say that the default port is absent, so it is added here.
    if (!examination.present)
        line += "; " + ComNameOf(kDefaultPortName) +
                " is not present (ports present: " + PortNames(examination.ports) + ")";
    return line;
}

std::string NotAPortName(const PortNameCheck& check) {
    // The check's reason goes in brackets: 5, found to be a number alone, gives "not a port name:
    // 5 (a number alone; write COM3, com3 or \\.\COM3)".
    return "not a port name: " + MakeVisible(check.typed) + " (" + WhyNoPortName(check) +
           "; write COM3, com3 or \\\\.\\COM3)";
}

std::string NotRead(FileRead read, const FailedCall& failed) {
    // This case has fixed words and ignores `failed`; for other results `failed` must hold the
    // call and its error.
    if (read == FileRead::NotAFile)
        return "it is no file (a pipe, a terminal or another device)";
    return WindowsError(failed.call, failed.error);
}

} // namespace bench
