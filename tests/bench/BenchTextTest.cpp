// The bench host's own logic: which typed lines are its commands and which go
// to the plug-in untouched, how it shows log texts and the host variable,
// its command line, and the input line's editing and history.

#include "BenchText.h"
#include "Commands.h"
#include "Session.h"
#include "Setup.h"
#include "SetupWords.h"
#include "WideText.h"

#include "Files.h"
#include "PluginCopy.h"
#include "support/BuiltPlugin.h"
#include "support/CommandTable.h"
#include "support/DeviceNameTable.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace bench;
using namespace hostcore;

namespace {

// One row of the command table. The text is compared only in Send rows; elsewhere the empty string
// is just a filler, and an Invalid row even demands a text that is not empty.
struct CommandCase {
    const char* line;
    CommandKind kind;
    const char* text; // Send: what reaches SendMessageText
};

// Plug-in commands travel exactly as typed, spaces and case included: the
// plug-in's own grammar decides what they mean.
const CommandCase kCommands[] = {
    {"SET RTS 1", CommandKind::Send, "SET RTS 1"},
    {"set dtr 0", CommandKind::Send, "set dtr 0"},
    {" SET RTS 1", CommandKind::Send, " SET RTS 1"},
    {"SET  RTS 1 ", CommandKind::Send, "SET  RTS 1 "},
    {"SETRTS 1", CommandKind::Send, "SETRTS 1"},
    {"connected", CommandKind::Send, "connected"},
    {"send quit", CommandKind::Send, "quit"},
    {"send  SET RTS 1", CommandKind::Send, " SET RTS 1"},
    {"send", CommandKind::Send, ""},
    {"", CommandKind::Empty, ""},
    {"   ", CommandKind::Empty, ""},
    {"# RTS drives CTS", CommandKind::Comment, ""},
    {"help", CommandKind::Help, ""},
    {"  Quit ", CommandKind::Quit, ""},
    {"exit", CommandKind::Quit, ""},
    {"SAVE", CommandKind::Save, ""},
    {"reload", CommandKind::Reload, ""},
    {"connect", CommandKind::Connect, ""},
    {"disconnect", CommandKind::Disconnect, ""},
    {"unplug", CommandKind::Unplug, ""},
    {"plug", CommandKind::Plug, ""},
    {"busy", CommandKind::Busy, ""},
    {"free", CommandKind::Free, ""},
    {"quit now", CommandKind::Invalid, ""},
    {"wait", CommandKind::Invalid, ""},
    {"wait soon", CommandKind::Invalid, ""},
    {"wait 1s", CommandKind::Invalid, ""},
    {"wait -1", CommandKind::Invalid, ""},
    {"wait nan", CommandKind::Invalid, ""},
    {"wait 100000", CommandKind::Invalid, ""},
    {"ring", CommandKind::Invalid, ""},
    {"ring 1", CommandKind::Invalid, ""},
    {"find-switch RTS", CommandKind::FindSwitch, ""},
    {"find-switch none", CommandKind::FindSwitch, ""},
    {"find-switch", CommandKind::Invalid, ""},
    {"find-switch cts", CommandKind::Invalid, ""},
    {"find-light", CommandKind::FindLight, ""},
    {"find-light rts", CommandKind::Invalid, ""},
};

// Feeds each typed line to ParseCommand and compares the kind. The checks are EXPECT, not ASSERT,
// so one run reports each line that is sorted wrongly, with the line itself in quotes to make its
// spaces visible.
TEST(BenchCommands, SortsLinesIntoBenchCommandsAndPlugInText) {
    for (const CommandCase& c : kCommands) {
        Command command = ParseCommand(c.line);
        EXPECT_EQ(command.kind, c.kind) << '"' << c.line << '"';
        if (c.kind == CommandKind::Send) {
            EXPECT_EQ(command.text, c.text) << '"' << c.line << '"';
        }
        // An Invalid command carries the reason for the refusal in the same text field that holds
        // the plug-in text of a Send, so a refusal without words fails here.
        if (c.kind == CommandKind::Invalid) {
            EXPECT_FALSE(command.text.empty()) << "no reason given for \"" << c.line << '"';
        }
    }
}

TEST(BenchCommands, WaitAndRingCarryTheirArguments) {
    Command wait = ParseCommand("WAIT 1.5");
    EXPECT_EQ(wait.kind, CommandKind::Wait);
    EXPECT_DOUBLE_EQ(wait.seconds, 1.5);
    // Zero is the low end of what wait accepts; "wait -1" in the table above is refused.
    EXPECT_DOUBLE_EQ(ParseCommand("wait 0").seconds, 0.0);

    Command on = ParseCommand("ring ON");
    EXPECT_EQ(on.kind, CommandKind::Ring);
    EXPECT_TRUE(on.on);
    Command off = ParseCommand("ring off");
    EXPECT_EQ(off.kind, CommandKind::Ring);
    EXPECT_FALSE(off.on);
}

// A line end is LF or CRLF. The empty line between two ends and the space before an end are kept,
// because plug-in text must arrive as written, and a last line without an end still counts.
TEST(BenchCommands, ScriptLinesLoseOnlyTheirLineEnds) {
    EXPECT_EQ(SplitLines("SET RTS 1\r\nwait 1\n\nSET DTR 1 \r\nquit"),
              (std::vector<std::string>{"SET RTS 1", "wait 1", "", "SET DTR 1 ", "quit"}));
    // An empty script gives no lines at all, not one empty line.
    EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
    // Just one line end comes off: CRLF goes as a pair, a lone CR goes too, but of two LFs the
    // first stays in the text.
    EXPECT_EQ(StripLineEnd("SET RTS 1\r\n"), "SET RTS 1");
    EXPECT_EQ(StripLineEnd("SET RTS 1\r"), "SET RTS 1");
    EXPECT_EQ(StripLineEnd("SET RTS 1\n\n"), "SET RTS 1\n");
}

// UTF-16 bytes with their mark, as Notepad's "Unicode" (little) or "Unicode
// big endian" saves the text.
std::string Utf16(const std::wstring& text, bool little = true) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (wchar_t c : text) {
        char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
        bytes += little ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

struct ScriptCase {
    const char* what;
    std::string bytes;
    bool read;
    std::string text; // read: the text its lines come from
};

// A script reaches the plug-in as its author wrote it, whichever of Notepad's
// encodings saved it, or not at all: never a mark as part of the first line,
// never UTF-16 as bytes.
TEST(BenchScripts, ReadsEveryEncodingNotepadSavesOrRefusesIt) {
    const ScriptCase cases[] = {
        {"ANSI", "wait 2\r\nSET RTS 1\r\n", true, "wait 2\r\nSET RTS 1\r\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBFwait 2\r\nSET RTS 1", true, "wait 2\r\nSET RTS 1"},
        {"a mark only at the start", "SET RTS 1\n\xEF\xBB\xBF", true, "SET RTS 1\n\xEF\xBB\xBF"},
        {"UTF-16", Utf16(L"wait 2\r\nSET RTS 1\r\n"), true, "wait 2\r\nSET RTS 1\r\n"},
        {"UTF-16 big endian", Utf16(L"wait 2\r\nSET DTR 1", false), true, "wait 2\r\nSET DTR 1"},
        {"UTF-16, the mark alone", Utf16(L""), true, ""},
        {"UTF-16 without its mark", std::string("w\0a\0i\0t\0", 8), false, ""},
        {"a NUL byte", std::string("SET RTS 1\0\n", 11), false, ""},
        {"UTF-16 cut off", Utf16(L"wait 2").substr(0, 13), false, ""},
        {"UTF-16 with a NUL", Utf16(std::wstring(L"SET\0RTS 1", 9)), false, ""},
        {"UTF-16 with half a surrogate pair", Utf16(L"SET RTS 1 \xD83D"), false, ""},
    };
    for (const ScriptCase& c : cases) {
        std::string text = "before", why;
        bool read = ScriptText(c.bytes, text, why);
        EXPECT_EQ(read, c.read) << c.what << ": " << why;
        if (c.read) {
            EXPECT_EQ(text, c.text) << c.what;
        } else {
            EXPECT_FALSE(why.empty()) << c.what;
        }
    }
}

// Letters in UTF-16 arrive in the code page the plug-in reads, exactly or not
// at all (no look-alike, no '?').
TEST(BenchScripts, Utf16LettersArriveInThePlugInsCodePage) {
    if (GetACP() != 1252)
        GTEST_SKIP() << "the rows are for code page 1252; this one is " << GetACP();
    std::string text, why;
    ASSERT_TRUE(ScriptText(Utf16(L"# caf\u00E9 \u20AC"), text, why)) << why;
    EXPECT_EQ(text, "# caf\xE9 \x80");
    EXPECT_FALSE(ScriptText(Utf16(L"# \u0416"), text, why));       // Cyrillic
    EXPECT_FALSE(ScriptText(Utf16(L"SET RTS \uFF11"), text, why)); // best fit would give '1'
    EXPECT_NE(why.find("UTF-16"), std::string::npos) << why;
}

TEST(BenchText, ControlCharactersBecomeVisibleAndNothingIsDropped) {
    EXPECT_EQ(MakeVisible("Pellumo dll loaded\n"), "Pellumo dll loaded<LF>");
    EXPECT_EQ(MakeVisible("Failed to create worker thread."), "Failed to create worker thread.");
    EXPECT_EQ(MakeVisible("a\r\n\n"), "a<CR><LF><LF>");
    // The explicit length hands over exactly five bytes. Tab, escape and delete have names; the
    // others appear as two upper-case hex digits. Delete is 0x7F, above the printable characters,
    // so a test for bytes below 0x20 alone would miss it.
    EXPECT_EQ(MakeVisible(std::string("\t\x1b\x7f\x01\x1f", 5)), "<TAB><ESC><DEL><0x01><0x1F>");
    // Backslashes are not doubled for display: both literals stand for the same single
    // backslashes, and only the final LF changes.
    EXPECT_EQ(MakeVisible("pellumo: \\\\.\\COM10 state = 16\n"),
              "pellumo: \\\\.\\COM10 state = 16<LF>");
    // Bytes of the ANSI code page are text, not control characters.
    EXPECT_EQ(MakeVisible("M\xFCller"), "M\xFCller");
    EXPECT_EQ(MakeVisible(""), "");
}

// One host variable and the full status line expected for it. The comparison covers the padding
// too, so the columns must stay aligned whether an input is on or off.
struct StatusCase {
    VariableView::State state;
    const char* value;
    const char* shown;
};

const StatusCase kStatuses[] = {
    {VariableView::State::Set, "0", "CTS off   DSR off   RING off  DCD off   pellumoState = 0"},
    {VariableView::State::Set, "16", "CTS on    DSR off   RING off  DCD off   pellumoState = 16"},
    {VariableView::State::Set, "160", "CTS off   DSR on    RING off  DCD on    pellumoState = 160"},
    {VariableView::State::Set, "176", "CTS on    DSR on    RING off  DCD on    pellumoState = 176"},
    {VariableView::State::Set, "64", "CTS off   DSR off   RING on   DCD off   pellumoState = 64"},
    {VariableView::State::Set, "240", "CTS on    DSR on    RING on   DCD on    pellumoState = 240"},
    {VariableView::State::Set, "257",
     "CTS off   DSR off   RING off  DCD off   pellumoState = 257 (other bits 0x101)"},
    {VariableView::State::Set, "4294967295",
     "CTS on    DSR on    RING on   DCD on    pellumoState = 4294967295 (other bits "
     "0xFFFFFF0F)"},
    {VariableView::State::Set, "4294967296", "pellumoState = \"4294967296\" (not a bit set)"},
    {VariableView::State::Set, "-16", "pellumoState = \"-16\" (not a bit set)"},
    {VariableView::State::Set, "", "pellumoState = \"\" (not a bit set)"},
    {VariableView::State::Set, "16\n", "pellumoState = \"16<LF>\" (not a bit set)"},
    {VariableView::State::Cleared, "", "pellumoState cleared: no port status"},
    {VariableView::State::NotYetSet, "", "no host variable published yet"},
};

TEST(BenchText, StatusLineNamesEachInputOrTellsTheVariableIsCleared) {
    for (const StatusCase& c : kStatuses) {
        VariableView view;
        view.state = c.state;
        view.name = "pellumoState";
        view.value = c.value;
        EXPECT_EQ(RenderStatus(view), c.shown) << '"' << c.value << '"';
    }
}

TEST(BenchText, StatusLineUsesTheNameThePlugInGave) {
    VariableView view;
    view.state = VariableView::State::Set;
    view.name = "footswitchState";
    view.value = "32";
    EXPECT_EQ(RenderStatus(view), "CTS off   DSR on    RING off  DCD off   footswitchState = 32");
}

TEST(BenchText, StampedLinesSplitAsTheCoreStampsThem) {
    std::string line = StampedLine("status", "CTS on");
    ASSERT_GT(line.size(), kTimeStampWidth);
    std::string second = SecondOfLine(line);
    ASSERT_EQ(second.size(), 8u) << line;
    EXPECT_EQ(second[2], ':');
    EXPECT_EQ(second[5], ':');
    EXPECT_EQ(line.compare(0, 9, second + "."), 0) << line;
    EXPECT_EQ(WithoutTimeStamp(line), "status   CTS on\r\n");
    EXPECT_EQ(SecondOfLine("12:3"), "");
}

// ParseOptions returns an empty string on success and the error text otherwise. One Options object
// serves all the calls on purpose, so values left from an earlier call would show up in a later
// one.
TEST(BenchOptions, ReadsTheCommandLine) {
    Options options;
    ASSERT_EQ(ParseOptions({"--loopback", "--script", "run.txt", "C:\\x\\Other.dll"}, options), "");
    EXPECT_TRUE(options.loopback);
    EXPECT_FALSE(options.plain);
    EXPECT_EQ(options.script, "run.txt");
    EXPECT_EQ(options.dll, "C:\\x\\Other.dll");

    // The object still holds the loopback flag, script and DLL of the first call; parsing an empty
    // list must put them back to their defaults.
    ASSERT_EQ(ParseOptions({}, options), "");
    EXPECT_FALSE(options.loopback);
    EXPECT_EQ(options.dll, "");
    EXPECT_EQ(options.script, "");

    // The port is kept as typed, here in lower case; turning it into a device name is the job of
    // DeviceNameFor.
    ASSERT_EQ(ParseOptions({"--use", "com3", "C:\\x\\Other.dll"}, options), "");
    EXPECT_EQ(options.use, "com3");
    EXPECT_EQ(options.dll, "C:\\x\\Other.dll");
    ASSERT_EQ(ParseOptions({"--check"}, options), "");
    EXPECT_TRUE(options.check);
    EXPECT_EQ(options.use, "");

    // The slash form is accepted for help, while "/use" is refused in the next test.
    ASSERT_EQ(ParseOptions({"--plain", "/?"}, options), "");
    EXPECT_TRUE(options.plain);
    EXPECT_TRUE(options.help);
}

TEST(BenchOptions, RefusesWhatItCannotRun) {
    // Each row must be refused as a whole. The first rows lack a value, give an empty one, name an
    // unknown option or name two DLLs; the rest misuse the set-up options or combine them with
    // something they do not allow.
    const std::vector<std::vector<std::string>> wrong = {
        {"--script"},
        {"--script", ""},
        {"--loop"},
        {"-x"},
        {"a.dll", "b.dll"},
        {""},
        // The set-up options run one at a time, on their own, with a port name.
        {"--use"},
        {"--use", "COMX"},
        {"--use", "3"},
        {"--ports", "--check"},
        {"--check", "--use", "COM3"},
        {"--check", "--loopback"},
        {"--use", "COM3", "--script", "s"},
        {"--ports", "Other.dll"},
        {"--use", "COM3", "COM4"},
        {"--use", "COM3", "\\\\.\\COM4"},
        {"/use", "COM3"},
        {"-use", "COM3"},
    };
    for (const auto& args : wrong) {
        Options options;
        EXPECT_NE(ParseOptions(args, options), "") << (args.empty() ? "" : args[0]);
    }
    // These two messages are compared word for word, since they tell the user what to type
    // instead.
    Options options;
    EXPECT_EQ(ParseOptions({"--use", "COM3", "COM4"}, options),
              "--use takes one port: COM3 and COM4 are two (a plug-in DLL may follow the port)");
    EXPECT_EQ(ParseOptions({"/use", "COM3"}, options),
              "unknown option /use: options start with two dashes (--use)");
    // A second word after --use is judged by its form: COM4 above counts as another port and is
    // refused, while this path is taken as the plug-in DLL.
    EXPECT_EQ(ParseOptions({"--use", "COM3", "D:\\Phone\\Door.dll"}, options), "");
}

std::string DeviceNameForChecked(const std::string& typed) {
    PortNameCheck check;
    std::string device = DeviceNameFor(typed, check);
    EXPECT_EQ(check.problem == PortNameProblem::None, !device.empty()) << typed;
    return device;
}

// What --use writes for a typed name: a bare COMn in the form that also
// reaches COM10 and above, any other device name after \\.\; only printable
// ASCII of a bounded length, in either form.
TEST(BenchPortNames, TypedNamesBecomeDeviceNames) {
    const struct {
        const char* typed;
        const char* device; // "" for a refusal
    } cases[] = {
        {"COM3", "\\\\.\\COM3"},
        {"com3", "\\\\.\\COM3"},
        {" Com12 ", "\\\\.\\COM12"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"cnca0", "\\\\.\\cnca0"},
        {"COM03", "\\\\.\\COM3"},
        {"COM3:", "\\\\.\\COM3"},
        {"\\\\.\\COM3:", "\\\\.\\COM3"},
        {"COM0", ""},
        {"COMX", ""},
        {"3", ""},
        {"\\\\.\\", ""},
        {"\\\\.\\a\\b", ""},
        {"C:\\COM3", ""},
        {"COM3 COM4", ""},
        {"\\\\.\\\xD0\x9A\xD0\x9E\xD0\x9C"
         "3",
         ""},                       // Cyrillic KOM3 in UTF-8
        {"\\\\.\\C\xC3\x96M3", ""}, // C, O with diaeresis, M3
        {"\\\\.\\COM3\tx", ""},
        {"\\\\.\\NUL", ""},
        {"CON", ""},
        {"lpt1", ""},
    };
    const std::string longest(kLongestDeviceName, 'D');
    EXPECT_EQ(std::string(DeviceNameForChecked("\\\\.\\" + longest)), "\\\\.\\" + longest);
    EXPECT_EQ(std::string(DeviceNameForChecked(longest + "D")), "");
    EXPECT_EQ(std::string(DeviceNameForChecked("\\\\.\\" + std::string(20000, 'D'))), "");
    for (const auto& c : cases) {
        PortNameCheck check;
        EXPECT_EQ(DeviceNameFor(c.typed, check), c.device) << c.typed;
        EXPECT_EQ(check.problem == PortNameProblem::None, *c.device != '\0')
            << c.typed << ": " << NotAPortName(check);
        // What --use writes, the plug-in opens.
        if (*c.device) {
            EXPECT_TRUE(IsDeviceName(c.device)) << c.device;
        }
    }
    EXPECT_EQ(ComNameOf("\\\\.\\com7"), "COM7");
    EXPECT_EQ(ComNameOf("COM7"), "COM7");
    EXPECT_EQ(ComNameOf("COM7:"), "COM7");
    EXPECT_EQ(ComNameOf("\\\\.\\CNCA0"), "CNCA0");
}

// The ports present, as the check and the panel's verdict list them: a long
// list is cut to its first names and a count.
TEST(BenchPortNames, PresentPortsAreListedWithinALine) {
    auto ports = [](int count) {
        std::vector<PortEntry> list;
        for (int i = 1; i <= count; ++i)
            list.push_back({"COM" + std::to_string(i), ""});
        return list;
    };
    EXPECT_EQ(PortNames(ports(0)), "none");
    EXPECT_EQ(PortNames(ports(2)), "COM1, COM2");
    EXPECT_EQ(PortNames(ports(8)), "COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8");
    EXPECT_EQ(PortNames(ports(120)), "COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8 and 112 more");
}

// The plug-in's rule for the names it opens, as the check judges a settings
// file that names each: the same table runs through the plug-in's worker.
TEST(BenchPortNames, TheCheckSaysWhatThePlugInOpens) {
    hostkit::TempFolder folder;
    ASSERT_EQ(folder.error(), "");
    std::wstring settings = Wide(folder.path() + "\\Pellumo.cfg");
    for (const testsupport::DeviceNameCase& c : testsupport::kDeviceNames) {
        ASSERT_TRUE(hostkit::WriteFileBytes(folder.path() + "\\Pellumo.cfg",
                                            "{\"ComPort\": " + hostkit::JsonString(c.name) + "}"));
        Examination examination = Examine(settings, {});
        EXPECT_EQ(examination.opens, c.opened) << c.title;
        std::string report = DescribeExamination(examination, Where::Options);
        std::string opens = std::string("the plug-in will open: ") + c.name + "\n";
        EXPECT_EQ(report.find(opens) != std::string::npos, c.opened) << c.title << "\n" << report;
        EXPECT_EQ(report.find("the plug-in will not open it: ") != std::string::npos, !c.opened)
            << c.title << "\n"
            << report;
    }
}

// The faces read a typed command by the plug-in's own grammar, through the
// core: the plug-in's command table, row by row, gives the line change that
// the panel's toggles then follow.
TEST(BenchCommands, TheFacesReadCommandsAsThePlugInDoes) {
    for (const testsupport::CommandRow& row : testsupport::CommandRows()) {
        if (!row.text)
            continue;
        CommandLine line = CommandLine::None;
        bool raise = false;
        DWORD change = 0;
        if (ReadLineCommand(row.text->c_str(), line, raise))
            change =
                line == CommandLine::Rts ? (raise ? SETRTS : CLRRTS) : (raise ? SETDTR : CLRDTR);
        EXPECT_EQ(change, row.open.change) << row.name;
    }
    for (CommandLine line : {CommandLine::Rts, CommandLine::Dtr})
        for (bool raise : {false, true}) {
            CommandLine read = CommandLine::None;
            bool raised = !raise;
            EXPECT_TRUE(ReadLineCommand(LineCommandText(line, raise).c_str(), read, raised));
            EXPECT_EQ(read, line);
            EXPECT_EQ(raised, raise);
        }
}

// A bare COM10 and above is a file: the check says how to write the port.
TEST(BenchPortNames, TheCheckSaysHowToWriteAPortPastCom9) {
    hostkit::TempFolder folder;
    ASSERT_EQ(folder.error(), "");
    std::wstring settings = Wide(folder.path() + "\\Pellumo.cfg");
    ASSERT_TRUE(
        hostkit::WriteFileBytes(folder.path() + "\\Pellumo.cfg", "{\"ComPort\": \"COM12\"}"));
    Examination examination = Examine(settings, {});
    EXPECT_EQ(examination.status, kPortAbsent);
    std::string report = DescribeExamination(examination, Where::Options);
    EXPECT_NE(report.find("the plug-in will not open it: a bare COM12 is a file in the softphone's "
                          "folder, not a port (only COM1 to COM9 are): write "
                          "\"\\\\\\\\.\\\\COM12\""),
              std::string::npos)
        << report;
}

// What "Use this port" tells its face as data: the name written, the backup
// that holds the file it replaced, or why nothing was written, and the file
// as examined afterwards. The panel renders these without reading the report.
TEST(BenchSetup, UseSaysWhatItWroteAndKept) {
    hostkit::TempFolder folder;
    ASSERT_EQ(folder.error(), "");
    std::string cfg = folder.path() + "\\Pellumo.cfg";
    std::wstring settings = Wide(cfg);

    UseResult first = UsePort(settings, "com3", {});
    EXPECT_EQ(first.outcome, UseOutcome::Written);
    EXPECT_EQ(first.written, "\\\\.\\COM3");
    EXPECT_EQ(first.backup, L"");
    ASSERT_TRUE(first.examined);
    EXPECT_TRUE(first.after.fileUsed);
    EXPECT_EQ(first.after.opened, "\\\\.\\COM3");
    EXPECT_EQ(first.status, first.after.status);

    UseResult again = UsePort(settings, "COM3", {});
    EXPECT_EQ(again.written, "\\\\.\\COM3");
    EXPECT_EQ(again.outcome, UseOutcome::Unchanged);
    EXPECT_EQ(again.backup, L"");

    ASSERT_TRUE(hostkit::WriteFileBytes(cfg, "{ \"ComPort\" : \"COM4\" } // mine\n"));
    UseResult replaced = UsePort(settings, "COM3", {});
    EXPECT_EQ(replaced.written, "\\\\.\\COM3");
    EXPECT_EQ(replaced.backup, settings + L".bak");
    // The same hand-made file again: kept again, as the plug-in's save keeps
    // it, under the next name; the earlier backup is left as it was.
    ASSERT_TRUE(hostkit::WriteFileBytes(cfg, "{ \"ComPort\" : \"COM4\" } // mine\n"));
    UseResult keptAgain = UsePort(settings, "COM3", {});
    EXPECT_EQ(keptAgain.backup, settings + L".1.bak");
    ASSERT_EQ(keptAgain.earlierBackups.size(), 1u);
    EXPECT_EQ(keptAgain.earlierBackups[0], settings + L".bak");

    UseResult refused = UsePort(settings, "LPT1", {});
    EXPECT_EQ(refused.outcome, UseOutcome::NotAPortName);
    EXPECT_EQ(refused.status, kNotWritten);
    EXPECT_EQ(refused.written, "");
    EXPECT_EQ(refused.portName.problem, PortNameProblem::NotASerialPort);
    EXPECT_EQ(NotAPortName(refused.portName),
              "not a port name: LPT1 (LPT1 is no serial port; write COM3, com3 or \\\\.\\COM3)");
    EXPECT_FALSE(refused.examined);

    // An old file another program holds is not replaced: the failed call and
    // its error come as data, and the bench says them.
    std::string before = testsupport::ReadFileBytes(cfg);
    HANDLE held = CreateFileW(settings.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    UseResult unreadable = UsePort(settings, "COM5", {});
    CloseHandle(held);
    EXPECT_EQ(unreadable.outcome, UseOutcome::OldUnreadable);
    EXPECT_EQ(std::string(unreadable.failedCall), "CreateFile");
    EXPECT_EQ(unreadable.error, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(unreadable.written, "");
    std::string said = DescribeUse(unreadable, Where::Commands);
    EXPECT_NE(said.find("cannot read the old file " + cfg + " to keep it: CreateFile"),
              std::string::npos)
        << said;
    EXPECT_EQ(testsupport::ReadFileBytes(cfg), before);

    ASSERT_TRUE(DeleteFileW(settings.c_str()));
    ASSERT_TRUE(CreateDirectoryW(settings.c_str(), nullptr));
    UseResult folderThere = UsePort(settings, "COM3", {});
    EXPECT_EQ(folderThere.outcome, UseOutcome::FolderInTheWay);
    EXPECT_EQ(folderThere.status, kNotWritten);
    EXPECT_EQ(folderThere.written, "");
    EXPECT_EQ(DescribeUse(folderThere, Where::Options),
              "could not write " + cfg + ": a folder has that name; nothing written\n");
    EXPECT_FALSE(folderThere.examined);
}

namespace {

struct QuietView : HostView {
    void Line(const char*, const std::string&) override {}
    void Log(const std::string&) override {}
    void Variable(const VariableView&) override {}
};

} // namespace

// The session holds what the loaded plug-in read against what its file names
// now: a file changed behind its back is told apart until a Reload, the
// watch of the folder reports the change, and a file taken away leaves the
// plug-in the name it holds.
TEST(BenchSession, HoldsWhatThePlugInReadAgainstTheFile) {
    hostkit::TempFolder folder;
    ASSERT_EQ(folder.error(), "");
    hostkit::PluginCopy copy;
    ASSERT_EQ(copy.Copy(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
    std::string cfg = folder.path() + "\\Pellumo.cfg";
    ASSERT_TRUE(hostkit::WriteFileBytes(cfg, "{ \"ComPort\" : \"COM3\" }"));

    QuietView view;
    Session session(view, "test");
    std::wstring path = Wide(folder.path() + "\\Pellumo.dll");
    std::string error;
    bool portFailed = false;
    ASSERT_EQ(session.Load(path, false, error, portFailed), kLoaded) << error;
    session.Start(false);
    EXPECT_EQ(session.heldName(), "COM3");
    EXPECT_EQ(session.held(), Held::Same);
    EXPECT_FALSE(session.FileChanged());

    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(session.Watch([](void* event) { SetEvent(static_cast<HANDLE>(event)); }, changed));
    ASSERT_TRUE(hostkit::WriteFileBytes(cfg, "{ \"ComPort\" : \"\\\\\\\\.\\\\COM12\" }"));
    EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(session.FileChanged());
    session.Recheck();
    EXPECT_FALSE(session.FileChanged());
    EXPECT_EQ(session.held(), Held::FileOther);
    EXPECT_EQ(session.heldName(), "COM3");
    EXPECT_EQ(session.file().opened, "\\\\.\\COM12");

    session.Reload();
    EXPECT_EQ(session.held(), Held::Same);
    EXPECT_EQ(session.heldName(), "\\\\.\\COM12");

    ASSERT_TRUE(DeleteFileW(Wide(cfg).c_str()));
    session.Recheck();
    EXPECT_TRUE(session.file().fileAbsent);
    EXPECT_EQ(session.held(), Held::KeepsOwn);
    session.Unload();
    CloseHandle(changed);
}

// A report quotes a short stretch of any text, the rest counted.
TEST(BenchText, QuotesAreShort) {
    EXPECT_EQ(Quote("COM3\n"), "COM3<LF>");
    // A text of exactly the limit is quoted whole; two bytes more bring the tail that counts what
    // was left out.
    const std::string fits(kLongestQuote, 'x');
    EXPECT_EQ(Quote(fits), fits);
    EXPECT_EQ(Quote(fits + "yz"), fits + "... and 2 more bytes");
    // The limit applies to the characters shown, not to the bytes read. Each NUL takes six
    // characters as <0x00>, so the 50 bytes quoted fill 300 characters and 60000 - 50 = 59950 are
    // counted. The allowance of 40 leaves room for that tail.
    std::string nuls(60000, '\0');
    std::string quoted = Quote(nuls);
    EXPECT_EQ(quoted.substr(0, 12), "<0x00><0x00>");
    EXPECT_LE(quoted.size(), kLongestQuote + 40);
    EXPECT_NE(quoted.find("... and 59950 more bytes"), std::string::npos) << quoted;
}

// --help speaks to the people who run the bench, not to its builders.
TEST(BenchOptions, UsageNamesNoBuildScripts) {
    std::string usage = UsageText();
    EXPECT_EQ(usage.find("scripts/"), std::string::npos);
    EXPECT_EQ(usage.find("far-end"), std::string::npos);
}

// Presses one Char key per character and ignores the outcomes, so callers check the text
// afterwards. Keys such as Enter go through Press directly.
void Type(LineEditor& editor, const std::string& text) {
    for (char c : text)
        editor.Press(Key::Char, c);
}

TEST(BenchLineEditor, EditsAndSubmitsALine) {
    LineEditor editor;
    Type(editor, "SET RTX");
    // Backspace takes the X, leaving "SET RT", and the next characters complete "SET RTS 1".
    EXPECT_EQ(editor.Press(Key::Backspace), LineEditor::Outcome::Changed);
    Type(editor, "S 1");
    EXPECT_EQ(editor.text(), "SET RTS 1");
    // A control character arriving as a Char key is not inserted, and end of input is ignored
    // while the line holds text, so neither disturbs a half-typed command.
    EXPECT_EQ(editor.Press(Key::Char, '\x07'), LineEditor::Outcome::Unchanged);
    EXPECT_EQ(editor.Press(Key::EndOfInput), LineEditor::Outcome::Unchanged);
    EXPECT_EQ(editor.Press(Key::Enter), LineEditor::Outcome::Submitted);
    // TakeLine hands over the submitted line and empties the editor, which is why the following
    // Backspace finds nothing to delete.
    EXPECT_EQ(editor.TakeLine(), "SET RTS 1");
    EXPECT_EQ(editor.text(), "");
    EXPECT_EQ(editor.Press(Key::Backspace), LineEditor::Outcome::Unchanged);

    // An empty line is submitted too (it does nothing), and end of input
    // counts only on an empty line.
    EXPECT_EQ(editor.Press(Key::Enter), LineEditor::Outcome::Submitted);
    EXPECT_EQ(editor.TakeLine(), "");
    Type(editor, "abc");
    // Clearing the line first is what lets the same EndOfInput key, ignored earlier, now count.
    EXPECT_EQ(editor.Press(Key::ClearLine), LineEditor::Outcome::Changed);
    EXPECT_EQ(editor.Press(Key::EndOfInput), LineEditor::Outcome::EndOfInput);
}

TEST(BenchLineEditor, HistoryStepsBackAndReturnsToTheDraft) {
    LineEditor editor;
    // Four lines are submitted but the history holds three, as a line equal to the one before it
    // is not added again. TakeLine follows each Enter so that the next line starts empty.
    for (const char* line : {"SET RTS 1", "SET DTR 1", "SET DTR 1", "ring on"}) {
        Type(editor, line);
        editor.Press(Key::Enter);
        editor.TakeLine();
    }
    // This unsent draft must survive the walk through the history: three steps up reach the oldest
    // line, a fourth changes nothing, and three steps down return to it.
    Type(editor, "SET");
    EXPECT_EQ(editor.Press(Key::Up), LineEditor::Outcome::Changed);
    EXPECT_EQ(editor.text(), "ring on");
    editor.Press(Key::Up);
    EXPECT_EQ(editor.text(), "SET DTR 1"); // the repeat was kept once
    editor.Press(Key::Up);
    EXPECT_EQ(editor.text(), "SET RTS 1");
    EXPECT_EQ(editor.Press(Key::Up), LineEditor::Outcome::Unchanged);
    editor.Press(Key::Down);
    editor.Press(Key::Down);
    EXPECT_EQ(editor.text(), "ring on");
    editor.Press(Key::Down);
    EXPECT_EQ(editor.text(), "SET");
    EXPECT_EQ(editor.Press(Key::Down), LineEditor::Outcome::Unchanged);

    // A recalled line can be changed and sent; the history starts over.
    editor.Press(Key::Up);
    // Removes the n of "ring on", so that adding "ff" gives "ring off".
    editor.Press(Key::Backspace);
    Type(editor, "ff");
    editor.Press(Key::Enter);
    EXPECT_EQ(editor.TakeLine(), "ring off");
    // After a submission, Up starts again from the newest entry, which is the edited line and not
    // the one it was recalled from.
    editor.Press(Key::Up);
    EXPECT_EQ(editor.text(), "ring off");
}

} // namespace
