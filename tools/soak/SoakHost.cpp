/*
 * Watches a plug-in from the host's side: import hooks and callbacks run inside the plug-in's own
 * calls, check what they see and add to one shared Tally. Install comes first, because it stores
 * the plug-in's function table, fills in the real functions behind the hooks and finds the port
 * lock by sending one command. After that, Send points a thread-local at the caller's CallRecord,
 * so log lines and line changes made on that thread land there as well as in the counters.
 * Thread-local marks identify host and loader threads; an unmarked thread is treated as the
 * plug-in's worker.
 */
#include "SoakHost.h"

#include "ImportPatch.h"
#include "rules/LogTexts.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace soak {

const char* const kPortNames[] = {"\\\\.\\COM1", "\\\\.\\com1", "\\\\.\\COM2", "", "true"};
const int kPortNameCount = sizeof kPortNames / sizeof kPortNames[0];

// Only the call that raises the count from 0 stores its text; later ones just count and never take
// the mutex.
void Violation::Note(const std::string& detail) {
    if (count.value.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        first = detail;
    }
}

Tally& Figures() {
    // Leaked: a worker may still call back while the process exits.
    static Tally* tally = new Tally;
    return *tally;
}

// The limit is tested before each character, against the escaped length, so the last escape can
// overrun it: at 120, 119 characters and then a control byte give 123. A backslash is escaped too,
// so a literal "\x" in the text can't pass for an escape.
std::string Printable(const char* text, size_t limit) {
    if (!text)
        return "(null)";
    std::string out;
    for (const char* p = text; *p && out.size() < limit; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

namespace {

// Moves p only on a match, so after a failure the caller can try another literal at the same
// place.
bool Rest(const char*& p, const char* literal) {
    size_t n = strlen(literal);
    if (strncmp(p, literal, n) != 0)
        return false;
    p += n;
    return true;
}

// "<bits> \n" to the end, with the bits one of the modem-status sets.
bool StatusTail(const char* p) {
    if (*p < '0' || *p > '9')
        return false;
    unsigned value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        value = value * 10 + static_cast<unsigned>(*p - '0');
    // The digit limit rejects values that wrapped: 4294967344 would come out as 48. Within it, 48
    // (0x30) passes and 50 fails, because bit 0x02 is outside the mask.
    return digits <= 3 && (value & ~0xF0u) == 0 && strcmp(p, "\n") == 0;
}

} // namespace

LogLine Classify(const char* text) {
    if (!text || strlen(text) > 1022)
        return LogLine::Unknown;
    struct Fixed {
        const char* text;
        LogLine line;
    };
    static const Fixed kFixed[] = {
        {kLogLoaded, LogLine::Loaded},         {kLogConnect, LogLine::Connect},
        {kLogWorkerCreated, LogLine::Created}, {kLogWorkerFailed, LogLine::CreateFailed},
        {kLogDisconnect, LogLine::Disconnect},
    };
    for (const Fixed& fixed : kFixed)
        if (strcmp(text, fixed.text) == 0)
            return fixed.line;
    const char* p = text;
    if ((!Rest(p, "Pellumo") && !Rest(p, "pellumo")) || !Rest(p, kLogNameEnd))
        return LogLine::Unknown;
    if (strcmp(p, kLogNotOpened) == 0)
        return LogLine::NotOpened;
    if (strcmp(p, kLogChangeFailed) == 0)
        return LogLine::EscapeError;
    for (int i = 0; i < kPortNameCount; ++i) {
        // Each name starts from a fresh copy, since Rest may have moved past a matching name
        // before the state text fails. The empty name matches anywhere and consumes nothing, so
        // its line must go straight on with kLogState.
        const char* q = p;
        if (Rest(q, kPortNames[i]) && Rest(q, kLogState) && StatusTail(q))
            return LogLine::Change;
    }
    return LogLine::Unknown;
}

namespace {

int cookieTarget;
// Only the address matters: it is unique in the process, so a callback can tell its own
// registration by it.
void* const kCookie = &cookieTarget;
hostkit::PluginApi api;
std::atomic<bool> reentry{false};
LARGE_INTEGER frequency;

thread_local bool tlsHost = false;
thread_local bool tlsLoader = false;
thread_local bool tlsReentering = false;
// Set only while Send runs on this thread; null means that callbacks and hooks have nothing to
// record into.
thread_local CallRecord* tlsRecord = nullptr;

bool ValidStatusText(const char* value) {
    if (!value || !*value || strlen(value) > 3)
        return false;
    unsigned bits = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        bits = bits * 10 + static_cast<unsigned>(*p - '0');
    }
    // Accepts only the plain decimal form: "0", "16" and "240" pass, "016" fails for its leading
    // zero and "17" for its low bit.
    return (bits & ~0xF0u) == 0 && (value[0] != '0' || value[1] == '\0');
}

// From the worker's callbacks, on the worker's thread, with the port lock
// held: the plug-in must take its lock again without blocking.
void ReenterFromWorker(bool portOpen) {
    static std::atomic<unsigned> turn{0};
    if (tlsHost || tlsReentering || !reentry.load(std::memory_order_relaxed))
        return;
    // The turn is shared by all threads that get this far. Turn 0 sends the first text, 61 the
    // second, 122 the third, 183 the fourth, and 244 starts over; the turns between send nothing.
    unsigned n = turn.fetch_add(1, std::memory_order_relaxed);
    if (n % 61 != 0)
        return;
    static const char* const kTexts[] = {"SET DTR 1", "set rts 0", "SET RTS 1", "SET FOO 1"};
    // Callbacks made during the nested call run on this same thread; the flag keeps them from
    // re-entering again and from being recorded.
    tlsReentering = true;
    int result = api.SendMessageText(kTexts[(n / 61) % 4]);
    tlsReentering = false;
    Figures().reentrantCalls.Add();
    // After a good status read the worker holds the port open, and a line
    // change that fails inside this call closes it only afterwards.
    if (portOpen ? result != -2 : (result != -1 && result != -2))
        Figures().wrongAnswers.Note("re-entrant SendMessageText from a worker callback returned " +
                                    std::to_string(result));
}

int WINAPI LogCallback(void* cookie, const char* text) {
    Tally& t = Figures();
    if (cookie != kCookie)
        t.badCallbacks.Note("log callback with a foreign cookie");
    LogLine line = Classify(text);
    t.lines[static_cast<int>(line)].Add();
    if (line == LogLine::Unknown)
        t.tornLines.Note("\"" + Printable(text) + "\"");
    if (tlsRecord && !tlsReentering) {
        if (tlsRecord->lineCount < 4)
            tlsRecord->lines[tlsRecord->lineCount] = line;
        // Counts on past the four slots, so six lines leave lineCount at 6 with the first four
        // stored. A reader must bound its index by the array, not by this count.
        ++tlsRecord->lineCount;
    }
    if (line == LogLine::Change)
        ReenterFromWorker(true);
    return 0;
}

int WINAPI ConnectCallback(void*, int, int) {
    return 0;
}

int WINAPI KeyCallback(void*, int, int) {
    return 0;
}

int WINAPI SetVariableCallback(void* cookie, const char* name, const char* value) {
    Tally& t = Figures();
    t.sets.Add();
    if (cookie != kCookie || !name || strcmp(name, "pellumoState") != 0 || !ValidStatusText(value))
        t.badCallbacks.Note("set " + Printable(name) + " = " + Printable(value));
    if (tlsHost && !tlsReentering)
        t.badCallbacks.Note("variable set on a host thread");
    ReenterFromWorker(true);
    return 0;
}

int WINAPI ClearVariableCallback(void* cookie, const char* name) {
    Tally& t = Figures();
    t.clears.Add();
    if (cookie != kCookie || !name || strcmp(name, "pellumoState") != 0)
        t.badCallbacks.Note("clear " + Printable(name));
    ReenterFromWorker(false);
    return 0;
}

// ---- the port lock: how long the worker waits for it and holds it

typedef VOID(WINAPI* CriticalSectionFn)(LPCRITICAL_SECTION);
CriticalSectionFn realEnter = nullptr;
CriticalSectionFn realLeave = nullptr;
// Null until Install has found the lock, so until then the hooks pass every section through
// untimed.
std::atomic<LPCRITICAL_SECTION> portLock{nullptr};
std::atomic<long long> workerLockTicks{0};
thread_local LPCRITICAL_SECTION tlsFirstEntered = nullptr;
thread_local bool tlsCalibrating = false;
thread_local int tlsDepth = 0;
thread_local long long tlsSectionStart = 0;

VOID WINAPI HookEnter(LPCRITICAL_SECTION section) {
    if (tlsCalibrating && !tlsFirstEntered)
        tlsFirstEntered = section;
    // The clock starts before realEnter, so waiting counts as well as holding. The depth is raised
    // only for the port lock on a worker, and only the outermost entry sets the start.
    if (!tlsHost && section == portLock.load(std::memory_order_relaxed) && tlsDepth++ == 0)
        tlsSectionStart = SoakHost::Now();
    realEnter(section);
}

VOID WINAPI HookLeave(LPCRITICAL_SECTION section) {
    realLeave(section);
    // Runs after the real leave, so the bookkeeping doesn't lengthen the hold. An entry begun at
    // tick 100, granted at 140 and finally left at 200 adds about 100 ticks; a nested leave adds
    // none. The depth test skips a leave whose entry was not counted.
    if (!tlsHost && section == portLock.load(std::memory_order_relaxed) && tlsDepth > 0 &&
        --tlsDepth == 0)
        workerLockTicks.fetch_add(SoakHost::Now() - tlsSectionStart);
}

// ---- line changes, attributed to the command that made them

typedef BOOL(WINAPI* EscapeFn)(HANDLE, DWORD);
EscapeFn nextEscape = nullptr;

BOOL WINAPI HookEscape(HANDLE handle, DWORD function) {
    // The real call goes first because the record keeps its success flag; failed changes are
    // counted and recorded too.
    BOOL ok = nextEscape(handle, function);
    Figures().escapeCalls.Add();
    if (tlsRecord && !tlsReentering) {
        if (tlsRecord->escapeCount < 4) {
            tlsRecord->escapes[tlsRecord->escapeCount] = function;
            tlsRecord->escapeOk[tlsRecord->escapeCount] = ok != FALSE;
        }
        ++tlsRecord->escapeCount;
    }
    return ok;
}

// ---- what a settings load reads

typedef FILE*(__cdecl* FopenFn)(const wchar_t*, const wchar_t*);
typedef size_t(__cdecl* FreadFn)(void*, size_t, size_t, FILE*);
typedef int(__cdecl* FcloseFn)(FILE*);
FopenFn realFopen = nullptr;
FreadFn realFread = nullptr;
FcloseFn realFclose = nullptr;
thread_local FILE* tlsReading = nullptr;
thread_local std::string* tlsRead = nullptr;
std::mutex allowedMutex;
std::set<std::string> allowed;

FILE* __cdecl HookFopen(const wchar_t* path, const wchar_t* mode) {
    FILE* file = realFopen(path, mode);
    if (tlsLoader && mode && mode[0] == L'r') {
        // Refused while another program replaces the file: the load keeps
        // the old name, as it must. Absent, though, the file never is.
        DWORD error = GetLastError();
        if (!file && error == ERROR_SHARING_VIOLATION)
            Figures().loadsRefused.Add();
        else if (!file)
            Figures().tornSettings.Note("the settings file was missing for a load (error " +
                                        std::to_string(error) + ")");
        // Null after a failed open, which makes the read and close hooks ignore this load.
        tlsReading = file;
        if (!tlsRead)
            tlsRead = new std::string;
        tlsRead->clear();
    }
    return file;
}

size_t __cdecl HookFread(void* buffer, size_t size, size_t count, FILE* file) {
    size_t got = realFread(buffer, size, count, file);
    if (file && file == tlsReading)
        tlsRead->append(static_cast<const char*>(buffer), got * size);
    return got;
}

int __cdecl HookFclose(FILE* file) {
    if (file && file == tlsReading) {
        // Forgotten before the real close, since the runtime may hand out the same FILE pointer
        // for a later open.
        tlsReading = nullptr;
        Figures().loadsChecked.Add();
        bool whole;
        {
            std::lock_guard<std::mutex> lock(allowedMutex);
            // The bytes gathered over the whole load must equal one allowed text exactly, so a
            // load that stops halfway through one counts as torn.
            whole = allowed.count(*tlsRead) != 0;
        }
        if (!whole)
            Figures().tornSettings.Note("a load read \"" + Printable(tlsRead->c_str()) + "\"");
    }
    return realFclose(file);
}

// Fn ties the hook and the stored function to one signature. When the import isn't found, next
// becomes null and the result is false.
template <typename Fn>
bool Patch(HMODULE module, const char* dll, const char* name, Fn hook, Fn& next) {
    void* previous = hostkit::PatchImport(module, dll, name, reinterpret_cast<void*>(hook));
    next = reinterpret_cast<Fn>(previous);
    return previous != nullptr;
}

} // namespace

std::string SoakHost::Install(HMODULE module, const hostkit::PluginApi& plugin) {
    api = plugin;
    QueryPerformanceFrequency(&frequency);
    if (!Patch(module, "KERNEL32.dll", "EnterCriticalSection", &HookEnter, realEnter) ||
        !Patch(module, "KERNEL32.dll", "LeaveCriticalSection", &HookLeave, realLeave) ||
        !Patch(module, "KERNEL32.dll", "EscapeCommFunction", &HookEscape, nextEscape) ||
        !Patch(module, "msvcrt.dll", "_wfopen", &HookFopen, realFopen) ||
        !Patch(module, "msvcrt.dll", "fread", &HookFread, realFread) ||
        !Patch(module, "msvcrt.dll", "fclose", &HookFclose, realFclose))
        return "the plug-in does not import what the soak watches";

    // Must precede the callbacks and the Send below, or this thread would pass for the worker.
    MarkHostThread();
    api.SetCallbacks(kCookie, &LogCallback, &ConnectCallback, &KeyCallback);
    api.SetSetVariableCallback(&SetVariableCallback);
    api.SetClearVariableCallback(&ClearVariableCallback);

    // The lock a command takes first is the port lock; no worker runs yet,
    // so the port is closed and the command stops right behind it.
    tlsCalibrating = true;
    // Its contents are dropped; the command is sent only so that HookEnter can note the first
    // lock.
    CallRecord record;
    Send("SET RTS 1", record);
    tlsCalibrating = false;
    if (!tlsFirstEntered)
        return "SendMessageText took no lock";
    portLock.store(tlsFirstEntered);
    return "";
}

const hostkit::PluginApi& SoakHost::Api() {
    return api;
}

void SoakHost::MarkHostThread() {
    tlsHost = true;
}

void SoakHost::MarkLoaderThread() {
    tlsHost = true;
    tlsLoader = true;
}

int SoakHost::Send(const char* text, CallRecord& record) {
    // Cleared first, so a caller can reuse one record. The pointer is taken back before returning
    // because the record may be a local of the caller. Sends must not nest on a thread: the inner
    // one would end the outer one's recording.
    record = CallRecord();
    tlsRecord = &record;
    int result = api.SendMessageText(text);
    tlsRecord = nullptr;
    return result;
}

void SoakHost::AllowSettingsText(const std::string& readView) {
    // Add a text before the file can hold it, or a load that reads it early is counted as torn.
    std::lock_guard<std::mutex> lock(allowedMutex);
    allowed.insert(readView);
}

void SoakHost::SetReentry(bool on) {
    reentry.store(on);
}

long long SoakHost::WorkerLockTicks() {
    // Added to at each outermost leave, so a wait or hold still in progress is not included.
    return workerLockTicks.load();
}

double SoakHost::TicksToMs(long long ticks) {
    // The frequency is zero until Install has run, and the result is then 0. At 10,000,000 ticks a
    // second, 25,000 ticks give 2.5 ms.
    return frequency.QuadPart
               ? 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart)
               : 0.0;
}

long long SoakHost::Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

} // namespace soak
