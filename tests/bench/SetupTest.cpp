// The bench as the set-up tool, run as a user runs it: `--check` must say
// what the plug-in itself makes of its settings file, and `--use` must leave
// the file that the plug-in's own save writes. Run by setup-test, which maps
// COM3 and COM12 of a private Wine prefix to pseudo-terminals (and says so in
// PELLUMO_PRESENT_PORT=COM3); no real port is opened, and the plug-in copies run
// on the fake port.

#include "rules/DeviceName.h"
#include "settings/SettingsBench.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

using hostkit::FakePlatform;
using settingstest::SettingsBench;

namespace {

const std::chrono::milliseconds kWait{10000};
const char kWillOpen[] = "the plug-in will open: ";
const char kWillNotOpen[] = "the plug-in will not open it";

struct BenchRun {
    DWORD status = 0xFFFFFFFF;
    std::string out, err; // line ends as LF
};

std::string WithoutCr(const std::string& text) {
    std::string plain;
    for (char c : text)
        if (c != '\r')
            plain += c;
    return plain;
}

std::string BenchPath() {
    std::string dll = testsupport::BuiltPluginPath();
    return dll.substr(0, dll.find_last_of('\\') + 1) + "pellumo-bench.exe";
}

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(hostkit::Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One argument as the C runtime splits a command line: backslashes are
// doubled only where a quote follows them.
std::string Quoted(const std::string& arg) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Runs the bench with these arguments (each quoted) and collects what it
// printed; its standard input is empty.
BenchRun RunBench(const std::string& scratch, const std::vector<std::string>& args) {
    BenchRun run;
    std::string command = Quoted(BenchPath());
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    std::string outPath = scratch + "\\bench.out", errPath = scratch + "\\bench.err",
                inPath = scratch + "\\bench.in";
    testsupport::WriteFileBytes(inPath, "");
    HANDLE in = InheritableFile(inPath, GENERIC_READ, OPEN_EXISTING);
    HANDLE out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::wstring line = hostkit::Wide(command);
    BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        run.err = hostkit::WindowsError("CreateProcess");
        return run;
    }
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &run.status);
    else
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = WithoutCr(testsupport::ReadFileBytes(outPath));
    run.err = WithoutCr(testsupport::ReadFileBytes(errPath));
    return run;
}

// The name after "the plug-in will open: ", "<no open>" where the report
// says that it will open none, or "<not said>".
std::string WillOpen(const std::string& report) {
    size_t at = report.find(kWillOpen);
    if (at == std::string::npos)
        return report.find(kWillNotOpen) != std::string::npos ? "<no open>" : "<not said>";
    at += sizeof kWillOpen - 1;
    return report.substr(at, report.find('\n', at) - at);
}

std::string PresentPort() {
    const char* port = getenv("PELLUMO_PRESENT_PORT");
    return port ? port : "";
}

std::string Nested(int depth) {
    return "{ \"ComPort\" : " + std::string(depth, '[') + "1" + std::string(depth, ']') + " }";
}

struct CheckCase {
    const char* name;
    const char* file;   // nullptr: no settings file
    const char* opens;  // what the check says, and the plug-in then does ("<no open>": none)
    DWORD status;       // 0 present, 6 not present, 7 file not used
    const char* phrase; // a piece of the explanation
};

void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

