#include "Wiring.h"

#include "Commands.h"

#include <cstdlib>

namespace hostcore {

const Input kInputs[4] = {
    {"CTS", 8, 16},
    {"DSR", 6, 32},
    {"RING", 9, 64},
    {"DCD", 1, 128},
};

const char kPressPrompt[] = "Press and hold the switch until its lamp lights, then release it.";

const char kLightWarning[] =
    "First make sure that nothing which opens a door or drives a motor is wired to RTS (pin 7) "
    "or DTR (pin 4): each is raised in turn for 3 seconds.";

const char kLightQuestion[] = "Which line lit the light: RTS, DTR, or neither?";

namespace {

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

bool SeveralBits(unsigned bits) {
    return (bits & (bits - 1)) != 0;
}

const char kHoldLonger[] =
    "Hold the switch for a second or more: the plug-in reads the lines once a second, and a "
    "shorter press can fall between two readings.";

std::string LineWord(Line line) {
    return line == Line::Rts ? "RTS" : "DTR";
}

} // namespace

std::string LineName(Line line) {
    return line == Line::Rts ? "RTS (pin 7)" : "DTR (pin 4)";
}

std::string LineCommand(Line line, bool on) {
    return LineCommandText(line == Line::Rts ? CommandLine::Rts : CommandLine::Dtr, on);
}

Reading ReadingOf(bool set, const std::string& value) {
    if (!set || value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return {false, 0};
    return {true, static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10))};
}

SwitchResult ReadSwitch(const std::vector<Reading>& rest, const std::vector<Reading>& press,
                        unsigned pressMs) {
    SwitchResult result;
    for (const std::vector<Reading>* series : {&rest, &press})
        for (const Reading& reading : *series)
            if (!reading.known) {
                result.finding = SwitchFinding::NoReading;
                return result;
            }
    if (rest.empty())
        return result;
    // Nothing was pressed while the inputs were at rest: any change there is
    // an input that no switch drives.
    const unsigned base = rest.front().bits & kInputBits;
    unsigned restless = 0;
    for (const Reading& reading : rest)
        restless |= (reading.bits ^ base) & kInputBits;
    if (restless) {
        result.finding = SwitchFinding::Floating;
        result.inputs = restless;
        return result;
    }
    // The press: every input that left its rest state, decided once all are
    // back (or when the time is up while the switch is still held).
    unsigned away = 0;
    unsigned seen = 0; // publications that caught the press
    bool released = false;
    for (const Reading& reading : press) {
        unsigned moved = (reading.bits ^ base) & kInputBits;
        away |= moved;
        if (moved) {
            ++seen;
        } else if (away) {
            released = true;
            break;
        }
    }
    if (!away) {
        if (pressMs >= kPressWaitMs)
            result.finding = SwitchFinding::NoPress;
        return result;
    }
    if (!released && pressMs < kPressWaitMs)
        return result;
    // A switch that turns one input on and another off (a changeover) is
    // read by the one it turns on.
    unsigned on = away & ~base;
    result.finding = on ? SwitchFinding::Press : SwitchFinding::NormallyClosed;
    result.inputs = on ? on : away;
    result.brief = released && seen == 1;
    return result;
}

