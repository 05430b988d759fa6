// The plug-in's identity follows its own file: the log prefix, the host
// variable and the settings file all come from the name it was loaded under.

#include "support/BuiltPlugin.h"

#include "Files.h"
#include "FakePlatform.h"
#include "HostRecorder.h"
#include "ImportPatch.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

using hostkit::FakePlatform;
using hostkit::HostRecorder;

using hostkit::FolderEntries;

namespace {

// Loads the plug-in under various file names, and once with its load-time lookups failing, then
// checks the names it derives. Both tests follow the same path: an early log line, a save to see
// which file appears, then one worker cycle to see which variable is published. The order matters,
// because the first Connect changes the name in the log to lower case.
const std::chrono::milliseconds kWait{5000};

struct IdentityCase {
    const char* subfolder;
    const char* fileName;
    const char* name;     // as the log lines show it before the first Connect
    const char* variable; // the host variable the worker publishes
    const char* settings; // file name of the settings file, or "" for none
};

// The name ends at the last dot of the file name: "Foot.Switch.dll" gives "Foot.Switch", and
// ".dll" gives nothing. The folders contain dots too, which must not be mistaken for the
// extension's.
const IdentityCase kIdentities[] = {
    {"plain", "Pellumo.dll", "Pellumo", "pellumoState", "Pellumo.cfg"},
    {"dir.old", "Foot.Switch.dll", "Foot.Switch", "foot.switchState", "Foot.Switch.cfg"},
    {"a b\\c.d", "Busy Light.DLL", "Busy Light", "busy lightState", "Busy Light.cfg"},
    {"dotted.dir", ".dll", "", "State", ".cfg"},
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.subfolder << "\\" << c.fileName;
}

class ModuleIdentity : public ::testing::TestWithParam<IdentityCase> {
protected:
    void SetUp() override { FakePlatform::Reset(); }
    void TearDown() override { FakePlatform::Reset(); }

    hostkit::TempFolder root;
};

TEST_P(ModuleIdentity, NameVariableAndSettingsFileFollowTheFileName) {
    const IdentityCase& c = GetParam();
    std::string folder = root.path() + "\\" + c.subfolder;
    hostkit::PluginCopy plugin;
    ASSERT_EQ(plugin.Open(testsupport::BuiltPluginPath(), folder, c.fileName), "");
    FakePlatform::Install(plugin.module());
    HostRecorder host;
    host.Register(plugin.api());

    EXPECT_EQ(plugin.api().SendMessageText("SET RTS 1"), -1);
    EXPECT_EQ(host.LogTexts().back(), std::string(c.name) + ": COM is not opened\n");

    EXPECT_EQ(plugin.api().SavePhoneSettings(nullptr), 0);
    // Compares the whole folder, so a stray extra file fails as well as a missing one. Both lists
    // are sorted to make the listing order irrelevant.
    std::vector<std::string> entries = FolderEntries(folder);
    std::vector<std::string> expected = {c.fileName, c.settings};
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);

    // Set before Connect so that the worker runs under the stepped clock from its start.
    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
    EXPECT_EQ(plugin.api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    std::vector<hostkit::VariableEvent> events = host.Variables();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, c.variable);
    EXPECT_EQ(plugin.api().Disconnect(), 0);

    // From the first worker start on, the log lines show the lower-case name.
    std::string lower = c.name;
    // The cast matters: tolower is undefined for negative values, which a plain char can hold.
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(plugin.api().SendMessageText("SET RTS 1"), -1);
    EXPECT_EQ(host.LogTexts().back(), lower + ": COM is not opened\n");
}

INSTANTIATE_TEST_SUITE_P(Copies, ModuleIdentity, ::testing::ValuesIn(kIdentities));

// Load-time lookups that fail leave every derived text empty, and the
// plug-in keeps working with them.
DWORD WINAPI FailingGetModuleFileNameW(HMODULE, LPWSTR, DWORD) {
    // Zero is how the real function reports failure, with the reason left in the last error.
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

// Zero bytes returned means that no information was written, so the caller's buffer stays as it
// was.
SIZE_T WINAPI FailingVirtualQuery(LPCVOID, PMEMORY_BASIC_INFORMATION, SIZE_T) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

struct LookupFailure {
    const char* function;
    void* replacement;
};

void PrintTo(const LookupFailure& c, std::ostream* out) {
    *out << c.function;
}

class FailedLookup : public ::testing::TestWithParam<LookupFailure> {
protected:
    void SetUp() override { FakePlatform::Reset(); }
    void TearDown() override { FakePlatform::Reset(); }
    hostkit::TempFolder folder;
};

TEST_P(FailedLookup, GivesEmptyNamesAndTheModuleStillWorks) {
    hostkit::PluginCopy plugin;
    // Copies without loading, because the override has to be in place before the module's
    // load-time code runs.
    ASSERT_EQ(plugin.Copy(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
    {
        // The inner scope limits the override to Load; it is gone before the fake platform is
        // installed and the exports are called.
        hostkit::LoadTimeOverride lookup("KERNEL32.dll");
        ASSERT_TRUE(lookup.Add(GetParam().function, GetParam().replacement)) << lookup.error();
        ASSERT_EQ(plugin.Load(), "");
    }
    FakePlatform::Install(plugin.module());
    HostRecorder host;
    host.Register(plugin.api());

    EXPECT_EQ(plugin.api().SendMessageText("SET DTR 0"), -1);
    // With an empty name the line begins at the colon.
    EXPECT_EQ(host.LogTexts().back(), ": COM is not opened\n");

    // No settings path: a save writes nothing, here or anywhere else.
    EXPECT_EQ(plugin.api().SavePhoneSettings(nullptr), 0);
    EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"Pellumo.dll"});
    // An empty name plus the extension would be ".cfg" in the current directory, so that place is
    // checked besides the plug-in's folder.
    EXPECT_FALSE(testsupport::FileExists(".cfg"));
    EXPECT_EQ(plugin.api().GetPhoneSettings(&host), 0);

    FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
    FakePlatform::SetModemStatus(hostkit::kCts);
    EXPECT_EQ(plugin.api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(plugin.api().Disconnect(), 0);
    std::vector<hostkit::VariableEvent> events = host.Variables();
    ASSERT_FALSE(events.empty());
    // The variable is the name followed by "State", so an empty name leaves the bare suffix.
    EXPECT_EQ(events.back().name, "State");
    EXPECT_EQ(events.back().value, "16");
    // No settings file could be read, so the port opened is the default one.
    EXPECT_EQ(FakePlatform::OpenNames().front(), "\\\\.\\COM1");
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, FailedLookup,
    ::testing::Values(LookupFailure{"GetModuleFileNameW",
                                    reinterpret_cast<void*>(FailingGetModuleFileNameW)},
                      LookupFailure{"VirtualQuery", reinterpret_cast<void*>(FailingVirtualQuery)}),
    [](const ::testing::TestParamInfo<LookupFailure>& info) {
        return std::string(info.param.function);
    });

} // namespace
