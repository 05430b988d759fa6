// A host that loads and unloads the plug-in again and again, as one that
// reloads its plug-ins on each settings change does: more rounds than a
// process has thread-local slots (1088 on Windows), each leaving the slots,
// the handles and the memory of the process as they were.

#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"
#include "ProcessCounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using hostkit::FakePlatform;
using hostkit::HostRecorder;

namespace {

const int kRounds = 1200;
// Of them, the ones that also connect, wait for the monitor's first value
// and disconnect (the others log a command refused for the closed port).
const int kConnectEvery = 100;

// One host session; the settings file makes each load read it.
void Round(hostkit::PluginCopy& plugin, bool connect) {
    ASSERT_EQ(plugin.Load(), "");
    FakePlatform::Reset();
    FakePlatform::Install(plugin.module());
    {
        HostRecorder host;
        host.Register(plugin.api());
        char settings[64] = {};
        plugin.api().GetPhoneSettings(settings);
        if (connect) {
            plugin.api().Connect();
            EXPECT_TRUE(host.WaitForVariables(1));
            plugin.api().Disconnect();
        } else {
            EXPECT_EQ(plugin.api().SendMessageText("SET RTS 1"), -1);
        }
    }
    std::wstring path = winutil::Wide(plugin.path());
    plugin.Unload();
    // The stopped worker lets go of its reference as it leaves.
    for (int wait = 0; GetModuleHandleW(path.c_str()) && wait < 5000; ++wait)
        Sleep(1);
    ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(Reloading, LeavesTheSlotsHandlesAndMemoryOfTheProcess) {
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    ASSERT_EQ(plugin.Copy(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
    ASSERT_TRUE(testsupport::WriteFileBytes(folder.path() + "\\Pellumo.cfg",
                                            "{\n   \"ComPort\" : \"\\\\\\\\.\\\\COM1\"\n}\n"));
    // The first load brings the system DLLs it imports, which stay.
    Round(plugin, true);
    long slots = hostkit::FreeTlsSlots();
    ULONG_PTR handle = hostkit::NextHandleValue();
    double committed = hostkit::CommittedMb();

    for (int round = 1; round <= kRounds && !HasFatalFailure(); ++round)
        Round(plugin, round % kConnectEvery == 0);

    EXPECT_EQ(hostkit::FreeTlsSlots(), slots);
    EXPECT_LE(hostkit::NextHandleValue(), handle);
    // A leak of a kilobyte per round would show as more than one.
    EXPECT_LT(hostkit::CommittedMb() - committed, 1.0);
}

} // namespace