// COM3 and COM12 are present; the others are not mapped.
const CheckCase kChecks[] = {
    {"NoFile", nullptr, "\\\\.\\COM1", 7, "there is no settings file"},
    {"Empty", "", "\\\\.\\COM1", 7, "the settings file is empty"},
    {"ByteOrderMark", "\xEF\xBB\xBF{ \"ComPort\" : \"\\\\\\\\.\\\\COM3\" }", "\\\\.\\COM1", 7,
     "UTF-8 byte-order mark"},
    {"SingleBackslashes", "{ \"ComPort\" : \"\\\\.\\COM3\" }", "\\\\.\\COM1", 7,
     "line 1, column 15"},
    {"MissingComma", "{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\COM3\"\r\n   \"Baud\" : 9600\r\n}\r\n",
     "\\\\.\\COM1", 7, "line 3, column 4"},
    {"RootArray", "[ { \"ComPort\" : \"\\\\\\\\.\\\\COM3\" } ]", "\\\\.\\COM1", 7,
     "the file holds an array"},
    {"RootString", "\"\\\\\\\\.\\\\COM3\"", "\\\\.\\COM1", 7, "the file holds a string"},
    {"RootNull", "null", "\\\\.\\COM1", 7, "the file holds null"},
    {"NoMember", "{ \"Port\" : \"COM3\" }", "\\\\.\\COM1", 7, "no \"ComPort\" member"},
    {"MemberCase", "{ \"comport\" : \"\\\\\\\\.\\\\COM3\" }", "\\\\.\\COM1", 7,
     "a member \"comport\""},
    {"MemberNumber", "{ \"ComPort\" : 3 }", "\\\\.\\COM1", 7, "\"ComPort\" is a number"},
    {"MemberArray", "{ \"ComPort\" : [ \"COM3\" ] }", "\\\\.\\COM1", 7, "\"ComPort\" is an array"},
    {"MemberObject", "{ \"ComPort\" : { } }", "\\\\.\\COM1", 7, "\"ComPort\" is an object"},
    {"MemberTrue", "{ \"ComPort\" : true }", "<no open>", 6, "takes it as the port name true"},
    {"MemberNull", "{ \"ComPort\" : null }", "<no open>", 6, "an empty name"},
    {"MemberEmpty", "{ \"ComPort\" : \"\" }", "<no open>", 6, "an empty name opens no port"},
    // Names that reach a file, a pipe or another host: the plug-in opens no
    // such name.
    {"NetworkPath", "{ \"ComPort\" : \"\\\\\\\\127.0.0.1\\\\share\\\\x\" }", "<no open>", 6,
     "the plug-in will not open it: not a serial device name"},
    {"Pipe", "{ \"ComPort\" : \"\\\\\\\\.\\\\PIPE\\\\x\" }", "<no open>", 6,
     "the plug-in will not open it: not a serial device name"},
    {"FilePath", "{ \"ComPort\" : \"\\\\\\\\?\\\\C:\\\\windows\\\\win.ini\" }", "<no open>", 6,
     "the plug-in will not open it: not a serial device name"},
    {"DrivePath", "{ \"ComPort\" : \"C:\\\\windows\\\\win.ini\" }", "<no open>", 6,
     "the plug-in will not open it: not a serial device name"},
    {"DosColon", "{ \"ComPort\" : \"COM3:\" }", "COM3:", 0, "COM3 is present"},
    {"Present", "{\r\n   \"ComPort\" : \"\\\\\\\\.\\\\COM3\"\r\n}\r\n", "\\\\.\\COM3", 0,
     "COM3 is present"},
    {"PresentShortForm", "{ \"ComPort\" : \"com3\" }", "com3", 0, "COM3 is present"},
    {"CommentsAndLastDuplicate",
     "// written by hand\n{ \"ComPort\" : \"\\\\\\\\.\\\\COM9\", /* moved */\n"
     "  \"ComPort\" : \"\\\\\\\\.\\\\COM3\" }\n",
     "\\\\.\\COM3", 0, "COM3 is present"},
    {"Absent", "{ \"ComPort\" : \"\\\\\\\\.\\\\COM7\" }", "\\\\.\\COM7", 6,
     "COM7 is not among the ports of this machine (present: COM3"},
    {"ShortFormPastCom9", "{ \"ComPort\" : \"COM12\" }", "<no open>", 6,
     "a bare COM12 is a file in the softphone's folder"},
    // The open call takes the name up to the NUL.
    {"NulInTheName", "{ \"ComPort\" : \"\\\\\\\\.\\\\COM3\\u0000junk\" }", "\\\\.\\COM3", 0,
     "the file names the port \\\\.\\COM3<0x00>junk\nthe name holds a NUL character"},
    {"TextAfterTheObject", "{ \"ComPort\" : \"COM3\" } /* c */ junk\n", "COM3", 0,
     "the text after the object is ignored (line 1, column 32): junk"},
    {"TextAfterAnUnusedObject", "{ \"Port\" : 3 }\n{ \"ComPort\" : \"COM3\" }\n", "\\\\.\\COM1", 7,
     "the text after the object is ignored (line 2, column 1): { \"ComPort\" : \"COM3\" }"},
};

