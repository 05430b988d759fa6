/*
 * Turns text into decisions for the bench without running any itself: command-line arguments
 * become Options, a script's bytes become lines, and a line becomes a Command for the caller to
 * execute. A script goes through ScriptText, which settles its encoding, then SplitLines, and each
 * line then through ParseCommand, as typed lines also do. Wrong input comes back as a message to
 * show, either as a returned text or as a Command of kind Invalid. The parsers keep nothing
 * between calls; LineEditor alone holds state, the line being typed and the history of submitted
 * ones.
 */
#include "BenchText.h"

#include "SetupWords.h"
#include "Wiring.h"

#include <windows.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

using hostcore::DeviceNameFor;
using hostcore::IsBlank;
using hostcore::LooksLikePortName;
using hostcore::Lower;
using hostcore::Trim;

namespace {

// In seconds, so 86400; ParseWait accepts exactly this much and refuses anything longer.
const double kLongestWait = 24 * 3600;

// Splits off the first word; `rest` gets what follows it, trimmed.
std::string FirstWord(const std::string& trimmed, std::string& rest) {
    // The text must come in already trimmed: a leading blank would end the word at once and give
    // an empty one. "wait  1.5" gives "wait", with "1.5" in `rest`.
    size_t end = 0;
    while (end < trimmed.size() && !IsBlank(trimmed[end]))
        ++end;
    rest = Trim(trimmed.substr(end));
    return trimmed.substr(0, end);
}

// The reason travels in `text`. The main loop's Execute shows it as an error with a pointer to
// help, and a script stops there.
Command Invalid(const std::string& why) {
    Command command;
    command.kind = CommandKind::Invalid;
    command.text = why;
    return command;
}

// An entry of kPlainWords. The name must be in lower case, because ParseCommand compares it with
// the lowered word. Two names may share a kind, as quit and exit do.
struct Word {
    const char* name;
    CommandKind kind;
};

// Bench commands that take no arguments.
const Word kPlainWords[] = {
    {"help", CommandKind::Help},
    {"save", CommandKind::Save},
    {"reload", CommandKind::Reload},
    {"connect", CommandKind::Connect},
    {"disconnect", CommandKind::Disconnect},
    {"quit", CommandKind::Quit},
    {"ports", CommandKind::Ports},
    {"check", CommandKind::Check},
    {"exit", CommandKind::Quit},
    {"unplug", CommandKind::Unplug},
    {"plug", CommandKind::Plug},
    {"busy", CommandKind::Busy},
    {"free", CommandKind::Free},
};

// The whole argument has to be one number: "1.5" passes, while "1.5s" leaves `end` on the "s" and
// is refused.
Command ParseWait(const std::string& argument) {
    const char* begin = argument.c_str();
    char* end = nullptr;
    double seconds = strtod(begin, &end);
    // strtod also reads "inf" and "nan". The finite test is what stops nan, since both range
    // comparisons are false for it.
    if (argument.empty() || end == begin || *end != '\0' || !std::isfinite(seconds) ||
        seconds < 0 || seconds > kLongestWait)
        return Invalid("wait needs a number of seconds, e.g. wait 1.5");
    Command command;
    command.kind = CommandKind::Wait;
    command.seconds = seconds;
    return command;
}

// The state is read in either case, so "ring ON" works. Only these two words pass, which is why
// anything that is not "on" can be stored as off.
Command ParseRing(const std::string& argument) {
    std::string state = Lower(argument);
    if (state != "on" && state != "off")
        return Invalid("ring needs on or off");
    Command command;
    command.kind = CommandKind::Ring;
    command.on = state == "on";
    return command;
}

// Serves only the hint about a mistyped option; ParseOptions does its own comparing, so a new
// option belongs in both places. Each entry must begin with two dashes, because KnownOption skips
// two characters.
const char* const kOptions[] = {"--loopback", "--plain", "--help",   "--ports",
                                "--check",    "--use",   "--script", "--version"};

// The option meant by "/use" or "-use"; null for anything else.
const char* KnownOption(const std::string& arg) {
    // Whatever dashes and slashes lead the argument are skipped, so "/use", "-use" and "--USE" all
    // come down to "use". An argument made of nothing else has no name to look up.
    size_t start = arg.find_first_not_of("-/");
    if (start == std::string::npos)
        return nullptr;
    for (const char* option : kOptions)
        if (Lower(arg.substr(start)) == option + 2 && arg != option)
            return option;
    return nullptr;
}

} // namespace

