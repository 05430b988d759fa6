#include "host/HostCallbacks.h"

#include <atomic>

namespace {

// The cookie is stored before the routines and read after them, so a thread
// that sees a new routine also sees the cookie that came with it.
std::atomic<void*> cookie{nullptr};
std::atomic<LogCallback> lpLog{nullptr};
// Kept because the host hands them in with the others and a second
// SetCallbacks replaces all four together; the plug-in never calls them.
std::atomic<ConnectCallback> lpConnect{nullptr};
std::atomic<KeyCallback> lpKey{nullptr};
std::atomic<SetVariableCallback> setVariableSlot{nullptr};
std::atomic<ClearVariableCallback> clearVariableSlot{nullptr};

} // namespace

void StoreCallbacks(void* newCookie, LogCallback log, ConnectCallback connect, KeyCallback key) {
    cookie.store(newCookie, std::memory_order_release);
    lpConnect.store(connect, std::memory_order_release);
    lpKey.store(key, std::memory_order_release);
    lpLog.store(log, std::memory_order_release);
}

void StoreSetVariableCallback(SetVariableCallback callback) {
    setVariableSlot.store(callback, std::memory_order_release);
}

void StoreClearVariableCallback(ClearVariableCallback callback) {
    clearVariableSlot.store(callback, std::memory_order_release);
}

void HostLog(const char* text) {
    LogCallback log = lpLog.load(std::memory_order_acquire);
    if (log)
        log(cookie.load(std::memory_order_acquire), text);
}

int SetVariable(const char* name, const char* value) {
    SetVariableCallback callback = setVariableSlot.load(std::memory_order_acquire);
    if (!callback)
        return -1;
    return callback(cookie.load(std::memory_order_acquire), name, value);
}

int ClearVariable(const char* name) {
    ClearVariableCallback callback = clearVariableSlot.load(std::memory_order_acquire);
    if (!callback)
        return -1;
    return callback(cookie.load(std::memory_order_acquire), name);
}
