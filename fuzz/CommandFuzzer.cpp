// Coverage-guided fuzzing of the command parser (the unchanged
// plug-in/serial/ControlLines.cpp, with the log line formatter), built
// natively over the stand-in of shim/ and its fake port. Every input is run with the port
// closed and with it open, and checked against the grammar as the soak's
// command model works it out on its own: result, log lines, the one line
// change, the port closed after a failed change, the lock left, the text
// untouched. Any difference aborts, which the fuzzer reports as a crash.

#include "CommandModel.h"
#include "Shim.h"
#include "module/ModuleValues.h"
#include "serial/ControlLines.h"
#include "serial/PortMonitor.h"
#include "rules/LogTexts.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace soak {
std::string Printable(const char* text, size_t limit);
}

// The module-level state the parser reads, defined elsewhere in the plug-in.
HANDLE portHandle = INVALID_HANDLE_VALUE;
CRITICAL_SECTION portLock;
std::atomic<DWORD> portLockOwner{0};
int portLockDepth = 0;

const char* CurrentModuleName() {
    return "pellumo";
}

namespace {

std::vector<std::string> lines;
bool changesFail = false;

void Check(bool condition, const char* what, const char* text) {
    if (condition)
        return;
    fprintf(stderr, "command fuzzer: %s for \"%s\"\n", what, soak::Printable(text, 200).c_str());
    abort();
}

} // namespace

// soak::Printable lives in the soak host, which needs the whole fake
// platform; this copy is all the fuzzer takes from it.
namespace soak {
std::string Printable(const char* text, size_t limit) {
    std::string out;
    for (const char* p = text; *p && out.size() < limit; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        char escaped[8];
        snprintf(escaped, sizeof escaped, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x", c);
        out += escaped;
    }
    return out;
}
} // namespace soak

void HostLog(const char* text) {
    lines.push_back(text);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitializeCriticalSection(&portLock);
    if (RunControlLineCommand(nullptr) != -2)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The host's text: up to the first NUL, in a block of exactly its size,
    // so that reading past the terminator is caught.
    size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    char* text = static_cast<char*>(malloc(length + 1));
    memcpy(text, data, length);
    text[length] = '\0';
    std::string original(text);
    hostkit::Expected expected = hostkit::Expect(text);
    changesFail = size % 7 == 3;
    shim::SetChangesFail(0, changesFail);

    portHandle = INVALID_HANDLE_VALUE;
    lines.clear();
    shim::PortCounts before = shim::Counts(0);
    int result = RunControlLineCommand(text);
    Check(result == (expected.verb ? -1 : -2), "wrong result with the port closed", text);
    Check(lines == (expected.verb ? std::vector<std::string>{std::string("pellumo") + kLogNameEnd +
                                                             kLogNotOpened}
                                  : std::vector<std::string>{}),
          "wrong log lines with the port closed", text);
    shim::PortCounts after = shim::Counts(0);
    Check(after.changes + after.failedChanges == before.changes + before.failedChanges,
          "a line change with the port closed", text);

    // The port stays open from one input to the next until a change fails.
    static HANDLE port = INVALID_HANDLE_VALUE;
    if (!shim::Counts(0).open)
        port = shim::OpenForHarness(0);
    portHandle = port;
    lines.clear();
    before = shim::Counts(0);
    result = RunControlLineCommand(text);
    after = shim::Counts(0);
    uint64_t changes = after.changes - before.changes;
    uint64_t failedChanges = after.failedChanges - before.failedChanges;
    uint64_t closes = after.closes - before.closes;
    Check(result == -2, "wrong result with the port open", text);
    if (expected.function) {
        Check(changes + failedChanges == 1, "not one line change", text);
        if (changesFail) {
            Check(lines == std::vector<std::string>{std::string("pellumo") + kLogNameEnd +
                                                    kLogChangeFailed},
                  "no log line for a failed change", text);
            Check(closes == 1 && portHandle == INVALID_HANDLE_VALUE,
                  "port not closed after a failed change", text);
        } else {
            Check(after.lastChange == expected.function, "wrong line change", text);
            Check(lines.empty() && closes == 0 && portHandle == port,
                  "a good change logged or closed something", text);
        }
    } else {
        Check(changes + failedChanges == 0 && lines.empty() && closes == 0 && portHandle == port,
              "a text without a line changed something", text);
    }
    Check(portLock.RecursionCount == 0, "the port lock was left held", text);
    Check(shim::Misuse() == 0, "the fake port saw misuse", text);
    Check(original == text, "the host's text was written to", text);
    free(text);
    return 0;
}