// Stops at the first error, and `options` may then be half filled, so the caller must look at the
// returned text first. --help and --version do not end the loop: a wrong argument after them is
// still an error.
std::string ParseOptions(const std::vector<std::string>& args, Options& options) {
    options = Options();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--loopback") {
            options.loopback = true;
        } else if (arg == "--plain") {
            options.plain = true;
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--ports") {
            options.ports = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg == "--use") {
            // The next argument is taken whatever it looks like, and ++i keeps the loop from
            // reading it again as an option or a DLL name. An empty one is refused here because an
            // empty `use` means that the option was not given.
            if (i + 1 >= args.size() || args[i + 1].empty())
                return "--use needs a port, e.g. --use COM3";
            options.use = args[++i];
            // Checked at once, so that a bad name ends the run before any settings file is
            // touched. `use` keeps the name as typed, not the device name made from it.
            hostcore::PortNameCheck check;
            if (DeviceNameFor(options.use, check).empty())
                return NotAPortName(check);
        } else if (arg == "--script") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return "--script needs a file name";
            // The order of these last branches matters. A near miss gets the hint first, then any
            // other leading dash is an error. A leading slash that matches no option falls through
            // and is taken as a DLL path.
            options.script = args[++i];
        } else if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && KnownOption(arg)) {
            return "unknown option " + arg + ": options start with two dashes (" +
                   KnownOption(arg) + ")";
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (!options.dll.empty()) {
            return "only one plug-in DLL, please (" + options.dll + " and " + arg + ")";
        } else if (arg.empty()) {
            return "the plug-in DLL name is empty";
        } else {
            options.dll = arg;
        }
    }
    // In "--use COM3 COM4" the loop has taken COM4 for the plug-in DLL; this catches it and says
    // what is wrong.
    if (!options.use.empty() && LooksLikePortName(options.dll))
        return "--use takes one port: " + options.use + " and " + options.dll +
               " are two (a plug-in DLL may follow the port)";
    // The set-up options run on their own and exit.
    int setups = options.ports + options.check + !options.use.empty();
    // Each flag adds one to the sum, so "--ports --check" makes 2. Below this point at most one
    // set-up option is left.
    if (setups > 1)
        return "--ports, --check and --use go one at a time";
    // The set-up path opens no loopback port and runs no commands, so these options would have no
    // effect there. --plain is let through, as set-up output is plain lines anyway.
    if (setups && (options.loopback || !options.script.empty()))
        return "--ports, --check and --use run on their own, without --loopback or --script";
    if (options.ports && !options.dll.empty())
        return "--ports takes no plug-in DLL";
    // The empty text is the sign of success that the caller tests for.
    return "";
}

// The exit statuses and the 1 MiB limit are written out by hand here, so a change to the status
// enums or to the main program's script limit has to be repeated in this text.
std::string UsageText() {
    return "usage: pellumo-bench [--loopback] [--script FILE] [--plain] [PLUGIN.dll]\n"
           "       pellumo-bench --ports\n"
           "       pellumo-bench --check [PLUGIN.dll]\n"
           "       pellumo-bench --use PORT [PLUGIN.dll]\n"
           "       pellumo-bench --version\n"
           "\n"
           "Loads the plug-in (default: Pellumo.dll beside this program) as the softphone\n"
           "does, shows its log lines and its host variable, and passes typed text to it.\n"
           "\n"
           "  --loopback     a virtual port inside the bench stands in for the real one,\n"
           "                 wired like a loopback plug: RTS drives CTS, DTR drives DSR\n"
           "                 and DCD. Without it the plug-in opens the real port named\n"
           "                 in its settings file.\n"
           "  --script FILE  run the commands in FILE (at most 1 MiB), then disconnect\n"
           "                 and exit; ANSI, UTF-8 (with or without BOM) or UTF-16\n"
           "  --plain        plain lines, no status line redrawn in place\n"
           "  --ports        list the serial ports of this machine (none is opened)\n"
           "  --check        say which port the plug-in will open, reading its settings\n"
           "                 file as the plug-in does, or why it will not use the file\n"
           "  --use PORT     write the settings file so that the plug-in opens PORT\n"
           "                 (COM3, com3 or \\\\.\\COM3; the old file is kept as .bak,\n"
           "                 or .1.bak, .2.bak... beside earlier backups), then check it\n"
           "  --version      print the version and the commit it was built from\n"
           "\n"
           "--check and --use run none of the plug-in's code: they read its list of entry\n"
           "points, and its settings file with the plug-in's reading code built in here.\n"
           "\n"
           "Exit status: 0 done, 1 a command of the script failed, 2 wrong arguments, 3 the\n"
           "DLL cannot be loaded, 4 it lacks an entry point, 5 the loopback port cannot be\n"
           "put under it, 10 the script is larger than 1 MiB, 11 the bench stopped on an\n"
           "unexpected failure (it says which), 12 the script's encoding cannot be read\n"
           "(NUL bytes, or UTF-16 with a character the plug-in's code page lacks). --check\n"
           "and --use: 0 the plug-in will open a port that is present, 6 it will open a\n"
           "name that is not present, or none, 7 it will not use the settings file. --use:\n"
           "8 nothing was written (the file is as it was), 9 nothing was written because\n"
           "the folder is protected (Program Files: run as administrator, or keep the\n"
           "plug-ins in a folder you may write).\n";
}