SwitchReport DescribeSwitch(const SwitchResult& result, const std::string& variable, Line supply) {
    SwitchReport report;
    const std::string mask = std::to_string(result.inputs);
    switch (result.finding) {
    case SwitchFinding::Watching:
        report.headline = "Watching the inputs.";
        break;
    case SwitchFinding::Press:
        report.headline = "Your switch turns on " + NamesOf(result.inputs) +
                          ": while it is pressed, " + variable + " includes " +
                          ValuesOf(result.inputs) + ".";
        report.rule = "(value AND " + mask + ") is not 0";
        break;
    case SwitchFinding::NormallyClosed:
        report.headline = "Your switch is normally closed: it holds " + NamesOf(result.inputs) +
                          " on at rest and turns it off while pressed: while it is pressed, " +
                          variable + " does not include " + ValuesOf(result.inputs) + ".";
        report.rule = "(value AND " + mask + ") is 0";
        break;
    case SwitchFinding::Floating:
        report.headline = NamesOf(result.inputs) +
                          " changed while nothing was pressed: the input floats or is badly "
                          "wired.";
        report.notes.push_back("Check that its wire sits firmly on its pin, and that the switch "
                               "has a supply: RTS (pin 7), DTR (pin 4), or its own. An input "
                               "that nothing drives reads at random.");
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
    }
    bool found =
        result.finding == SwitchFinding::Press || result.finding == SwitchFinding::NormallyClosed;
    if (found && supply != Line::None)
        report.commands.push_back(LineCommand(supply, true) +
                                  ", sent after the plug-in's first publication: it supplies "
                                  "the switch");
    if (found && SeveralBits(result.inputs))
        report.notes.push_back("More than one input follows the switch: a wire may touch two "
                               "pins. The rule holds while any of them is " +
                               std::string(result.finding == SwitchFinding::Press ? "on" : "off") +
                               ".");
    if (found && result.brief)
        report.notes.push_back("Only one reading caught the press. " + std::string(kHoldLonger));
    return report;
}

std::string PlainText(const SwitchReport& report) {
    std::string text = report.headline + "\r\n";
    if (!report.rule.empty())
        text += "The softphone's rule, true whatever else is on: " + report.rule + "\r\n";
    for (const std::string& command : report.commands)
        text += "Command: " + command + "\r\n";
    for (const std::string& note : report.notes)
        text += note + "\r\n";
    return text;
}

std::string RaiseWarning(Line line) {
    return "Raising " + LineName(line) +
           ": whatever else is wired to it (a door opener, say) will act.";
}

SwitchCheck::SwitchCheck(Line supply, unsigned nowMs) : supply_(supply), since_(nowMs) {}

void SwitchCheck::Add(const Reading& reading, unsigned nowMs) {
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
    case Step::RaiseSupply:
    case Step::Done:
        break;
    case Step::Rest:
        rest_.push_back(reading);
        Decide(nowMs);
        break;
    case Step::Press:
        press_.push_back(reading);
        Decide(nowMs);
        break;
    }
}

void SwitchCheck::SupplyRaised(unsigned nowMs) {
    if (step_ != Step::RaiseSupply)
        return;
    step_ = Step::Rest;
    since_ = nowMs;
}

void SwitchCheck::Tick(unsigned nowMs) {
    if (step_ == Step::FirstReading && nowMs - since_ >= kPressWaitMs) {
        result_.finding = SwitchFinding::NoReading;
        step_ = Step::Done;
    } else if (step_ == Step::Rest && nowMs - since_ >= kRestMs && !rest_.empty()) {
        step_ = Step::Press;
        since_ = nowMs;
    } else if (step_ == Step::Press) {
        Decide(nowMs);
    }
}

void SwitchCheck::Decide(unsigned nowMs) {
    result_ = ReadSwitch(rest_, press_, step_ == Step::Press ? nowMs - since_ : 0);
    if (result_.finding != SwitchFinding::Watching)
        step_ = Step::Done;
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
        return kPressPrompt;
    case Step::Done:
        break;
    }
    return "Done.";
}

Line LightLineAt(unsigned elapsedMs) {
    if (elapsedMs < kLightStepMs)
        return Line::Rts;
    if (elapsedMs < 2 * kLightStepMs)
        return Line::Dtr;
    return Line::None;
}

std::string LightAnnouncement(Line line) {
    if (line == Line::None)
        return "Both lines are down again.";
    return LineName(line) + " is up for " + std::to_string(kLightStepMs / 1000) + " seconds, " +
           LineWord(line == Line::Rts ? Line::Dtr : Line::Rts) + " is down: watch the light.";
}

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
