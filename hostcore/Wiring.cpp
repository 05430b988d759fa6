/*
 * Works out from published bit sets which modem-status input a switch moves, and steps RTS and DTR
 * so the user can say which one lights a light. Both checks are state machines driven the same
 * way: the caller feeds Add and Tick, sends the line Order names and answers with Sent, which
 * moves the sequence on. The switch check gathers readings at rest and during the press, and
 * ReadSwitch judges both series afresh each time. A switch found with a supply line leads to a
 * further stage that drops that line. The Describe functions put the outcome into words.
 */
#include "Wiring.h"

#include "Commands.h"

#include <cstdlib>

namespace hostcore {

// The bits are those Windows uses for the modem status (MS_CTS_ON and its fellows). The order here
// is the order in which NamesOf and ValuesOf list inputs.
const Input kInputs[4] = {
    {"CTS", 8, 16},
    {"DSR", 6, 32},
    {"RING", 9, 64},
    {"DCD", 1, 128},
};

// Must stay above kLightWarning and kLightStages: they are built from it at start-up, and objects
// in one source file are initialized in the order they are defined. 3000 ms gives "3 seconds".
const std::string kLightStepSaid =
    std::to_string(kLightStepMs / 1000) + (kLightStepMs == 1000 ? " second" : " seconds");

const std::string kLightWarning =
    "First make sure that nothing which opens a door or drives a motor is wired to RTS (pin 7) "
    "or DTR (pin 4): each is raised in turn for " +
    kLightStepSaid + ".";

const char kLightQuestion[] = "Which line lit the light: RTS, DTR, or neither?";

namespace {

// 240 in all. It masks out other published bits before comparisons and is also the last value
// ValuesWith tries.
const unsigned kInputBits = 16 | 32 | 64 | 128;

// "CTS (pin 8)"; DCD is the name most adapters print for what Windows
// calls RLSD.
std::string InputName(const Input& input) {
    return std::string(input.name) + " (pin " + std::to_string(input.pin) + ")";
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string NamesOf(unsigned bits) {
    std::vector<std::string> names;
    for (const Input& input : kInputs)
        if (bits & input.bit)
            names.push_back(InputName(input));
    return Listed(names);
}

std::string ValuesOf(unsigned bits) {
    std::vector<std::string> values;
    for (const Input& input : kInputs)
        if (bits & input.bit)
            values.push_back(std::to_string(input.bit));
    return Listed(values);
}

// Subtracting 1 clears the lowest set bit and sets those below it: 48 & 47 leaves 32, so several;
// 16 & 15 leaves 0, so one. Zero gives false as well.
bool SeveralBits(unsigned bits) {
    return (bits & (bits - 1)) != 0;
}

const char kHoldLonger[] =
    "Hold the switch for a second or more: the plug-in reads the lines once a second, and a "
    "shorter press can fall between two readings.";

} // namespace

std::string LineWord(Line line) {
    return line == Line::Rts ? "RTS" : "DTR";
}

// Anything but Rts comes out as DTR, Line::None included, here and in LineWord and LineCommand, so
// callers must rule out None first.
std::string LineName(Line line) {
    return line == Line::Rts ? "RTS (pin 7)" : "DTR (pin 4)";
}

std::string LineCommand(Line line, bool on) {
    return LineCommandText(line == Line::Rts ? CommandLine::Rts : CommandLine::Dtr, on);
}

Publication PublicationOf(bool set, const std::string& value) {
    // Ten digits are enough for 4294967295, the largest 32-bit value. The limit also keeps the sum
    // below within 64 bits, so it cannot wrap before the range test.
    if (!set || value.empty() || value.size() > 10)
        return {false, 0};
    unsigned long long bits = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return {false, 0};
        bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    // Ten digits can still be too large: 4294967296 is refused here rather than cut down to 0.
    if (bits > 0xFFFFFFFFull)
        return {false, 0};
    return {true, static_cast<unsigned>(bits)};
}

// Keeps nothing between calls: the caller passes the whole of both series each time. Until
// something is decided the finding stays at its default, Watching, and the caller asks again with
// more readings or a later time.
SwitchResult ReadSwitch(const std::vector<Publication>& rest, const std::vector<Publication>& press,
                        unsigned pressMs) {
    SwitchResult result;
    // One cleared publication anywhere in either series spoils the whole check, so this comes
    // before any comparison of bits.
    for (const std::vector<Publication>* series : {&rest, &press})
        for (const Publication& reading : *series)
            if (!reading.known) {
                result.finding = SwitchFinding::NoReading;
                return result;
            }
    // Without a reading at rest there is no base to compare with, so the answer stays Watching.
    if (rest.empty())
        return result;
    // Nothing was pressed while the inputs were at rest: any change there is
    // an input that no switch drives.
    const unsigned base = rest.front().bits & kInputBits;
    // XOR with the first reading marks the inputs that differ from it, and OR gathers them over
    // the series: readings 16, 48, 16 give 32, so DSR is restless while CTS, steadily on, is not.
    unsigned restless = 0;
    for (const Publication& reading : rest)
        restless |= (reading.bits ^ base) & kInputBits;
    if (restless) {
        result.finding = SwitchFinding::Floating;
        result.inputs = restless;
        return result;
    }
    // The press: every input that left its rest state, then back at rest
    // long enough (or the time is up while the switch is still held).
    unsigned away = 0;
    unsigned seen = 0;  // publications that caught the press
    unsigned after = 0; // at rest since the release
    for (const Publication& reading : press) {
        unsigned moved = (reading.bits ^ base) & kInputBits;
        // A return to rest has already been counted, so a new move means either a float or a
        // second press; both end as Floating, and the note in DescribeSwitch allows for the
        // second.
        if (after > 0 && moved) {
            // It turned again with nothing pressed: an input that floats.
            result.finding = SwitchFinding::Floating;
            result.inputs = away | moved;
            return result;
        }
        away |= moved;
        if (moved)
            ++seen;
        else if (away)
            ++after;
    }
    // Nothing has moved yet. Before kPressWaitMs that is still Watching; from then on it is
    // NoPress.
    if (!away) {
        if (pressMs >= kPressWaitMs)
            result.finding = SwitchFinding::NoPress;
        return result;
    }
    // Set before the returns below, so that an undecided result already tells Prompt to change
    // from "press" to "do not touch".
    result.released = after > 0;
    // One reading of the press asks for 3 at rest (twice 1 is below the least), two ask for 4,
    // five ask for 10.
    unsigned needed = seen * 2 > kLeastAfterRelease ? seen * 2 : kLeastAfterRelease;
    if (after > 0 && after < needed)
        return result;
    // Still held: wait for the release, so that the rest after it can be watched. When the time is
    // up the press is accepted without that proof.
    if (after == 0 && pressMs < kPressWaitMs)
        return result;
    // A switch that turns one input on and another off (a changeover) is
    // read by the one it turns on.
    unsigned on = away & ~base;
    // A changeover with base 32 that reads 16 when pressed gives away = 48 and on = 16: a Press of
    // CTS alone. If nothing turned on, as with base 16 going to 0, the switch is normally closed
    // and away holds its input.
    result.finding = on ? SwitchFinding::Press : SwitchFinding::NormallyClosed;
    result.inputs = on ? on : away;
    result.brief = after > 0 && seen == 1;
    return result;
}

// Walks the 16 combinations of the four inputs, 0 to 240 in steps of 16. For mask 16 with
// `include` false the list is 0, 32, 64, 96, 128, 160, 192 and 224; 0 belongs to it because no
// input is on.
std::string ValuesWith(unsigned mask, bool include) {
    std::vector<std::string> values;
    for (unsigned value = 0; value <= kInputBits; value += 16)
        if (((value & mask) != 0) == include)
            values.push_back(std::to_string(value));
    return Listed(values);
}

SwitchReport DescribeSwitch(const SwitchResult& result, const std::string& variable, Line supply) {
    SwitchReport report;
    const std::string mask = std::to_string(result.inputs);
    switch (result.finding) {
    case SwitchFinding::Watching:
        report.headline = "Watching the inputs.";
        break;
    // The rule tests a bit instead of comparing values, since other inputs may be on at the same
    // time: for CTS, 16 and 48 both pass (value AND 16).
    case SwitchFinding::Press:
        report.headline = "Your switch turns on " + NamesOf(result.inputs) +
                          ": while it is pressed, " + variable + " includes " +
                          ValuesOf(result.inputs) + ".";
        report.rule = "(value AND " + mask + ") is not 0";
        report.values = "The values that include " + ValuesOf(result.inputs) + ": " +
                        ValuesWith(result.inputs, true) + ".";
        break;
    case SwitchFinding::NormallyClosed:
        report.headline = "Your switch is normally closed: it holds " + NamesOf(result.inputs) +
                          " on at rest and turns it off while pressed: while it is pressed, " +
                          variable + " does not include " + ValuesOf(result.inputs) + ".";
        // A cleared variable (no reading: the adapter pulled) is no press,
        // though a softphone may read it as 0.
        report.rule = variable + " is set and (value AND " + mask + ") is 0";
        report.values = "Pressed, " + variable + " is one of " + ValuesWith(result.inputs, false) +
                        "; while it is cleared (the port not open, the adapter pulled) the "
                        "switch is not known to be pressed, so the rule tests that it is set.";
        break;
    case SwitchFinding::Floating:
        report.headline = NamesOf(result.inputs) +
                          " changed while nothing was pressed: the input floats or is badly "
                          "wired.";
        report.notes.push_back("Check that its wire sits firmly on its pin, and that the switch "
                               "has a supply: RTS (pin 7), DTR (pin 4), or its own. An input "
                               "that nothing drives reads at random. If you pressed twice, "
                               "click Again and press once.");
        break;
    case SwitchFinding::NoPress:
        report.headline =
            "No input changed within " + std::to_string(kPressWaitMs / 1000) + " seconds.";
        report.notes.push_back(kHoldLonger);
        report.notes.push_back("Check the supply: a switch fed from RTS or DTR needs that line "
                               "chosen here; a switch with its own supply needs it switched on.");
        report.notes.push_back("Check the wires: the switch goes between its supply (RTS pin 7 "
                               "or DTR pin 4) and one input (CTS pin 8, DSR pin 6, RING pin 9 "
                               "or DCD pin 1); ground is pin 5.");
        break;
    case SwitchFinding::NoReading:
        report.headline = "The plug-in could not read the port: " + variable + " was cleared.";
        report.notes.push_back("Check that the adapter is plugged in and that no other program "
                               "holds the port; the log says what the plug-in could not do.");
        break;
    // Returns at once: a failed line command has its own report, and none of the supply notes
    // below apply to it.
    case SwitchFinding::LineFailed:
        return DescribeLineFailure(result.failure);
    }
    bool found =
        result.finding == SwitchFinding::Press || result.finding == SwitchFinding::NormallyClosed;
    // The command is left out when the switch was seen to work without the line. It is still given
    // when the proof was not reached, because the switch was found with that line raised.
    if (found && supply != Line::None && result.supply != SupplyProof::NotNeeded)
        report.commands.push_back(LineCommand(supply, true) + ", sent once " + variable +
                                  " has a value after connecting: it supplies the switch");
    if (found && result.supply == SupplyProof::Proven)
        report.notes.push_back("With " + LineWord(supply) + " dropped the input followed: " +
                               LineName(supply) + " supplies the switch.");
    if (found && result.supply == SupplyProof::NotNeeded)
        report.notes.push_back(
            "With " + LineWord(supply) +
            " dropped the input did not follow: the switch works "
            "without " +
            LineWord(supply) +
            ". It has a supply of its own, or the other line "
            "feeds it (opening the port raises RTS and DTR on most adapters): send no command "
            "for it, or check the wiring.");
    if (found && result.supply == SupplyProof::NotPressed)
        report.notes.push_back("The second press did not come, so whether " + LineName(supply) +
                               " supplies the switch was not checked.");
    if (found && SeveralBits(result.inputs))
        report.notes.push_back("More than one input follows the switch: a wire may touch two "
                               "pins. The rule holds while any of them is " +
                               std::string(result.finding == SwitchFinding::Press ? "on" : "off") +
                               ".");
    if (found && result.brief)
        report.notes.push_back("Only one reading caught the press. " + std::string(kHoldLonger));
    return report;
}

// Empty parts are skipped, so a report without a rule or values leaves no blank lines. Each line
// ends in CR LF, the last one too.
std::string PlainText(const SwitchReport& report) {
    std::string text = report.headline + "\r\n";
    if (!report.rule.empty())
        text += "The softphone's rule, true whatever else is on: " + report.rule + "\r\n";
    if (!report.values.empty())
        text += report.values + "\r\n";
    for (const std::string& command : report.commands)
        text += "Command: " + command + "\r\n";
    for (const std::string& note : report.notes)
        text += note + "\r\n";
    return text;
}

// A loss outweighs the result and clears both lines, whichever one the command named. Otherwise
// only the named line changes: -1 makes it Unknown, -2 records what was asked, and any other
// result leaves the earlier state standing.
void KnownLines::Returned(Line line, bool on, int result, bool lost) {
    if (lost) {
        Forget();
    } else if (line != Line::None && result == -1) {
        // Refused: the port is not open; whatever opens it next decides.
        Of(line) = LineState::Unknown;
    } else if (line != Line::None && result == -2) {
        Of(line) = on ? LineState::On : LineState::Off;
    }
}

// A reported failed change comes first, whatever the result was. Anything else but -1 gives the
// empty string, which both checks' Sent take as success.
std::string LineFailure(const std::string& command, int result, bool changeFailed) {
    if (changeFailed)
        return command + " failed: the plug-in said \"EscapeCommFunction error\" and closed the "
                         "port";
    if (result == -1)
        return command + " was refused: the plug-in said \"COM is not opened\"";
    return "";
}

SwitchReport DescribeLineFailure(const std::string& failure) {
    SwitchReport report;
    report.headline = failure + ". The check stopped.";
    report.notes.push_back("Check that the adapter is plugged in and that no other program holds "
                           "the port; the log says what the plug-in could not do. RTS and DTR "
                           "are now as the port's next open leaves them.");
    return report;
}

std::string RaiseWarning(Line line) {
    return "Raising " + LineName(line) +
           ": whatever else is wired to it (a door opener, say) will act.";
}

std::string PressPrompt(bool lamps) {
    if (lamps)
        return "Press and hold the switch until its lamp lights, then release it.";
    return "Press and hold the switch for two seconds, then release it: the plug-in reads the "
           "lines once a second.";
}

SwitchCheck::SwitchCheck(Line supply, unsigned nowMs, bool lamps)
    : supply_(supply), lamps_(lamps), since_(nowMs) {}

// Takes one publication according to the step. A cleared one ends the check, even after a switch
// was found, and the result is reset so that no old finding remains. FirstReading handles it
// below, Done keeps its finished result, and RaiseSupply ignores readings until Sent answers.
void SwitchCheck::Add(const Publication& reading, unsigned nowMs) {
    if (step_ != Step::FirstReading && step_ != Step::Done && step_ != Step::RaiseSupply &&
        !reading.known) {
        result_ = SwitchResult();
        result_.finding = SwitchFinding::NoReading;
        step_ = Step::Done;
        return;
    }
    switch (step_) {
    case Step::FirstReading:
        if (!reading.known) {
            result_.finding = SwitchFinding::NoReading;
            step_ = Step::Done;
            return;
        }
        step_ = supply_ == Line::None ? Step::Rest : Step::RaiseSupply;
        since_ = nowMs;
        // With no line to raise, this reading is the first at rest.
        if (step_ == Step::Rest)
            rest_.push_back(reading);
        break;
    // An order is outstanding in these two steps, so a reading could show the line either before
    // or after the change; none is stored.
    case Step::RaiseSupply:
    case Step::DropSupply:
    case Step::Done:
        break;
    // Decide runs here too, so an input that changes at rest ends the check as Floating before any
    // press is asked for.
    case Step::Rest:
        rest_.push_back(reading);
        Decide(nowMs);
        break;
    case Step::Press:
        press_.push_back(reading);
        Decide(nowMs);
        break;
    // All the found inputs must have left rest together: with base 0 and inputs 48, a reading of
    // 16 keeps waiting and 48 goes on to the drop.
    case Step::HoldAgain:
        // Pressed again as the first time: now the supply goes down.
        if (((reading.bits ^ base_) & result_.inputs) == result_.inputs) {
            step_ = Step::DropSupply;
            since_ = nowMs;
        }
        break;
    // For a Press with base 0 and input 16, reading 0 proves the supply and 16 counts against it.
    // For a normally closed switch with base 16 it is likewise 0 that proves it, since the XOR
    // then gives 16.
    case Step::Follow:
        // The input back at rest with the supply down: the supply feeds it
        // (for a normally closed switch, at rest means on: it turned off).
        if (((reading.bits ^ base_) & result_.inputs) ==
            (result_.finding == SwitchFinding::NormallyClosed ? result_.inputs : 0u)) {
            result_.supply = SupplyProof::Proven;
            step_ = Step::Done;
        } else if (++followReadings_ >= 2) {
            // Two readings with the supply down: the first may have been
            // read before the drop.
            result_.supply = SupplyProof::NotNeeded;
            step_ = Step::Done;
        }
        break;
    }
}

// Changes nothing, so asking twice names the same line again; the order goes away only when Sent
// moves the step on.
LineOrder SwitchCheck::Order() const {
    LineOrder order;
    if (step_ == Step::RaiseSupply || step_ == Step::DropSupply) {
        order.line = supply_;
        order.on = step_ == Step::RaiseSupply;
    }
    return order;
}

// An answer in a step that has no order is ignored. A failure replaces the whole result, including
// a switch already found, because DescribeSwitch reports LineFailed on its own.
void SwitchCheck::Sent(const std::string& failure, unsigned nowMs) {
    if (step_ != Step::RaiseSupply && step_ != Step::DropSupply)
        return;
    if (!failure.empty()) {
        result_ = SwitchResult();
        result_.finding = SwitchFinding::LineFailed;
        result_.failure = failure;
        step_ = Step::Done;
        return;
    }
    // The clock restarts only once the line has changed, so the time spent sending does not count
    // towards the rest period.
    step_ = step_ == Step::RaiseSupply ? Step::Rest : Step::Follow;
    since_ = nowMs;
    followReadings_ = 0;
}

// Moves on the steps that can end without a publication. The unsigned difference stays right when
// the millisecond counter wraps: 5 - 0xFFFFFFFB is 10. RaiseSupply and DropSupply have no limit
// here, as they wait for Sent, and Follow waits for readings.
void SwitchCheck::Tick(unsigned nowMs) {
    if (step_ == Step::FirstReading && nowMs - since_ >= kPressWaitMs) {
        result_.finding = SwitchFinding::NoReading;
        step_ = Step::Done;
    } else if (step_ == Step::Rest && nowMs - since_ >= kRestMs && !rest_.empty()) {
        step_ = Step::Press;
        since_ = nowMs;
    } else if (step_ == Step::Press) {
        // Lets the time limit settle a check when no new reading comes, both for no press and for
        // a switch still held.
        Decide(nowMs);
    } else if (step_ == Step::HoldAgain && nowMs - since_ >= kPressWaitMs) {
        // The finding itself stands; only the proof of the supply is given up.
        result_.supply = SupplyProof::NotPressed;
        step_ = Step::Done;
    }
}

// Replaces the whole result, so the supply proof must be set after the last call; Found leaves
// both Rest and Press, which are the steps that call this. Outside Press the elapsed time is
// passed as 0, so the wait for a press cannot run out at rest.
void SwitchCheck::Decide(unsigned nowMs) {
    result_ = ReadSwitch(rest_, press_, step_ == Step::Press ? nowMs - since_ : 0);
    if (result_.finding != SwitchFinding::Watching)
        Found(nowMs);
}

// A switch found with a supply line: the line is dropped for a reading to
// see that it feeds the switch. A pressed switch is held again for it; a
// normally closed one feeds its input at rest.
void SwitchCheck::Found(unsigned nowMs) {
    bool found =
        result_.finding == SwitchFinding::Press || result_.finding == SwitchFinding::NormallyClosed;
    // Done is the answer for Floating, NoPress and NoReading, and for a switch found without a
    // supply line; the lines below replace it when there is a supply to test.
    step_ = Step::Done;
    if (!found || supply_ == Line::None)
        return;
    // The first reading exists: ReadSwitch cannot report a switch while the rest series is empty.
    // It is the same base that ReadSwitch compared with.
    base_ = rest_.front().bits;
    since_ = nowMs;
    step_ = result_.finding == SwitchFinding::Press ? Step::HoldAgain : Step::DropSupply;
}

std::string SwitchCheck::Prompt() const {
    switch (step_) {
    case Step::FirstReading:
        return "Waiting for the plug-in's first reading of the lines.";
    case Step::RaiseSupply:
        return RaiseWarning(supply_);
    case Step::Rest:
        return "Watching the inputs at rest: do not touch the switch yet.";
    case Step::Press:
        // Comes from the last Decide, so the text changes with the reading or tick that first sees
        // the release.
        if (result_.released)
            return "Released: watching that the input stays at rest. Do not touch the switch.";
        return PressPrompt(lamps_);
    case Step::HoldAgain:
        return "Found. Press and hold the switch once more: " + LineWord(supply_) +
               " is dropped for a reading, to see that it feeds the switch.";
    case Step::DropSupply:
    case Step::Follow:
        return "Keep holding: " + LineName(supply_) + " is down for a reading.";
    case Step::Done:
        break;
    }
    return "Done.";
}

namespace {

// The light's sequence: each order, how long its state is held once the
// plug-in has taken it, and what is then said.
struct LightStage {
    Line line;
    bool on;
    unsigned holdMs;
    std::string said; // empty: nothing is said
};
// Runs from top to bottom, one command for each row. Each line is lowered before the other is
// raised, so the two are not ordered up together after the first drops. A row with no hold ends as
// soon as it is taken, and an empty text leaves the previous prompt in place.
const LightStage kLightStages[] = {
    {Line::Rts, false, 0, ""},
    {Line::Dtr, false, 0, "RTS and DTR are both down."},
    {Line::Rts, true, kLightStepMs,
     "RTS (pin 7) is up for " + kLightStepSaid + ", DTR is down: watch the light."},
    {Line::Rts, false, 0, ""},
    {Line::Dtr, true, kLightStepMs,
     "DTR (pin 4) is up for " + kLightStepSaid + ", RTS is down: watch the light."},
    {Line::Dtr, false, 0, "Both lines are down again."},
};
const size_t kLightStageCount = sizeof kLightStages / sizeof kLightStages[0];

} // namespace

LightCheck::LightCheck(unsigned nowMs) : since_(nowMs) {
    prompt_ = "Waiting for the plug-in's first reading of the lines.";
}

// Only the first publication counts: it shows that the port can be read. Later ones, even cleared
// ones, change nothing, and trouble from then on arrives through Sent.
void LightCheck::Add(const Publication& reading, unsigned nowMs) {
    if (step_ != Step::FirstReading)
        return;
    if (!reading.known) {
        step_ = Step::Failed;
        failure_ = "The plug-in could not read the port";
        return;
    }
    step_ = Step::Lines;
    since_ = nowMs;
    prompt_ = "Dropping RTS and DTR first: opening the port raises them on most adapters.";
    // The count tells the caller that there is a new announcement to log; the waiting text set in
    // the constructor is not counted.
    ++said_;
}

void LightCheck::Tick(unsigned nowMs) {
    if (step_ == Step::FirstReading && nowMs - since_ >= kPressWaitMs) {
        step_ = Step::Failed;
        failure_ = "The plug-in published no reading of the lines";
        return;
    }
    // While an order awaits its answer there is no hold to end, so time alone cannot skip a stage.
    if (step_ != Step::Lines || !holding_ || nowMs - since_ < kLightStages[stage_].holdMs)
        return;
    holding_ = false;
    // Tested right after the step forward, because Order would otherwise read past the end of the
    // table.
    if (++stage_ == kLightStageCount) {
        step_ = Step::Ask;
        // Added to the last announcement without raising said_, so the prompt reads "Both lines
        // are down again." followed by the question.
        prompt_ += std::string(" ") + kLightQuestion;
    }
}

LineOrder LightCheck::Order() const {
    LineOrder order;
    if (step_ != Step::Lines || holding_)
        return order;
    order.line = kLightStages[stage_].line;
    order.on = kLightStages[stage_].on;
    return order;
}

// Accepted only while an order stands; a second answer during the hold is ignored and cannot
// restart the clock.
void LightCheck::Sent(const std::string& failure, unsigned nowMs) {
    if (step_ != Step::Lines || holding_)
        return;
    if (!failure.empty()) {
        step_ = Step::Failed;
        failure_ = failure;
        return;
    }
    holding_ = true;
    since_ = nowMs;
    if (!kLightStages[stage_].said.empty()) {
        prompt_ = kLightStages[stage_].said;
        ++said_;
    }
    // Ends a stage with no hold in the same call: the elapsed time is 0, which is not below 0, so
    // Order names the next line at once. A stage of 3000 ms stays until a later Tick.
    Tick(nowMs);
}

std::string LightCheck::Prompt() const {
    return prompt_;
}

// For a line that lit the light, gives a pair of commands, on and off; for None there is no
// command to suggest, just what to check.
SwitchReport DescribeLight(Line lit) {
    SwitchReport report;
    if (lit == Line::None) {
        report.headline = "Neither line lit the light.";
        report.notes.push_back("Check its wiring: the light goes between RTS (pin 7) or DTR "
                               "(pin 4) and ground (pin 5), a LED the right way round and with "
                               "its resistor. A port gives a few mA: a larger light needs a "
                               "relay.");
        return report;
    }
    report.headline = "Your light follows " + LineName(lit) + ".";
    report.commands.push_back(LineCommand(lit, true) + " when a call comes in");
    report.commands.push_back(LineCommand(lit, false) + " when it ends");
    return report;
}

} // namespace hostcore
