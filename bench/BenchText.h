// What the bench's console understands: its options, its commands and its
// input line, kept apart from the console so that it can be tested on its own.
#pragma once

#include "HostText.h"
#include "Setup.h"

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
// The line after an error in the arguments, in place of the whole usage.
extern const char kSeeHelp[];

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
    FindSwitch, // `text`: the supply line, "rts", "dtr" or "none"
    FindLight,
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
// A script file's bytes as the text its lines are read from, as Notepad may
// have saved it: ANSI and UTF-8 as they stand, a UTF-8 byte-order mark
// dropped, UTF-16 with its mark (either byte order) put into the ANSI code
// page, which the plug-in reads. False, with the reason in `why`, for a file
// whose text would not reach the plug-in as it was written: UTF-16 that the
// code page cannot hold exactly (or that breaks off mid-character), or NUL
// bytes, which only UTF-16 without its mark or a file that is no text have.
bool ScriptText(const std::string& bytes, std::string& text, std::string& why);
std::string HelpText(bool loopback);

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