class CheckTable : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        FakePlatform::Reset();
        ASSERT_EQ(folder.error(), "");
        if (PresentPort() != "COM3")
            GTEST_SKIP() << "run through setup-test, which maps COM3 to a pseudo-terminal";
    }
    void TearDown() override {
        FakePlatform::WaitWorkersExited(kWait);
        FakePlatform::Reset();
    }

    hostkit::TempFolder folder;
};

TEST_P(CheckTable, SaysWhatThePlugInThenOpens) {
    const CheckCase& c = GetParam();
    std::string plugin = folder.path() + "\\plugin";
    ASSERT_EQ(hostkit::CreateFolders(plugin), "");
    ASSERT_EQ(hostkit::PluginCopy().Copy(testsupport::BuiltPluginPath(), plugin, "Pellumo.dll"),
              "");
    if (c.file) {
        ASSERT_TRUE(testsupport::WriteFileBytes(plugin + "\\Pellumo.cfg", c.file));
    }

    BenchRun check = RunBench(folder.path(), {"--check", plugin + "\\Pellumo.dll"});
    EXPECT_EQ(check.status, c.status) << check.out << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_NE(check.out.find(c.phrase), std::string::npos) << check.out;
    std::string said = WillOpen(check.out);
    EXPECT_EQ(said, c.opens) << check.out;
    // One verdict: a report that says the plug-in will not open the name says
    // nowhere that it opens one.
    if (check.out.find("will not open it") != std::string::npos) {
        for (const char* opens : {"it opens", "plug-in opens", "will open:"})
            EXPECT_EQ(check.out.find(opens), std::string::npos) << opens << "\n" << check.out;
    }

    // The plug-in, freshly loaded from the same folder, loads the same file.
    SettingsBench host;
    ASSERT_EQ(host.Open(plugin), "");
    host.LoadSettings();
    EXPECT_EQ(host.NextOpenName(), IsDeviceName(said.c_str()) ? said : "<no open>");
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, CheckTable, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                             return std::string(info.param.name);
                         });

// The root and the member's arrays around a value: 50 and 64 levels are
// read, 65 are not.
TEST_F(CheckTable, NestingPastTheBound) {
    std::string plugin = folder.path() + "\\plugin";
    ASSERT_EQ(hostkit::PluginCopy().Copy(testsupport::BuiltPluginPath(), plugin, "Pellumo.dll"),
              "");
    for (int depth : {49, 63, 64}) {
        ASSERT_TRUE(testsupport::WriteFileBytes(plugin + "\\Pellumo.cfg", Nested(depth)));
        BenchRun check = RunBench(folder.path(), {"--check", plugin + "\\Pellumo.dll"});
        std::string said = WillOpen(check.out);
        SettingsBench host;
        ASSERT_EQ(host.Open(plugin), "");
        host.LoadSettings();
        EXPECT_EQ(host.NextOpenName(), said) << depth;
        if (depth == 64) {
            EXPECT_EQ(check.status, 7u);
            EXPECT_NE(check.out.find("deeper than the plug-in reads (64 levels)"),
                      std::string::npos)
                << check.out;
        } else {
            EXPECT_EQ(check.status, 7u);
            EXPECT_NE(check.out.find("\"ComPort\" is an array"), std::string::npos) << check.out;
        }
    }
}

// A file saved as UTF-16, with and without its byte-order mark: named as
// such, and not used.
TEST_F(CheckTable, Utf16FileIsNamed) {
    std::string plugin = folder.path() + "\\plugin";
    ASSERT_EQ(hostkit::PluginCopy().Copy(testsupport::BuiltPluginPath(), plugin, "Pellumo.dll"),
              "");
    std::string utf16;
    for (char c : std::string("{ \"ComPort\" : \"COM3\" }"))
        utf16 += std::string(1, c) + '\0';
    for (const std::string& bytes : {"\xFF\xFE" + utf16, utf16}) {
        ASSERT_TRUE(testsupport::WriteFileBytes(plugin + "\\Pellumo.cfg", bytes));
        BenchRun check = RunBench(folder.path(), {"--check", plugin + "\\Pellumo.dll"});
        EXPECT_EQ(check.status, 7u) << check.out;
        EXPECT_NE(check.out.find("the file is saved as UTF-16"), std::string::npos) << check.out;
        SettingsBench host;
        ASSERT_EQ(host.Open(plugin), "");
        host.LoadSettings();
        EXPECT_EQ(host.NextOpenName(), WillOpen(check.out));
    }
}

