// The control-line commands of SendMessageText, one row per text: what the
// text does with the port open (held by a running worker), and what it does
// with the port not open. Every row runs in both states, in every host the
// tests build.
//
// With the port open every text answers -2 (success) and logs nothing; a
// command makes at most one line change. With the port not open a command
// ("SET " in any case, then anything) answers -1 and logs that the port is
// not opened; any other text answers -2 and says nothing.
#pragma once

#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

struct CommandAnswer {
    int result;
    DWORD change;   // the EscapeCommFunction code sent, 0 for none
    bool notOpened; // logs "<name>: COM is not opened"
};

inline CommandAnswer Changes(DWORD change) {
    return {-2, change, false};
}
const CommandAnswer kNoChange = {-2, 0, false};
const CommandAnswer kNotOpened = {-1, 0, true};
const CommandAnswer kNoCommand = {-2, 0, false};

struct CommandRow {
    std::string name;
    std::optional<std::string> text; // nullopt: a null pointer
    CommandAnswer open;
    CommandAnswer notOpen;
};

// A failing row is named, not printed: some are megabytes long.
inline void PrintTo(const CommandRow& row, std::ostream* out) {
    *out << row.name;
}

inline std::vector<CommandRow> CommandRows() {
    const size_t megabytes = 4 << 20;
    return {
        // name, text, with the port open, with it not open
        {"RaiseRts", "SET RTS 1", Changes(SETRTS), kNotOpened},
        {"LowerCase", "set rts 1", Changes(SETRTS), kNotOpened},
        {"MixedCaseDropsDtr", "Set Dtr 0", Changes(CLRDTR), kNotOpened},
        {"OddCase", "sEt dTr 1", Changes(SETDTR), kNotOpened},
        {"AnyNonZeroRaises", "SET DTR 7", Changes(SETDTR), kNotOpened},
        {"Negative", "SET RTS -1", Changes(SETRTS), kNotOpened},
        {"PlusSign", "SET RTS +1", Changes(SETRTS), kNotOpened},
        {"LeadingBlankSkipped", "SET RTS  1", Changes(SETRTS), kNotOpened},
        {"LeadingTabSkipped", "SET RTS \t1", Changes(SETRTS), kNotOpened},
        {"ControlWhiteSpaceSkipped", "SET DTR \t\n\v\f\r1", Changes(SETDTR), kNotOpened},
        {"HexReadsZero", "SET RTS 0x10", Changes(CLRRTS), kNotOpened},
        {"NoDigitsReadZero", "SET RTS on", Changes(CLRRTS), kNotOpened},
        {"EmptyValueReadsZero", "SET RTS ", Changes(CLRRTS), kNotOpened},
        {"SignThenBlankReadsZero", "SET RTS - 1", Changes(CLRRTS), kNotOpened},
        {"SignedZero", "SET DTR -0", Changes(CLRDTR), kNotOpened},
        {"BellAndEscapeReadZero", "SET DTR \a\0331", Changes(CLRDTR), kNotOpened},
        {"NoBreakSpaceReadsZero", "SET RTS \2401", Changes(CLRRTS), kNotOpened},
        {"SuperscriptOneReadsZero", "SET DTR \xb9", Changes(CLRDTR), kNotOpened},
        {"HighBytesReadZero", "SET RTS \x80\x81\xfe\xff", Changes(CLRRTS), kNotOpened},
        {"LineEndIgnored", "SET RTS 1\r\n", Changes(SETRTS), kNotOpened},
        {"TrailingTextIgnored", "SET DTR 1x", Changes(SETDTR), kNotOpened},
        {"CtrlZAfterTheValueIgnored", "SET RTS 1\x1a", Changes(SETRTS), kNotOpened},
        {"Utf8AfterTheValueIgnored", "SET DTR 1\xe2\x82\xac", Changes(SETDTR), kNotOpened},
        {"OneCommandPerText", "SET RTS 1 DTR 1", Changes(SETRTS), kNotOpened},
        // Past the 32-bit range only the test against zero matters.
        {"TwoToThe31", "SET RTS 2147483648", Changes(SETRTS), kNotOpened},
        {"TwoToThe32", "SET DTR 4294967296", Changes(SETDTR), kNotOpened},
        {"TwoToThe64", "SET DTR 18446744073709551616", Changes(SETDTR), kNotOpened},
        {"MinusTwoToThe32", "SET RTS -4294967296", Changes(SETRTS), kNotOpened},
        {"TwentyThreeNines", "SET RTS 99999999999999999999999", Changes(SETRTS), kNotOpened},
        {"MinusTwentyThreeNines", "SET DTR -99999999999999999999999", Changes(SETDTR), kNotOpened},
        {"LongRunOfNines", "SET RTS " + std::string(100000, '9'), Changes(SETRTS), kNotOpened},
        {"LongRunOfZeros", "SET RTS " + std::string(40, '0'), Changes(CLRRTS), kNotOpened},
        {"AMegabyteOfSevens", "SET DTR " + std::string(1 << 20, '7'), Changes(SETDTR), kNotOpened},
        {"MegabytesOfNines", "SET RTS " + std::string(megabytes, '9'), Changes(SETRTS), kNotOpened},
        {"MegabytesOfZerosThenOne", "SET DTR " + std::string(megabytes, '0') + "1", Changes(SETDTR),
         kNotOpened},
        {"MegabytesOfZeros", "SET DTR " + std::string(megabytes, '0'), Changes(CLRDTR), kNotOpened},
        {"MegabytesOfSpaceBeforeTheValue", "SET RTS " + std::string(megabytes, ' ') + "1",
         Changes(SETRTS), kNotOpened},
        // The verb with a line the grammar does not know.
        {"VerbAndSpace", "SET ", kNoChange, kNotOpened},
        {"NoSpaceAfterTheLine", "SET RTS", kNoChange, kNotOpened},
        {"LineRunIntoTheValue", "SET RTS1", kNoChange, kNotOpened},
        {"TabForTheLinesSpace", "SET RTS\t1", kNoChange, kNotOpened},
        {"TwoSpacesAfterTheVerb", "SET  RTS 1", kNoChange, kNotOpened},
        {"UnknownLine", "SET FOO 1", kNoChange, kNotOpened},
        {"CarriageReturnInTheLine", "SET RT\rS 1", kNoChange, kNotOpened},
        {"DeleteAfterTheVerb", "SET \x7fRTS 1", kNoChange, kNotOpened},
        {"MegabytesAfterTheVerb", "SET " + std::string(megabytes, 'R'), kNoChange, kNotOpened},
        // No command at all.
        {"VerbAlone", "SET", kNoChange, kNoCommand},
        {"VerbWithoutItsSpace", "SETRTS 1", kNoChange, kNoCommand},
        {"TabForTheVerbsSpace", "SET\tRTS 1", kNoChange, kNoCommand},
        {"LeadingBlank", " SET RTS 1", kNoChange, kNoCommand},
        {"AccentedVerb", "S\xc9T RTS 1", kNoChange, kNoCommand},
        {"HighByteCaseOfTheVerb", "\323ET RTS 1", kNoChange, kNoCommand},
        {"EmptyText", "", kNoChange, kNoCommand},
        {"OtherMessage", "HELLO WORLD", kNoChange, kNoCommand},
        {"LongOtherText", std::string(100000, 'S'), kNoChange, kNoCommand},
        {"MegabytesOfOtherText", std::string(megabytes, 'A'), kNoChange, kNoCommand},
        {"NullText", std::nullopt, kNoChange, kNoCommand},
    };
}

} // namespace testsupport
