// A host that unloads the plug-in where it may: inside the monitor's own
// change line and variable callbacks after a Disconnect there, and on its
// own thread once the call into the plug-in has returned. Each case runs
// again and again in real time, on real threads, beside busy threads that
// keep every core loaded, so that the monitor's end and the host's return
// meet in every order. A run that unmaps code under a thread ends the test
// program; the checks say what a host sees otherwise.

#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "ImportPatch.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using hostkit::FakePlatform;

namespace {

const int kRounds = 25;

enum class Where { ChangeLine, SetVariable, ClearVariable, AfterDisconnect, AfterFailedCommand };

const char* Name(Where w) {
    switch (w) {
    case Where::ChangeLine:
        return "ChangeLine";
    case Where::SetVariable:
        return "SetVariable";
    case Where::ClearVariable:
        return "ClearVariable";
    case Where::AfterDisconnect:
        return "AfterDisconnect";
    case Where::AfterFailedCommand:
        return "AfterFailedCommand";
    }
    return "?";
}

// What the callbacks see of the round; the callbacks are plain functions, as
// a host's are.
struct Round {
    Where where;
    hostkit::PluginApi api;
    HMODULE own = nullptr;
    std::atomic<bool> acted{false};
    std::atomic<bool> freed{false};
    std::atomic<int> published{0};
    std::atomic<int> callsAfterFree{0};
    DWORD hostThread = GetCurrentThreadId();
};
Round* round_ = nullptr;
int cookieTarget;

// The monitor's calls, that is. The host's own thread may still be inside
// Connect when the monitor's first callback frees the module, and then gets
// Connect's last log line, as it should.
void Called() {
    if (round_->freed && GetCurrentThreadId() != round_->hostThread)
        ++round_->callsAfterFree;
}

// Disconnect, and inside the monitor's callbacks the FreeLibrary too.
void Act(bool insideMonitor) {
    if (round_->acted.exchange(true))
        return;
    round_->api.Disconnect();
    if (insideMonitor) {
        round_->freed = true;
        FreeLibrary(round_->own);
    }
}

int WINAPI OnLog(void*, const char* text) {
    Called();
    if (round_->where == Where::ChangeLine && strstr(text, " state = "))
        Act(true);
    if (round_->where == Where::AfterFailedCommand && strstr(text, "EscapeCommFunction error"))
        Act(false);
    return 0;
}
int WINAPI OnIgnored(void*, int, int) {
    return 0;
}
int WINAPI OnSet(void*, const char*, const char*) {
    Called();
    ++round_->published;
    if (round_->where == Where::SetVariable)
        Act(true);
    return 0;
}
int WINAPI OnClear(void*, const char*) {
    Called();
    if (round_->where == Where::ClearVariable)
        Act(true);
    return 0;
}

bool WaitFor(const std::atomic<bool>& flag) {
    for (int waited = 0; !flag && waited < 10000; ++waited)
        Sleep(1);
    return flag;
}

void RunRound(hostkit::PluginCopy& plugin, Where where) {
    ASSERT_EQ(plugin.Load(), "");
    FakePlatform::Reset();
    FakePlatform::Install(plugin.module());
    // Real threads, ended as the plug-in ends them.
    hostkit::PatchImport(
        plugin.module(), "KERNEL32.dll", "CreateThread",
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateThread")));
    if (where == Where::ChangeLine)
        FakePlatform::SetModemStatus(hostkit::kCts);
    if (where == Where::ClearVariable)
        FakePlatform::SetPresent(false);

    Round r;
    r.where = where;
    r.api = plugin.api();
    round_ = &r;
    std::wstring path = winutil::Wide(plugin.path());
    // The host's one reference is the one it frees.
    ASSERT_TRUE(GetModuleHandleExW(0, path.c_str(), &r.own));
    plugin.Unload();
    r.api.SetCallbacks(&cookieTarget, &OnLog, &OnIgnored, &OnIgnored);
    r.api.SetSetVariableCallback(&OnSet);
    r.api.SetClearVariableCallback(&OnClear);

    r.api.Connect();
    if (where == Where::AfterDisconnect || where == Where::AfterFailedCommand) {
        for (int waited = 0; r.published == 0 && waited < 10000; ++waited)
            Sleep(1);
        ASSERT_GT(r.published, 0);
        if (where == Where::AfterDisconnect) {
            r.acted = true;
            r.api.Disconnect();
        } else {
            FakePlatform::SetEscapeFails(true);
            EXPECT_EQ(r.api.SendMessageText("SET RTS 1"), -2);
        }
        ASSERT_TRUE(r.acted);
        r.freed = true;
        FreeLibrary(r.own);
    }
    ASSERT_TRUE(WaitFor(r.freed)) << "the callback never came";
    for (int waited = 0; GetModuleHandleW(path.c_str()) && waited < 10000; ++waited)
        Sleep(1);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "the monitor kept the module";
    EXPECT_EQ(r.callsAfterFree, 0) << "the monitor called back after the host let the module go";
    round_ = nullptr;
}

class Unloading : public ::testing::TestWithParam<Where> {};

TEST_P(Unloading, WhereTheGuideAllowsItUnderLoad) {
    hostkit::TempFolder folder;
    hostkit::PluginCopy plugin;
    ASSERT_EQ(plugin.Copy(testsupport::BuiltPluginPath(), folder.path(), "Pellumo.dll"), "");
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
        load.emplace_back([&] {
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    for (int i = 0; i < kRounds && !HasFailure(); ++i)
        RunRound(plugin, GetParam());
    busy = false;
    for (std::thread& t : load)
        t.join();
    FakePlatform::Reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, Unloading,
                         ::testing::Values(Where::ChangeLine, Where::SetVariable,
                                           Where::ClearVariable, Where::AfterDisconnect,
                                           Where::AfterFailedCommand),
                         [](const ::testing::TestParamInfo<Where>& info) {
                             return std::string(Name(info.param));
                         });

} // namespace