// The header's extern declaration gives this constant external linkage; without it, a const at
// namespace scope would be private to this source.
const char kSeeHelp[] = "pellumo-bench --help lists the options\n";

// The newline is tested first because it comes last in "\r\n": "a\r\n" shrinks from 3 to 2 to 1.
// At most one of each goes, so "a\r\r\n" keeps a "\r".
std::string StripLineEnd(const std::string& line) {
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n')
        --end;
    if (end > 0 && line[end - 1] == '\r')
        --end;
    return line.substr(0, end);
}

// Only "\n" separates lines. "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but a final
// line end starts no further line. Empty text gives no lines at all.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The piece no longer holds its "\n", so what is left to strip is the "\r" of a Windows
        // line end.
        lines.push_back(StripLineEnd(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

bool ScriptText(const std::string& bytes, std::string& text, std::string& why) {
    // compare looks at no more bytes than there are, so a file shorter than the mark simply does
    // not match.
    bool little = bytes.compare(0, 2, "\xFF\xFE") == 0;
    bool big = bytes.compare(0, 2, "\xFE\xFF") == 0;
    if (!little && !big) {
        // Plain Latin text in UTF-16 has a NUL in every other byte, which is how a file without
        // its mark shows itself here.
        if (bytes.find('\0') != std::string::npos) {
            why = "holds NUL bytes, so it is no text the bench reads (UTF-16 without its "
                  "byte-order mark?)";
            return false;
        }
        text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
        return true;
    }
    // The mark and every unit after it take two bytes, so an odd size means a broken unit. The
    // loop below relies on this when it reads bytes[at + 1].
    if (bytes.size() % 2 != 0) {
        why = "is saved as UTF-16 (\"Unicode\") but ends in the middle of a character";
        return false;
    }
    std::wstring wide;
    // Starts at 2 to leave out the mark. The bytes 41 00 in little order and 00 41 in big order
    // both give 0x41. They are held as unsigned char because a negative char would spread its sign
    // bits over the other half.
    for (size_t at = 2; at < bytes.size(); at += 2) {
        unsigned char first = bytes[at], second = bytes[at + 1];
        wide += static_cast<wchar_t>(little ? first | second << 8 : first << 8 | second);
    }
    if (wide.find(L'\0') != std::wstring::npos) {
        why = "is saved as UTF-16 (\"Unicode\") but holds NUL characters";
        return false;
    }
    text.clear();
    // A file with nothing but its mark is an empty script. WideCharToMultiByte fails on a length
    // of zero, so without this return it would be refused as unreadable.
    if (wide.empty())
        return true;
    // Exactly or not at all: no look-alike letters, no '?' for a letter. A
    // UTF-8 code page holds every letter and takes neither of the checks.
    bool utf8 = GetACP() == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    // Windows sets `lossy` when it has to put in the default character, and the flag above makes
    // it do so where only a look-alike exists. For UTF-8 the pointer must be null or the call
    // fails; `lossy` then stays FALSE.
    BOOL* check = utf8 ? nullptr : &lossy;
    // With no buffer this call only measures. The length is given explicitly, so no terminating
    // NUL is counted or written.
    int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, check);
    if (length > 0 && !lossy) {
        text.resize(static_cast<size_t>(length));
        length = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                                     &text[0], length, nullptr, check);
    }
    // `length` holds the result of whichever call ran last, so one test covers a failure of
    // either. The text is emptied so that no partial script is left with the caller.
    if (length <= 0 || lossy) {
        text.clear();
        why = "is saved as UTF-16 (\"Unicode\") with a character that the plug-in's code page "
              "has no exact form for; save it as ANSI or UTF-8, without that character";
        return false;
    }
    return true;
}

