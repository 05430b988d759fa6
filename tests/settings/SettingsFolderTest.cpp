// The settings file beside a plug-in installed in a folder named in the
// user's own language. Under a Western code page such a folder has no 8-bit
// name at all, so only wide file calls reach it; a plain folder must behave
// exactly as before.

#include "SettingsBench.h"

#include "ImportPatch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using hostkit::FakePlatform;

namespace settingstest {
namespace {

struct FolderCase {
    const char* name;
    const char* folder; // UTF-8, below a fresh temporary folder
    const char* dll;    // UTF-8 file name of the copy
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

const FolderCase kFolders[] = {
    {"Plain", "softphone", "Pellumo.dll"},
    {"CyrillicAndCjk", u8"Телефон 電話", "Pellumo.dll"},
    {"CyrillicFileName", u8"Телефон", u8"Пульт.dll"},
};

// What the 8-bit calls make of a UTF-8 text in this process's code page.
std::string AnsiForm(const std::string& utf8) {
    std::wstring wide = hostkit::Wide(utf8);
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &ansi[0], n, nullptr, nullptr);
    ansi.resize(strlen(ansi.c_str()));
    return ansi;
}

std::string SettingsName(const std::string& dll) {
    return dll.substr(0, dll.rfind('.')) + ".cfg";
}

BOOL WINAPI FailingMoveFileExW(LPCWSTR, LPCWSTR, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

class InstallFolder : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override {
        FakePlatform::Reset();
        ASSERT_EQ(root.error(), "");
        const FolderCase& c = GetParam();
        folder = root.path() + "\\" + c.folder;
        ASSERT_EQ(bench.Open(folder, c.dll), "");
        cfgName = SettingsName(c.dll);
        std::vector<std::string> both = {cfgName, c.dll};
        std::sort(both.begin(), both.end());
        expectedEntries = both;
    }
    void TearDown() override {
        bench.api().Disconnect();
        FakePlatform::WaitWorkersExited(kWait);
        FakePlatform::Reset();
    }

    hostkit::TempFolder root;
    std::string folder;
    std::string cfgName;
    std::vector<std::string> expectedEntries;
    SettingsBench bench;
};

TEST_P(InstallFolder, SaveLoadAndRoundTripKeepTheExactBytes) {
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), kDefaultFile);
    EXPECT_EQ(FolderEntries(folder), expectedEntries);

    bench.WriteSettings("// by hand\r\n{ \"ComPort\": \"\\\\\\\\.\\\\COM12\" }\n");
    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), "\\\\.\\COM12");

    bench.SaveSettings();
    const std::string saved = StyledFile("\"\\\\\\\\.\\\\COM12\"");
    EXPECT_EQ(bench.SettingsBytes(), saved);
    // The file by hand, which the save did not write, is kept.
    std::vector<std::string> withBackup = expectedEntries;
    withBackup.push_back(cfgName + ".bak");
    std::sort(withBackup.begin(), withBackup.end());
    EXPECT_EQ(FolderEntries(folder), withBackup);

    // A new session in the same folder reads back what the last one saved.
    ASSERT_EQ(bench.Reload(), "");
    EXPECT_EQ(bench.SettingsLoaded(), 0);
    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), "\\\\.\\COM12");
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), saved);
}

TEST_P(InstallFolder, AFailedReplaceLeavesTheOldFileAndNothingElse) {
    const std::string old = "{ \"ComPort\": \"COM3\" }\n";
    bench.WriteSettings(old);
    ASSERT_NE(hostkit::PatchImport(bench.module(), "KERNEL32.dll", "MoveFileExW",
                                   reinterpret_cast<void*>(FailingMoveFileExW)),
              nullptr);
    bench.SaveSettings();
    EXPECT_EQ(bench.SettingsBytes(), old);
    EXPECT_EQ(FolderEntries(folder), expectedEntries);
    bench.LoadSettings();
    EXPECT_EQ(bench.NextOpenName(), "COM3");
}

// The names the host sees stay 8-bit: what the code page makes of the file
// name, as the platform's own 8-bit calls would give it.
TEST_P(InstallFolder, HostTextsHoldTheAnsiFormOfTheFileName) {
    std::string dll = GetParam().dll;
    std::string name = AnsiForm(dll.substr(0, dll.rfind('.')));
    std::string lower = name;
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));

    EXPECT_EQ(bench.api().SendMessageText("SET RTS 1"), -1);
    EXPECT_EQ(bench.host().LogTexts().back(), name + ": COM is not opened\n");
    FakePlatform::SetModemStatus(hostkit::kDsr);
    EXPECT_EQ(bench.NextOpenName(), kDefaultPort);
    std::vector<hostkit::VariableEvent> events = bench.host().Variables();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, lower + "State");
    EXPECT_EQ(events.back().value, "32");
}

INSTANTIATE_TEST_SUITE_P(Folders, InstallFolder, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace settingstest

namespace settingstest {
namespace {

// Past the classic 260-character limit, wherever the platform loads a module
// from: the plug-in finds its whole path, reads and writes its settings
// beside it, and names itself by its file name.
TEST(SettingsPastThePathLimit, ReadAndWrittenAsAnywhere) {
    FakePlatform::Reset();
    hostkit::TempFolder root;
    ASSERT_EQ(root.error(), "");
    std::string folder = root.path();
    while (hostkit::Wide(folder).size() < 300)
        folder += u8"\\Телефон-" + std::string(40, 'd');
    {
        SettingsBench bench;
        std::string error = bench.Open(folder);
        if (!error.empty())
            GTEST_SKIP() << "this platform cannot load a DLL from a path that long: " << error;
        ASSERT_GT(hostkit::Wide(bench.cfgPath()).size(), 300u);
        bench.WriteSettings("{\"ComPort\": \"COM4\"}");
        bench.LoadSettings();
        EXPECT_EQ(bench.SettingsLoaded(), 1);
        EXPECT_EQ(bench.NextOpenName(), "COM4");
        ASSERT_TRUE(DeleteFileW(hostkit::Wide(bench.cfgPath()).c_str()));
        bench.SaveSettings();
        EXPECT_EQ(bench.SettingsBytes(), StyledFile("\"COM4\""));
        EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"Pellumo.cfg", "Pellumo.dll"}));
        EXPECT_EQ(bench.api().SendMessageText("SET RTS 1"), -1);
        EXPECT_EQ(bench.host().LogTexts().back(), "pellumo: COM is not opened\n");
        std::vector<hostkit::VariableEvent> published = bench.host().Variables();
        ASSERT_FALSE(published.empty());
        EXPECT_EQ(published.back().name, "pellumoState");
    }
    FakePlatform::WaitWorkersExited(kWait);
    FakePlatform::Reset();
}

} // namespace
} // namespace settingstest
