// The host side of the callbacks: records what the plug-in reports, from any
// thread, and lets a test wait for it with a time limit.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PluginApi.h"

namespace hostkit {

constexpr std::chrono::milliseconds kDefaultWait{5000};

struct LogEntry {
    std::string text;
    DWORD threadId;
};

struct VariableEvent {
    enum class Kind { Set, Clear };
    Kind kind;
    std::string name;
    std::string value; // empty for Clear
    DWORD threadId;
};

class HostRecorder {
public:
    HostRecorder();
    ~HostRecorder(); // unregisters; the plug-in must not call back afterwards
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    // Registers as the host: SetCallbacks(cookie, Log, Connect, Key), then the
    // two variable callbacks. A null cookie means this recorder.
    void Register(const PluginApi& api, void* cookie = nullptr);
    // The cookie callbacks must carry; set by Register, or here for tests that
    // call the plug-in's registration exports themselves.
    void ExpectCookie(void* cookie);

    // The routines handed to the plug-in. Each finds its recorder by the cookie
    // (or falls back to the most recently registered one, counting a mismatch).
    static int WINAPI Log(void* cookie, const char* text);
    static int WINAPI Connect(void* cookie, int a, int b);
    static int WINAPI Key(void* cookie, int a, int b);
    static int WINAPI SetVariable(void* cookie, const char* name, const char* value);
    static int WINAPI ClearVariable(void* cookie, const char* name);

    // Hooks run inside the callback, after the call is recorded and without any
    // recorder lock held, so they may call back into the plug-in.
    void OnLog(std::function<void(const char* text)> hook);
    void OnSetVariable(std::function<void(const char* name, const char* value)> hook);
    void OnClearVariable(std::function<void(const char* name)> hook);
    // What the variable callbacks return (passed on by the plug-in). Default 0.
    void SetResults(int setResult, int clearResult);

    std::vector<LogEntry> Logs() const;
    std::vector<std::string> LogTexts() const;
    std::vector<VariableEvent> Variables() const;
    size_t LogCount() const;
    size_t VariableCount() const;
    size_t SetCount() const;
    size_t ClearCount() const;
    size_t ConnectCalls() const;
    size_t KeyCalls() const;
    size_t CookieMismatches() const;
    void Clear(); // forgets everything recorded; keeps hooks and cookie

    // Each returns false when the time runs out first.
    bool WaitForLogs(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool WaitForVariables(size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool WaitForLogText(const std::string& text,
                        std::chrono::milliseconds timeout = kDefaultWait) const;

private:
    static HostRecorder* Find(void* cookie);
    template <typename Pred> bool WaitUntil(std::chrono::milliseconds timeout, Pred pred) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    void* cookie_;
    std::vector<LogEntry> logs_;
    std::vector<VariableEvent> variables_;
    size_t sets_ = 0;
    size_t clears_ = 0;
    size_t connectCalls_ = 0;
    size_t keyCalls_ = 0;
    size_t cookieMismatches_ = 0;
    int setResult_ = 0;
    int clearResult_ = 0;
    std::function<void(const char*)> onLog_;
    std::function<void(const char*, const char*)> onSet_;
    std::function<void(const char*)> onClear_;
};

} // namespace hostkit
