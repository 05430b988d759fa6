// What the bench host shows and understands, kept apart from the console and
// the plug-in so that it can be tested on its own.
#pragma once

#include <string>
#include <vector>

namespace bench {

// --- the command line

struct Options {
    bool loopback = false;
    bool plain = false; // plain lines even on a console
    bool help = false;
    // Print the version and the commit the program was built from, and exit.
    bool version = false;
    bool ports = false; // list the serial ports and exit
    bool check = false; // say what the plug-in makes of its settings file and exit
    std::string use;    // not empty: point the settings file at this port, then check
    std::string script; // empty: read commands from standard input
    std::string dll;    // empty: Pellumo.dll beside the program
};

// Parses the arguments after the program name. Returns "" or an error text.
std::string ParseOptions(const std::vector<std::string>& args, Options& options);
std::string UsageText();

// --- commands

enum class CommandKind {
    Empty,   // blank line: nothing to do
    Comment, // "# ..."
    Send,    // text for SendMessageText
    Help,
    Save,
    Reload,
    Connect,
    Disconnect,
    Wait,
    Quit,
    Ports,
    Check,
    Use,  // `text`: the port as typed
    Ring, // loopback only, from here on
    Unplug,
    Plug,
    Busy,
    Free,
    Invalid, // a bench command with wrong arguments; `text` says why
};

struct Command {
    CommandKind kind = CommandKind::Empty;
    std::string text; // Send: the text as it stands; Invalid: the reason
    double seconds = 0;
    bool on = false;
};

// One line of input, its line end already removed. A line whose first word is
// a bench command is that command; any other line is sent as it stands, so
// that "SET RTS 1" reaches the plug-in exactly as typed. "send TEXT" sends
// TEXT even when it looks like a bench command.
Command ParseCommand(const std::string& line);
bool NeedsLoopback(CommandKind kind);
// Removes one trailing line end: "\r\n", "\n" or "\r".
std::string StripLineEnd(const std::string& line);
// Splits a script's text into lines without their line ends.
std::vector<std::string> SplitLines(const std::string& text);
std::string HelpText(bool loopback);

// --- port names

// 3 for "COM3" or "com3"; 0 for anything else (no leading zeros, 1..9999).
unsigned ComNumber(const std::string& name);
// "COM3" for "\\.\COM3" or "com3"; other names as they are.
std::string ComNameOf(const std::string& deviceName);
// The longest device name `--use` writes, not counting the leading \\.\.
const size_t kLongestDeviceName = 64;
// The device name that `--use` writes: "\\.\COMn" for a bare COMn (any
// case, leading zeros or a DOS colon dropped), which reaches COM10 and above
// too; "\\.\NAME" for another bare NAME or a full "\\.\NAME". A NAME is
// printable ASCII without spaces or the signs no file name holds, at most
// kLongestDeviceName long, and none of the DOS names that are no serial port
// (CON, NUL, LPT1, ...). Empty, with the reason in `error`, for anything else.
std::string DeviceNameFor(const std::string& typed, std::string& error);
// True for a text that names a port rather than a file: \\.\NAME or COMn.
bool LooksLikePortName(const std::string& text);

// --- what the plug-in reports

// The text with every control character shown by name in angle brackets
// (<LF>, <CR>, <TAB>, <ESC>, <DEL>, <0x01>), everything else unchanged.
std::string MakeVisible(const std::string& text);

// The host variable as the plug-in last left it.
struct VariableView {
    enum class State { NotYetSet, Set, Cleared };
    State state = State::NotYetSet;
    std::string name;
    std::string value;
};

// One line: each input on or off with the decimal value and the variable's
// name, or that the variable is cleared.
std::string RenderStatus(const VariableView& view);
// "-2", or "-1 (port not open)".
std::string DescribeResult(int result);

// --- the interactive input line

enum class Key {
    Char, // a printable character
    Backspace,
    Enter,
    Up,         // history: older
    Down,       // history: newer
    ClearLine,  // Escape or Ctrl-U
    EndOfInput, // Ctrl-D or Ctrl-Z
};

class LineEditor {
public:
    enum class Outcome { Unchanged, Changed, Submitted, EndOfInput };

    Outcome Press(Key key, char c = 0);
    const std::string& text() const { return text_; }
    // The submitted line; the editor is empty afterwards.
    std::string TakeLine();

private:
    std::string text_;
    std::string submitted_;
    std::string draft_; // what was typed before stepping into the history
    std::vector<std::string> history_;
    size_t position_ = 0; // == history_.size(): not in the history
};

} // namespace bench
