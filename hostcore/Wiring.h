// Finding the user's wiring: which input a switch turns on (or off), read
// from the values the plug-in publishes, and which output lights a light.
// The core decides and words the result; the bench and the panel only show
// it, so both say the same.
#pragma once

#include <string>
#include <vector>

namespace hostcore {

// The modem-status inputs as the plug-in publishes them, with their pins on
// a DE-9 connector.
struct Input {
    const char* name;
    int pin;
    unsigned bit;
};
extern const Input kInputs[4];

// The outputs that can supply a switch or drive a light.
enum class Line { None, Rts, Dtr };
// "RTS (pin 7)", "DTR (pin 4)".
std::string LineName(Line line);
// "SET RTS 1", "SET DTR 0".
std::string LineCommand(Line line, bool on);

// One publication: the bit set, or the variable cleared (the port could not
// be opened or read).
struct Reading {
    bool known;
    unsigned bits;
};
// A publication of the variable as the host saw it: known when it was set
// to a decimal number.
Reading ReadingOf(bool set, const std::string& value);

enum class SwitchFinding {
    Watching,       // nothing decided yet
    Press,          // `inputs` turned on with the press and back off
    NormallyClosed, // `inputs` were on at rest, off with the press
    Floating,       // `inputs` changed while nothing was pressed
    NoPress,        // nothing changed in time
    NoReading,      // the plug-in could not read the port
};

struct SwitchResult {
    SwitchFinding finding = SwitchFinding::Watching;
    unsigned inputs = 0;
    // The press was seen in one publication only: a shorter one is missed.
    bool brief = false;
};

// The plug-in publishes once a second. The check watches the inputs at rest
// this long before it asks for a press, then waits this long for one.
const unsigned kRestMs = 3000;
const unsigned kPressWaitMs = 20000;

// Reads the publications `rest` (before the press was asked for) and `press`
// (since), `pressMs` after the press was asked for.
SwitchResult ReadSwitch(const std::vector<Reading>& rest, const std::vector<Reading>& press,
                        unsigned pressMs);

// The result in words: a headline, the softphone's rule (a bit test), the
// commands to send with it, and what to check.
struct SwitchReport {
    std::string headline;
    std::string rule;                  // empty when there is no rule to write
    std::vector<std::string> commands; // what the softphone sends, with when
    std::vector<std::string> notes;
};
SwitchReport DescribeSwitch(const SwitchResult& result, const std::string& variable, Line supply);
// The report as plain lines, for the clipboard and the console.
std::string PlainText(const SwitchReport& report);

// The check's steps, as the faces run them. `Reading` at any step; `Tick`
// as time passes. The face raises the supply when asked (then calls
// `SupplyRaised`) and drops it when the check is done or cancelled.
class SwitchCheck {
public:
    enum class Step {
        FirstReading, // waiting for the first publication
        RaiseSupply,  // the face raises the supply line now
        Rest,         // watching the inputs at rest
        Press,        // waiting for the press
        Done,
    };
    SwitchCheck(Line supply, unsigned nowMs);

    void Add(const Reading& reading, unsigned nowMs);
    void SupplyRaised(unsigned nowMs);
    void Tick(unsigned nowMs);

    Step step() const { return step_; }
    Line supply() const { return supply_; }
    const SwitchResult& result() const { return result_; }
    // What the face says at this step, in one line.
    std::string Prompt() const;

private:
    void Decide(unsigned nowMs);

    Line supply_;
    Step step_ = Step::FirstReading;
    unsigned since_; // the start of the current step
    std::vector<Reading> rest_;
    std::vector<Reading> press_;
    SwitchResult result_;
};

// Said before a line is raised: what else is wired to it acts too.
std::string RaiseWarning(Line line);
extern const char kPressPrompt[];

// --- "Find my light": RTS alone for a while, then DTR alone, then the
// question which one lit the light.
extern const char kLightWarning[];
const unsigned kLightStepMs = 3000;
// The line that is up `elapsedMs` after the start: RTS, then DTR, then none
// (the sequence is over).
Line LightLineAt(unsigned elapsedMs);
// "RTS (pin 7) is up for 3 seconds: ...".
std::string LightAnnouncement(Line line);
extern const char kLightQuestion[];
// The answer `lit` (None: neither lit it) in words, with the two commands.
SwitchReport DescribeLight(Line lit);

} // namespace hostcore
