// The line cut of the log channel, tested on its source with a recording
// stand-in for the host log.

#include "log/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {
// Each call that reaches the host log is recorded as one string here, and the tests judge the log
// channel by those records. A test empties the list, prints through the CLog instance, then checks
// how many strings arrived and what they hold. The last test leaves the list alone and checks that
// racing threads are given one and the same instance.
std::vector<std::string> received;
}

// External linkage, outside the unnamed namespace, lets code in another source file call this
// function. The text is copied, so a record stays valid if the caller reuses its buffer.
void HostLog(const char* text) {
    received.push_back(text);
}

namespace {

std::string PrintOnce(const std::string& text) {
    received.clear();
    CSingleton<CLog>::Instance().Print("%s", text.c_str());
    EXPECT_EQ(received.size(), 1u);
    // A failed EXPECT_EQ does not end the function, and front() on an empty vector is undefined.
    return received.empty() ? std::string() : received.front();
}

struct CutCase {
    std::string text;
    std::string expected;
};

class LineCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(LineCut, ReachesHostEndingInOneNewline) {
    EXPECT_EQ(PrintOnce(GetParam().text), GetParam().expected);
}

std::string Run(size_t length, char c = 'x') {
    return std::string(length, c);
}

// At most 1021 characters are kept, and a newline is added only if the kept part does not already
// end in one. Thus 1022 characters become 1021 plus a newline, while 1020, a newline and 30 more
// are cut right after that newline.
INSTANTIATE_TEST_SUITE_P(Boundaries, LineCut,
                         ::testing::Values(CutCase{"", "\n"}, CutCase{"abc", "abc\n"},
                                           CutCase{"abc\n", "abc\n"}, CutCase{"two\n\n", "two\n\n"},
                                           CutCase{"in\nside", "in\nside\n"},
                                           CutCase{Run(1020), Run(1020) + "\n"},
                                           CutCase{Run(1021), Run(1021) + "\n"},
                                           CutCase{Run(1020) + "\n", Run(1020) + "\n"},
                                           CutCase{Run(1022), Run(1021) + "\n"},
                                           CutCase{Run(1021) + "\n", Run(1021) + "\n"},
                                           CutCase{Run(5000), Run(1021) + "\n"},
                                           CutCase{Run(1020) + "\n" + Run(30), Run(1020) + "\n"}));

TEST(LogFormat, FormatsValues) {
    received.clear();
    CSingleton<CLog>::Instance().Print("%s: %s state = %u\n", "pellumo", "\\\\.\\COM1", 240u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "pellumo: \\\\.\\COM1 state = 240\n");
}

// CTest runs every test in a process of its own, so here the first call of
// Instance is the race itself.
TEST(LogInstance, SameObjectForThreadsRacingOnFirstUse) {
    const int kThreads = 8;
    std::atomic<bool> go{false};
    // Sized before the threads start, so each one writes its own element without a lock.
    std::vector<CLog*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, &go, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = &CSingleton<CLog>::Instance();
        });
    // Releases the spinning threads together, to bring their first calls as close as possible.
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    for (CLog* instance : seen)
        EXPECT_EQ(instance, &CSingleton<CLog>::Instance());
}

} // namespace
