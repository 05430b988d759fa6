// The core's halves of "Save a report..." and "Add a device...": the report's
// words and table from the facts a face gathers, where it is saved, and a
// second device's files, its name checks and its refusals in the panel's words.

#include "Device.h"
#include "Report.h"
#include "Setup.h"
#include "WideText.h"
#include "Words.h"

#include "support/BuiltPlugin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace hostcore;

namespace {

// Only the time of day varies, since the date is fixed at 2027-01-03. The milliseconds stay zero,
// which is why the expected table rows below end in .000.
SYSTEMTIME At(WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t = {};
    t.wYear = 2027;
    t.wMonth = 1;
    t.wDay = 3;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// The ms tick and the wall time are given separately and nothing ties them together, so a test can
// set a sample's age apart from the time printed for it. A line state of -1 in rts or dtr goes
// with a sample whose lines are not known.
ReportSample Sample(unsigned long ms, SYSTEMTIME when, bool published, bool known, unsigned bits,
                    int rts, int dtr) {
    ReportSample s;
    s.ms = ms;
    s.when = when;
    s.published = published;
    s.known = known;
    s.bits = bits;
    s.rts = rts;
    s.dtr = dtr;
    return s;
}

// One full set of facts with fixed values, so the report's text is the same on each run. Tests
// that need another case take a copy and change only the fields that matter to them.
ReportFacts Facts() {
    ReportFacts f;
    f.program = "Pellumo panel 1.0";
    f.commit = "abc1234";
    f.windows = "Windows 10.0 (build 19045)";
    f.made = At(16, 10, 5);
    f.nowMs = 1000000;
    f.pluginPath = L"C:\\Phone\\Pellumo.dll";
    // This text and the verdict part their lines with a bare line feed, while the log lines below
    // already end in CR LF. The report has to bring both to CR LF.
    f.pluginHolds = "the port it holds: \\\\.\\COM3\nthe variable: pellumoState = 176";
    f.verdict = "the settings file names \\\\.\\COM3\nthe plug-in will open: \\\\.\\COM3";
    f.ports = {{"COM3", "USB Serial Port"}, {"CNCA0", ""}};
    f.log = {"16:00:01.000\tpanel\tPellumo.dll loaded\r\n",
             "16:00:02.000\tlog\tpellumo: opened\r\n"};
    f.logDropped = 12;
    // Eleven minutes old, then two within the span.
    f.samples = {Sample(1000000 - 660000, At(15, 59, 5), true, true, 16, 1, 0),
                 Sample(1000000 - 5000, At(16, 10, 0), true, true, 176, 1, 1),
                 Sample(1000000 - 1000, At(16, 10, 4), false, false, 0, -1, -1)};
    f.checks = {"Find my switch: the switch turns CTS on (pin 8)"};
    return f;
}

TEST(Report, HoldsEveryPartInLinesNotepadShows) {
    std::string text = ReportText(Facts());
    for (const char* part :
         {"Pellumo panel 1.0 problem report, made 2027-01-03 16:10:05",
          "program: Pellumo panel 1.0 (commit abc1234)", "system: Windows 10.0 (build 19045)",
          "file: C:\\Phone\\Pellumo.dll", "the port it holds: \\\\.\\COM3",
          "the plug-in will open: \\\\.\\COM3", "COM3", "USB Serial Port", "CNCA0",
          "Find my switch: the switch turns CTS on (pin 8)", "pellumo: opened",
          "Pellumo.dll loaded", "the first 12 lines were dropped"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
    // Every line ends in CR LF.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a bare line feed at " << at;
    // A carriage return put before a line feed that already had one, as in the log lines, would
    // show up here as a doubled CR.
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
}

TEST(Report, TableHoldsTheLastTenMinutesOnly) {
    std::string text = ReportText(Facts());
    size_t table = text.find("time         what        value");
    ASSERT_NE(table, std::string::npos) << text;
    EXPECT_EQ(text.find("15:59:05"), std::string::npos) << "a sample eleven minutes old";
    // Gives the table line that begins with the given time, without its line end. The search
    // starts at the table's heading so that the same time earlier in the report cannot match, and
    // a missing row comes back empty and fails the comparison.
    auto row = [&](const char* start) {
        size_t at = text.find(start, table);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\r', at) - at);
    };
    // 176 is 16 + 32 + 128, with 64 clear: the first four states read on, on, off, on. The last
    // two are on because rts and dtr are both 1.
    EXPECT_EQ(row("16:10:00.000"),
              "16:10:00.000 published   176   on      on      off     on      on      on");
    // With known false, the bits value of 0 must not be shown as a reading: the value becomes a
    // dash and each line says unknown rather than off.
    EXPECT_EQ(row("16:10:04.000"),
              "16:10:04.000 cleared     -     unknown unknown unknown unknown unknown unknown");

    // Keeps just the first sample, which is 660 seconds old against a span of 600, so the table
    // has no row left to show.
    ReportFacts idle = Facts();
    idle.samples.resize(1);
    EXPECT_NE(ReportText(idle).find("nothing in the last ten minutes"), std::string::npos);
    // Across the tick count's wrap the span still holds.
    ReportFacts wrapped = Facts();
    // The sample was taken 1001 ticks before the 32-bit count came round to 0, and now is 2000, so
    // unsigned subtraction gives an age of 3001 ms. A signed or plain "greater than" comparison
    // would take the sample for one far outside the span.
    wrapped.nowMs = 2000;
    wrapped.samples = {Sample(0xFFFFFFFFul - 1000, At(16, 10, 1), true, true, 32, 0, 1)};
    EXPECT_NE(ReportText(wrapped).find("16:10:01.000 published   32"), std::string::npos);
}

TEST(Report, SavedWholeUnderADatedNameInDocuments) {
    // Windows allows no colon in a file name, so the time is written with hyphens, and single
    // digits are padded with a zero.
    EXPECT_EQ(ReportFileName(At(9, 5, 7)), L"Pellumo report 2027-01-03 09-05-07.txt");
    std::wstring documents = DocumentsFolder();
    ASSERT_FALSE(documents.empty());
    DWORD attributes = GetFileAttributesW(documents.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << Utf8(documents);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(WindowsVersion().rfind("Windows ", 0), 0u) << WindowsVersion();

    std::wstring path = documents + L"\\" + ReportFileName(At(9, 5, 8));
    std::string error;
    ASSERT_TRUE(SaveReport(path, "first\r\n", error)) << error;
    // Saving again to the same path must replace the file: the bytes read next hold one UTF-8 byte
    // order mark and the second text, with nothing of the first.
    ASSERT_TRUE(SaveReport(path, "second\r\n", error)) << error;
    EXPECT_EQ(testsupport::ReadFileBytes(Narrow(path)), "\xEF\xBB\xBF"
                                                        "second\r\n");
    EXPECT_FALSE(testsupport::FileExists(Narrow(path + L".part")));
    DeleteFileW(path.c_str());
    // A folder that is not there: false with the reason, and nothing made.
    EXPECT_FALSE(SaveReport(documents + L"\\no such folder\\r.txt", "x", error));
    EXPECT_NE(error.find("CreateFile"), std::string::npos) << error;
}

// A folder of its own with the built plug-in in it.
struct DeviceFolder : ::testing::Test {
    std::wstring folder;
    std::wstring dll;
    // The process id and the test's name keep runs and tests out of each other's folders. The
    // folder ends in a backslash, so file names are appended to it directly. If the copy fails,
    // the fatal assertion keeps the test body from running.
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"pellumo-device-" + std::to_wstring(GetCurrentProcessId()) +
                 L"-" + Wide(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        dll = folder + L"Pellumo.dll";
        ASSERT_TRUE(CopyFileW(Wide(testsupport::BuiltPluginPath()).c_str(), dll.c_str(), FALSE));
    }
    // RemoveDirectoryW takes only an empty folder, so the files go first. Files() has finished its
    // search and returned a list before the first deletion.
    void TearDown() override {
        for (const std::wstring& name : Files())
            DeleteFileW((folder + name).c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::vector<std::wstring> Files() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileW has already filled in the first entry, so it is handled before the next
        // one is asked for.
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        // The order of a folder search depends on the file system; sorting lets tests compare
        // against a written list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DeviceFolder, CopyBesideTheOriginalWithItsOwnPort) {
    std::vector<PortEntry> ports = {{"COM4", ""}};
    // The port is given in lower case and without a prefix, yet it must come back as \\.\COM4 and
    // be matched to the COM4 entry in the list.
    NewDevice door = AddDevice(dll, L"Door", "com4", ports);
    ASSERT_EQ(door.outcome, DeviceOutcome::Added) << Utf8(panel::NotAddedSentence(door));
    EXPECT_EQ(door.dllPath, folder + L"Door.dll");
    EXPECT_EQ(door.settingsPath, folder + L"Door.cfg");
    EXPECT_EQ(door.port, "\\\\.\\COM4");
    EXPECT_FALSE(door.portAbsent);
    EXPECT_EQ(Files(), (std::vector<std::wstring>{L"Door.cfg", L"Door.dll", L"Pellumo.dll"}));
    EXPECT_EQ(testsupport::ReadFileBytes(Narrow(door.dllPath)),
              testsupport::ReadFileBytes(Narrow(dll)));
    // The copy reads its own file, which names the port.
    Examination examined = Examine(SettingsPathFor(door.dllPath), ports);
    // The settings path is worked out from the copy's own path here, not taken from
    // door.settingsPath, so this also shows that the two agree.
    EXPECT_TRUE(examined.fileUsed);
    EXPECT_EQ(examined.opened, "\\\\.\\COM4");
    EXPECT_EQ(examined.status, kPortPresent);
    EXPECT_EQ(VariableNameFor(L"Door"), "doorState");
    EXPECT_EQ(LogPrefixFor(L"Door"), "door: ");

    // A port that is not present now is written all the same, and said.
    NewDevice bell = AddDevice(dll, L"Bell_2", "\\\\.\\CNCA0", ports);
    ASSERT_EQ(bell.outcome, DeviceOutcome::Added) << Utf8(panel::NotAddedSentence(bell));
    EXPECT_TRUE(bell.portAbsent);
}

TEST_F(DeviceFolder, NamesAndPortsThatWillNotDoAddNothing) {
    // Only a settings file, with no DLL of that name, to show that either one makes a name taken.
    // The row below asks for it in lower case, as Windows file names ignore case.
    ASSERT_TRUE(testsupport::WriteFileBytes(Narrow(folder + L"Taken.cfg"), "{}"));
    struct Row {
        std::wstring name;
        NameProblem problem;
        const char* said;
    } rows[] = {
        {L"", NameProblem::Empty, "Give the device a name"},
        {L"Door 2", NameProblem::NotALetter, "letters, digits, - and _ only"},
        {L"Door.x", NameProblem::NotALetter, "letters, digits, - and _ only"},
        {L"..\\Door", NameProblem::NotALetter, "letters, digits, - and _ only"},
        // Cyrillic, which the Western ANSI code page lacks.
        {L"\x0414\x0432\x0435\x0440\x044c", NameProblem::NotShown, "as \"?\""},
        {L"CON", NameProblem::Reserved, "Windows keeps for a device"},
        {L"nul", NameProblem::Reserved, "Windows keeps for a device"},
        {L"Com1", NameProblem::Reserved, "Windows keeps for a device"},
        {L"LPT9", NameProblem::Reserved, "Windows keeps for a device"},
        {L"Pellumo", NameProblem::Exists, "Pellumo.dll is in the plug-in's folder already"},
        {L"taken", NameProblem::Exists, "taken.cfg is in the plug-in's folder already"},
        {std::wstring(250, L'a'), NameProblem::TooLong, "longer than the 259 characters"},
    };
    // Each name is checked directly and then through AddDevice, which must refuse it with the same
    // sentence. In the last row, 250 letters and a four-character extension leave 5 of the 259
    // characters for the folder, which is far longer.
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name));
        NameCheck check = CheckDeviceName(row.name, folder);
        EXPECT_EQ(check.problem, row.problem);
        std::string why = Utf8(panel::NameProblemSentence(check, row.name));
        EXPECT_NE(why.find(row.said), std::string::npos) << why;
        NewDevice device = AddDevice(dll, row.name, "COM4", {});
        EXPECT_EQ(device.outcome, DeviceOutcome::BadName);
        EXPECT_EQ(Utf8(panel::NotAddedSentence(device)), why);
    }
    // Letters the code page has, a device name's digits, and '-' and '_'.
    for (std::wstring fine : {L"T\x00fcr", L"COM10", L"door-2_b"}) {
        // COM10 passes where Com1 does not: the reserved names end in a single digit.
        NameCheck check = CheckDeviceName(fine, folder);
        EXPECT_EQ(check.problem, NameProblem::None)
            << Utf8(fine) << Utf8(panel::NameProblemSentence(check, fine));
    }
    // A port that is no port name.
    for (const char* port : {"", "C:\\x.txt", "\\\\.\\PIPE\\x"}) {
        NewDevice device = AddDevice(dll, L"Door", port, {});
        EXPECT_EQ(device.outcome, DeviceOutcome::NotAPortName) << port;
        std::string why = Utf8(panel::NotAddedSentence(device));
        EXPECT_NE(why.find("will not do"), std::string::npos) << why;
    }
    // Looked at once after all the refusals, so a file left by any of them would show. The
    // accepted names above went only through CheckDeviceName, which must not create anything
    // either.
    EXPECT_EQ(Files(), (std::vector<std::wstring>{L"Pellumo.dll", L"Taken.cfg"}));
}

} // namespace
