// The grammar of the text commands that SendMessageText takes: the verb
// "SET ", a line name "RTS " or "DTR " (each in any letter case), then a
// number, read as atoi reads it, that raises the line unless it is zero.
// Header-only: the tools read and write commands by this very grammar.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

const char kCommandVerb[] = "SET ";

enum class CommandLine { None, Rts, Dtr };

// The line names as they follow the verb, each with its space.
const char kRtsName[] = "RTS ";
const char kDtrName[] = "DTR ";

// True when the text at *cursor begins with `word`, compared without regard
// to case; the cursor then points past it. Bounded by the word, so a huge
// text is not measured in full.
inline bool ConsumeCommandWord(const char** cursor, const char* word) {
    size_t length = strlen(word);
    if (strnlen(*cursor, length) < length || _strnicmp(*cursor, word, length) != 0)
        return false;
    *cursor += length;
    return true;
}

// strtol rather than atoi: values past the 32-bit range saturate, so a long
// run of digits never reads as zero by wrapping.
inline bool CommandNumberRaises(const char* number) {
    return strtol(number, nullptr, 10) != 0;
}

// After the verb: the line named at *cursor, with the cursor moved to its
// number; None when neither name follows.
inline CommandLine ReadCommandLine(const char** cursor) {
    if (ConsumeCommandWord(cursor, kRtsName))
        return CommandLine::Rts;
    if (ConsumeCommandWord(cursor, kDtrName))
        return CommandLine::Dtr;
    return CommandLine::None;
}

// A whole text: true, with the line and whether it is raised, when it is a
// line command.
inline bool ReadLineCommand(const char* text, CommandLine& line, bool& raise) {
    const char* cursor = text;
    if (!ConsumeCommandWord(&cursor, kCommandVerb))
        return false;
    line = ReadCommandLine(&cursor);
    if (line == CommandLine::None)
        return false;
    raise = CommandNumberRaises(cursor);
    return true;
}

// The command that raises or drops a line: "SET RTS 1", "SET DTR 0".
inline std::string LineCommandText(CommandLine line, bool raise) {
    return std::string(kCommandVerb) + (line == CommandLine::Rts ? kRtsName : kDtrName) +
           (raise ? "1" : "0");
}
