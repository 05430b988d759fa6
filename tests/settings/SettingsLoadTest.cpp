// Loading the settings file, observed as a host observes it: the name the
// worker passes to its open call next, and the settings-loaded byte; every
// row of the settings table, and what a table of files cannot show.

#include "SettingsBench.h"

#include "support/SettingsTable.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using hostkit::FakePlatform;

namespace settingstest {
namespace {

using testsupport::SettingsRow;

// Texts of megabytes compared without printing them whole.
::testing::AssertionResult Same(const std::string& actual, const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at =
        std::mismatch(actual.begin(), actual.begin() + std::min(actual.size(), expected.size()),
                      expected.begin())
            .first -
        actual.begin();
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected, from byte "
           << at << " " << ::testing::PrintToString(actual.substr(at, 40)) << " where "
           << ::testing::PrintToString(expected.substr(at, 40)) << " was expected";
}

class LoadTable : public SettingsTest, public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(LoadTable, NextOpenAndLoadedFlag) {
    const SettingsRow& row = GetParam();
    const std::string file = row.file.Spelt();
    if (file == testsupport::kFolder) {
        ASSERT_TRUE(CreateDirectoryA(bench.cfgPath().c_str(), nullptr));
    } else if (file != testsupport::kNoFile) {
        bench.WriteSettings(file);
    }

    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), row.loaded);
    EXPECT_TRUE(Same(bench.NextOpenName(), row.port.Spelt()));
    // The load reads the file and leaves it as it was.
    if (file != testsupport::kNoFile && file != testsupport::kFolder) {
        EXPECT_TRUE(Same(bench.SettingsBytes(), file));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTable, ::testing::ValuesIn(testsupport::SettingsRows()),
                         [](const ::testing::TestParamInfo<SettingsRow>& info) {
                             return info.param.name;
                         });

// The flag, once set, stays set; a later load that takes nothing leaves the
// name from the one before. Nothing is cached: each load reads the file anew.
TEST_F(SettingsTest, EachLoadReadsTheFileAgain) {
    bench.WriteSettings("{\"ComPort\": \"COM5\"}");
    bench.LoadSettings();
    bench.WriteSettings("{\"ComPort\": 7}");
    bench.LoadSettings();
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), "COM5");

    DeleteFileA(bench.cfgPath().c_str());
    bench.LoadSettings();
    EXPECT_EQ(bench.NextOpenName(), "COM5");

    bench.WriteSettings("{\"ComPort\": \"COM6\"}");
    bench.LoadSettings();
    EXPECT_EQ(bench.NextOpenName(), "COM6");
}

// A null record breaks the host's contract; where that does not stop the
// process (a release build has no assertions), the load goes on as usual.
TEST_F(SettingsTest, LoadWithANullRecordStillLoads) {
    bench.WriteSettings("{\"ComPort\": \"COM5\"}");
    bench.LoadSettings(nullptr);
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.NextOpenName(), "COM5");
}

// A running worker keeps the port it has open; the loaded name shows in its
// next change line at once and is opened at its next open: after a failed
// command closed the port, or after a reconnect.
TEST_F(SettingsTest, RunningWorkerOpensTheLoadedNameAtItsNextOpen) {
    FakePlatform::SetDeviceName("\\\\.\\COM5");
    bench.WriteSettings("{\"ComPort\": \"\\\\\\\\.\\\\COM5\"}");
    bench.LoadSettings();
    ASSERT_EQ(bench.api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    ASSERT_TRUE(FakePlatform::PortOpen());

    FakePlatform::SetDeviceName("\\\\.\\COM6");
    bench.WriteSettings("{\"ComPort\": \"\\\\\\\\.\\\\COM6\"}");
    bench.LoadSettings();
    FakePlatform::SetModemStatus(hostkit::kCts);
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(FakePlatform::OpenNames(), std::vector<std::string>{"\\\\.\\COM5"});
    EXPECT_TRUE(bench.host().WaitForLogText("pellumo: \\\\.\\COM6 state = 16\n", kWait));

    FakePlatform::FailNextEscapes(1);
    EXPECT_EQ(bench.api().SendMessageText("SET DTR 1"), -2);
    EXPECT_FALSE(FakePlatform::PortOpen());
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(FakePlatform::OpenNames(), (std::vector<std::string>{"\\\\.\\COM5", "\\\\.\\COM6"}));
    EXPECT_TRUE(FakePlatform::PortOpen());
    EXPECT_EQ(bench.api().Disconnect(), 0);

    bench.WriteSettings("{\"ComPort\": \"COM7\"}");
    bench.LoadSettings();
    EXPECT_EQ(bench.NextOpenName(), "COM7");
    EXPECT_EQ(FakePlatform::Violations().total(), 0) << FakePlatform::Violations().firstOverlap;
}

// The worker holds the port lock for its whole cycle, host callbacks
// included. A load that arrives meanwhile waits for the cycle to end before
// it changes the name and the flag, so the worker never sees a name change
// in the middle of its cycle.
TEST_F(SettingsTest, LoadWaitsForTheWorkersCycle) {
    bench.WriteSettings("{\"ComPort\": \"COM5\"}");
    bool hooked = false;
    uint8_t loadedDuringCycle = 0xFF;
    std::thread loader;
    bench.host().OnSetVariable([&](const char*, const char*) {
        if (hooked)
            return;
        hooked = true;
        loader = std::thread([&] { bench.api().GetPhoneSettings(bench.record()); });
        // Long enough for an unguarded load to finish many times over.
        for (int i = 0; i < 30 && bench.SettingsLoaded() == 0; ++i)
            Sleep(10);
        loadedDuringCycle = bench.SettingsLoaded();
    });
    ASSERT_EQ(bench.api().Connect(), 0);
    bool stepped = FakePlatform::StepCycles(1, kWait);
    if (loader.joinable())
        loader.join();
    bench.host().OnSetVariable(nullptr);
    ASSERT_TRUE(stepped);
    ASSERT_TRUE(hooked);
    EXPECT_EQ(loadedDuringCycle, 0);
    EXPECT_EQ(bench.SettingsLoaded(), 1);
    EXPECT_EQ(bench.api().Disconnect(), 0);
    EXPECT_EQ(bench.NextOpenName(), "COM5");
}

} // namespace
} // namespace settingstest
