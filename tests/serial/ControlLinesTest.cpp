// The control-line commands of SendMessageText: the grammar, the function
// codes, the two results and the log lines, row by row, with the port open
// (held by a running worker) or not open.

#include "SerialFixture.h"

#include <initializer_list>

namespace serialtest {
namespace {

enum class Port { Open, NotOpen, Either };

struct Command {
    const char* title;
    std::string text;
    bool nullText;
    Port port;
    int result;
    std::vector<DWORD> codes; // EscapeCommFunction calls, in order
    std::vector<std::string> logs;
    bool escapeFails; // the line change fails once
};

const std::string kNotOpened = "pellumo: COM is not opened\n";
const std::string kEscapeError = "pellumo: EscapeCommFunction error\n";

Command Row(const char* title, std::string text, Port port, int result,
            std::initializer_list<DWORD> codes, std::initializer_list<std::string> logs = {},
            bool escapeFails = false) {
    return Command{title, std::move(text), false, port, result, codes, logs, escapeFails};
}

std::vector<Command> Commands() {
    const Port open = Port::Open, notOpen = Port::NotOpen, either = Port::Either;
    std::vector<Command> rows = {
        Row("raise RTS", "SET RTS 1", open, -2, {SETRTS}),
        Row("lower-case", "set rts 1", open, -2, {SETRTS}),
        Row("mixed case, drop DTR", "Set Dtr 0", open, -2, {CLRDTR}),
        Row("odd case", "sEt dTr 1", open, -2, {SETDTR}),
        Row("any non-zero raises", "SET DTR 7", open, -2, {SETDTR}),
        Row("negative", "SET RTS -1", open, -2, {SETRTS}),
        Row("plus sign", "SET RTS +1", open, -2, {SETRTS}),
        Row("leading blank skipped", "SET RTS  1", open, -2, {SETRTS}),
        Row("leading tab skipped", "SET RTS \t1", open, -2, {SETRTS}),
        Row("hex reads 0", "SET RTS 0x10", open, -2, {CLRRTS}),
        Row("no digits read 0", "SET RTS on", open, -2, {CLRRTS}),
        Row("empty value reads 0", "SET RTS ", open, -2, {CLRRTS}),
        Row("line end ignored", "SET RTS 1\r\n", open, -2, {SETRTS}),
        Row("trailing text ignored", "SET DTR 1x", open, -2, {SETDTR}),
        Row("one command per text", "SET RTS 1 DTR 1", open, -2, {SETRTS}),
        Row("sign then blank reads 0", "SET RTS - 1", open, -2, {CLRRTS}),
        Row("signed zero", "SET DTR -0", open, -2, {CLRDTR}),
        // Past the 32-bit range only the test against zero matters.
        Row("2^31", "SET RTS 2147483648", open, -2, {SETRTS}),
        Row("2^32", "SET DTR 4294967296", open, -2, {SETDTR}),
        Row("2^64", "SET DTR 18446744073709551616", open, -2, {SETDTR}),
        Row("-2^32", "SET RTS -4294967296", open, -2, {SETRTS}),
        Row("long run of nines", "SET RTS " + std::string(100000, '9'), open, -2, {SETRTS}),
        Row("long run of zeros", "SET RTS " + std::string(40, '0'), open, -2, {CLRRTS}),
        Row("no space after line", "SET RTS", open, -2, {}),
        Row("line run into value", "SET RTS1", open, -2, {}),
        Row("two spaces after verb", "SET  RTS 1", open, -2, {}),
        Row("unknown line", "SET FOO 1", open, -2, {}),
        Row("unknown line, port not open", "SET FOO 1", notOpen, -1, {}, {kNotOpened}),
        Row("port not open", "SET RTS 1", notOpen, -1, {}, {kNotOpened}),
        Row("verb alone", "SET", either, -2, {}),
        Row("verb without its space", "SETRTS 1", either, -2, {}),
        Row("tab after verb", "SET\tRTS 1", either, -2, {}),
        Row("leading blank", " SET RTS 1", either, -2, {}),
        Row("empty text", "", either, -2, {}),
        Row("other message", "HELLO WORLD", either, -2, {}),
        Row("long other text", std::string(100000, 'S'), either, -2, {}),
        // A failed change closes the port; until the worker's next cycle
        // every command finds it not open.
        Row("line change fails", "SET DTR 1", open, -2, {SETDTR}, {kEscapeError}, true),
        Row("again before the next cycle", "SET DTR 1", notOpen, -1, {}, {kNotOpened}),
    };
    Command null = Row("null text", "", either, -2, {});
    null.nullText = true;
    rows.push_back(null);
    return rows;
}

class ControlLines : public SerialFixture {
protected:
    // Brings the port into the state the row needs. Open: a worker holds it.
    // Not open: left as a failed command left it, or closed by Disconnect.
    void Enter(Port port) {
        if (port == Port::Open) {
            if (FakePlatform::LiveWorkers() == 0) {
                ConnectAndRunFirstCycle();
            } else if (!FakePlatform::PortOpen()) {
                ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
            }
            ASSERT_TRUE(FakePlatform::PortOpen());
        } else if (FakePlatform::PortOpen()) {
            ASSERT_EQ(api().Disconnect(), 0);
            ASSERT_TRUE(FakePlatform::WaitWorkersExited(kWait));
            ASSERT_FALSE(FakePlatform::PortOpen());
        }
    }
};

TEST_F(ControlLines, EachCommandGivesItsResultCodesAndLogLines) {
    // A worker has run before any row, so every row sees the lower-case name.
    ConnectAndRunFirstCycle();
    for (const Command& row : Commands()) {
        for (Port port : {Port::Open, Port::NotOpen}) {
            if (row.port != Port::Either && row.port != port)
                continue;
            Enter(port);
            if (HasFatalFailure())
                return;
            SCOPED_TRACE(std::string(row.title) + (port == Port::Open ? " (open)" : " (not open)"));
            if (row.escapeFails)
                FakePlatform::FailNextEscapes(1);
            size_t logs = host.LogCount();
            size_t codes = FakePlatform::EscapeCodes().size();
            int opens = FakePlatform::OpenAttempts();
            int closes = FakePlatform::CloseCount();

            EXPECT_EQ(api().SendMessageText(row.nullText ? nullptr : row.text.c_str()), row.result);

            std::vector<DWORD> allCodes = FakePlatform::EscapeCodes();
            EXPECT_EQ(std::vector<DWORD>(allCodes.begin() + codes, allCodes.end()), row.codes);
            EXPECT_EQ(LogsFrom(logs), row.logs);
            EXPECT_EQ(FakePlatform::OpenAttempts(), opens) << "a command never opens the port";
            EXPECT_EQ(FakePlatform::CloseCount() - closes, row.escapeFails ? 1 : 0);
            EXPECT_EQ(FakePlatform::PortOpen(), port == Port::Open && !row.escapeFails);
        }
    }
    // The worker's next cycle opens the port that the failure closed.
    Enter(Port::Open);
}

} // namespace
} // namespace serialtest