// The trimmed copy serves to recognise the command, in any letter case; text to be sent is cut
// from `line` itself, so its blanks survive.
Command ParseCommand(const std::string& line) {
    std::string trimmed = Trim(line);
    Command command;
    if (trimmed.empty())
        return command;
    if (trimmed[0] == '#') {
        command.kind = CommandKind::Comment;
        return command;
    }
    std::string rest;
    std::string word = Lower(FirstWord(trimmed, rest));

    if (word == "send") {
        // Everything after "send" and one blank, as it stands.
        size_t start = line.find_first_not_of(" \t");
        // 4 is the length of "send". For "  send  X", `start` is 2 and `after` is 6, so the text
        // begins at 7 and keeps the second blank. A bare "send" ends at `after` and sends an empty
        // text.
        size_t after = start + 4;
        command.kind = CommandKind::Send;
        command.text = after < line.size() ? line.substr(after + 1) : "";
        return command;
    }
    if (word == "wait")
        return ParseWait(rest);
    if (word == "ring")
        return ParseRing(rest);
    if (word == "find-switch") {
        std::string supply = Lower(rest);
        // Execute treats whatever is neither "rts" nor "dtr" as no supply line, so a typing error
        // has to be stopped here. The lowered word is stored because Execute compares in lower
        // case.
        if (supply != "rts" && supply != "dtr" && supply != "none")
            return Invalid("find-switch needs the line that supplies the switch: rts, dtr or "
                           "none");
        command.kind = CommandKind::FindSwitch;
        command.text = supply;
        return command;
    }
    if (word == "find-light") {
        if (!rest.empty())
            return Invalid("find-light takes no arguments; it asks its question after the check");
        command.kind = CommandKind::FindLight;
        return command;
    }
    if (word == "use") {
        // Only a missing port is caught here; the name goes on as typed to the session, whose
        // result tells whether a file was written.
        if (rest.empty())
            return Invalid("use needs a port, e.g. use COM3");
        command.kind = CommandKind::Use;
        command.text = rest;
        return command;
    }
    for (const Word& w : kPlainWords) {
        if (word != w.name)
            continue;
        // A line such as "save it" is thus an error and does not reach the plug-in; "send save it"
        // sends it.
        if (!rest.empty())
            return Invalid(std::string(w.name) + " takes no arguments");
        command.kind = w.kind;
        return command;
    }
    // Not a bench word, so the untrimmed line goes out, leading and trailing blanks included.
    command.kind = CommandKind::Send;
    command.text = line;
    return command;
}

// Execute asks this before it runs a command and refuses these kinds on a real port. A new kind
// that only the virtual port can carry out must be added here, since the default lets it through.
// find-switch and find-light are not listed and run on either port.
bool NeedsLoopback(CommandKind kind) {
    switch (kind) {
    case CommandKind::Ring:
    case CommandKind::Unplug:
    case CommandKind::Plug:
    case CommandKind::Busy:
    case CommandKind::Free:
        return true;
    default:
        return false;
    }
}

