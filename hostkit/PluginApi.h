// The host's view of the plug-in: its exports with the calling conventions the
// host uses, and the records that cross the boundary.
#pragma once

#include "rules/PluginInterface.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace hostkit {

// Callbacks the host hands in and the exports it calls, as the plug-in
// declares them.
using ::ClearVariableCallback;
using ::ConnectCallback;
using ::ConnectFn;
using ::DisconnectFn;
using ::GetPhoneSettingsFn;
using ::KeyCallback;
using ::LogCallback;
using ::SavePhoneSettingsFn;
using ::SendMessageTextFn;
using ::SetCallbacksFn;
using ::SetClearVariableCallbackFn;
using ::SetSetVariableCallbackFn;
using ::SetVariableCallback;

struct PhoneInterfaceDescription {
    int32_t a;
    int32_t b;
};

// Owned by the plug-in. The host knows only its first 32-bit member (always 0)
// and, directly behind it, the plug-in's "settings loaded" byte; read both
// with the helpers below rather than through a guessed layout.
struct PhoneCapabilities;

int32_t CapabilitiesFirstMember(const PhoneCapabilities* caps);
uint8_t CapabilitiesSettingsLoaded(const PhoneCapabilities* caps);

using GetPhoneInterfaceDescriptionFn = void(WINAPI*)(PhoneInterfaceDescription*);
using GetPhoneCapabilitiesFn = void(WINAPI*)(PhoneCapabilities**);
using ShowSettingsFn = int(WINAPI*)(HWND owner);
using SomeFunctionFn = int(__cdecl*)(const char* text);
using SetRegistrationStateFn = int(WINAPI*)(int);
using SetCallStateFn = int(WINAPI*)(int, int);
using RingFn = int(WINAPI*)(int);

// One pointer per export, null until resolved.
struct PluginApi {
    GetPhoneInterfaceDescriptionFn GetPhoneInterfaceDescription = nullptr;
    GetPhoneCapabilitiesFn GetPhoneCapabilities = nullptr;
    SetCallbacksFn SetCallbacks = nullptr;
    SetSetVariableCallbackFn SetSetVariableCallback = nullptr;
    SetClearVariableCallbackFn SetClearVariableCallback = nullptr;
    ShowSettingsFn ShowSettings = nullptr;
    SomeFunctionFn SomeFunction = nullptr;
    SetRegistrationStateFn SetRegistrationState = nullptr;
    SetCallStateFn SetCallState = nullptr;
    RingFn Ring = nullptr;
    ConnectFn Connect = nullptr;
    DisconnectFn Disconnect = nullptr;
    SendMessageTextFn SendMessageText = nullptr;
    GetPhoneSettingsFn GetPhoneSettings = nullptr;
    SavePhoneSettingsFn SavePhoneSettings = nullptr;
};

// Resolves every export by its plain name, as the host does. Returns true when
// all fifteen were found; otherwise `missing` (if given) lists the absent
// names, separated by spaces. Found exports are filled in either way.
bool ResolvePluginApi(HMODULE module, PluginApi& api, std::string* missing = nullptr);

} // namespace hostkit
