// The command grammar worked out a second time, apart from the plug-in, so
// that a host can tell for any text what SendMessageText must do with it; and
// the texts that the soak and the fuzz loop send. On purpose it does not use
// the plug-in's own grammar (plugin/rules/CommandGrammar.h), which the tools
// share: an oracle that read commands by the code it checks could not find
// a fault in it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostkit {

struct Expected {
    bool verb;      // begins with "SET " in any case: the port state is consulted
    DWORD function; // with the port open: SETRTS, CLRRTS, SETDTR, CLRDTR, or 0 for none
};

// A null text is no command.
Expected Expect(const char* text);

// xorshift64*: small, fast and the same on every platform, so a printed seed
// reproduces a run.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}
    uint32_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545f4914f6cdd1dull) >> 32);
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

// Well-formed commands for either line, with values that raise or drop.
std::string ValidCommand(Random& random);
// Near misses: the wrong verb, spacing, line or case of the grammar.
std::string InvalidCommand(Random& random);
// Any bytes from 1 to 255, now and then behind the verb.
std::string RandomText(Random& random);
// A production of the grammar with a few random edits: bytes inserted,
// deleted or replaced, case flipped, control characters and bytes above 127,
// long digit runs, cuts.
std::string MutatedCommand(Random& random);

} // namespace hostkit
