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
// "RTS", "DTR".
std::string LineWord(Line line);

// One publication: the bit set, or the variable cleared (the port could not
// be opened or read).
struct Publication {
    bool known;
    unsigned bits;
};
// A publication of the variable as the host saw it: known when it was set
// to the plug-in's form of a bit set, unsigned decimal digits that fit 32
// bits. The one reading of a publication that the lamps, the timeline, the
// checks and the bench all use.
Publication PublicationOf(bool set, const std::string& value);

enum class SwitchFinding {
    Watching,       // nothing decided yet
    Press,          // `inputs` turned on with the press and back off
    NormallyClosed, // `inputs` were on at rest, off with the press
    Floating,       // `inputs` changed while nothing was pressed
    NoPress,        // nothing changed in time
    NoReading,      // the plug-in could not read the port
    LineFailed,     // a raise or drop of the supply failed: `failure` says why
};

// Whether the chosen line was seen to feed the switch.
enum class SupplyProof {
    NotAsked,   // no supply line, or no switch found
    Proven,     // dropped for a reading, the input followed
    NotNeeded,  // dropped for a reading, the input stayed: the switch works without it
    NotPressed, // the second press did not come in time
};

struct SwitchResult {
    SwitchFinding finding = SwitchFinding::Watching;
    unsigned inputs = 0;
    // The press was seen in one publication only: a shorter one is missed.
    bool brief = false;
    // Released, and now watched at rest: a float that turns back is caught.
    bool released = false;
    SupplyProof supply = SupplyProof::NotAsked;
    std::string failure; // LineFailed: the command and the plug-in's reason
};

// The plug-in publishes once a second. The check watches the inputs at rest
// this long before it asks for a press, then waits this long for one.
const unsigned kRestMs = 3000;
const unsigned kPressWaitMs = 20000;
// After the release the inputs must stay at rest for twice as many
// publications as caught the press, and at least this many: an input that
// floats, however slowly, turns back within that time, a released switch
// does not.
const unsigned kLeastAfterRelease = 3;

// Reads the publications `rest` (before the press was asked for) and `press`
// (since), `pressMs` after the press was asked for.
SwitchResult ReadSwitch(const std::vector<Publication>& rest, const std::vector<Publication>& press,
                        unsigned pressMs);

// The result in words: a headline, the softphone's rule (a bit test), the
// values that the rule takes, the commands to send with it, and what to
// check.
struct SwitchReport {
    std::string headline;
    std::string rule;                  // empty when there is no rule to write
    std::string values;                // the values the rule is true for
    std::vector<std::string> commands; // what the softphone sends, with when
    std::vector<std::string> notes;
};
SwitchReport DescribeSwitch(const SwitchResult& result, const std::string& variable, Line supply);
// The report as plain lines, for the clipboard and the console.
std::string PlainText(const SwitchReport& report);
// "16, 48, 80, 112, 144, 176, 208 and 240": the values of the four inputs'
// bits that include any bit of `mask` (or, with `include` false, none).
std::string ValuesWith(unsigned mask, bool include);

// What is known of the plug-in's two outputs, for every face: what a command
// asked, once its result confirmed it. Unknown after an open, a close, a
// cleared publication, a pulled adapter and a refused or failed change: a
// driver may raise both at an open, and a port the plug-in closed and opened
// again holds whatever its open left.
enum class LineState { Unknown, Off, On };
class KnownLines {
public:
    LineState state(Line line) const { return line == Line::Rts ? rts_ : dtr_; }
    void Forget() { rts_ = dtr_ = LineState::Unknown; }
    // A command's call returned: it named `line` (None: no line) and asked
    // for `on`; `lost`: the plug-in reported a failed change, after which it
    // closes the port, or a publication was cleared meanwhile.
    void Returned(Line line, bool on, int result, bool lost);

private:
    LineState& Of(Line line) { return line == Line::Rts ? rts_ : dtr_; }
    LineState rts_ = LineState::Unknown;
    LineState dtr_ = LineState::Unknown;
};

