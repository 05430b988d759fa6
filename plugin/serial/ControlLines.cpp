#include "serial/ControlLines.h"

#include "log/Log.h"
#include "module/ModuleValues.h"
#include "rules/CommandGrammar.h"
#include "rules/LogTexts.h"
#include "serial/PortMonitor.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// -2 for every command taken, done or not: hosts read only -1, "the port is
// not open", as telling them that nothing was done.
const int kPortNotOpen = -1;
const int kDone = -2;

DWORD FunctionCode(const char** cursor) {
    switch (ReadCommandLine(cursor)) {
    case CommandLine::Rts:
        return CommandNumberRaises(*cursor) ? SETRTS : CLRRTS;
    case CommandLine::Dtr:
        return CommandNumberRaises(*cursor) ? SETDTR : CLRDTR;
    case CommandLine::None:
        break;
    }
    return 0;
}

} // namespace

int RunControlLineCommand(const char* text) {
    if (!text)
        return kDone;
    const char* cursor = text;
    if (!ConsumeCommandWord(&cursor, kCommandVerb))
        return kDone;

    CLog& log = CSingleton<CLog>::Instance();
    {
        PortLockGuard lock;
        if (portHandle != INVALID_HANDLE_VALUE) {
            DWORD function = FunctionCode(&cursor);
            HANDLE port = portHandle;
            if (function != 0 && !EscapeCommFunction(port, function)) {
                log.Print("%s%s%s", CurrentModuleName(), kLogNameEnd, kLogChangeFailed);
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
    log.Print("%s%s%s", CurrentModuleName(), kLogNameEnd, kLogNotOpened);
    return kPortNotOpen;
}
