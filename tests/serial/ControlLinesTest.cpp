// The control-line commands of SendMessageText: every row of the command
// table before any Connect, with the port open and after Disconnect; a line
// change that fails; and a loopback plug that shows each change in the value
// the next cycle publishes.

#include "SerialFixture.h"

#include "support/CommandTable.h"

#include "CommandModel.h"
#include "GuardedText.h"

namespace serialtest {
namespace {

using testsupport::CommandAnswer;
using testsupport::CommandRow;

class Commands : public SerialFixture, public ::testing::WithParamInterface<CommandRow> {
protected:
    // Sends the row's text and checks the answer, the line change, the log
    // line, and that the command neither opened nor closed the port. The text
    // lies read-only against an inaccessible page, so a write into it or a
    // read past its end faults at once.
    void Send(const CommandAnswer& answer, const std::string& moduleName) {
        const CommandRow& row = GetParam();
        soak::GuardedText guard(row.text ? row.text->size() : 0);
        ASSERT_TRUE(guard.ok());
        const char* text = row.text ? guard.Place(*row.text, true) : nullptr;
        size_t logs = host.LogCount();
        size_t codes = FakePort::EscapeCodes().size();
        int opens = FakePort::OpenAttempts();
        int closes = FakePort::CloseCount();
        bool open = FakePort::PortOpen();

        EXPECT_EQ(api().SendMessageText(text), answer.result);

        std::vector<DWORD> allCodes = FakePort::EscapeCodes();
        EXPECT_EQ(std::vector<DWORD>(allCodes.begin() + codes, allCodes.end()),
                  answer.change ? std::vector<DWORD>{answer.change} : std::vector<DWORD>{});
        EXPECT_EQ(LogsFrom(logs),
                  answer.notOpened ? std::vector<std::string>{moduleName + ": COM is not opened\n"}
                                   : std::vector<std::string>{});
        EXPECT_EQ(FakePort::OpenAttempts(), opens) << "a command never opens the port";
        EXPECT_EQ(FakePort::CloseCount(), closes);
        EXPECT_EQ(FakePort::PortOpen(), open);
        if (row.text) {
            EXPECT_TRUE(guard.Holds(*row.text)) << "the host's text was changed";
        }
    }
};

TEST_P(Commands, AnswerLineChangeAndLogLineWithThePortOpenAndNot) {
    const CommandRow& row = GetParam();
    soak::Expected model = soak::Expect(row.text ? row.text->c_str() : nullptr);
    EXPECT_EQ(model.verb, row.notOpen.notOpened) << "the soak's command model disagrees";
    EXPECT_EQ(model.function, row.open.change) << "the soak's command model disagrees";

    {
        // Until the first worker starts, log lines name the module as its
        // file is named; from then on in lower case.
        SCOPED_TRACE("not open, before any Connect");
        Send(row.notOpen, "Pellumo");
    }
    ConnectAndRunFirstCycle();
    ASSERT_TRUE(FakePort::PortOpen());
    {
        SCOPED_TRACE("open, held by a running worker");
        Send(row.open, "pellumo");
    }
    ASSERT_EQ(api().Disconnect(), 0);
    ASSERT_TRUE(FakePort::WaitWorkersExited(kWait));
    ASSERT_FALSE(FakePort::PortOpen());
    {
        SCOPED_TRACE("not open, after Disconnect");
        Send(row.notOpen, "pellumo");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Commands, ::testing::ValuesIn(testsupport::CommandRows()),
                         [](const ::testing::TestParamInfo<CommandRow>& info) {
                             return info.param.name;
                         });

using ControlLines = SerialFixture;

// A failed change closes the port; until the worker's next cycle opens it
// again, every command finds it not open.
TEST_F(ControlLines, AFailedChangeClosesThePortUntilTheNextCycle) {
    ConnectAndRunFirstCycle();
    FakePort::FailNextEscapes(1);
    size_t logs = host.LogCount();
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -2);
    EXPECT_EQ(FakePort::EscapeCodes(), std::vector<DWORD>{SETDTR});
    EXPECT_EQ(LogsFrom(logs), std::vector<std::string>{"pellumo: EscapeCommFunction error\n"});
    EXPECT_EQ(FakePort::CloseCount(), 1);
    EXPECT_FALSE(FakePort::PortOpen());

    logs = host.LogCount();
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -1);
    EXPECT_EQ(FakePort::EscapeCodes().size(), 1u);
    EXPECT_EQ(LogsFrom(logs), std::vector<std::string>{"pellumo: COM is not opened\n"});
    EXPECT_EQ(FakePort::OpenAttempts(), 1) << "a command never opens the port";

    ASSERT_TRUE(FakePort::StepCycles(1, kWait));
    EXPECT_TRUE(FakePort::PortOpen());
    EXPECT_EQ(FakePort::OpenCount(), 2);
}

// A loopback plug wires RTS to CTS and DTR to DSR and RLSD; RING still comes
// from outside. Each change shows in the next cycle's value and change line.
TEST_F(ControlLines, ALoopbackPlugShowsEachChangeInTheNextPublishedValue) {
    FakePort::SetLoopback(true);
    ConnectAndRunFirstCycle();
    size_t logs = host.LogCount();
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -2);
    ASSERT_TRUE(FakePort::StepCycles(1, kWait));
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -2);
    FakePort::SetModemStatus(hostkit::kRing);
    ASSERT_TRUE(FakePort::StepCycles(1, kWait));
    FakePort::SetStatusReadsFail(true);
    ASSERT_TRUE(FakePort::StepCycles(1, kWait));
    FakePort::SetStatusReadsFail(false);
    EXPECT_EQ(api().SendMessageText("SET RTS 0"), -2);
    ASSERT_TRUE(FakePort::StepCycles(1, kWait));

    EXPECT_EQ(EventsFrom(0), (std::vector<std::string>{"set pellumoState=0", "set pellumoState=16",
                                                       "set pellumoState=240", "clear pellumoState",
                                                       "set pellumoState=224"}));
    EXPECT_EQ(LogsFrom(logs), (std::vector<std::string>{"pellumo: \\\\.\\COM1 state = 16\n",
                                                        "pellumo: \\\\.\\COM1 state = 240\n",
                                                        "pellumo: \\\\.\\COM1 state = 224\n"}));
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_FALSE(FakePort::PortOpen());
    EXPECT_EQ(host.LogTexts().back(), "Disconnect\n");
}

} // namespace
} // namespace serialtest
