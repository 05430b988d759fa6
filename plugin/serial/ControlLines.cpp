#include "serial/ControlLines.h"

#include "log/Log.h"
#include "module/ModuleValues.h"
#include "serial/PortMonitor.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// -2 for every command taken, done or not: hosts read only -1, "the port is
// not open", as telling them that nothing was done.
const int kPortNotOpen = -1;
const int kDone = -2;

// Read as atoi reads, but strtol keeps values past the 32-bit range defined:
// they saturate, so a long run of digits never reads as zero by wrapping.
bool ReadsNonZero(const char* value) {
    return strtol(value, nullptr, 10) != 0;
}

DWORD FunctionCode(const char** cursor) {
    if (ConsumePrefix(cursor, "RTS "))
        return ReadsNonZero(*cursor) ? SETRTS : CLRRTS;
    if (ConsumePrefix(cursor, "DTR "))
        return ReadsNonZero(*cursor) ? SETDTR : CLRDTR;
    return 0;
}

} // namespace

bool ConsumePrefix(const char** cursor, const char* prefix) {
    size_t prefixLength = strlen(prefix);
    // Bounded by the prefix, so a huge text is not measured in full.
    if (strnlen(*cursor, prefixLength) < prefixLength)
        return false;
    if (_strnicmp(*cursor, prefix, prefixLength) != 0)
        return false;
    *cursor += prefixLength;
    return true;
}

int RunControlLineCommand(const char* text) {
    if (!text)
        return kDone;
    const char* cursor = text;
    if (!ConsumePrefix(&cursor, "SET "))
        return kDone;

    CLog& log = CSingleton<CLog>::Instance();
    {
        PortLockGuard lock;
        if (portHandle != INVALID_HANDLE_VALUE) {
            DWORD function = FunctionCode(&cursor);
            HANDLE port = portHandle;
            if (function != 0 && !EscapeCommFunction(port, function)) {
                log.Print("%s: EscapeCommFunction error\n", CurrentModuleName());
                // Unless the host's log callback has closed it already, by a
                // command of its own that failed as well.
                if (portHandle == port) {
                    CloseHandle(port);
                    portHandle = INVALID_HANDLE_VALUE;
                }
            }
            return kDone;
        }
    }
    log.Print("%s: COM is not opened\n", CurrentModuleName());
    return kPortNotOpen;
}
