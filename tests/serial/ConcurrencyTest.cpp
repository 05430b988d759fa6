// Host threads and the worker at once: the lock keeps every port call apart
// and every handle valid, a host callback may call back in on the worker's
// own thread, and the lower-casing of the name never shows half done.

#include "SerialFixture.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace serialtest {
namespace {

// The tests run host threads against plug-in workers over a fake port, then compare what the port
// counted with what the recording host logged. Two let the workers cycle freely and check totals,
// which are read after Disconnect and the wait for the workers to exit, as an open or close could
// still be under way before that. The others fix the timing, by stepping single cycles or blocking
// inside a callback, and check exact sequences. In the results they expect, -1 means the command
// found the port closed; -2 covers everything else, a failed line change included.
class Concurrency : public SerialFixture {};

TEST_F(Concurrency, CommandsFromManyThreadsWhileWorkersCycle) {
    // Two workers cycling as fast as the machine allows, host threads sending
    // commands that now and then fail and close the port, status reads that
    // come and go, and settings loads that replace the port name.
    FakePlatform::FreeRun(true);
    LoadPortName("\\\\.\\COM1");
    ASSERT_EQ(api().Connect(), 0);
    // The second Connect adds a second worker; the single Disconnect below has to end both.
    ASSERT_EQ(api().Connect(), 0);

    const char* const texts[] = {"SET RTS 1", "SET DTR 0", "SET RTS 0",
                                 "SET DTR 1", "HELLO",     "SET FOO 1"};
    const int kThreads = 4, kCommands = 1500;
    std::atomic<int> notOpen{0}, done{0}, failuresArmed{0}, badResults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i) {
                // Thread 0 arms a failure at i = 0, 50, ... 1450, which makes 30 in all.
                if (t == 0 && i % 50 == 0) {
                    FakePlatform::FailNextEscapes(1);
                    ++failuresArmed;
                }
                // Thread 1 switches status reads to failing at i = 0, 200, ... and back to working
                // at 100, 300, ..., so the last switch, at 1400, leaves them failing.
                if (t == 1 && i % 100 == 0)
                    FakePlatform::SetStatusReadsFail(i % 200 == 0);
                // Adding t staggers the threads: at i = 0, thread 0 sends "SET RTS 1" while thread
                // 3 sends "SET DTR 1".
                int result = api().SendMessageText(texts[(i + t) % 6]);
                if (result == -1)
                    ++notOpen;
                else if (result != -2)
                    ++badResults;
            }
            ++done;
        });
    }
    threads.emplace_back([&] {
        int settings = 0;
        // The loads go on until the last command thread has counted itself done, so they overlap
        // the whole run of commands.
        while (done.load() < kThreads)
            api().GetPhoneSettings(&settings);
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(api().Disconnect(), 0);
    ASSERT_TRUE(FakePlatform::WaitWorkersExited(kWait));

    EXPECT_EQ(badResults.load(), 0);
    EXPECT_FALSE(FakePlatform::PortOpen());
    EXPECT_EQ(FakePlatform::OpenCount(), FakePlatform::CloseCount());
    EXPECT_GT(FakePlatform::CycleCount(), 10) << "the workers hardly cycled";
    // Commands sent before the first worker has started show the name in
    // its file's case, so only the end of each line is compared.
    auto endsWith = [](const std::string& line, const std::string& end) {
        // The size test must come first: for a line shorter than the ending, the unsigned
        // subtraction would wrap round.
        return line.size() >= end.size() &&
               line.compare(line.size() - end.size(), end.size(), end) == 0;
    };
    int notOpenLines = 0, errorLines = 0;
    for (const std::string& line : host.LogTexts()) {
        // The first letter is left out so that both "Pellumo: ..." and "pellumo: ..." match.
        if (endsWith(line, "ellumo: COM is not opened\n"))
            ++notOpenLines;
        else if (endsWith(line, "ellumo: EscapeCommFunction error\n"))
            ++errorLines;
    }
    EXPECT_EQ(notOpenLines, notOpen.load()) << "one log line for every -1";
    EXPECT_GT(errorLines, 0);
    // This is an upper bound, not an equality, because an armed failure may find no line change
    // left to fail.
    EXPECT_LE(errorLines, failuresArmed.load());
    // The violation counters are checked for every test when it ends.
}

TEST_F(Concurrency, ConnectAndDisconnectInQuickSuccession) {
    FakePlatform::FreeRun(true);
    for (int round = 0; round < 30; ++round) {
        ASSERT_EQ(api().Connect(), 0);
        // The result is ignored, since the worker may or may not have opened the port by now.
        if (round % 3 == 0)
            api().SendMessageText("SET DTR 1");
        ASSERT_EQ(api().Disconnect(), 0);
        // Checked before the workers are waited for: the port must be closed by the time
        // Disconnect returns.
        EXPECT_FALSE(FakePlatform::PortOpen()) << "round " << round;
    }
    ASSERT_TRUE(FakePlatform::WaitWorkersExited(kWait));
    EXPECT_EQ(FakePlatform::OpenCount(), FakePlatform::CloseCount());
    EXPECT_EQ(FakePlatform::ThreadsCreated(), 30);
}

TEST_F(Concurrency, HostCallbacksMayCallSendMessageTextOnTheWorkersThread) {
    std::mutex mutex;
    std::vector<int> results;
    std::set<DWORD> callingThreads;
    // The worker calls this while it holds the plug-in's lock, so SendMessageText must be able to
    // enter that lock again on the same thread. The test's own mutex is taken only after the call
    // returns, so it is never held while the plug-in runs.
    auto send = [&](const char* text) {
        int result = api().SendMessageText(text);
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(result);
        callingThreads.insert(GetCurrentThreadId());
    };
    host.OnLog([&](const char* text) {
        // Only change lines are answered. A failed command logs a line of its own, and answering
        // that too would send commands from within commands.
        if (std::string(text).find(" state = ") != std::string::npos)
            send("SET DTR 1");
    });
    host.OnSetVariable([&](const char*, const char*) { send("SET RTS 1"); });
    host.OnClearVariable([&](const char*) { send("SET RTS 0"); });

    FakePlatform::SetModemStatus(hostkit::kCts);
    ConnectAndRunFirstCycle();
    // DTR before RTS shows that the change line is logged before the variable is set.
    EXPECT_EQ(FakePlatform::EscapeCodes(), (std::vector<DWORD>{SETDTR, SETRTS}));

    // A change that fails inside the callback closes the port in the middle
    // of the worker's cycle; the next cycle opens it again.
    FakePlatform::FailNextEscapes(1);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_FALSE(FakePlatform::PortOpen());
    EXPECT_EQ(host.LogTexts().back(), "pellumo: EscapeCommFunction error\n");
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_TRUE(FakePlatform::PortOpen());
    EXPECT_EQ(FakePlatform::OpenCount(), 2);

    FakePlatform::SetStatusReadsFail(true);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(FakePlatform::EscapeCodes().back(), static_cast<DWORD>(CLRRTS));

    EXPECT_EQ(api().Disconnect(), 0);
    // The callbacks refer to locals of this test, so they are removed before those go out of
    // scope.
    host.OnLog(nullptr);
    host.OnSetVariable(nullptr);
    host.OnClearVariable(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    // Two calls come from the first cycle, log and variable, and one from each of the three after
    // it. The status bits stay the same in cycles two and three, so no change line adds a call.
    EXPECT_EQ(results, std::vector<int>(5, -2));
    ASSERT_EQ(callingThreads.size(), 1u);
    EXPECT_EQ(*callingThreads.begin(), host.Variables().front().threadId)
        << "the callbacks ran on the worker's thread";
}

TEST_F(Concurrency, CommandWaitsForTheWorkersCycleButOtherTextsDoNot) {
    HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Both events are manual-reset: once release is set, callbacks in later cycles pass straight
    // through.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    host.OnSetVariable([&](const char*, const char*) {
        SetEvent(inside);
        // The time limit keeps a failed assertion from leaving the worker blocked for good.
        WaitForSingleObject(release, 10000);
    });
    ASSERT_EQ(api().Connect(), 0);
    ASSERT_EQ(WaitForSingleObject(inside, 5000), WAIT_OBJECT_0);

    // The worker now holds the lock inside the host's callback.
    std::future<int> command =
        std::async(std::launch::async, [&] { return api().SendMessageText("SET RTS 1"); });
    std::future<int> other = std::async(std::launch::async, [&] {
        return api().SendMessageText("HELLO") + api().SendMessageText("SET");
    });
    ASSERT_EQ(other.wait_for(kWait), std::future_status::ready) << "a non-command took the lock";
    // Each of the two texts returns -2, hence -4.
    EXPECT_EQ(other.get(), -4);
    // The command must still be waiting after 200 ms, and no line change may have reached the
    // port.
    EXPECT_EQ(command.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(FakePlatform::EscapeCodes().empty());

    SetEvent(release);
    ASSERT_EQ(command.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(command.get(), -2);
    EXPECT_EQ(FakePlatform::EscapeCodes(), std::vector<DWORD>{SETRTS});
    ASSERT_TRUE(FakePlatform::Settle(kWait));
    // The callback uses both events, so it is taken out before their handles are closed.
    host.OnSetVariable(nullptr);
    CloseHandle(inside);
    CloseHandle(release);
}

// A long mixed-case name widens the window in which a reader could catch it
// half lower-cased.
std::string LongMixedCaseStem() {
    std::string stem;
    // Seven letters are added at a time: 21 rounds give 147, so a 22nd brings the stem to 154.
    while (stem.size() < 150)
        stem += "PeLLuMo";
    return stem;
}

std::string Lower(std::string text) {
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

class NameSwitch : public SerialFixture {
protected:
    // The log prefix follows the module's file name without its extension, so this stem is what
    // the readers log.
    std::string FileName() const override { return LongMixedCaseStem() + ".dll"; }
};

TEST_F(NameSwitch, ReadersSeeTheWholeNameInItsOldCaseOrItsNew) {
    const std::string oldLine = LongMixedCaseStem() + ": COM is not opened\n";
    const std::string newLine = Lower(LongMixedCaseStem()) + ": COM is not opened\n";
    FakePlatform::SetPresent(false); // every command logs the name
    const int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> sent[kThreads] = {};
    auto everyThreadSent = [&](int count) {
        for (const std::atomic<int>& n : sent)
            if (n.load() < count)
                return false;
        return true;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                api().SendMessageText("SET RTS 1");
                ++sent[t];
            }
        });
    // Every thread sends at least 20 commands before Connect, so each one's first log line must
    // show the old case.
    while (!everyThreadSent(20))
        Sleep(1);
    ASSERT_EQ(api().Connect(), 0);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    int after = 0;
    // Taking the highest count makes sure that even the fastest thread sends 20 more after the
    // cycle. With counts 35, 50, 41 and 38, all must reach 70.
    for (const std::atomic<int>& n : sent)
        after = std::max(after, n.load());
    while (!everyThreadSent(after + 20))
        Sleep(1);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    std::map<DWORD, std::vector<bool>> seenNewByThread;
    for (const hostkit::LogEntry& entry : host.Logs()) {
        if (entry.text.find("COM is not opened") == std::string::npos)
            continue;
        ASSERT_TRUE(entry.text == oldLine || entry.text == newLine) << "torn: " << entry.text;
        // Lines are grouped by thread because only the order within one thread tells whether a
        // reader went back to the old name.
        seenNewByThread[entry.threadId].push_back(entry.text == newLine);
    }
    ASSERT_EQ(seenNewByThread.size(), static_cast<size_t>(kThreads));
    for (const auto& thread : seenNewByThread) {
        const std::vector<bool>& seen = thread.second;
        EXPECT_FALSE(seen.front()) << "logged before Connect";
        EXPECT_TRUE(seen.back()) << "still the old name long after the worker started";
        // False sorts before true, so old, old, new passes and old, new, old fails.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "went back to the old name";
    }
}

} // namespace
} // namespace serialtest
