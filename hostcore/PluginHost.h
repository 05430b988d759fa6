// The host half that the bench and the panel share: loads the plug-in as the
// softphone does, drives it in the softphone's order of calls, and records
// every call, callback and log line for a view (a console, a window).
#pragma once

#include "HostText.h"
#include "Setup.h"
#include "WinText.h"

#include "rules/PluginInterface.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace hostcore {

// Where the records go. Called on any thread, the plug-in's worker included,
// at times while the plug-in holds its port lock: a view records and returns,
// and never waits for the thread that drives the plug-in.
class HostView {
public:
    virtual ~HostView() = default;
    // `text` holds no control characters (pass it through MakeVisible).
    virtual void Line(const char* kind, const std::string& text) = 0;
    // A log text from the plug-in, exactly as received.
    virtual void Log(const std::string& text) = 0;
    // The host variable after a set or clear.
    virtual void Variable(const VariableView& view) = 0;
};

// The plug-in's texts are in the ANSI code page; screens take UTF-16.
using winutil::AnsiToWide;

// The width of the local time that starts each line the tools show,
// "12:34:56.789"; a space follows it.
const size_t kTimeStampWidth = 12;
std::string TimeOfDay();
// "12:34:56.789 kind     text" with a CR LF, in local time.
std::string StampedLine(const char* kind, const std::string& text);
// A stamped line without its time stamp and the space after it.
std::string WithoutTimeStamp(const std::string& line);
// The time of a stamped line to the second, "12:34:56".
std::string SecondOfLine(const std::string& line);

enum LoadStatus {
    kLoaded = 0,
    kCannotLoad = 3,
    kNoEntryPoint = 4,
};

// Pellumo.dll beside the running program, or `named` made a full path.
std::wstring PluginPathFor(const std::wstring& named);

// Loads the plug-in as the softphone would (by its full path, its own
// dependencies from its folder or System32) and checks that it is one.
// `path` becomes the path it was loaded from; `error` says why not.
LoadStatus LoadPlugin(std::wstring& path, HMODULE& module, std::string& error);
// The same verdict from the file alone, for the set-up that only reads and
// writes the settings: none of the plug-in's code runs.
LoadStatus CheckPluginFile(const std::wstring& path, std::string& error);

// What stands at the far end of the plug-in's port.
enum class PortKind {
    Real,     // the port named in the settings
    Loopback, // the in-process loopback port (the DLL's port calls faked)
    FarEnd,   // Wine's serial code, with the far-end library as loopback plug
};

// What a command did, as far as the host can tell.
struct SendResult {
    int result = 0; // SendMessageText's
    // The plug-in reported a line change that failed during the call, after
    // which it closes the port: neither output line is as it was.
    bool changeFailed = false;
};

class PluginHost {
public:
    // The module stays loaded until Unload; `view` outlives the host.
    // `face` labels the host's own lines ("bench", "panel").
    PluginHost(HostView& view, HMODULE module, const std::wstring& dllPath,
               const char* face = "bench");
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Puts the loopback port under the module, or maps the far end when this
    // process runs under the far-end library; "" or why not. Before Start.
    std::string SetUpPort(bool loopback);
    PortKind port() const { return port_; }
    // One line that says what the loopback port or the far end is; empty
    // for a real port, which the faces describe from the examination.
    std::string PortDescription() const;

    // Registers the callbacks, loads the settings and connects, as the host
    // does at its start.
    void Start();
    void Register();
    int LoadSettings();
    int SaveSettings();
    int Connect();
    int Disconnect();
    SendResult Send(const std::string& text);
    // Disconnects if connected, then frees the module. Once only.
    void Unload();

    // The actions of the loopback plug; each returns a line that says what
    // changed, or what this port cannot do.
    std::string Ring(bool on);
    std::string Unplug();
    std::string Plug();
    std::string Busy(bool busy);
    // Busy can stand for another program holding the port (the loopback
    // port only: Wine opens a serial device twice whatever the share mode).
    bool CanBeHeld() const { return port_ == PortKind::Loopback; }

    // Says whether the settings file is there, as a line of the face's.
    void DescribeSettingsFile();

    bool connected() const { return connected_; }
    const std::wstring& dllPath() const { return dllPath_; }
    const std::wstring& settingsPath() const { return settingsPath_; }
    HostView& view() { return view_; }
    // The log callback's text, from any thread.
    void Logged(const std::string& text);

private:
    void Call(const std::string& what);

    // The plug-in's exports that the host calls (LoadPlugin finds them all).
    struct Exports {
        SetCallbacksFn SetCallbacks;
        SetSetVariableCallbackFn SetSetVariableCallback;
        SetClearVariableCallbackFn SetClearVariableCallback;
        GetPhoneSettingsFn GetPhoneSettings;
        SavePhoneSettingsFn SavePhoneSettings;
        ConnectFn Connect;
        DisconnectFn Disconnect;
        SendMessageTextFn SendMessageText;
    };

    // The host's settings record: the plug-in receives a pointer to it and
    // never looks inside.
    struct HostSettings {
        unsigned char bytes[256];
    };

    HostView& view_;
    const char* face_;
    HMODULE module_;
    Exports api_ = {};
    HostSettings settings_ = {};
    PortKind port_ = PortKind::Real;
    std::string farEndPort_;
    bool connected_ = false;
    std::atomic<unsigned> failedChanges_{0};
    std::wstring dllPath_;
    std::wstring settingsPath_;
};

} // namespace hostcore
