// The plug-in's exported entry points. Each is a hard boundary: its body
// handles its own failures, and a catch-all stands behind it only for
// allocation failure, so nothing ever unwinds into the host. Those that wait,
// take a lock or call the host mark the call (HostCallInside), so that no
// ending worker unloads the module under it.

#include "host/HostCallbacks.h"
#include "log/Log.h"
#include "rules/LogTexts.h"
#include "module/ModuleValues.h"
#include "rules/BackupNames.h"
#include "serial/ControlLines.h"
#include "serial/PortMonitor.h"
#include "settings/SettingsFile.h"

#include <windows.h>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

struct PhoneInterfaceDescription {
    int32_t first;
    int32_t second;
};

struct PhoneCapabilities {
    int32_t first; // always 0
};

// The host keeps a pointer to the capabilities record and may read past its
// first member, where the settings-loaded byte lies; one structure fixes that
// layout instead of leaving it to the linker. The host may read the byte from
// any thread while a load sets it, so it is stored atomically: a plain byte
// in memory, written whole.
struct CapabilitiesBlock {
    PhoneCapabilities record;
    std::atomic<uint8_t> settingsLoaded;
};
static_assert(sizeof(std::atomic<uint8_t>) == 1 && std::atomic<uint8_t>::is_always_lock_free,
              "settingsLoaded is one plain byte");
static_assert(offsetof(CapabilitiesBlock, settingsLoaded) == sizeof(int32_t),
              "settingsLoaded lies directly behind the first member");

struct PhoneSettings; // the host's record; never looked into

namespace {

CapabilitiesBlock capabilities = {{0}, 0};

} // namespace

#define EXPORT extern "C"

EXPORT void WINAPI GetPhoneInterfaceDescription(PhoneInterfaceDescription* description) {
    if (!description)
        return;
    description->first = 1;
    description->second = 0;
}

EXPORT void WINAPI GetPhoneCapabilities(PhoneCapabilities** record) {
    if (record)
        *record = &capabilities.record;
}

EXPORT void WINAPI SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                                KeyCallback lpKey) {
    HostCallInside inside;
    assert(cookie && lpLog && lpConnect && lpKey);
    if (!(cookie && lpLog && lpConnect && lpKey))
        return;
    StoreCallbacks(cookie, lpLog, lpConnect, lpKey);
    // The product's name, not the module's, on purpose: a renamed copy
    // announces itself as hosts have always seen it, and a host may match
    // this exact line.
    lpLog(cookie, kLogLoaded);
}

EXPORT void WINAPI SetSetVariableCallback(SetVariableCallback callback) {
    StoreSetVariableCallback(callback);
}

EXPORT void WINAPI SetClearVariableCallback(ClearVariableCallback callback) {
    StoreClearVariableCallback(callback);
}

EXPORT int WINAPI ShowSettings(HWND owner) {
    HostCallInside inside;
    return MessageBoxA(owner, "No additional settings.", "Device DLL", MB_ICONINFORMATION);
}

EXPORT int __cdecl SomeFunction(const char* text) {
    HostCallInside inside;
    return MessageBoxA(nullptr, text, "DLL Message", MB_ICONINFORMATION);
}

EXPORT int WINAPI SetRegistrationState(int) {
    return 0;
}

EXPORT int WINAPI SetCallState(int, int) {
    return 0;
}

EXPORT int WINAPI Ring(int) {
    return 0;
}

EXPORT int WINAPI Connect() {
    HostCallInside inside;
    try {
        StartPortMonitor();
    } catch (...) {
    }
    return 0;
}

EXPORT int WINAPI Disconnect() {
    HostCallInside inside;
    try {
        StopPortMonitor();
    } catch (...) {
    }
    return 0;
}

EXPORT int WINAPI SendMessageText(const char* text) {
    HostCallInside inside;
    try {
        return RunControlLineCommand(text);
    } catch (...) {
        return -2;
    }
}

EXPORT int WINAPI GetPhoneSettings(PhoneSettings* settings) {
    HostCallInside inside;
    assert(settings);
    (void)settings;
    try {
        SettingsReading reading = ReadSettings(configPath, false);
        if (reading.outcome == SettingsLoad::Unchanged)
            return 0;
        // The worker reads the name only under the lock; swapping cannot
        // fail, so the name and the flag change together.
        PortLockGuard lock;
        if (reading.outcome == SettingsLoad::Replace)
            comPort.swap(reading.portName);
        capabilities.settingsLoaded.store(1, std::memory_order_release);
    } catch (...) {
    }
    return 0;
}

EXPORT int WINAPI SavePhoneSettings(PhoneSettings*) {
    HostCallInside inside;
    try {
        std::string portName;
        {
            PortLockGuard lock;
            portName = comPort;
        }
        // A file that holds anything but what this save writes (the user's
        // own text, a file changed since the load) is kept as a backup.
        if (WritePortNameKeepingOtherFile(configPath, portName).noBackupName)
            CSingleton<CLog>::Instance().Print(kNoBackupNameLog, CurrentModuleName(), kBackupNames);
    } catch (...) {
    }
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