// Files larger than a settings file can be are not read at all, by the
// plug-in or by the check; within the bound the check quotes a short stretch
// of what it cannot read.
TEST_F(CheckTable, LargeFilesAreNamedAndNotRead) {
    std::string plugin = folder.path() + "\\plugin";
    ASSERT_EQ(hostkit::PluginCopy().Copy(testsupport::BuiltPluginPath(), plugin, "Pellumo.dll"),
              "");
    const size_t bound = 64 * 1024;
    // Valid JSON of many small members, then the port, exactly `size` bytes.
    auto valid = [](size_t size) {
        std::string tail = "\"ComPort\" : \"\\\\\\\\.\\\\COM3\" }";
        std::string text = "{ ";
        while (text.size() + tail.size() + 8 <= size)
            text += "\"a\":1, ";
        text += std::string(size - text.size() - tail.size(), ' ');
        return text + tail;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* opens;
        DWORD status;
        const char* phrase;
    } cases[] = {
        {"valid, at the bound", valid(bound), "\\\\.\\COM3", 0, "COM3 is present"},
        {"valid, past the bound", valid(bound + 1), "\\\\.\\COM1", 7,
         "the file is too large to be a settings file (65537 bytes; the plug-in reads none over "
         "64 KiB)"},
        {"NUL bytes, past the bound", std::string(4 * bound, '\0'), "\\\\.\\COM1", 7,
         "the file is too large to be a settings file (262144 bytes"},
        {"NUL bytes, within the bound", std::string(60000, '\0'), "\\\\.\\COM1", 7,
         "  there: <0x00><0x00><0x00>"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::WriteFileBytes(plugin + "\\Pellumo.cfg", c.bytes));
        BenchRun check = RunBench(folder.path(), {"--check", plugin + "\\Pellumo.dll"});
        EXPECT_EQ(check.status, c.status) << c.name << "\n" << check.out << check.err;
        EXPECT_EQ(check.err, "") << c.name;
        EXPECT_NE(check.out.find(c.phrase), std::string::npos) << c.name << "\n" << check.out;
        EXPECT_EQ(WillOpen(check.out), c.opens) << c.name << "\n" << check.out;
        // No line quotes more than a short stretch of the file.
        for (size_t start = 0, end; start < check.out.size(); start = end + 1) {
            end = check.out.find('\n', start);
            if (end == std::string::npos)
                end = check.out.size();
            EXPECT_LE(end - start, 400u) << c.name << ": " << check.out.substr(start, 80);
        }
        SettingsBench host;
        ASSERT_EQ(host.Open(plugin), "");
        host.LoadSettings();
        EXPECT_EQ(host.NextOpenName(), WillOpen(check.out)) << c.name;
    }
}

