// The texts that both faces show: port names as the plug-in and its settings
// take them, and what the plug-in reports, made readable.
#pragma once

#include "rules/DeviceName.h"

#include <cstddef>
#include <string>

namespace hostcore {

// --- small text helpers both faces use

// The text in lower or upper case, in the C library's current locale.
std::string Lower(std::string text);
std::string Upper(std::string text);
// Space, tab, CR, LF, VT or FF.
bool IsBlank(char c);
// The text without blanks at either end.
std::string Trim(const std::string& text);

// --- port names

// 3 for "COM3" or "com3"; 0 for anything else (no leading zeros, 1..9999).
unsigned ComNumber(const std::string& name);
// "COM3" for "\\.\COM3", "com3" or "COM3:"; other names as they are.
std::string ComNameOf(const std::string& deviceName);
// The longest device name `--use` writes, not counting the leading \\.\.
const size_t kLongestDeviceName = 64;
// The device name that `--use` writes: "\\.\COMn" for a bare COMn (any
// case, leading zeros or a DOS colon dropped), which reaches COM10 and above
// too; "\\.\NAME" for another bare NAME or a full "\\.\NAME". A NAME is
// printable ASCII without spaces or the signs no file name holds, at most
// kLongestDeviceName long, and none of the DOS names that are no serial port
// (CON, NUL, LPT1, ...). Empty, with what is wrong in `check`, for anything
// else.
enum class PortNameProblem {
    None,
    NoName,
    TooLong,        // longer than kLongestDeviceName
    NotPrintable,   // a space, a control character or a letter past ASCII
    Sign,           // `sign`: one that no file name holds
    NumberAlone,    // digits only
    NotASerialPort, // `device`: a DOS name (CON, NUL, LPT1, ...)
    ComFromOne,     // COM0
    ComTakesNumber, // COM and no number
};
struct PortNameCheck {
    PortNameProblem problem = PortNameProblem::None;
    std::string typed;  // as it was typed
    std::string device; // the name after \\.\ or the bare name, as checked
    char sign = 0;
};
std::string DeviceNameFor(const std::string& typed, PortNameCheck& check);
// True for a text that names a port rather than a file: \\.\NAME or COMn.
bool LooksLikePortName(const std::string& text);

// --- what the plug-in reports

// The text with every control character shown by name in angle brackets
// (<LF>, <CR>, <TAB>, <ESC>, <DEL>, <0x01>), everything else unchanged.
std::string MakeVisible(const std::string& text);
// The longest stretch of a file's text that a report quotes.
const size_t kLongestQuote = 300;
// MakeVisible of the text's start, at most kLongestQuote characters shown,
// then "... and N more bytes" for the rest.
std::string Quote(const std::string& text);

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

} // namespace hostcore
