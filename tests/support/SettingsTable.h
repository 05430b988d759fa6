// Loading the settings file, one row per file: the bytes on disk, the name
// the worker opens next, and the settings-loaded byte afterwards. A file the
// rules refuse, or one past 64 KiB, leaves the default name and the byte at
// 0; a name taken that is no device name is not opened at all. Every row runs
// in every host the tests build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// The bytes of a row: a head, one piece repeated, a tail. A row of tens of
// megabytes stays short in the table and is spelt out only when it runs.
struct Bytes {
    Bytes(const char* text) : head(text) {}
    Bytes(std::string text) : head(std::move(text)) {}

    std::string Spelt() const {
        std::string bytes;
        bytes.reserve(head.size() + piece.size() * times + tail.size());
        bytes += head;
        for (size_t i = 0; i < times; ++i)
            bytes += piece;
        return bytes + tail;
    }

    std::string head;
    std::string piece;
    size_t times = 0;
    std::string tail;
};

// The piece, times over: "{\"Pad\": \"" + Many("p", 24 << 20) + "\"}".
inline Bytes Many(const std::string& piece, size_t times) {
    Bytes bytes("");
    bytes.piece = piece;
    bytes.times = times;
    return bytes;
}
inline Bytes operator+(const std::string& head, Bytes bytes) {
    bytes.head.insert(0, head);
    return bytes;
}
inline Bytes operator+(Bytes bytes, const std::string& tail) {
    bytes.tail += tail;
    return bytes;
}

