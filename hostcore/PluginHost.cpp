#include "PluginHost.h"

#include "FarEnd.h"
#include "Libraries.h"
#include "Loopback.h"
#include "PeImage.h"
#include "Setup.h"
#include "WideText.h"

#include "module/PathNames.h"
#include "rules/LogTexts.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace hostcore {

namespace {

// The cookie is the host pointer that Register gave to SetCallbacks. The variable callbacks are
// registered without a cookie of their own, yet rely on getting the same pointer.
HostView& ViewOf(void* cookie) {
    return static_cast<PluginHost*>(cookie)->view();
}

// Goes through Logged rather than straight to the view, because Send depends on the failures
// counted there.
int WINAPI OnLog(void* cookie, const char* text) {
    static_cast<PluginHost*>(cookie)->Logged(text ? text : "");
    return 0;
}

int WINAPI OnConnect(void* cookie, int a, int b) {
    ViewOf(cookie).Line("callback", "the plug-in called the connect callback (" +
                                        std::to_string(a) + ", " + std::to_string(b) + ")");
    return 0;
}

int WINAPI OnKey(void* cookie, int a, int b) {
    ViewOf(cookie).Line("callback", "the plug-in called the key callback (" + std::to_string(a) +
                                        ", " + std::to_string(b) + ")");
    return 0;
}

int WINAPI OnSetVariable(void* cookie, const char* name, const char* value) {
    VariableView view;
    view.state = VariableView::State::Set;
    view.name = name ? name : "";
    view.value = value ? value : "";
    ViewOf(cookie).Variable(view);
    return 0;
}

// The value stays empty; the Cleared state tells this apart from a variable set to an empty text.
int WINAPI OnClearVariable(void* cookie, const char* name) {
    VariableView view;
    view.state = VariableView::State::Cleared;
    view.name = name ? name : "";
    ViewOf(cookie).Variable(view);
    return 0;
}

// Each name that PluginHost's constructor resolves must stand here too: the constructor does not
// test for null, so this list is what keeps a null entry point from being called.
const char* const kRequiredEntryPoints[] = {
    "SetCallbacks",     "SetSetVariableCallback", "SetClearVariableCallback",
    "GetPhoneSettings", "SavePhoneSettings",      "Connect",
    "Disconnect",       "SendMessageText",
};

std::string MissingEntryPoints(HMODULE module) {
    std::string missing;
    for (const char* name : kRequiredEntryPoints) {
        if (GetProcAddress(module, name))
            continue;
        if (!missing.empty())
            missing += ", ";
        missing += name;
    }
    return missing;
}

// By its plain name, as the host finds it.
template <typename Fn> void Resolve(HMODULE module, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Only the attributes are asked for, so a folder counts as existing as well.
bool FileExists(const std::wstring& path) {
    return !path.empty() &&
           GetFileAttributesW(LongPathForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::string TimeOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond,
             now.wMilliseconds);
    return text;
}

std::string StampedLine(const char* kind, const std::string& text) {
    // The kinds in a column: "status" and a space fit it, a longer kind
    // pushes its text along.
    const size_t kTextColumn = kTimeStampWidth + 1 + 9;
    std::string line = TimeOfDay() + " " + kind;
    line.resize(line.size() < kTextColumn ? kTextColumn : line.size() + 1, ' ');
    return line + text + "\r\n";
}

// Also drops the space after the stamp, so the rest begins with the kind. A line no longer than
// the stamp gives an empty text.
std::string WithoutTimeStamp(const std::string& line) {
    return line.size() > kTimeStampWidth ? line.substr(kTimeStampWidth + 1) : "";
}

std::string SecondOfLine(const std::string& line) {
    // The stamp's "HH:MM:SS" before its ".mmm".
    return line.substr(0, line.size() >= kTimeStampWidth ? kTimeStampWidth - 4 : 0);
}

std::wstring PluginPathFor(const std::wstring& named) {
    return FullPath(named.empty() ? ProgramFolder() + L"Pellumo.dll" : named);
}

// On success `path` is replaced by the place the loader reports, so a host built from it derives
// its settings path from there. On every failure `module` is null and `error` says why.
LoadStatus LoadPlugin(std::wstring& path, HMODULE& module, std::string& error) {
    module = nullptr;
    // Its file first: a DLL that is no plug-in, or whose tables are
    // malformed, is refused before the loader runs any of its code. A file
    // that is not there is the loader's to name.
    if (FileExists(path)) {
        LoadStatus status = CheckPluginFile(path, error);
        if (status != kLoaded)
            return status;
    }
    module = LoadPluginLibrary(path);
    if (!module) {
        error = "cannot load the plug-in " + Narrow(path) + ": " + WindowsError("LoadLibraryEx");
        return kCannotLoad;
    }
    std::wstring loaded = LoadedPath(module);
    if (loaded.empty()) {
        error = "cannot tell where the plug-in " + Narrow(path) +
                " was loaded from: " + WindowsError("GetModuleFileName");
        // The message is put together before this call, since FreeLibrary may change the last
        // error.
        FreeLibrary(module);
        module = nullptr;
        return kCannotLoad;
    }
    path = loaded;
    // Asked again of the loaded module, because the file check above is skipped when no file is
    // found at the path.
    std::string missing = MissingEntryPoints(module);
    if (!missing.empty()) {
        error = Narrow(path) + " is not a plug-in for this host: it lacks the entry point(s) " +
                missing;
        FreeLibrary(module);
        module = nullptr;
        return kNoEntryPoint;
    }
    return kLoaded;
}

// Works on the file alone, without loading it. When the file cannot be examined, the reason left
// in `error` is wrapped into the full message.
LoadStatus CheckPluginFile(const std::wstring& path, std::string& error) {
    std::vector<std::string> absent;
    if (!winutil::FindMissingExports(
            LongPathForm(path), {std::begin(kRequiredEntryPoints), std::end(kRequiredEntryPoints)},
            absent, error)) {
        error = "cannot load the plug-in " + Narrow(path) + ": " + error;
        return kCannotLoad;
    }
    std::string missing;
    for (const std::string& name : absent)
        missing += (missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) {
        error = Narrow(path) + " is not a plug-in for this host: it lacks the entry point(s) " +
                missing;
        return kNoEntryPoint;
    }
    return kLoaded;
}

PluginHost::PluginHost(HostView& view, HMODULE module, const std::wstring& dllPath,
                       const char* face)
    : view_(view), face_(face), module_(module), dllPath_(dllPath),
      settingsPath_(SettingsPathFor(dllPath)) {
    Resolve(module, "SetCallbacks", api_.SetCallbacks);
    Resolve(module, "SetSetVariableCallback", api_.SetSetVariableCallback);
    Resolve(module, "SetClearVariableCallback", api_.SetClearVariableCallback);
    Resolve(module, "GetPhoneSettings", api_.GetPhoneSettings);
    Resolve(module, "SavePhoneSettings", api_.SavePhoneSettings);
    Resolve(module, "Connect", api_.Connect);
    Resolve(module, "Disconnect", api_.Disconnect);
    Resolve(module, "SendMessageText", api_.SendMessageText);
}

std::string PluginHost::SetUpPort(bool loopback) {
    if (loopback) {
        // The loopback port keeps this report after SetUpPort returns and calls it on the
        // plug-in's threads, so the view must outlive them.
        HostView* view = &view_;
        std::string error = InstallLoopback(
            module_, [view](const std::string& line) { view->Line("port", MakeVisible(line)); });
        if (!error.empty())
            return "--loopback: " + error;
        // Set only after the installation succeeded, since Ring, Unplug, Plug and Busy choose
        // their port by it.
        port_ = PortKind::Loopback;
    } else if (FarEndNamed()) {
        std::string error = StartFarEnd(farEndPort_);
        if (!error.empty())
            return "far end: " + error;
        port_ = PortKind::FarEnd;
    }
    return "";
}

std::string PluginHost::PortDescription() const {
    switch (port_) {
    case PortKind::Loopback:
        return "loopback port: RTS drives CTS, DTR drives DSR and DCD";
    case PortKind::FarEnd:
        return "Wine's serial port " + farEndPort_ +
               " with a loopback plug at the far end: " + "RTS drives CTS, DTR drives DSR and DCD";
    case PortKind::Real:
        break;
    }
    return "";
}

void PluginHost::Call(const std::string& what) {
    view_.Line("call", what);
}

void PluginHost::DescribeSettingsFile() {
    std::string shown = Narrow(settingsPath_);
    // Tested first: FileExists is false for an empty path too, which would be reported as an
    // absent file.
    if (settingsPath_.empty())
        view_.Line(face_, "the plug-in's file name has no extension: it has no settings file");
    else if (FileExists(settingsPath_))
        view_.Line(face_, "the plug-in reads its settings file " + shown);
    else
        view_.Line(face_,
                   "settings file " + shown + " is absent: the plug-in uses its default port");
}

// The plug-in gets this object's address, so the host must stay where it is for as long as
// callbacks can come.
void PluginHost::Register() {
    api_.SetCallbacks(this, OnLog, OnConnect, OnKey);
    Call("SetCallbacks");
    api_.SetSetVariableCallback(OnSetVariable);
    Call("SetSetVariableCallback");
    api_.SetClearVariableCallback(OnClearVariable);
    Call("SetClearVariableCallback");
}

int PluginHost::LoadSettings() {
    DescribeSettingsFile();
    int result = api_.GetPhoneSettings(&settings_);
    Call("GetPhoneSettings = " + std::to_string(result));
    return result;
}

// The file is described after the call, unlike in LoadSettings, so the line shows whether it
// exists once saved.
int PluginHost::SaveSettings() {
    int result = api_.SavePhoneSettings(&settings_);
    Call("SavePhoneSettings = " + std::to_string(result));
    DescribeSettingsFile();
    return result;
}

// The host's order of calls up to a running port monitor.
void PluginHost::Start() {
    // Registering comes first so that what the plug-in logs during the next two calls reaches the
    // view. Neither result stops the sequence: Connect is called even when the settings call
    // reports a failure.
    Register();
    LoadSettings();
    Connect();
}

int PluginHost::Connect() {
    int result = api_.Connect();
    Call("Connect = " + std::to_string(result));
    // Set whatever the result, so that Unload pairs even a failed Connect with a Disconnect.
    connected_ = true;
    return result;
}

int PluginHost::Disconnect() {
    int result = api_.Disconnect();
    Call("Disconnect = " + std::to_string(result));
    connected_ = false;
    return result;
}

void PluginHost::Logged(const std::string& text) {
    // The plug-in's one report of a line change that failed.
    if (text.find(kLogChangeFailed) != std::string::npos)
        ++failedChanges_;
    view_.Log(text);
}

// Tells a failed line change by the counter that Logged raises during the call: 4 before and 5
// after means one failed. A report logged after the comparison does not count for this send.
SendResult PluginHost::Send(const std::string& text) {
    SendResult sent;
    unsigned failedBefore = failedChanges_;
    sent.result = api_.SendMessageText(text.c_str());
    sent.changeFailed = failedChanges_ != failedBefore;
    Call("SendMessageText(\"" + MakeVisible(text) + "\") = " + DescribeResult(sent.result));
    return sent;
}

// Disconnect must precede FreeLibrary, which can take away the code that the plug-in's worker
// runs. The null module makes a second call do nothing. The pointers in api_ are not cleared, so
// no plug-in call may follow.
void PluginHost::Unload() {
    if (!module_)
        return;
    if (connected_)
        Disconnect();
    FreeLibrary(module_);
    module_ = nullptr;
}

// As in the three methods below, anything but a started far end goes to the loopback model, so
// these calls never act on a real port.
std::string PluginHost::Ring(bool on) {
    return port_ == PortKind::FarEnd ? FarEndRing(on) : LoopbackRing(on);
}

std::string PluginHost::Unplug() {
    return port_ == PortKind::FarEnd ? FarEndUnplug() : LoopbackUnplug();
}

std::string PluginHost::Plug() {
    return port_ == PortKind::FarEnd ? FarEndPlug() : LoopbackPlug();
}

std::string PluginHost::Busy(bool busy) {
    return port_ == PortKind::FarEnd ? FarEndBusy(busy) : LoopbackBusy(busy);
}

} // namespace hostcore
