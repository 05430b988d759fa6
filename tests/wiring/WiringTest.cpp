// What the check makes of a series of published values, and what it says.

#include "Wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hostcore;

namespace {

// The tests follow a check of a switch or a light from its readings to the words shown. Finished
// series go through ReadSwitch, which decides in one call. SwitchCheck and LightCheck run event by
// event through Drive, which feeds them readings, time and command results, then compares the step
// reached and the command asked for. DescribeSwitch, DescribeLight and PlainText turn the outcome
// into text. Last, KnownLines is followed through a run of command results.
std::vector<Publication> Series(std::initializer_list<unsigned> values) {
    std::vector<Publication> series;
    for (unsigned value : values)
        series.push_back({true, value});
    return series;
}

// No value at all, unlike {true, 0}, which is a reading with every input off. It ends a check with
// NoReading.
const Publication kCleared = {false, 0};

SwitchResult Result(SwitchFinding finding, unsigned inputs, bool brief) {
    SwitchResult result;
    result.finding = finding;
    result.inputs = inputs;
    result.brief = brief;
    return result;
}

struct SeriesCase {
    const char* what;
    // What the press is compared with. An input that changes in here is already Floating: 0, 32, 0
    // gives 32 with an empty `press`.
    std::vector<Publication> rest;
    // Three readings of 64 need six at rest after them, so the row with five zeros is still
    // Watching. The slow float has five readings of 32 and would need ten at rest; the 32 that
    // returns after five zeros makes it Floating.
    std::vector<Publication> press;
    // At kPressWaitMs a series that is still open gets its answer: all zeros become NoPress, and a
    // press not yet released becomes Press. Similar series at 2000 and 3000 ms are still Watching.
    unsigned pressMs;
    SwitchFinding finding;
    // A mask, summed over the inputs that belong to the switch: 16, 48, 32 gives 48, though the
    // two came and went apart. Inputs that stay on are left out, so 176 going to 240 gives 64. In
    // the changeover from 32 to 16 only the input that turned on counts, 16.
    unsigned inputs;
    // Set for a press that a single publication caught, as in 0, 128, 0, 0, 0.
    bool brief;
};

// Every row: the publications at rest, those since the press was asked for,
// the time since then, and what the check decides. After the release the
// inputs stay at rest for twice the publications that caught the press (at
// least three) before the switch is named.
const SeriesCase kSeries[] = {
    {"a press on RING", Series({0, 0, 0}), Series({0, 64, 64, 64, 0, 0, 0, 0, 0, 0}), 10000,
     SwitchFinding::Press, 64, false},
    {"a press on RING, released, not yet watched long enough", Series({0, 0, 0}),
     Series({0, 64, 64, 64, 0, 0, 0, 0, 0}), 9000, SwitchFinding::Watching, 0, false},
    {"a press while other inputs stay on", Series({176, 176}),
     Series({176, 240, 240, 176, 176, 176, 176}), 7000, SwitchFinding::Press, 64, false},
    {"a normally closed switch on CTS", Series({16, 16, 16}), Series({16, 0, 0, 16, 16, 16, 16}),
     7000, SwitchFinding::NormallyClosed, 16, false},
    {"an input that flickers at rest", Series({0, 32, 0}), Series({}), 0, SwitchFinding::Floating,
     32, false},
    {"a slow float: on for 5 s, off, and on again", Series({0, 0, 0}),
     Series({0, 32, 32, 32, 32, 32, 0, 0, 0, 0, 0, 32}), 12000, SwitchFinding::Floating, 32, false},
    {"two inputs at once", Series({0, 0}), Series({0, 48, 48, 0, 0, 0, 0}), 7000,
     SwitchFinding::Press, 48, false},
    {"two inputs, released one after the other", Series({0, 0}),
     Series({16, 48, 32, 0, 0, 0, 0, 0, 0, 0}), 10000, SwitchFinding::Press, 48, false},
    {"a changeover: one input on, another off", Series({32, 32}),
     Series({32, 16, 16, 32, 32, 32, 32}), 7000, SwitchFinding::Press, 16, false},
    {"no press within the time", Series({0, 0, 0}), Series({0, 0, 0, 0}), kPressWaitMs,
     SwitchFinding::NoPress, 0, false},
    {"no press yet", Series({0, 0, 0}), Series({0, 0}), 2000, SwitchFinding::Watching, 0, false},
    {"a press not yet released", Series({0, 0}), Series({0, 64, 64}), 3000, SwitchFinding::Watching,
     0, false},
    {"a press held past the time", Series({0, 0}), Series({0, 64, 64}), kPressWaitMs,
     SwitchFinding::Press, 64, false},
    {"a press shorter than a cycle, caught once", Series({0, 0}), Series({0, 128, 0, 0, 0}), 5000,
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
    const char* values;       // how the values line begins
    const char* firstCommand; // "" for none
};

TEST(SwitchReading, SaysTheInputItsPinABitTestAndItsValues) {
    // The lists of values draw on the 16 sums of 16, 32, 64 and 128. A mask of one input splits
    // them into 8 and 8. A mask of 48 leaves out just 0, 64, 128 and 192, so 12 remain: either
    // input is enough, and 80, which is 64 and 16, is listed.
    const WordsCase cases[] = {
        {Result(SwitchFinding::Press, 16, false), Line::Rts,
         "Your switch turns on CTS (pin 8): while it is pressed, pellumoState includes 16.",
         "(value AND 16) is not 0",
         "The values that include 16: 16, 48, 80, 112, 144, 176, 208 and 240.",
         "SET RTS 1, sent once pellumoState has a value after connecting"},
        {Result(SwitchFinding::Press, 64, false), Line::None,
         "Your switch turns on RING (pin 9): while it is pressed, pellumoState includes 64.",
         "(value AND 64) is not 0",
         "The values that include 64: 64, 80, 96, 112, 192, 208, 224 and 240.", ""},
        // The inverted rule holds only while the variable is set: a cleared
        // one (the adapter pulled) is no press.
        {Result(SwitchFinding::NormallyClosed, 128, false), Line::Dtr,
         "Your switch is normally closed: it holds DCD (pin 1) on at rest and turns it off "
         "while pressed: while it is pressed, pellumoState does not include 128.",
         "pellumoState is set and (value AND 128) is 0",
         "Pressed, pellumoState is one of 0, 16, 32, 48, 64, 80, 96 and 112;", "SET DTR 1"},
        {Result(SwitchFinding::Press, 48, false), Line::None,
         "Your switch turns on CTS (pin 8) and DSR (pin 6): while it is pressed, pellumoState "
         "includes 16 and 32.",
         "(value AND 48) is not 0",
         "The values that include 16 and 32: 16, 32, 48, 80, 96, 112, 144, 160, 176, 208, 224 "
         "and 240.",
         ""},
        {Result(SwitchFinding::Floating, 32, false), Line::Rts,
         "DSR (pin 6) changed while nothing was pressed", "", "", ""},
        {Result(SwitchFinding::NoPress, 0, false), Line::Rts, "No input changed within 20 seconds.",
         "", "", ""},
    };
    for (const WordsCase& row : cases) {
        SCOPED_TRACE(row.headline);
        SwitchReport report = DescribeSwitch(row.result, "pellumoState", row.supply);
        // With position 0, rfind can match only at the start, so this is a prefix test: the
        // headline and the values line may go on after the expected text, while the rule must
        // match whole.
        EXPECT_EQ(report.headline.rfind(row.headline, 0), 0u) << report.headline;
        EXPECT_EQ(report.rule, row.rule);
        EXPECT_EQ(report.values.rfind(row.values, 0), 0u) << report.values;
        if (*row.firstCommand) {
            ASSERT_FALSE(report.commands.empty());
            EXPECT_EQ(report.commands[0].rfind(row.firstCommand, 0), 0u) << report.commands[0];
        } else {
            EXPECT_TRUE(report.commands.empty());
        }
        // What Copy puts on the clipboard holds all of it.
        std::string copied = PlainText(report);
        EXPECT_NE(copied.find(row.rule), std::string::npos) << copied;
        EXPECT_NE(copied.find(row.values), std::string::npos) << copied;
    }
}

TEST(SwitchReading, TellsToHoldAShortPress) {
    // A press shorter than the gap between readings may be caught once or not at all, so both
    // texts must say how often the inputs are read.
    std::string text =
        PlainText(DescribeSwitch(Result(SwitchFinding::Press, 64, true), "x", Line::None));
    EXPECT_NE(text.find("once a second"), std::string::npos) << text;
    text = PlainText(DescribeSwitch(Result(SwitchFinding::NoPress, 0, false), "x", Line::None));
    EXPECT_NE(text.find("once a second"), std::string::npos) << text;
}

// The steps as a face runs them: each row one thing that happens (a
// publication, time passing, the plug-in's answer to the order the check
// gave), then the step the check is at and the command it asks for.
enum Happens { Read, Clear, Tick, Took, Refused };
struct Event {
    unsigned ms;
    Happens what;
    unsigned bits;
    int step;          // the check's Step after it
    const char* order; // what it asks the face to send now; "" nothing
};

// Runs the rows on a check that keeps its state, so a test can call this again and carry on where
// the last call stopped. Both check classes fit, as they share Add, Tick, Sent, step and Order.
// Sent gets an empty text for a command that was taken and the reason for one that failed.
template <typename Check> void Drive(Check& check, const std::vector<Event>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        SCOPED_TRACE("row " + std::to_string(i) + " at " + std::to_string(e.ms) + " ms");
        if (e.what == Read || e.what == Clear)
            check.Add({e.what == Read, e.bits}, e.ms);
        else if (e.what == Tick)
            check.Tick(e.ms);
        else
            check.Sent(e.what == Took ? ""
                                      : "SET RTS 1 failed: the plug-in said \"EscapeCommFunction "
                                        "error\" and closed the port",
                       e.ms);
        EXPECT_EQ(static_cast<int>(check.step()), e.step);
        // Asking does not use the order up: a raise not yet answered comes back the same, as in
        // the first two rows of PressedOnRts.
        LineOrder order = check.Order();
        EXPECT_EQ(order.line == Line::None ? std::string() : LineCommand(order.line, order.on),
                  e.order);
    }
}

using S = SwitchCheck::Step;
constexpr int kFirst = static_cast<int>(S::FirstReading), kRaise = static_cast<int>(S::RaiseSupply),
              kRest = static_cast<int>(S::Rest), kPress = static_cast<int>(S::Press),
              kAgain = static_cast<int>(S::HoldAgain), kDrop = static_cast<int>(S::DropSupply),
              kFollow = static_cast<int>(S::Follow), kDone = static_cast<int>(S::Done);

// The supply raised, the rest watched, a press on RING released and watched
// at rest: up to here every supplied check on RTS is the same.
std::vector<Event> PressedOnRts() {
    // The rest counts from the taken raise at 1000: at 3900 it has lasted 2900 ms and goes on, at
    // 4000 it has lasted 3000 and ends. Two readings of 64 catch the press, so it takes four
    // zeros, from 7000 to 10000, before the switch is found.
    return {
        {900, Read, 0, kRaise, "SET RTS 1"},
        {950, Read, 0, kRaise, "SET RTS 1"}, // before the raise: not one at rest
        {1000, Took, 0, kRest, ""},
        {1900, Read, 0, kRest, ""},
        {3900, Tick, 0, kRest, ""}, // the rest lasts its time
        {4000, Tick, 0, kPress, ""},
        {5000, Read, 64, kPress, ""},
        {6000, Read, 64, kPress, ""},
        {7000, Read, 0, kPress, ""}, // released: now it must stay at rest
        {8000, Read, 0, kPress, ""},
        {9000, Read, 0, kPress, ""},
        {10000, Read, 0, kAgain, ""}, // four at rest: found, now the supply's proof
    };
}

// Each case brings a new check to HoldAgain, then branches. The input must show 64 before the
// supply is dropped, or a 0 afterwards would say nothing about the supply. A 0 after the drop
// proves it at once, while 64 has to be read twice, at 12000 and 13000, to count as NotNeeded.
TEST(SwitchCheckSteps, TheSupplyIsDroppedForAReadingOnceTheSwitchIsFound) {
    struct Case {
        const char* what;
        std::vector<Event> then;
        SwitchFinding finding;
        // Kept apart from the finding: without a second press the switch is still named and only
        // the proof is missing. A failed drop, though, ends as LineFailed even after the switch
        // was found.
        SupplyProof supply;
    } cases[] = {
        {"the input follows the supply",
         {{11000, Read, 64, kDrop, "SET RTS 0"},
          {11100, Took, 0, kFollow, ""},
          {12000, Read, 0, kDone, ""}},
         SwitchFinding::Press,
         SupplyProof::Proven},
        {"the switch works without it",
         {{11000, Read, 64, kDrop, "SET RTS 0"},
          {11100, Took, 0, kFollow, ""},
          {12000, Read, 64, kFollow, ""},
          {13000, Read, 64, kDone, ""}},
         SwitchFinding::Press,
         SupplyProof::NotNeeded},
        {"no second press",
         {{11000, Read, 0, kAgain, ""}, {10000 + kPressWaitMs, Tick, 0, kDone, ""}},
         SwitchFinding::Press,
         SupplyProof::NotPressed},
        {"the drop fails",
         {{11000, Read, 64, kDrop, "SET RTS 0"}, {11100, Refused, 0, kDone, ""}},
         SwitchFinding::LineFailed,
         SupplyProof::NotAsked},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        SwitchCheck check(Line::Rts, 0, true);
        Drive(check, PressedOnRts());
        EXPECT_NE(check.Prompt().find("Press and hold the switch once more"), std::string::npos);
        Drive(check, row.then);
        EXPECT_EQ(static_cast<int>(check.result().finding), static_cast<int>(row.finding));
        EXPECT_EQ(static_cast<int>(check.result().supply), static_cast<int>(row.supply));
    }
}

TEST(SwitchCheckSteps, AFailedRaiseIsSaidWithThePluginsReason) {
    // A raise that fails ends the check before any press is watched, so the report must give the
    // plug-in's reason and not claim that no input changed.
    SwitchCheck check(Line::Rts, 0);
    Drive(check, {{900, Read, 0, kRaise, "SET RTS 1"}, {950, Refused, 0, kDone, ""}});
    SwitchReport report = DescribeSwitch(check.result(), "pellumoState", Line::Rts);
    EXPECT_EQ(report.headline, "SET RTS 1 failed: the plug-in said \"EscapeCommFunction error\" "
                               "and closed the port. The check stopped.");
    EXPECT_EQ(PlainText(report).find("No input changed"), std::string::npos);
    // A result of -2 comes with a taken command as well as with a failed one, and the last
    // argument tells them apart: true is a failure, false leaves nothing to say and gives an empty
    // text. A result of -1 means the port was not open.
    EXPECT_EQ(
        LineFailure("SET DTR 0", -2, true),
        "SET DTR 0 failed: the plug-in said \"EscapeCommFunction error\" and closed the port");
    EXPECT_EQ(LineFailure("SET DTR 0", -1, false),
              "SET DTR 0 was refused: the plug-in said \"COM is not opened\"");
    EXPECT_EQ(LineFailure("SET DTR 0", -2, false), "");
}

TEST(SwitchCheckSteps, ANormallyClosedSwitchProvesItsSupplyAtRest) {
    SwitchCheck check(Line::Dtr, 0);
    // At rest a normally closed switch already holds its input on, so the check goes from Press
    // straight to DropSupply, without HoldAgain. One reading of 0 catches the press; twice one is
    // less than three, so the minimum of three at rest applies, at 6000, 7000 and 8000.
    Drive(check, {{900, Read, 32, kRaise, "SET DTR 1"},
                  {1000, Took, 0, kRest, ""},
                  {1900, Read, 32, kRest, ""},
                  {4000, Tick, 0, kPress, ""},
                  {5000, Read, 0, kPress, ""},
                  {6000, Read, 32, kPress, ""},
                  {7000, Read, 32, kPress, ""},
                  {8000, Read, 32, kDrop, "SET DTR 0"},
                  {8100, Took, 0, kFollow, ""},
                  {9000, Read, 0, kDone, ""}});
    EXPECT_EQ(static_cast<int>(check.result().finding),
              static_cast<int>(SwitchFinding::NormallyClosed));
    EXPECT_EQ(static_cast<int>(check.result().supply), static_cast<int>(SupplyProof::Proven));
}

TEST(SwitchCheckSteps, ThePressPromptNamesTheLampOnlyWhereThereAreLamps) {
    // With Line::None there is no supply to raise, so the rest runs from the first reading. The
    // two checks differ only in the last argument, which alone decides the wording.
    SwitchCheck panel(Line::None, 0, true), bench(Line::None, 0, false);
    for (SwitchCheck* check : {&panel, &bench}) {
        check->Add({true, 0}, 1000);
        check->Tick(1000 + kRestMs);
        ASSERT_EQ(check->step(), S::Press);
    }
    EXPECT_EQ(panel.Prompt(), "Press and hold the switch until its lamp lights, then release it.");
    EXPECT_EQ(bench.Prompt().find("lamp"), std::string::npos) << bench.Prompt();
    EXPECT_NE(bench.Prompt().find("once a second"), std::string::npos) << bench.Prompt();
}

TEST(SwitchCheckSteps, EndsWithoutAReadingOrAPress) {
    SwitchCheck cleared(Line::None, 0);
    cleared.Add(kCleared, 1000);
    EXPECT_EQ(cleared.step(), SwitchCheck::Step::Done);
    EXPECT_EQ(cleared.result().finding, SwitchFinding::NoReading);

    // With no publication the wait runs from the start time, 0: one millisecond short of
    // kPressWaitMs the check still waits, and at kPressWaitMs it gives up.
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

TEST(LightCheck, DropsBothFirstThenRtsThenDtrAnnouncingOnlyTakenStates) {
    using L = LightCheck::Step;
    const int lines = static_cast<int>(L::Lines), ask = static_cast<int>(L::Ask),
              failed = static_cast<int>(L::Failed);
    // Each line stays up for 3000 ms from the moment its raise is taken, not from when it was
    // ordered: RTS from 1100 to 4100, so the tick at 4000 changes nothing, and DTR from 4300 to
    // 7300.
    LightCheck check(0);
    // After each row, what the check has announced last.
    const struct {
        Event event;
        // The start of the prompt, which moves on only when both lines are as the next state
        // needs. At 4200 RTS has been dropped, but the text stays until the raise of DTR is taken
        // at 4300.
        const char* said;
    } rows[] = {
        {{900, Read, 48, lines, "SET RTS 0"}, "Dropping RTS and DTR first"},
        {{950, Took, 0, lines, "SET DTR 0"}, "Dropping RTS and DTR first"},
        {{1000, Took, 0, lines, "SET RTS 1"}, "RTS and DTR are both down"},
        {{1100, Took, 0, lines, ""}, "RTS (pin 7) is up for 3 seconds, DTR is down"},
        {{4000, Tick, 0, lines, ""}, "RTS (pin 7) is up"},
        {{4100, Tick, 0, lines, "SET RTS 0"}, "RTS (pin 7) is up"},
        {{4200, Took, 0, lines, "SET DTR 1"}, "RTS (pin 7) is up"},
        {{4300, Took, 0, lines, ""}, "DTR (pin 4) is up for 3 seconds, RTS is down"},
        {{7300, Tick, 0, lines, "SET DTR 0"}, "DTR (pin 4) is up"},
        {{7400, Took, 0, ask, ""}, "Both lines are down again. Which line lit the light"},
    };
    // One event per call, so that the prompt can be checked between rows.
    for (const auto& row : rows) {
        Drive(check, {row.event});
        EXPECT_EQ(check.Prompt().rfind(row.said, 0), 0u) << check.Prompt();
    }

    // A drop that fails ends it, with the plug-in's reason and no state
    // announced after it.
    LightCheck failing(0);
    Drive(failing, {{900, Read, 0, lines, "SET RTS 0"}, {950, Refused, 0, failed, ""}});
    EXPECT_NE(failing.failure().find("EscapeCommFunction error"), std::string::npos);
    EXPECT_EQ(failing.Prompt().rfind("Dropping", 0), 0u);
}

TEST(LightCheck, TheAnswerInWordsAndTheCommands) {
    SwitchReport dtr = DescribeLight(Line::Dtr);
    EXPECT_EQ(dtr.headline, "Your light follows DTR (pin 4).");
    ASSERT_EQ(dtr.commands.size(), 2u);
    EXPECT_EQ(dtr.commands[0], "SET DTR 1 when a call comes in");
    EXPECT_EQ(dtr.commands[1], "SET DTR 0 when it ends");
    EXPECT_TRUE(DescribeLight(Line::None).commands.empty());
}

} // namespace

namespace {

// What is known of RTS and DTR after each command's result, from unknown (an
// open): only a taken command makes a line known.
TEST(KnownLines, EachResultConfirmsOrForgets) {
    const LineState unknown = LineState::Unknown, on = LineState::On, off = LineState::Off;
    const struct {
        const char* what;
        Line line;
        bool on;
        int result;
        bool lost;
        LineState rts, dtr;
    } rows[] = {
        {"SET RTS 1 taken", Line::Rts, true, -2, false, on, unknown},
        {"SET DTR 0 taken", Line::Dtr, false, -2, false, on, off},
        {"a text that names no line", Line::None, false, -2, false, on, off},
        {"SET RTS 0 refused: the port not open", Line::Rts, false, -1, false, unknown, off},
        {"SET DTR 1 taken", Line::Dtr, true, -2, false, unknown, on},
        {"SET RTS 1 failed: the plug-in closed the port", Line::Rts, true, -2, true, unknown,
         unknown},
        {"SET DTR 1 answered something else", Line::Dtr, true, 5, false, unknown, unknown},
    };
    // One object serves all the rows, so their order matters: each row expects what the ones
    // before it left behind. A result of -1 forgets only the line it names, so DTR stays off when
    // RTS is refused, while a lost port forgets both.
    KnownLines lines;
    for (const auto& row : rows) {
        lines.Returned(row.line, row.on, row.result, row.lost);
        EXPECT_EQ(lines.state(Line::Rts), row.rts) << row.what;
        EXPECT_EQ(lines.state(Line::Dtr), row.dtr) << row.what;
    }
    // The last row leaves both lines unknown, so RTS is made known first; otherwise Forget would
    // have nothing to clear and the test would show nothing.
    lines.Returned(Line::Rts, true, -2, false);
    lines.Forget();
    EXPECT_EQ(lines.state(Line::Rts), unknown) << "an open, a close, a cleared publication";
}

} // namespace