// A line command that a check wants its face to send now.
struct LineOrder {
    Line line = Line::None; // None: nothing to send
    bool on = false;
};
// What went wrong with a command, in words with the plug-in's reason, from
// SendMessageText's result and whether the plug-in reported a failed line
// change; "" when it was taken.
std::string LineFailure(const std::string& command, int result, bool changeFailed);

// The switch check's steps, as the faces run them, with the face as its
// sender and its clock: `Add` each publication, `Tick` as time passes, send
// `Order()` when it names a line (one at a time: the order stands until
// `Sent` answers it). The face drops the supply when the check is done or
// cancelled.
class SwitchCheck {
public:
    enum class Step {
        FirstReading, // waiting for the first publication
        RaiseSupply,  // the supply goes up: Order() names it
        Rest,         // watching the inputs at rest
        Press,        // waiting for the press, then for the inputs to stay at rest
        HoldAgain,    // a second press, held while the supply is dropped
        DropSupply,   // the supply goes down for a reading: Order() names it
        Follow,       // watching whether the input follows the supply
        Done,
    };
    // `lamps`: the face shows the inputs' lamps, so the prompt can name them.
    SwitchCheck(Line supply, unsigned nowMs, bool lamps = false);

    void Add(const Publication& reading, unsigned nowMs);
    void Tick(unsigned nowMs);
    LineOrder Order() const;
    // The face sent Order(); `failure` is "" when the plug-in took it.
    void Sent(const std::string& failure, unsigned nowMs);

    Step step() const { return step_; }
    Line supply() const { return supply_; }
    const SwitchResult& result() const { return result_; }
    // What the face says at this step.
    std::string Prompt() const;

private:
    void Decide(unsigned nowMs);
    void Found(unsigned nowMs);

    Line supply_;
    bool lamps_;
    Step step_ = Step::FirstReading;
    unsigned since_;    // the start of the current step
    unsigned base_ = 0; // the inputs at rest
    int followReadings_ = 0;
    std::vector<Publication> rest_;
    std::vector<Publication> press_;
    SwitchResult result_;
};

// Said before a line is raised: what else is wired to it acts too.
std::string RaiseWarning(Line line);
// The prompt for the press; with lamps it names the lamp.
std::string PressPrompt(bool lamps);

// --- "Find my light": both lines dropped first (opening the port raises
// them on most adapters), then RTS alone for a while, then DTR alone, then
// the question which one lit the light. Each state is announced only once
// the plug-in has taken the command that makes it.
const unsigned kLightStepMs = 3000;
static_assert(kLightStepMs % 1000 == 0, "the light's step is said in whole seconds");
// "3 seconds": how long each line is raised, as the texts say it.
extern const std::string kLightStepSaid;
extern const std::string kLightWarning;
extern const char kLightQuestion[];

class LightCheck {
public:
    enum class Step {
        FirstReading, // waiting for the first publication
        Lines,        // the lines go as the sequence says: Order() and the holds
        Ask,          // the question: which one lit it
        Failed,       // a command failed: failure() says which and why
    };
    explicit LightCheck(unsigned nowMs);
    void Add(const Publication& reading, unsigned nowMs);
    void Tick(unsigned nowMs);
    LineOrder Order() const;
    void Sent(const std::string& failure, unsigned nowMs);

    Step step() const { return step_; }
    // The last state announced, or the step's words.
    std::string Prompt() const;
    // The announcements so far, each once, for the log.
    size_t said() const { return said_; }
    const std::string& failure() const { return failure_; }

private:
    Step step_ = Step::FirstReading;
    size_t stage_ = 0;     // of the sequence
    bool holding_ = false; // its order was taken; the hold runs
    unsigned since_;
    size_t said_ = 0;
    std::string prompt_, failure_;
};

// The answer `lit` (None: neither lit it) in words, with the two commands.
SwitchReport DescribeLight(Line lit);
// A failed command of either check, in words.
SwitchReport DescribeLineFailure(const std::string& failure);

} // namespace hostcore
