/*
 * Reads a command text into the port function it should cause, and makes random texts to try it
 * on. Expect walks a cursor through the verb and the line name, ignoring case, and then asks only
 * whether the number behind them is zero. The texts are put together from tables of good and
 * near-miss pieces or from raw bytes, and MutatedCommand edits such a text further. The random
 * choices come from the Random that the caller passes in.
 */
#include "CommandModel.h"

namespace hostkit {

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The prefix in lower case; the text must hold all of it.
bool Begins(const char*& cursor, const char* prefix) {
    // The cursor moves only on a full match, so Expect can try the next line name from the same
    // place. The check for the terminator stops a short text such as "se" before anything behind
    // it is read.
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (cursor[i] == '\0' || AsciiLower(cursor[i]) != prefix[i])
            return false;
    cursor += i;
    return true;
}

bool CSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// As the C library reads a decimal integer: leading white space, one sign,
// digits. Only whether it is zero matters, and a run of digits is zero only
// when every digit is, however long it is.
bool ReadsNonZero(const char* p) {
    while (CSpace(*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    // A flag cannot overflow as a sum could: "99999999999999999999" is non-zero. "0x10" stops at
    // the x and counts as zero, and so do "", "-" and "-0".
    bool nonZero = false;
    for (; *p >= '0' && *p <= '9'; ++p)
        nonZero = nonZero || *p != '0';
    return nonZero;
}

const char* Pick(Random& random, const char* const* items, size_t count) {
    return items[random.Below(static_cast<uint32_t>(count))];
}

template <size_t N> const char* Pick(Random& random, const char* const (&items)[N]) {
    return Pick(random, items, N);
}

const char* const kVerbs[] = {"SET ", "set ", "Set ", "sEt "};
const char* const kLines[] = {"RTS ", "DTR ", "rts ", "dtr ", "Rts ", "dTr "};
const char* const kValues[] = {
    "0",          "1",           "-1",    "+1",         "  1",
    "7",          "0x10",        "on",    "",           "00000",
    "-0",         "+",           "-",     "2147483648", "99999999999999999999",
    "1 DTR 1",    "\r\n1",       "1\r\n", "\t1",        "\v0",
    "0000000001", "-2147483649", "1e9",   " +0",
};
const char* const kNearVerbs[] = {
    "SET",        "SETRTS 1",   " SET RTS 1", "SET  RTS 1", "SE T RTS 1", "GET RTS 1", "SET\tRTS 1",
    "SETT RTS 1", "",           "S",          "SET FOO 1",  "SET RTS1",   "SET RTS",   "SET DTR",
    "SET RT 1",   "SET RTSX 1", "SET DTR\t1", "SET  DTR 1", "RTS 1",      "DTR 0"};

std::string Digits(Random& random, size_t count) {
    std::string digits;
    bool zeros = random.OneIn(2);
    for (size_t i = 0; i < count; ++i)
        digits += zeros ? '0' : static_cast<char>('0' + random.Below(10));
    return digits;
}

char AnyByte(Random& random) {
    return static_cast<char>(1 + random.Below(255));
}

char ControlOrHigh(Random& random) {
    static const char kOdd[] = "\x01\x07\x08\t\n\v\f\r\x1a\x1b\x7f\x80\x85\xa0\xb9\xc9\xd3\xe9\xff";
    // Leaves out the terminator that sizeof counts, so no zero byte is drawn.
    return kOdd[random.Below(sizeof kOdd - 1)];
}

void Mutate(Random& random, std::string& text) {
    // May equal the length: an insert then appends, a cut changes nothing, and the edits of a
    // single byte are skipped by their own checks.
    size_t at = text.empty() ? 0 : random.Below(static_cast<uint32_t>(text.size() + 1));
    switch (random.Below(9)) {
    case 0:
        text.insert(at, 1, AnyByte(random));
        break;
    case 1:
        if (at < text.size())
            text.erase(at, 1);
        break;
    case 2:
        if (at < text.size())
            text[at] = AnyByte(random);
        break;
    case 3:
        if (at < text.size())
            text[at] = static_cast<char>(text[at] ^ 0x20); // flips the case of letters
        break;
    case 4:
        text.insert(at, 1, ControlOrHigh(random));
        break;
    case 5:
        text.insert(at, Digits(random, 1 + random.Below(random.OneIn(8) ? 3000 : 30)));
        break;
    case 6:
        text.resize(at);
        break;
    case 7:
        text.insert(at, text.substr(0, random.Below(static_cast<uint32_t>(text.size() + 1))));
        break;
    default:
        text.insert(at, 1, ' ');
        break;
    }
}

} // namespace

Expected Expect(const char* text) {
    if (!text)
        return {false, 0};
    const char* cursor = text;
    if (!Begins(cursor, "set "))
        return {false, 0};
    if (Begins(cursor, "rts "))
        return {true, static_cast<DWORD>(ReadsNonZero(cursor) ? SETRTS : CLRRTS)};
    if (Begins(cursor, "dtr "))
        return {true, static_cast<DWORD>(ReadsNonZero(cursor) ? SETDTR : CLRDTR)};
    // Only the verb matched, as in "SET FOO 1": the port state is consulted, but no function
    // follows.
    return {true, 0};
}

std::string ValidCommand(Random& random) {
    return std::string(Pick(random, kVerbs)) + Pick(random, kLines) + Pick(random, kValues);
}

std::string InvalidCommand(Random& random) {
    return Pick(random, kNearVerbs);
}

std::string RandomText(Random& random) {
    std::string text;
    if (random.OneIn(4))
        text = Pick(random, kVerbs);
    size_t length = random.Below(random.OneIn(16) ? 400 : 24);
    for (size_t i = 0; i < length; ++i)
        text += AnyByte(random);
    return text;
}

std::string MutatedCommand(Random& random) {
    std::string text = random.OneIn(6) ? InvalidCommand(random) : ValidCommand(random);
    int edits = static_cast<int>(random.Below(4));
    for (int i = 0; i < edits; ++i)
        Mutate(random, text);
    // Up to three edits can each add as many as 3000 digits, 9000 in all, so this cap can take
    // effect.
    if (text.size() > 8000)
        text.resize(8000);
    return text;
}

} // namespace hostkit
