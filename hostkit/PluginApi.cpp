/*
 * Reads raw values from a plug-in's capability record and fills the table of function pointers
 * through which the plug-in is called. Absent names are gathered in a local string first, so the
 * result is right even when the caller passes no string for them.
 */
#include "PluginApi.h"

#include <cstring>

namespace hostkit {

// Copying bytes needs no complete type for the record; caps must point to at least four readable
// bytes.
int32_t CapabilitiesFirstMember(const PhoneCapabilities* caps) {
    int32_t value = 0;
    std::memcpy(&value, caps, sizeof value);
    return value;
}

// Offset 4 is the byte right behind the four that CapabilitiesFirstMember copies.
uint8_t CapabilitiesSettingsLoaded(const PhoneCapabilities* caps) {
    return reinterpret_cast<const uint8_t*>(caps)[4];
}

namespace {

// Fn is deduced from the slot, so the cast takes the calling convention declared for that member.
// An absent export sets its slot to null.
template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn& slot, std::string* missing) {
    FARPROC address = GetProcAddress(module, name);
    // FARPROC to a typed function pointer: the host does exactly this cast.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    if (!address && missing) {
        // The space goes only between names: with Ring and Connect absent, the text is "Ring
        // Connect".
        if (!missing->empty())
            missing->push_back(' ');
        missing->append(name);
    }
}

} // namespace

bool ResolvePluginApi(HMODULE module, PluginApi& api, std::string* missing) {
    std::string absent;
    Resolve(module, "GetPhoneInterfaceDescription", api.GetPhoneInterfaceDescription, &absent);
    Resolve(module, "GetPhoneCapabilities", api.GetPhoneCapabilities, &absent);
    Resolve(module, "SetCallbacks", api.SetCallbacks, &absent);
    Resolve(module, "SetSetVariableCallback", api.SetSetVariableCallback, &absent);
    Resolve(module, "SetClearVariableCallback", api.SetClearVariableCallback, &absent);
    Resolve(module, "ShowSettings", api.ShowSettings, &absent);
    Resolve(module, "SomeFunction", api.SomeFunction, &absent);
    Resolve(module, "SetRegistrationState", api.SetRegistrationState, &absent);
    Resolve(module, "SetCallState", api.SetCallState, &absent);
    Resolve(module, "Ring", api.Ring, &absent);
    Resolve(module, "Connect", api.Connect, &absent);
    Resolve(module, "Disconnect", api.Disconnect, &absent);
    Resolve(module, "SendMessageText", api.SendMessageText, &absent);
    Resolve(module, "GetPhoneSettings", api.GetPhoneSettings, &absent);
    Resolve(module, "SavePhoneSettings", api.SavePhoneSettings, &absent);
    // Replaces the caller's text, so success leaves it empty.
    if (missing)
        *missing = absent;
    return absent.empty();
}

} // namespace hostkit