inline std::string Repeat(const std::string& text, size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// The plug-in reads 64 levels of nesting, the root counting as one, and
// whatever the innermost holds. These give `depth` levels around `inside`.
inline std::string NestedArrays(size_t depth, const std::string& inside = "") {
    return Repeat("[", depth) + inside + Repeat("]", depth);
}
inline std::string NestedObjects(size_t depth, const std::string& inside = "") {
    return Repeat("{\"a\":", depth - 1) + "{" + inside + "}" + Repeat("}", depth - 1);
}

// Valid JSON of exactly `size` bytes that names COM5 at its end.
inline std::string FileOfSize(size_t size) {
    const std::string head = "{\"Pad\": \"", tail = "\", \"ComPort\": \"COM5\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Many small members, then the name, as a file grown by hand or by a fault.
inline std::string ManyMembers(size_t size) {
    std::string text = "{";
    for (int i = 0; text.size() < size; ++i)
        text += "\"m" + std::to_string(i) + "\": 1, ";
    return text + "\"ComPort\": \"COM5\"}";
}

// An array of the numbers from 0 up to `count`, each followed by a comma.
inline std::string Numbers(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + ",";
    return text + "0]";
}

const char kDefaultPortName[] = "\\\\.\\COM1";
const char kNoFile[] = "<no file>";  // as a row's file: none there
const char kFolder[] = "<a folder>"; // as a row's file: a folder in its place
const char kNoOpen[] = "<no open>";  // as a row's port: the worker makes no open call

struct SettingsRow {
    std::string name;
    Bytes file;
    Bytes port;
    uint8_t loaded;
};

// A failing row is named, not printed: some are megabytes long.
inline void PrintTo(const SettingsRow& row, std::ostream* out) {
    *out << row.name;
}

inline std::vector<SettingsRow> SettingsRows() {
    const std::string D = kDefaultPortName;
    // Far past the nesting bound, yet held by a file within the size bound:
    // still hold.
    const size_t deep = 7000;
    const size_t tensOfMegabytes = 24 << 20;
    // As much as a file within the 64 KiB bound holds.
    const std::string kilobytes(60 << 10, 'x');
    const std::string member = "\"ComPort\": \"COM7\"";
    return {
        {"NoFile", kNoFile, D, 0},
        {"SettingsPathIsAFolder", kFolder, D, 0},
        {"EmptyFile", "", D, 0},
        {"EmptyObject", "{}", D, 1},
        {"NullRoot", "null", D, 1},
        {"String", "{\"ComPort\": \"COM5\"}", "COM5", 1},
        {"EmptyString", "{\"ComPort\": \"\"}", kNoOpen, 1},
        {"True", "{\"ComPort\": true}", kNoOpen, 1},
        {"False", "{\"ComPort\": false}", kNoOpen, 1},
        {"NullMember", "{\"ComPort\": null}", kNoOpen, 1},
        {"Number", "{\"ComPort\": 3}", D, 0},
        {"Fraction", "{\"ComPort\": -2.5e-3}", D, 0},
        {"NumberOutOfRange", "{\"ComPort\": -1e999}", D, 0},
        {"Array", "{\"ComPort\": [\"COM5\"]}", D, 0},
        {"Object", "{\"ComPort\": {\"Name\": \"COM5\"}}", D, 0},
        {"ObjectHoldingTheMember", "{\"ComPort\": {\"ComPort\": \"COM5\"}}", D, 0},
        {"RootArrayHoldingTheMember", "[{\"ComPort\": \"COM5\"}]", D, 0},
        {"RootString", "\"COM5\"", D, 0},
        {"RootNumber", "5", D, 0},
        {"RootTrue", "true", D, 0},
        {"MemberInLowerCase", "{\"comport\": \"COM5\"}", D, 1},
        {"MemberInUpperCase", "{\"COMPORT\": \"COM5\"}", D, 1},
        {"OtherMembersOnly", "{\"Port\": \"COM5\", \"Baud\": 9600}", D, 1},
        {"CommentsEverywhere",
         "// before the object\n/* and a block */ {\n"
         "  \"Other\": 1, // between members\n"
         "  /* before the name */ \"ComPort\": /* before the value */ \"COM7\" /* after it */\n"
         "} // after the object\n/* last */",
         "COM7", 1},
        {"CrLfLineEnds", "{\r\n   \"Other\" : 1,\r\n   \"ComPort\" : \"COM8\"\r\n}\r\n", "COM8", 1},
        {"LfLineEnds", "{\n   \"Other\" : 1,\n   \"ComPort\" : \"COM8\"\n}\n", "COM8", 1},
        {"ByteOrderMark", "\xEF\xBB\xBF{\"ComPort\": \"COM4\"}", D, 0},
        {"TextAfterTheRoot", "{\"ComPort\": \"COM4\"} {\"ComPort\": \"COM5\"} ]] junk", "COM4", 1},
        {"LastOfDuplicateMembers", "{\"ComPort\": \"COM4\", \"ComPort\": \"COM5\"}", "COM5", 1},
        {"Unterminated", "{\"ComPort\": \"COM4\"", D, 0},
        {"UnterminatedString", "{\"ComPort\": \"COM5", D, 0},
        {"StrayTextBeforeTheValue", "x{\"ComPort\": \"COM4\"}", D, 0},
        {"MissingComma", "{\"Other\": 1 \"ComPort\": \"COM4\"}", D, 0},
        {"NulByteInTheObject", std::string("{\"ComPort\": \"COM5\"\0}", 20), D, 0},

        // Escapes: what the reader refuses leaves everything as it was; what
        // it accepts, the plug-in takes as the reader decodes it (the worker
        // opens the name up to its first NUL).
        {"EscapedBackslashes", "{\"ComPort\": \"\\\\\\\\.\\\\COM9\"}", "\\\\.\\COM9", 1},
        {"OtherEscapes", "{\"ComPort\": \"\\u0043OM3:\"}", "COM3:", 1},
        {"EscapedSlash", "{\"ComPort\": \"COM\\/3\"}", kNoOpen, 1},
        {"UnknownEscape", "{\"ComPort\": \"COM\\q\"}", D, 0},
        {"HexEscape", "{\"ComPort\": \"COM\\x41\"}", D, 0},
        {"UpperCaseUnicodeEscape", "{\"ComPort\": \"COM\\U0041\"}", D, 0},
        {"ShortUnicodeEscape", "{\"ComPort\": \"COM\\u12\"}", D, 0},
        {"BadDigitInAUnicodeEscape", "{\"ComPort\": \"COM\\u12G4\"}", D, 0},
        {"NoDigitsInAUnicodeEscape", "{\"ComPort\": \"\\uZZZZ\"}", D, 0},
        {"LoneHighSurrogate", "{\"ComPort\": \"COM\\ud800\"}", D, 0},
        {"HighSurrogateBeforeText", "{\"ComPort\": \"COM\\ud800xxxxxx\"}", D, 0},
        {"BackslashBeforeTheClosingQuote", "{\"ComPort\": \"COM\\\"}", D, 0},
        {"OddRunOfBackslashes", "{\"ComPort\": \"COM\\\\\\\"}", D, 0},
        {"SingleQuoteEscapes", "{\"ComPort\": \"\\'COM\\'\"}", D, 0},
        {"LoneLowSurrogate", "{\"ComPort\": \"COM\\udc00\"}", kNoOpen, 1},
        {"HighSurrogateBeforeAnotherEscape", "{\"ComPort\": \"COM\\ud800\\u0041\"}", kNoOpen, 1},
        {"EscapedNul", "{\"ComPort\": \"COM2\\u0000B\"}", "COM2", 1},
        {"EscapedLatinLetter", "{\"ComPort\": \"\\\\\\\\.\\\\COM\\u00e9\"}", "\\\\.\\COM\xc3\xa9",
         1},
        {"RawControlCharacters", "{\"ComPort\": \"\\\\\\\\.\\\\C\tO\x01M\"}", "\\\\.\\C\tO\x01M",
         1},

        // As deep as the plug-in reads, with values at the deepest level:
        // taken. One level more, empty or not: a document that is not read,
        // whatever stands beside it.
        {"FiftyLevels", "{\"ComPort\": \"COM6\", \"Deep\": " + NestedArrays(49) + "}", "COM6", 1},
        {"NestedToTheLimit",
         "{\"Deep\": " + NestedArrays(63) +
             ", \"ComPort\": \"COM6\", \"Deeper\": " + NestedObjects(63) + "}",
         "COM6", 1},
        {"ValuesAtTheDeepestLevel",
         "{\"Deep\": " + NestedArrays(63, "1, \"x\", null, true") +
             ", \"ComPort\": \"COM6\", \"Deeper\": " +
             NestedObjects(63, "\"a\": 2.5, \"b\": \"[{\", \"c\": false") + "}",
         "COM6", 1},
        {"RootObjectsToTheLimitWithTheNameInside",
         NestedObjects(64, "\"ComPort\": \"COM9\"").replace(0, 1, "{\"ComPort\": \"COM6\", "),
         "COM6", 1},
        {"ValuesPastTheLimit", "{\"ComPort\": \"COM6\", \"Deep\": " + NestedArrays(64, "1") + "}",
         D, 0},
        {"ObjectValuesPastTheLimit",
         "{\"ComPort\": \"COM6\", \"Deep\": " + NestedObjects(64, "\"a\": 1") + "}", D, 0},
        {"ArraysPastTheLimit", "{\"ComPort\": \"COM6\", \"Deep\": " + NestedArrays(64) + "}", D, 0},
        {"ObjectsPastTheLimit", "{\"ComPort\": \"COM6\", \"Deep\": " + NestedObjects(64) + "}", D,
         0},
        {"RootArraysPastTheLimit", NestedArrays(65), D, 0},
        {"RootObjectsPastTheLimit", NestedObjects(65), D, 0},
        // A comment where the reader wants a value is no JSON, at any depth.
        {"CommentAtTheDeepestLevel", Repeat("[", 64) + "/* */" + Repeat("]", 64), D, 0},
        {"LineCommentAtTheDeepestLevel", Repeat("[", 64) + "// x\n" + Repeat("]", 64), D, 0},
        {"CommentBesideAValuePastTheLimit", Repeat("[", 65) + "1 /* */" + Repeat("]", 65), D, 0},
        {"UnclosedArraysAtTheLimit", Repeat("[", 64), D, 0},
        {"UnclosedArraysAtTheLimitAndWhiteSpace", Repeat("[", 64) + " \r\n\t", D, 0},
        {"UnclosedArraysPastTheLimit", Repeat("[", 65) + "  ", D, 0},
        {"ArraysFarPastTheLimit", NestedArrays(deep), D, 0},
        {"ObjectsFarPastTheLimit", NestedObjects(deep), D, 0},
        {"UnclosedArraysFarPastTheLimit", Repeat("[", deep), D, 0},
        {"UnclosedObjectsFarPastTheLimit", Repeat("{\"a\":", deep), D, 0},
        {"ArraysAndObjectsFarPastTheLimit",
         Repeat("[{\"a\":", deep / 2) + "1" + Repeat("}]", deep / 2), D, 0},
        {"MemberBesideArraysFarPastTheLimit",
         "{" + member + ", \"deep\": " + NestedArrays(deep) + "}", D, 0},
        {"MemberBesideObjectsFarPastTheLimit",
         "{\"ComPort\": \"COM6\", \"Deep\": " + NestedObjects(deep) + "}", D, 0},
        {"MemberBesideUnclosedArraysAndCommentsFarPastTheLimit",
         "{" + member + ", \"deep\": " + Repeat("[ /* */ ", deep) + "}", D, 0},
        {"ArraysOfBracketStringsFarPastTheLimit", Repeat("[\"]\",", deep) + Repeat("]", deep), D,
         0},
        // Brackets inside a string or a comment nest nothing.
        {"BracketsInAString",
         "{\"ComPort\": \"\\\\\\\\.\\\\" + Repeat("[", deep) + "\\\"" + Repeat("{", deep) + "\"}",
         "\\\\.\\" + Repeat("[", deep) + "\"" + Repeat("{", deep), 1},
        {"BracketsInComments",
         "/* " + Repeat("[{", deep) + " */ {" + member + "} // " + Repeat("[", deep), "COM7", 1},

        // A file within the 64 KiB bound is read whole; one past it is not
        // read at all, whatever it holds, so that no load needs memory in
        // proportion to the file.
        {"SizeAtTheBound", FileOfSize(64 << 10), "COM5", 1},
        {"OneBytePastTheBound", FileOfSize((64 << 10) + 1), D, 0},
        {"KilobytesInAMemberBeside", "{\"Pad\": \"" + kilobytes + "\", \"ComPort\": \"COM7\"}",
         "COM7", 1},
        {"KilobytesOfComment", "/*" + kilobytes + "*/ {\"ComPort\": \"COM7\"}", "COM7", 1},
        {"ThousandsOfNumbers", "{\"ComPort\": \"COM8\", \"N\": " + Numbers(10000) + "}", "COM8", 1},
        {"ArraysAHundredThousandDeep", NestedArrays(100000), D, 0},
        {"ObjectsAHundredThousandDeep", NestedObjects(100000), D, 0},
        {"UnclosedObjectsAHundredThousandDeep", Repeat("{\"a\":", 100000), D, 0},
        {"MemberBesideObjectsAHundredThousandDeep",
         "{\"ComPort\": \"COM6\", \"Deep\": " + NestedObjects(100000) + "}", D, 0},
        {"ManyMembersThenTheName", ManyMembers(4 << 20), D, 0},
        {"MegabytesOfNulBytes", std::string(4 << 20, '\0'), D, 0},
        {"TensOfMegabytesOfNulBytes", Many(std::string(1, '\0'), tensOfMegabytes), D, 0},
        {"MillionsOfBrackets", Many("[", 8 << 20), D, 0},
        {"TensOfMegabytesOfGarbage", Many("x", tensOfMegabytes), D, 0},
        {"TensOfMegabytesInAnUnterminatedString", "{\"ComPort\": \"" + Many("x", tensOfMegabytes),
         D, 0},
        {"TensOfMegabytesOfSpaceBeforeTheObject",
         Many(" ", tensOfMegabytes) + "{\"ComPort\": \"COM8\"}", D, 0},
        {"TensOfMegabytesInAMemberBeside",
         "{\"Pad\": \"" + Many("p", tensOfMegabytes) + "\", \"ComPort\": \"COM9\"}", D, 0},
        {"TensOfMegabytesInTheName", "{\"ComPort\": \"" + Many("n", tensOfMegabytes) + "\"}", D, 0},
        {"MegabytesOfComment", "/*" + Many("x", 8 << 20) + "*/ {\"ComPort\": \"COM7\"}", D, 0},
        {"MegabytesOfNumbers", "{\"ComPort\": \"COM8\", \"N\": [" + Many("499999,", 500000) + "0]}",
         D, 0},
    };
}

} // namespace testsupport
