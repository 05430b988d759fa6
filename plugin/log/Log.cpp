#include "log/Log.h"

#include "host/HostCallbacks.h"

#include <cstdarg>
#include <cstdio>

// msvcrt's own formatter returns -1 and leaves the buffer unterminated when
// the text does not fit; the line cut below relies on C99 semantics.
#if defined(__MINGW32__) && !__USE_MINGW_ANSI_STDIO
#error "build with __USE_MINGW_ANSI_STDIO=1 so that vsnprintf is the C99 one"
#endif

namespace {

const int kLineBuffer = 1024;
const int kFormatCapacity = 1022; // room for 1021 characters and the NUL
const int kMaxLength = kFormatCapacity - 1;

} // namespace

void CLog::Print(const char* format, ...) {
    char line[kLineBuffer];
    va_list args;
    va_start(args, format);
    int reported = vsnprintf(line, kFormatCapacity, format, args);
    va_end(args);

    int length = reported < 0 ? 0 : (reported > kMaxLength ? kMaxLength : reported);
    if (!(length > 0 && line[length - 1] == '\n')) {
        line[length] = '\n';
        line[length + 1] = '\0';
    }
    HostLog(line);
}
