// A host that calls back into the plug-in from inside its callbacks: from the
// worker's change line, set-variable and clear-variable calls (the worker's
// thread, holding the port lock) and from a failed command's log line (a host
// thread, holding it too), each thing a host may do there. None may hang, a
// stopped worker calls back no more once Disconnect has returned, at most one
// worker is left, and the port is closed once the last has ended.

#include "SerialFixture.h"

#include <atomic>
#include <set>

namespace serialtest {
namespace {

enum class Callback { ChangeLine, FailedCommandLog, SetVariable, ClearVariable };
enum class Action {
    Disconnect,
    DisconnectThenConnect,
    SendMessageText,
    GetPhoneSettings,
    SavePhoneSettings,
    FreeLibraryAfterDisconnect,
};

const char* Name(Callback c) {
    switch (c) {
    case Callback::ChangeLine:
        return "ChangeLine";
    case Callback::FailedCommandLog:
        return "FailedCommandLog";
    case Callback::SetVariable:
        return "SetVariable";
    case Callback::ClearVariable:
        return "ClearVariable";
    }
    return "?";
}

const char* Name(Action a) {
    switch (a) {
    case Action::Disconnect:
        return "Disconnect";
    case Action::DisconnectThenConnect:
        return "DisconnectThenConnect";
    case Action::SendMessageText:
        return "SendMessageText";
    case Action::GetPhoneSettings:
        return "GetPhoneSettings";
    case Action::SavePhoneSettings:
        return "SavePhoneSettings";
    case Action::FreeLibraryAfterDisconnect:
        return "FreeLibraryAfterDisconnect";
    }
    return "?";
}

void PrintTo(Callback c, std::ostream* out) {
    *out << Name(c);
}

void PrintTo(Action a, std::ostream* out) {
    *out << Name(a);
}

bool Disconnects(Action a) {
    return a == Action::Disconnect || a == Action::DisconnectThenConnect ||
           a == Action::FreeLibraryAfterDisconnect;
}

// Threads of the recorded callbacks from the given positions on.
std::set<DWORD> CallingThreads(const HostRecorder& host, size_t logsFrom, size_t eventsFrom) {
    std::set<DWORD> threads;
    std::vector<hostkit::LogEntry> logs = host.Logs();
    for (size_t i = logsFrom; i < logs.size(); ++i)
        threads.insert(logs[i].threadId);
    std::vector<hostkit::VariableEvent> events = host.Variables();
    for (size_t i = eventsFrom; i < events.size(); ++i)
        threads.insert(events[i].threadId);
    return threads;
}

class Reentry : public SerialFixture,
                public ::testing::WithParamInterface<std::tuple<Callback, Action>> {};

TEST_P(Reentry, NoHangNoCallbackAfterDisconnectAtMostOneWorker) {
    const Callback callback = std::get<0>(GetParam());
    const Action action = std::get<1>(GetParam());
    // The host's own view of the exports, kept when it lets the module go.
    const hostkit::PluginApi hostApi = api();
    const std::string path = plugin.path();
    HMODULE own = nullptr;
    if (action == Action::FreeLibraryAfterDisconnect) {
        // The host's one reference is then the one its callback frees.
        ASSERT_TRUE(GetModuleHandleExA(0, path.c_str(), &own));
        plugin.Unload();
    }

    std::atomic<bool> acted{false};
    std::atomic<DWORD> actingThread{0};
    std::atomic<size_t> logsAtReturn{0}, eventsAtReturn{0};
    std::atomic<int> result{1};
    auto act = [&] {
        if (acted.exchange(true))
            return;
        actingThread = GetCurrentThreadId();
        int settings = 0;
        switch (action) {
        case Action::Disconnect:
        case Action::DisconnectThenConnect:
        case Action::FreeLibraryAfterDisconnect:
            result = hostApi.Disconnect();
            if (action == Action::DisconnectThenConnect)
                hostApi.Connect(); // its own log lines come on this thread
            if (action == Action::FreeLibraryAfterDisconnect)
                FreeLibrary(own);
            logsAtReturn = host.LogCount();
            eventsAtReturn = host.VariableCount();
            break;
        case Action::SendMessageText:
            result = hostApi.SendMessageText("SET DTR 1");
            break;
        case Action::GetPhoneSettings:
            result = hostApi.GetPhoneSettings(&settings);
            break;
        case Action::SavePhoneSettings:
            result = hostApi.SavePhoneSettings(&settings);
            break;
        }
    };
    switch (callback) {
    case Callback::ChangeLine:
        FakePlatform::SetModemStatus(hostkit::kCts);
        host.OnLog([&](const char* text) {
            if (std::string(text).find(" state = ") != std::string::npos)
                act();
        });
        break;
    case Callback::FailedCommandLog:
        host.OnLog([&](const char* text) {
            if (std::string(text).find("EscapeCommFunction error") != std::string::npos)
                act();
        });
        break;
    case Callback::SetVariable:
        host.OnSetVariable([&](const char*, const char*) { act(); });
        break;
    case Callback::ClearVariable:
        FakePlatform::SetPresent(false);
        host.OnClearVariable([&](const char*) { act(); });
        break;
    }

    ASSERT_EQ(hostApi.Connect(), 0);
    ASSERT_TRUE(FakePlatform::Settle(kWait)) << "the worker hangs in its first cycle";
    DWORD worker = actingThread;
    if (callback == Callback::FailedCommandLog) {
        ASSERT_EQ(host.SetCount(), 1u);
        worker = host.Variables().front().threadId;
        // The command sent from the log callback fails as well and closes
        // the port under the failing one.
        FakePlatform::FailNextEscapes(action == Action::SendMessageText ? 2 : 1);
        std::atomic<int> sent{0};
        ASSERT_TRUE(FinishesWithin(kWait, [&] { sent = hostApi.SendMessageText("SET RTS 1"); }))
            << "SendMessageText never returned";
        EXPECT_EQ(sent, -2);
        EXPECT_NE(actingThread, worker) << "the failed command's log came on the worker";
        // A worker that Connect started meanwhile runs its first cycle now.
        ASSERT_TRUE(FakePlatform::Settle(kWait));
    }
    ASSERT_TRUE(acted) << "the callback never came";

    switch (action) {
    case Action::SendMessageText:
        // Re-entered on the worker's thread or alongside the failing command:
        // the port is open either way.
        EXPECT_EQ(result, callback == Callback::ClearVariable ? -1 : -2);
        break;
    default:
        EXPECT_EQ(result, 0);
        break;
    }

    if (!Disconnects(action)) {
        // The worker goes on as before.
        ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
        EXPECT_EQ(FakePlatform::LiveWorkers(), 1);
        return;
    }
    std::vector<std::string> logs = host.LogTexts();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Disconnect\n"), 1);
    if (action == Action::DisconnectThenConnect) {
        // The stopped worker ends; the new one publishes alone.
        size_t events = host.VariableCount();
        ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
        EXPECT_EQ(FakePlatform::LiveWorkers(), 1);
        std::set<DWORD> publishers = CallingThreads(host, host.LogCount(), events);
        ASSERT_EQ(publishers.size(), 1u);
        EXPECT_NE(*publishers.begin(), worker);
        EXPECT_EQ(host.VariableCount(), events + 2);
    } else {
        ASSERT_TRUE(AllWorkersEnd());
        EXPECT_FALSE(FakePlatform::PortOpen()) << "the last worker left the port open";
    }
    EXPECT_EQ(CallingThreads(host, logsAtReturn, eventsAtReturn).count(worker), 0u)
        << "the stopped worker called the host after Disconnect returned";
    if (action == Action::FreeLibraryAfterDisconnect) {
        EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "the worker kept the module";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reentry,
    ::testing::Combine(::testing::Values(Callback::ChangeLine, Callback::FailedCommandLog,
                                         Callback::SetVariable, Callback::ClearVariable),
                       ::testing::Values(Action::Disconnect, Action::DisconnectThenConnect,
                                         Action::SendMessageText, Action::GetPhoneSettings,
                                         Action::SavePhoneSettings,
                                         Action::FreeLibraryAfterDisconnect)),
    [](const ::testing::TestParamInfo<std::tuple<Callback, Action>>& info) {
        return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param));
    });

class Reconnecting : public SerialFixture {};

// A host that reconnects on every clear: each round replaces the worker, and
// neither workers nor threads pile up with the rounds.
TEST_F(Reconnecting, EveryClearCallbackReplacesTheWorker) {
    const int kRounds = 20;
    std::atomic<int> rounds{0};
    host.OnClearVariable([&](const char*) {
        if (rounds.fetch_add(1) < kRounds) {
            api().Disconnect();
            api().Connect();
        }
    });
    FakePlatform::SetPresent(false);
    ASSERT_EQ(api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::Settle(kWait));
    EXPECT_EQ(rounds, kRounds + 1);
    EXPECT_EQ(FakePlatform::ThreadsCreated(), kRounds + 1);
    EXPECT_EQ(FakePlatform::LiveWorkers(), 1);
    size_t events = host.VariableCount();
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(host.VariableCount(), events + 2) << "more than one worker clears";
    EXPECT_EQ(FakePlatform::LiveWorkers(), 1);
}

// Another host thread connects while the worker that a callback stopped is
// still in its cycle: one worker is left, the new one.
TEST_F(Reconnecting, ConnectFromAnotherThreadRacingACallbacksDisconnect) {
    HANDLE disconnected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> once{false};
    host.OnSetVariable([&](const char*, const char*) {
        if (once.exchange(true))
            return;
        api().Disconnect();
        SetEvent(disconnected);
        // The cycle goes on only once the other thread's Connect has returned.
        WaitForSingleObject(connected, 10000);
    });
    std::thread other([&] {
        WaitForSingleObject(disconnected, INFINITE);
        api().Connect();
        SetEvent(connected);
    });
    ASSERT_EQ(api().Connect(), 0);
    other.join();
    ASSERT_TRUE(FakePlatform::Settle(kWait));
    DWORD first = host.Variables().front().threadId;
    size_t logs = host.LogCount(), events = host.VariableCount();
    ASSERT_TRUE(FakePlatform::StepCycles(2, kWait));
    EXPECT_EQ(FakePlatform::LiveWorkers(), 1);
    std::set<DWORD> publishers = CallingThreads(host, logs, events);
    ASSERT_EQ(publishers.size(), 1u);
    EXPECT_NE(*publishers.begin(), first);
    EXPECT_EQ(host.VariableCount(), events + 2);
    CloseHandle(disconnected);
    CloseHandle(connected);
}

// Connect's own log lines may call back in too: a worker that could not be
// started is not waited for, one that was is stopped at its first step.
TEST_F(Reconnecting, DisconnectInsideConnectsLogLines) {
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "thread creation fails" : "thread created");
        FakePlatform::SetCreateThreadFails(fails);
        const char* line = fails ? "Failed to create worker thread." : "Worker thread created.\n";
        host.OnLog([&](const char* text) {
            if (std::string(text) == line)
                api().Disconnect();
        });
        ASSERT_TRUE(FinishesWithin(kWait, [&] { api().Connect(); })) << "Connect never returned";
        host.OnLog(nullptr);
        ASSERT_TRUE(AllWorkersEnd());
        EXPECT_FALSE(FakePlatform::PortOpen());
    }
}

} // namespace
} // namespace serialtest
