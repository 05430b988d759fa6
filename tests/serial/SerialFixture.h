// A host around one private copy of the plug-in, with the fake port beneath
// it on the virtual clock: each test steps the worker's cycles and slices
// itself, so what it sees does not depend on the machine's speed.
#pragma once

#include "Files.h"
#include "support/BuiltPlugin.h"

#include "FakePlatform.h"
#include "HostRecorder.h"
#include "PluginCopy.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace serialtest {

using hostkit::FakePlatform;
using hostkit::HostRecorder;

const std::chrono::milliseconds kWait{30000};

// The variable events as short texts, so that a whole sequence compares at
// once: "set pellumoState=48", "clear pellumoState".
inline std::vector<std::string> EventTexts(const std::vector<hostkit::VariableEvent>& events,
                                           size_t from = 0) {
    std::vector<std::string> texts;
    for (size_t i = from; i < events.size(); ++i) {
        const hostkit::VariableEvent& e = events[i];
        if (e.kind == hostkit::VariableEvent::Kind::Set)
            texts.push_back("set " + e.name + "=" + e.value);
        else
            texts.push_back("clear " + e.name);
    }
    return texts;
}

inline DWORD WINAPI RunAndDelete(void* work) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(work));
    (*fn)();
    return 0;
}

// Runs fn on a thread of its own and gives up after the timeout. A plug-in
// that never returns would otherwise hang the test until CTest kills it,
// without saying where. A plain Win32 thread whose handle is waited on: the
// detached std::thread used before, which ends at once, went missing in the
// pthread layer under it (winpthreads) now and then (one was seen spinning in
// pthread_spin_lock under __emutls_get_address, another was gone with its
// promise never kept), and the test hung with no plug-in thread left.
template <typename Fn> bool FinishesWithin(std::chrono::milliseconds timeout, Fn fn) {
    auto* work = new std::function<void()>(fn);
    HANDLE thread = CreateThread(nullptr, 0, RunAndDelete, work, 0, nullptr);
    if (!thread) {
        delete work;
        return false;
    }
    bool finished =
        WaitForSingleObject(thread, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return finished;
}

class SerialFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FakePlatform::Reset();
        ASSERT_EQ(plugin.Open(testsupport::BuiltPluginPath(), folder.path(), FileName()), "");
        FakePlatform::Install(plugin.module());
        FakePlatform::SetSleepMode(hostkit::SleepMode::Virtual);
        host.Register(api());
        host.Clear();
    }

    void TearDown() override {
        if (plugin.loaded()) {
            if (!FinishesWithin(kWait * 2, [this] { api().Disconnect(); })) {
                // The worker is stuck inside the plug-in: nothing can end it.
                std::fprintf(stderr, "Disconnect did not return; the worker hangs\n");
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
        EXPECT_TRUE(AllWorkersEnd());
        hostkit::PortViolations v = FakePlatform::Violations();
        EXPECT_EQ(v.total(), 0) << v.firstOverlap << v.firstBadHandle << v.firstDoubleClose
                                << v.firstSecondOpen;
        FakePlatform::Reset();
    }

    // After a Disconnect, lets every worker that is still in a slice run out
    // of it: on the virtual clock only Disconnect's own sleeps move time, and
    // a second worker may still be waiting when Disconnect returns.
    static bool AllWorkersEnd() {
        FakePlatform::FreeRun(true);
        bool ended = FakePlatform::WaitWorkersExited(kWait);
        FakePlatform::FreeRun(false);
        return ended;
    }

    virtual std::string FileName() const { return "Pellumo.dll"; }

    const hostkit::PluginApi& api() const { return plugin.api(); }

    // Writes the settings file beside the copy and has the plug-in load it.
    void LoadPortName(const std::string& portName) {
        std::string stem = FileName().substr(0, FileName().rfind('.'));
        ASSERT_TRUE(
            testsupport::WriteFileBytes(folder.path() + "\\" + stem + ".cfg",
                                        "{\"ComPort\": " + hostkit::JsonString(portName) + "}"));
        int settings = 0;
        ASSERT_EQ(api().GetPhoneSettings(&settings), 0);
    }

    std::vector<std::string> LogsFrom(size_t from) const {
        std::vector<std::string> texts = host.LogTexts();
        return std::vector<std::string>(texts.begin() + std::min(from, texts.size()), texts.end());
    }

    // The log lines since Connect, without its "Worker thread created.": the
    // worker runs from inside CreateThread, so its first change line may come
    // before that line or after it. Only "Connect" comes before the worker.
    std::vector<std::string> LogsAfterConnect() const {
        std::vector<std::string> texts = host.LogTexts();
        if (!texts.empty() && texts.front() == "Connect\n")
            texts.erase(texts.begin());
        auto created = std::find(texts.begin(), texts.end(), "Worker thread created.\n");
        if (created != texts.end())
            texts.erase(created);
        return texts;
    }

    std::vector<std::string> EventsFrom(size_t from) const {
        return EventTexts(host.Variables(), from);
    }

    // Connects and lets the first cycle run; the worker then waits in the
    // first slice.
    void ConnectAndRunFirstCycle() {
        ASSERT_EQ(api().Connect(), 0);
        ASSERT_TRUE(FakePlatform::Settle(kWait));
    }

    // Member order matters: the copy is unloaded before the recorder goes
    // and the folder is removed.
    hostkit::TempFolder folder;
    HostRecorder host;
    hostkit::PluginCopy plugin;
};

} // namespace serialtest
