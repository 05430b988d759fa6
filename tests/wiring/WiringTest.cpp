// What the check makes of a series of published values, and what it says.

#include "Wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hostcore;

namespace {

std::vector<Reading> Series(std::initializer_list<unsigned> values) {
    std::vector<Reading> series;
    for (unsigned value : values)
        series.push_back({true, value});
    return series;
}

const Reading kCleared = {false, 0};

struct SeriesCase {
    const char* what;
    std::vector<Reading> rest;
    std::vector<Reading> press;
    unsigned pressMs;
    SwitchFinding finding;
    unsigned inputs;
    bool brief;
};

// Every row: the publications at rest, those since the press was asked for,
// the time since then, and what the check decides.
const SeriesCase kSeries[] = {
    {"a press on RING", Series({0, 0, 0}), Series({0, 64, 64, 64, 0}), 5000, SwitchFinding::Press,
     64, false},
    {"a press while other inputs stay on", Series({176, 176}), Series({176, 240, 240, 176}), 4000,
     SwitchFinding::Press, 64, false},
    {"a normally closed switch on CTS", Series({16, 16, 16}), Series({16, 0, 0, 16}), 4000,
     SwitchFinding::NormallyClosed, 16, false},
    {"an input that flickers at rest", Series({0, 32, 0}), Series({}), 0, SwitchFinding::Floating,
     32, false},
    {"two inputs at once", Series({0, 0}), Series({0, 48, 48, 0}), 4000, SwitchFinding::Press, 48,
     false},
    {"two inputs, released one after the other", Series({0, 0}), Series({16, 48, 32, 0}), 4000,
     SwitchFinding::Press, 48, false},
    {"a changeover: one input on, another off", Series({32, 32}), Series({32, 16, 16, 32}), 4000,
     SwitchFinding::Press, 16, false},
    {"no press within the time", Series({0, 0, 0}), Series({0, 0, 0, 0}), kPressWaitMs,
     SwitchFinding::NoPress, 0, false},
    {"no press yet", Series({0, 0, 0}), Series({0, 0}), 2000, SwitchFinding::Watching, 0, false},
    {"a press not yet released", Series({0, 0}), Series({0, 64, 64}), 3000, SwitchFinding::Watching,
     0, false},
    {"a press held past the time", Series({0, 0}), Series({0, 64, 64}), kPressWaitMs,
     SwitchFinding::Press, 64, false},
    {"a press shorter than a cycle, caught once", Series({0, 0}), Series({0, 128, 0}), 3000,
     SwitchFinding::Press, 128, true},
    {"a press shorter than a cycle, caught by none", Series({0, 0}), Series({0, 0, 0, 0}),
     kPressWaitMs, SwitchFinding::NoPress, 0, false},
    {"the port failed during the press",
     Series({0, 0}),
     {{true, 0}, kCleared},
     2000,
     SwitchFinding::NoReading,
     0,
     false},
};

TEST(SwitchReading, DecidesFromTheSeries) {
    for (const SeriesCase& row : kSeries) {
        SCOPED_TRACE(row.what);
        SwitchResult result = ReadSwitch(row.rest, row.press, row.pressMs);
        EXPECT_EQ(static_cast<int>(result.finding), static_cast<int>(row.finding));
        EXPECT_EQ(result.inputs, row.inputs);
        EXPECT_EQ(result.brief, row.brief);
    }
}

struct WordsCase {
    SwitchResult result;
    Line supply;
    const char* headline;
    const char* rule;
    const char* firstCommand; // "" for none
};

TEST(SwitchReading, SaysTheInputItsPinAndABitTest) {
    const WordsCase cases[] = {
        {{SwitchFinding::Press, 16, false},
         Line::Rts,
         "Your switch turns on CTS (pin 8): while it is pressed, pellumoState includes 16.",
         "(value AND 16) is not 0",
         "SET RTS 1, sent after the plug-in's first publication"},
        {{SwitchFinding::Press, 64, false},
         Line::None,
         "Your switch turns on RING (pin 9): while it is pressed, pellumoState includes 64.",
         "(value AND 64) is not 0",
         ""},
        {{SwitchFinding::NormallyClosed, 128, false},
         Line::Dtr,
         "Your switch is normally closed: it holds DCD (pin 1) on at rest and turns it off "
         "while pressed: while it is pressed, pellumoState does not include 128.",
         "(value AND 128) is 0",
         "SET DTR 1"},
        {{SwitchFinding::Press, 48, false},
         Line::None,
         "Your switch turns on CTS (pin 8) and DSR (pin 6): while it is pressed, pellumoState "
         "includes 16 and 32.",
         "(value AND 48) is not 0",
         ""},
        {{SwitchFinding::Floating, 32, false},
         Line::Rts,
         "DSR (pin 6) changed while nothing was pressed",
         "",
         ""},
        {{SwitchFinding::NoPress, 0, false},
         Line::Rts,
         "No input changed within 20 seconds.",
         "",
         ""},
    };
    for (const WordsCase& row : cases) {
        SCOPED_TRACE(row.headline);
        SwitchReport report = DescribeSwitch(row.result, "pellumoState", row.supply);
        EXPECT_EQ(report.headline.rfind(row.headline, 0), 0u) << report.headline;
        EXPECT_EQ(report.rule, row.rule);
        if (*row.firstCommand) {
            ASSERT_FALSE(report.commands.empty());
            EXPECT_EQ(report.commands[0].rfind(row.firstCommand, 0), 0u) << report.commands[0];
        } else {
            EXPECT_TRUE(report.commands.empty());
        }
    }
}

TEST(SwitchReading, TellsToHoldAShortPress) {
    std::string text = PlainText(DescribeSwitch({SwitchFinding::Press, 64, true}, "x", Line::None));
    EXPECT_NE(text.find("once a second"), std::string::npos) << text;
    text = PlainText(DescribeSwitch({SwitchFinding::NoPress, 0, false}, "x", Line::None));
    EXPECT_NE(text.find("once a second"), std::string::npos) << text;
}

// The steps as a face runs them, on the clock of the publications.
TEST(SwitchCheckSteps, RestThenPressThenDone) {
    SwitchCheck check(Line::Rts, 0);
    EXPECT_EQ(check.step(), SwitchCheck::Step::FirstReading);
    check.Add({true, 0}, 900);
    EXPECT_EQ(check.step(), SwitchCheck::Step::RaiseSupply);
    EXPECT_NE(check.Prompt().find("whatever else is wired to it"), std::string::npos);
    // A reading before the line is up is not one at rest.
    check.Add({true, 0}, 950);
    check.SupplyRaised(1000);
    EXPECT_EQ(check.step(), SwitchCheck::Step::Rest);
    check.Add({true, 0}, 1900);
    check.Tick(3900);
    EXPECT_EQ(check.step(), SwitchCheck::Step::Rest) << "the rest lasts its time";
    check.Add({true, 0}, 2900);
    check.Tick(4000);
    EXPECT_EQ(check.step(), SwitchCheck::Step::Press);
    EXPECT_EQ(check.Prompt(), kPressPrompt);
    check.Add({true, 16}, 5000);
    check.Add({true, 16}, 6000);
    check.Add({true, 0}, 7000);
    EXPECT_EQ(check.step(), SwitchCheck::Step::Done);
    EXPECT_EQ(check.result().finding, SwitchFinding::Press);
    EXPECT_EQ(check.result().inputs, 16u);
}

TEST(SwitchCheckSteps, EndsWithoutAReadingOrAPress) {
    SwitchCheck cleared(Line::None, 0);
    cleared.Add(kCleared, 1000);
    EXPECT_EQ(cleared.step(), SwitchCheck::Step::Done);
    EXPECT_EQ(cleared.result().finding, SwitchFinding::NoReading);

    SwitchCheck silent(Line::None, 0);
    silent.Tick(kPressWaitMs - 1);
    EXPECT_EQ(silent.step(), SwitchCheck::Step::FirstReading);
    silent.Tick(kPressWaitMs);
    EXPECT_EQ(silent.result().finding, SwitchFinding::NoReading);

    SwitchCheck idle(Line::None, 0);
    idle.Add({true, 0}, 1000);
    idle.Tick(1000 + kRestMs);
    ASSERT_EQ(idle.step(), SwitchCheck::Step::Press);
    idle.Tick(1000 + kRestMs + kPressWaitMs);
    EXPECT_EQ(idle.result().finding, SwitchFinding::NoPress);
}

TEST(LightCheck, RtsThenDtrThenNeitherAndTheCommands) {
    EXPECT_EQ(LightLineAt(0), Line::Rts);
    EXPECT_EQ(LightLineAt(kLightStepMs - 1), Line::Rts);
    EXPECT_EQ(LightLineAt(kLightStepMs), Line::Dtr);
    EXPECT_EQ(LightLineAt(2 * kLightStepMs), Line::None);
    SwitchReport dtr = DescribeLight(Line::Dtr);
    EXPECT_EQ(dtr.headline, "Your light follows DTR (pin 4).");
    ASSERT_EQ(dtr.commands.size(), 2u);
    EXPECT_EQ(dtr.commands[0], "SET DTR 1 when a call comes in");
    EXPECT_EQ(dtr.commands[1], "SET DTR 0 when it ends");
    EXPECT_TRUE(DescribeLight(Line::None).commands.empty());
}

} // namespace
