// A host that loads and unloads the plug-in again and again, as one that
// reloads its plug-ins on each settings change does: more rounds than a
// process has thread-local slots (1088 on Windows), each leaving the slots,
// the handles and the memory of the process as they were.

#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"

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

long FreeTlsSlots() {
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(slot);
    for (DWORD slot : taken)
        TlsFree(slot);
    return static_cast<long>(taken.size());
}

// Wine answers no handle count: the value the next handle gets rises with
// every handle left open.
ULONG_PTR NextHandleValue() {
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(probe);
    return reinterpret_cast<ULONG_PTR>(probe);
}

double CommittedMb() {
    double bytes = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            bytes += static_cast<double>(info.RegionSize);
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= p)
            break;
        p = next;
    }
    return bytes / (1024.0 * 1024.0);
}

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
    long slots = FreeTlsSlots();
    ULONG_PTR handle = NextHandleValue();
    double committed = CommittedMb();

    for (int round = 1; round <= kRounds && !HasFatalFailure(); ++round)
        Round(plugin, round % kConnectEvery == 0);

    EXPECT_EQ(FreeTlsSlots(), slots);
    EXPECT_LE(NextHandleValue(), handle);
    // A leak of a kilobyte per round would show as more than one.
    EXPECT_LT(CommittedMb() - committed, 1.0);
}

} // namespace
