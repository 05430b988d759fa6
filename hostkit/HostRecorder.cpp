/*
 * Turns plug-in callbacks into records that a test can read or wait for. Find picks a recorder by
 * cookie from a process-wide registry, the callback stores the event under that recorder's mutex,
 * and log and variable events then wake the waiters. Hooks are copied under the lock and run after
 * its release. Where both locks are held, the registry's is taken first. A recorder enters the
 * registry through ExpectCookie, not through its constructor, so callbacks cannot reach it before
 * that.
 */
#include "HostRecorder.h"

#include <algorithm>

namespace hostkit {

namespace {

// Live recorders, newest last. Leaked on purpose: a plug-in detached at
// process exit may still log after static destructors have run.
struct Registry {
    std::mutex mutex;
    std::vector<HostRecorder*> recorders;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

std::string Text(const char* s) {
    return s ? s : "";
}

} // namespace

HostRecorder::HostRecorder() : cookie_(this) {}

// Also fine for a recorder that never registered: remove then finds nothing and the erase is
// empty.
HostRecorder::~HostRecorder() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.recorders.erase(std::remove(r.recorders.begin(), r.recorders.end(), this), r.recorders.end());
}

void HostRecorder::ExpectCookie(void* cookie) {
    {
        // This lock is released before the registry's is taken. Find locks the registry first and
        // a recorder second, so holding both here in the opposite order could deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        cookie_ = cookie ? cookie : this;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Removing before appending keeps one entry per recorder and moves a re-registered one to the
    // end, where Find starts its search and takes its fallback.
    r.recorders.erase(std::remove(r.recorders.begin(), r.recorders.end(), this), r.recorders.end());
    r.recorders.push_back(this);
}

void HostRecorder::Register(const PluginApi& api, void* cookie) {
    // Comes before the exports are called, so that a callback made during registration already
    // finds this recorder.
    ExpectCookie(cookie);
    // Replaces a null cookie by the same value as ExpectCookie does; the two must agree or each
    // callback would count as a mismatch.
    api.SetCallbacks(cookie ? cookie : this, &Log, &Connect, &Key);
    api.SetSetVariableCallback(&SetVariable);
    api.SetClearVariableCallback(&ClearVariable);
}

HostRecorder* HostRecorder::Find(void* cookie) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Newest first, so if two recorders expect the same cookie, the one registered later gets the
    // call.
    for (auto it = r.recorders.rbegin(); it != r.recorders.rend(); ++it) {
        std::lock_guard<std::mutex> inner((*it)->mutex_);
        if ((*it)->cookie_ == cookie)
            return *it;
    }
    if (r.recorders.empty())
        return nullptr;
    // With A and then B registered, a call with an unknown cookie is recorded in B and adds one to
    // B's mismatches. A null cookie ends up here too, since cookie_ is never null.
    HostRecorder* fallback = r.recorders.back();
    std::lock_guard<std::mutex> inner(fallback->mutex_);
    ++fallback->cookieMismatches_;
    return fallback;
}

int WINAPI HostRecorder::Log(void* cookie, const char* text) {
    HostRecorder* self = Find(cookie);
    if (!self)
        return 0;
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->logs_.push_back({Text(text), GetCurrentThreadId()});
        // The copy lets the hook run unlocked, so it can use this recorder or replace itself
        // through OnLog without deadlock.
        hook = self->onLog_;
    }
    self->changed_.notify_all();
    // The record holds an empty string for null text, but the hook gets the pointer just as the
    // plug-in passed it.
    if (hook)
        hook(text);
    return 0;
}

int WINAPI HostRecorder::Connect(void* cookie, int, int) {
    if (HostRecorder* self = Find(cookie)) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Counted without a notify, because none of the wait conditions looks at this count.
        ++self->connectCalls_;
    }
    return 0;
}

int WINAPI HostRecorder::Key(void* cookie, int, int) {
    if (HostRecorder* self = Find(cookie)) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->keyCalls_;
    }
    return 0;
}

