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
        hostkit::GuardedText guard(row.text ? row.text->size() : 0);
        ASSERT_TRUE(guard.ok());
        const char* text = row.text ? guard.Place(*row.text, true) : nullptr;
        size_t logs = host.LogCount();
        size_t codes = FakePlatform::EscapeCodes().size();
        int opens = FakePlatform::OpenAttempts();
        int closes = FakePlatform::CloseCount();
        bool open = FakePlatform::PortOpen();

        EXPECT_EQ(api().SendMessageText(text), answer.result);

        std::vector<DWORD> allCodes = FakePlatform::EscapeCodes();
        EXPECT_EQ(std::vector<DWORD>(allCodes.begin() + codes, allCodes.end()),
                  answer.change ? std::vector<DWORD>{answer.change} : std::vector<DWORD>{});
        EXPECT_EQ(LogsFrom(logs),
                  answer.notOpened ? std::vector<std::string>{moduleName + ": COM is not opened\n"}
                                   : std::vector<std::string>{});
        EXPECT_EQ(FakePlatform::OpenAttempts(), opens) << "a command never opens the port";
        EXPECT_EQ(FakePlatform::CloseCount(), closes);
        EXPECT_EQ(FakePlatform::PortOpen(), open);
        if (row.text) {
            EXPECT_TRUE(guard.Holds(*row.text)) << "the host's text was changed";
        }
    }
};

TEST_P(Commands, AnswerLineChangeAndLogLineWithThePortOpenAndNot) {
    const CommandRow& row = GetParam();
    hostkit::Expected model = hostkit::Expect(row.text ? row.text->c_str() : nullptr);
    EXPECT_EQ(model.verb, row.notOpen.notOpened) << "the soak's command model disagrees";
    EXPECT_EQ(model.function, row.open.change) << "the soak's command model disagrees";

    {
        // Until the first worker starts, log lines name the module as its
        // file is named; from then on in lower case.
        SCOPED_TRACE("not open, before any Connect");
        Send(row.notOpen, "Pellumo");
    }
    ConnectAndRunFirstCycle();
    ASSERT_TRUE(FakePlatform::PortOpen());
    {
        SCOPED_TRACE("open, held by a running worker");
        Send(row.open, "pellumo");
    }
    ASSERT_EQ(api().Disconnect(), 0);
    ASSERT_TRUE(FakePlatform::WaitWorkersExited(kWait));
    ASSERT_FALSE(FakePlatform::PortOpen());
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
    FakePlatform::FailNextEscapes(1);
    size_t logs = host.LogCount();
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -2);
    EXPECT_EQ(FakePlatform::EscapeCodes(), std::vector<DWORD>{SETDTR});
    EXPECT_EQ(LogsFrom(logs), std::vector<std::string>{"pellumo: EscapeCommFunction error\n"});
    EXPECT_EQ(FakePlatform::CloseCount(), 1);
    EXPECT_FALSE(FakePlatform::PortOpen());

    logs = host.LogCount();
    EXPECT_EQ(api().SendMessageText("SET DTR 1"), -1);
    EXPECT_EQ(FakePlatform::EscapeCodes().size(), 1u);
    EXPECT_EQ(LogsFrom(logs), std::vector<std::string>{"pellumo: COM is not opened\n"});
    EXPECT_EQ(FakePlatform::OpenAttempts(), 1) << "a command never opens the port";

    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_TRUE(FakePlatform::PortOpen());
    EXPECT_EQ(FakePlatform::OpenCount(), 2);
}

// A loopback plug wires RTS to CTS and DTR to DSR and RLSD; RING still comes
// from outside. Each change shows in the next cycle's value and change line.
TEST_F(ControlLines, ALoopbackPlugShowsEachChangeInTheNextPublishedValue) {
    // The open raises both outputs, as drivers do: the plug shows them at once.
    FakePlatform::SetLoopback(true);
    ConnectAndRunFirstCycle();
    size_t logs = host.LogCount();
    EXPECT_EQ(api().SendMessageText("SET RTS 0"), -2);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    EXPECT_EQ(api().SendMessageText("SET DTR 0"), -2);
    FakePlatform::SetModemStatus(hostkit::kRing);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    FakePlatform::SetStatusReadsFail(true);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));
    FakePlatform::SetStatusReadsFail(false);
    EXPECT_EQ(api().SendMessageText("SET RTS 1"), -2);
    ASSERT_TRUE(FakePlatform::StepCycles(1, kWait));

    EXPECT_EQ(EventsFrom(0),
              (std::vector<std::string>{"set pellumoState=176", "set pellumoState=160",
                                        "set pellumoState=64", "clear pellumoState",
                                        "set pellumoState=80"}));
    EXPECT_EQ(LogsFrom(logs), (std::vector<std::string>{"pellumo: \\\\.\\COM1 state = 160\n",
                                                        "pellumo: \\\\.\\COM1 state = 64\n",
                                                        "pellumo: \\\\.\\COM1 state = 80\n"}));
    EXPECT_EQ(api().Disconnect(), 0);
    EXPECT_FALSE(FakePlatform::PortOpen());
    EXPECT_EQ(host.LogTexts().back(), "Disconnect\n");
}

} // namespace
} // namespace serialtest