// A user finds their earlier file: the check names the newest backup, by
// the time it was written, whatever its number.
TEST_F(CheckTable, NamesTheNewestBackup) {
    std::string plugin = folder.path() + "\\plugin";
    ASSERT_EQ(hostkit::PluginCopy().Copy(testsupport::BuiltPluginPath(), plugin, "Pellumo.dll"),
              "");
    std::string cfg = plugin + "\\Pellumo.cfg";
    ASSERT_TRUE(testsupport::WriteFileBytes(cfg, "{ \"ComPort\" : \"COM3\" }"));
    BenchRun none = RunBench(folder.path(), {"--check", plugin + "\\Pellumo.dll"});
    EXPECT_EQ(none.out.find("backup"), std::string::npos) << none.out;

    // Each file one day newer than the one before; names that are no backup
    // of this file, and a folder, do not count.
    const char* const names[] = {"Pellumo.cfg.bak",     "Pellumo.cfg.12.bak", "Pellumo.cfg.3.bak",
                                 "Pellumo.cfg.old.bak", "Pellumo.cfg.04.bak", "Other.cfg.1.bak"};
    ULONGLONG day = 24ull * 3600 * 10000000, time = 130000000000000000ull;
    for (const char* name : names) {
        std::string path = plugin + "\\" + name;
        ASSERT_TRUE(testsupport::WriteFileBytes(path, "{ }"));
        HANDLE file = CreateFileW(hostkit::Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        time += day;
        FILETIME written = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
        CloseHandle(file);
    }
    ASSERT_EQ(hostkit::CreateFolders(plugin + "\\Pellumo.cfg.7.bak"), "");
    BenchRun check = RunBench(folder.path(), {"--check", plugin + "\\Pellumo.dll"});
    EXPECT_EQ(check.status, 0u) << check.out;
    EXPECT_NE(check.out.find("an earlier settings file is kept as " + plugin +
                             "\\Pellumo.cfg.3.bak (the newest backup)\n"),
              std::string::npos)
        << check.out;
}

// A softphone without a manifest reads the VirtualStore copy of the file
// when there is one: the check names it and the port it names.
TEST_F(CheckTable, NamesTheVirtualStoreCopy) {
    std::string plugin = folder.path() + "\\plugin";
    ASSERT_EQ(hostkit::PluginCopy().Copy(testsupport::BuiltPluginPath(), plugin, "Pellumo.dll"),
              "");
    ASSERT_TRUE(
        testsupport::WriteFileBytes(plugin + "\\Pellumo.cfg", "{ \"ComPort\" : \"COM3\" }"));
    char local[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    ASSERT_EQ(plugin.substr(1, 2), ":\\");
    // Under the prefix's own %LOCALAPPDATA%: removed again however the test ends.
    struct Store {
        std::string root;
        ~Store() { hostkit::RemoveFolderTree(root); }
    } store{std::string(local) + "\\VirtualStore\\" + folder.path().substr(3)};
    std::string storeFolder = std::string(local) + "\\VirtualStore\\" + plugin.substr(3);
    std::string copy = storeFolder + "\\Pellumo.cfg";
    ASSERT_EQ(hostkit::CreateFolders(storeFolder), "");
    const struct {
        const char* bytes;
        const char* said;
    } cases[] = {
        {"{ \"ComPort\" : \"\\\\\\\\.\\\\COM12\" }", "  the copy names the port \\\\.\\COM12\n"},
        {"{ \"ComPort\" : 7 }",
         "  the plug-in takes no name from the copy: \"ComPort\" is a number"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::WriteFileBytes(copy, c.bytes));
        BenchRun check = RunBench(folder.path(), {"--check", plugin + "\\Pellumo.dll"});
        // The verdict is the file's beside the plug-in.
        EXPECT_EQ(check.status, 0u) << check.out;
        EXPECT_EQ(WillOpen(check.out), "COM3");
        EXPECT_NE(check.out.find("Windows keeps a VirtualStore copy of the settings file: " + copy +
                                 "\n  a softphone without a manifest reads that copy"),
                  std::string::npos)
            << check.out;
        EXPECT_NE(check.out.find(c.said), std::string::npos) << check.out;
    }
}

// --use writes what the plug-in's own save writes for that name.
struct UseCase {
    const char* typed;
    const char* written; // the device name in the file
    DWORD status;
};

const UseCase kUses[] = {
    {"COM3", "\\\\.\\COM3", 0},        {"com3", "\\\\.\\COM3", 0},
    {"\\\\.\\COM3", "\\\\.\\COM3", 0}, {"\\\\.\\com3", "\\\\.\\com3", 0},
    {"COM12", "\\\\.\\COM12", 0},      {"com10", "\\\\.\\COM10", 6},
};

class UsePort : public CheckTable {
protected:
    void SetUp() override {
        CheckTable::SetUp();
        if (IsSkipped())
            return;
        // Installed where the code page has no name for the folder: the
        // bench takes it from its wide command line and writes there.
        plugin = folder.path() + u8"\\Телефон 電話";
        ASSERT_EQ(hostkit::PluginCopy().Copy(testsupport::BuiltPluginPath(), plugin, "Pellumo.dll"),
                  "");
        cfg = plugin + "\\Pellumo.cfg";
    }
    BenchRun Use(const std::string& typed) {
        return RunBench(folder.path(), {"--use", typed, plugin + "\\Pellumo.dll"});
    }
    // What the plug-in's save writes once a load has given it `name`.
    std::string SavedByThePlugIn(const std::string& name) {
        std::string own = folder.path() + "\\own";
        SettingsBench host;
        EXPECT_EQ(host.Open(own), "");
        host.WriteSettings("{ \"ComPort\" : " + hostkit::JsonString(name) + " }");
        host.LoadSettings();
        host.SaveSettings();
        return host.SettingsBytes();
    }

    std::string plugin, cfg;
};

TEST_F(UsePort, WritesThePlugInsOwnBytesForEachFormOfTheName) {
    for (const UseCase& c : kUses) {
        DeleteFileW(hostkit::Wide(cfg).c_str());
        DeleteFileW(hostkit::Wide(cfg + ".bak").c_str());
        BenchRun use = Use(c.typed);
        EXPECT_EQ(use.status, c.status) << c.typed << "\n" << use.out << use.err;
        EXPECT_EQ(testsupport::ReadFileBytes(cfg), SavedByThePlugIn(c.written)) << c.typed;
        EXPECT_EQ(WillOpen(use.out), c.written) << use.out;
        // Nothing to keep: no .bak, and no temporary file left.
        EXPECT_EQ(hostkit::FolderEntries(plugin),
                  (std::vector<std::string>{"Pellumo.cfg", "Pellumo.dll"}));
    }
}

TEST_F(UsePort, KeepsEachFileItReplacesUnderANewBackupName) {
    const std::string handMade = "// mine\n{ \"ComPort\" : \"\\\\\\\\.\\\\COM9\", \"Baud\" : 1 }\n";
    ASSERT_TRUE(testsupport::WriteFileBytes(cfg, handMade));
    BenchRun first = Use("COM3");
    EXPECT_EQ(first.status, 0u) << first.out << first.err;
    EXPECT_NE(first.out.find("kept the old file as"), std::string::npos) << first.out;
    EXPECT_EQ(testsupport::ReadFileBytes(cfg + ".bak"), handMade);
    EXPECT_EQ(testsupport::ReadFileBytes(cfg), SavedByThePlugIn("\\\\.\\COM3"));

    // The next --use keeps the file it replaces beside the earlier backup.
    std::string firstWritten = testsupport::ReadFileBytes(cfg);
    BenchRun second = Use("COM5");
    EXPECT_EQ(second.status, 6u) << second.out;
    EXPECT_EQ(testsupport::ReadFileBytes(cfg + ".bak"), handMade);
    EXPECT_EQ(testsupport::ReadFileBytes(plugin + "\\Pellumo.cfg.1.bak"), firstWritten);
    EXPECT_EQ(testsupport::ReadFileBytes(cfg), SavedByThePlugIn("\\\\.\\COM5"));
    EXPECT_EQ(hostkit::FolderEntries(plugin),
              (std::vector<std::string>{"Pellumo.cfg", "Pellumo.cfg.1.bak", "Pellumo.cfg.bak",
                                        "Pellumo.dll"}));

    // And the plug-in opens the new name.
    SettingsBench host;
    ASSERT_EQ(host.Open(plugin), "");
    host.LoadSettings();
    EXPECT_EQ(host.NextOpenName(), "\\\\.\\COM5");
}

// A folder under a backup name is passed over and left as it was, as the
// plug-in's save passes it over. The old file is never lost: with every name
// taken, nothing is written.
TEST_F(UsePort, PassesOverAFolderAndWritesNothingWhenNoNameIsLeft) {
    const std::string handMade = "{ \"ComPort\" : \"\\\\\\\\.\\\\COM9\" }";
    ASSERT_TRUE(testsupport::WriteFileBytes(cfg, handMade));
    ASSERT_EQ(hostkit::CreateFolders(cfg + ".bak"), "");
    ASSERT_TRUE(testsupport::WriteFileBytes(cfg + ".bak\\inside.txt", "keep"));
    BenchRun use = Use("COM3");
    EXPECT_EQ(use.status, 0u) << use.out;
    size_t kept = use.out.find("kept the old file as ");
    ASSERT_NE(kept, std::string::npos) << use.out;
    std::string line = use.out.substr(kept, use.out.find('\n', kept) - kept);
    EXPECT_EQ(line.substr(line.find_last_of('\\') + 1), "Pellumo.cfg.1.bak") << use.out;
    EXPECT_EQ(testsupport::ReadFileBytes(cfg + ".1.bak"), handMade);
    EXPECT_EQ(testsupport::ReadFileBytes(cfg + ".bak\\inside.txt"), "keep");

    for (int number = 2; number < 1000; ++number)
        ASSERT_TRUE(testsupport::WriteFileBytes(
            plugin + "\\Pellumo.cfg." + std::to_string(number) + ".bak", "old"));
    ASSERT_TRUE(testsupport::WriteFileBytes(cfg, handMade));
    BenchRun full = Use("COM4");
    EXPECT_EQ(full.status, 8u) << full.out;
    EXPECT_NE(full.out.find("cannot keep the old file: there are 1000 backups already "
                            "(Pellumo.cfg.bak to Pellumo.cfg.999.bak); nothing written"),
              std::string::npos)
        << full.out;
    EXPECT_EQ(testsupport::ReadFileBytes(cfg), handMade);
}

// A file another program holds so that it cannot be replaced: the Windows
// error is named, the old file is checked as such, and the run leaves no
// backup behind.
TEST_F(UsePort, SaysWhyTheFileWasNotWrittenAndLeavesNothing) {
    const std::string old = "{ \"ComPort\" : \"\\\\\\\\.\\\\COM3\" }";
    ASSERT_TRUE(testsupport::WriteFileBytes(cfg, old));
    HANDLE held = CreateFileW(hostkit::Wide(cfg).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << hostkit::WindowsError("CreateFileW");
    BenchRun use = Use("COM12");
    CloseHandle(held);
    EXPECT_EQ(use.status, 8u) << use.out;
    EXPECT_NE(use.out.find(": MoveFileEx failed: error "), std::string::npos) << use.out;
    EXPECT_NE(use.out.find("nothing written\n\nchecking the old file, which is as it was:\n"),
              std::string::npos)
        << use.out;
    EXPECT_EQ(WillOpen(use.out), "\\\\.\\COM3");
    EXPECT_EQ(testsupport::ReadFileBytes(cfg), old);
    EXPECT_EQ(hostkit::FolderEntries(plugin),
              (std::vector<std::string>{"Pellumo.cfg", "Pellumo.dll"}));
}

TEST_F(UsePort, WarnsOfAnAbsentPortAndWritesItAnyway) {
    BenchRun use = Use("COM7");
    EXPECT_EQ(use.status, 6u);
    EXPECT_NE(use.out.find("COM7 is not among the ports of this machine (present: COM3"),
              std::string::npos)
        << use.out;
    EXPECT_NE(use.out.find("writing it anyway"), std::string::npos) << use.out;
    EXPECT_EQ(testsupport::ReadFileBytes(cfg), SavedByThePlugIn("\\\\.\\COM7"));
}

TEST_F(UsePort, RefusesWhatIsNoPortNameAndTouchesNothing) {
    const std::string before = "{ \"ComPort\" : \"\\\\\\\\.\\\\COM9\" }";
    ASSERT_TRUE(testsupport::WriteFileBytes(cfg, before));
    const std::string tooLong = "\\\\.\\" + std::string(20000, 'D');
    for (const std::string& typed :
         {std::string("COMX"), std::string("3"), std::string("COM0"), std::string("\\\\.\\"),
          std::string("C:\\COM3"), std::string("COM3 COM4"), std::string(u8"\\\\.\\КОМ3"),
          std::string(u8"\\\\.\\CÖM3"), std::string("\\\\.\\NUL"), std::string("CON"), tooLong}) {
        BenchRun use = Use(typed);
        EXPECT_EQ(use.status, 2u) << typed;
        EXPECT_NE(use.err.find("not a port name"), std::string::npos) << typed << ": " << use.err;
        EXPECT_EQ(use.out, "") << typed;
    }
    // A line end or a tab in the name is named, so the message stays one line.
    BenchRun use = Use("\\\\.\\COM3\n\tX");
    EXPECT_EQ(use.status, 2u);
    EXPECT_NE(use.err.find("\\\\.\\COM3<LF><TAB>X"), std::string::npos) << use.err;
    EXPECT_EQ(testsupport::ReadFileBytes(cfg), before);
    EXPECT_EQ(hostkit::FolderEntries(plugin),
              (std::vector<std::string>{"Pellumo.cfg", "Pellumo.dll"}));
}

} // namespace