std::string HelpText(bool loopback) {
    std::string text =
        "Any other text goes to the plug-in's SendMessageText as it stands, e.g.\n"
        "  SET RTS 1      raise RTS (SET DTR 0 drops DTR); the result is -2, or -1\n"
        "                 while the port is not open\n"
        "  send TEXT      send TEXT even if it looks like a bench command\n"
        "Bench commands:\n"
        "  help           this list\n"
        "  save           SavePhoneSettings: write the port name to the settings file\n"
        "  reload         GetPhoneSettings: read the settings file again (the new name\n"
        "                 is used when the port is next opened)\n"
        "  disconnect     Disconnect: stop the port monitor, free the port\n"
        "  connect        Connect: start it again\n"
        "  ports          list the serial ports of this machine\n"
        "  check          what the plug-in makes of its settings file\n"
        "  use PORT       write the settings file for PORT (e.g. use COM3), then check;\n"
        "                 the plug-in reads it at once, disconnect/connect make it\n"
        "                 open the new port\n"
        "  wait SECONDS   pause, e.g. wait 1.5 (the plug-in reads the lines once a second)\n"
        "  find-switch rts|dtr|none\n"
        "                 find which input your switch turns on, and the softphone's rule\n"
        "                 for it; the line named supplies the switch and is raised for\n"
        "                 the check (none: the switch has its own supply)\n"
        "  find-light     find which output lights your light: both lines dropped,\n"
        "                 then RTS alone, then DTR alone, each for " +
        hostcore::kLightStepSaid +
        "; then\n"
        "                 answer rts, dtr or neither\n"
        "  quit           disconnect, unload and exit (so do Ctrl-C and end of input)\n"
        "  # ...          a comment\n";
    // Execute asks for this part when the port is not a real one, so the help does not offer
    // commands that would be refused.
    if (loopback)
        text += "Loopback port:\n"
                "  ring on|off    raise or drop RING\n"
                "  unplug         pull the adapter: status reads and line changes fail, the\n"
                "                 plug-in's handle stays open\n"
                "  plug           put it back (the plug-in notices once it has closed the old\n"
                "                 handle: after a failed SET command or disconnect/connect)\n"
                "  busy           another program holds the port: opens fail (error 5);\n"
                "                 --loopback only\n"
                "  free           the other program lets go\n";
    return text;
}

// position_ runs from 0 to history_.size(), where the top value stands for the new line being
// typed. Recalled entries are copied into text_, so editing one leaves the history as it was. The
// outcome tells the caller whether there is anything to redraw, take or end.
LineEditor::Outcome LineEditor::Press(Key key, char c) {
    switch (key) {
    case Key::Char:
        // The cast matters where char is signed: a byte such as 0xE9 would be negative there and
        // be dropped as a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return Outcome::Unchanged;
        text_ += c;
        return Outcome::Changed;
    case Key::Backspace:
        if (text_.empty())
            return Outcome::Unchanged;
        text_.pop_back();
        return Outcome::Changed;
    case Key::ClearLine:
        if (text_.empty())
            return Outcome::Unchanged;
        text_.clear();
        return Outcome::Changed;
    case Key::Enter:
        submitted_ = text_;
        // Blank lines and an immediate repeat are not stored: "a", "a" leaves one entry, while
        // "a", "b", "a" leaves three. The line is still submitted either way.
        if (!text_.empty() && (history_.empty() || history_.back() != text_))
            history_.push_back(text_);
        position_ = history_.size();
        text_.clear();
        draft_.clear();
        return Outcome::Submitted;
    case Key::EndOfInput:
        // Ends the input only on an empty line, so a stray key press cannot throw away what has
        // been typed.
        return text_.empty() ? Outcome::EndOfInput : Outcome::Unchanged;
    case Key::Up:
        if (position_ == 0)
            return Outcome::Unchanged;
        // The draft is saved only on leaving the new line; saving it on later steps would
        // overwrite it with a history entry. With "save" and "ports" stored and "wa" typed, Up
        // shows "ports", Up again "save", and two Downs lead back through "ports" to "wa".
        if (position_ == history_.size())
            draft_ = text_;
        text_ = history_[--position_];
        return Outcome::Changed;
    case Key::Down:
        if (position_ >= history_.size())
            return Outcome::Unchanged;
        ++position_;
        // One past the last entry is the new line, which has no history element to read, so the
        // draft comes back there.
        text_ = position_ == history_.size() ? draft_ : history_[position_];
        return Outcome::Changed;
    }
    return Outcome::Unchanged;
}

// The swap leaves submitted_ empty, so a second call gives "" until Enter is pressed again. Call
// it after Press has returned Submitted.
std::string LineEditor::TakeLine() {
    std::string line;
    line.swap(submitted_);
    return line;
}

} // namespace bench