int WINAPI HostRecorder::SetVariable(void* cookie, const char* name, const char* value) {
    HostRecorder* self = Find(cookie);
    if (!self)
        return 0;
    std::function<void(const char*, const char*)> hook;
    int result;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->variables_.push_back(
            {VariableEvent::Kind::Set, Text(name), Text(value), GetCurrentThreadId()});
        ++self->sets_;
        hook = self->onSet_;
        // Read together with the record and before the hook runs, so a SetResults call made inside
        // the hook takes effect from the next callback on.
        result = self->setResult_;
    }
    self->changed_.notify_all();
    if (hook)
        hook(name, value);
    return result;
}

int WINAPI HostRecorder::ClearVariable(void* cookie, const char* name) {
    HostRecorder* self = Find(cookie);
    if (!self)
        return 0;
    std::function<void(const char*)> hook;
    int result;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->variables_.push_back(
            {VariableEvent::Kind::Clear, Text(name), "", GetCurrentThreadId()});
        // Kept apart from variables_, which mixes both kinds: two sets and one clear give
        // VariableCount 3, SetCount 2 and ClearCount 1.
        ++self->clears_;
        hook = self->onClear_;
        result = self->clearResult_;
    }
    self->changed_.notify_all();
    if (hook)
        hook(name);
    return result;
}

void HostRecorder::OnLog(std::function<void(const char*)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onLog_ = std::move(hook);
}

void HostRecorder::OnSetVariable(std::function<void(const char*, const char*)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onSet_ = std::move(hook);
}

void HostRecorder::OnClearVariable(std::function<void(const char*)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onClear_ = std::move(hook);
}

void HostRecorder::SetResults(int setResult, int clearResult) {
    std::lock_guard<std::mutex> lock(mutex_);
    setResult_ = setResult;
    clearResult_ = clearResult;
}

std::vector<LogEntry> HostRecorder::Logs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while callbacks go on adding
    // entries.
    return logs_;
}

std::vector<std::string> HostRecorder::LogTexts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const LogEntry& e : logs_)
        texts.push_back(e.text);
    return texts;
}

std::vector<VariableEvent> HostRecorder::Variables() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return variables_;
}

size_t HostRecorder::LogCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_.size();
}

size_t HostRecorder::VariableCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return variables_.size();
}

size_t HostRecorder::SetCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sets_;
}

size_t HostRecorder::ClearCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_;
}

size_t HostRecorder::ConnectCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectCalls_;
}

size_t HostRecorder::KeyCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keyCalls_;
}

size_t HostRecorder::CookieMismatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cookieMismatches_;
}

void HostRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.clear();
    variables_.clear();
    // The results chosen with SetResults stay in force.
    sets_ = clears_ = connectCalls_ = keyCalls_ = cookieMismatches_ = 0;
}

template <typename Pred>
bool HostRecorder::WaitUntil(std::chrono::milliseconds timeout, Pred pred) const {
    // wait_for tests the condition before sleeping, so one already met returns at once. It gives
    // up the mutex while asleep, which lets callbacks record, and holds it whenever pred reads the
    // vectors. On timeout it returns the condition's final value.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, pred);
}

bool HostRecorder::WaitForLogs(size_t count, std::chrono::milliseconds timeout) const {
    // The count is a total since the last Clear, not a number of new entries: with 3 logs
    // recorded, waiting for one more means passing 4.
    return WaitUntil(timeout, [&] { return logs_.size() >= count; });
}

bool HostRecorder::WaitForVariables(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] { return variables_.size() >= count; });
}

bool HostRecorder::WaitForLogText(const std::string& text,
                                  std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] {
        // The whole text must match, and an entry recorded before the wait began counts as well.
        return std::any_of(logs_.begin(), logs_.end(),
                           [&](const LogEntry& e) { return e.text == text; });
    });
}

} // namespace hostkit
