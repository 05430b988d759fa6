// The softphone's order of calls, written once for both faces: opening the
// plug-in (load, the port, the callbacks, its settings, the examination),
// using a port, reloading, connecting and disconnecting. It keeps what the
// loaded plug-in holds against what the settings file now names, and
// watches the plug-in's folder so that a face learns of a changed file.
#pragma once

#include "PluginHost.h"
#include "Ports.h"
#include "Setup.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace hostcore {

// What the loaded plug-in holds against what the file names now.
enum class Held {
    Same,       // nothing to add
    KeepsOwn,   // the file gives no name: the plug-in keeps one that is not its default
    FileOther,  // the file names another port than the plug-in holds: a Reload takes it
    NextCycle,  // connected, the port not open: the held name is tried within a second
    OldPortOpen // connected, still reading the port opened before the name changed
};

class Session : private HostView {
public:
    // `view` gets every record; `face` labels the host's own lines.
    Session(HostView& view, const char* face);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opening, first half: loads the plug-in at `path` (made a full path) as
    // the softphone does, puts its port in place and lists the ports; kLoaded, or why not in
    // `error` (`portFailed`: the DLL loaded but its port could not be set up, and it is unloaded
    // again).
    LoadStatus Load(std::wstring& path, bool loopback, std::string& error, bool& portFailed);
    // Second half, the host's start: the callbacks, GetPhoneSettings (its
    // answer is returned), the examination, and Connect when asked.
    int Start(bool connect);
    void Unload();

    // The ports listed and the file examined afresh (a face's Refresh).
    void Refresh();
    // The file examined again against the ports as listed.
    void Recheck();
    // The file's time, size or presence changed since it was last examined.
    bool FileChanged() const;
    // Writes the file for `typed` (a port of the list or a typed name); when
    // it names the port, the plug-in reads it as the host would (`loaded`:
    // GetPhoneSettings's answer, 0 when not called).
    UseResult Use(const std::string& typed, int& loaded);
    // GetPhoneSettings, as the host does when the settings change.
    int Reload();
    int Connect();
    int Disconnect();

    // Calls `changed(context)` on a thread of its own, within about a second
    // of a change in the plug-in's folder, until Unload. False when the
    // folder cannot be watched.
    bool Watch(void (*changed)(void*), void* context);

    PluginHost* plugin() const { return plugin_.get(); }
    PortKind port() const { return plugin_ ? plugin_->port() : PortKind::Real; }
    bool connected() const { return plugin_ && plugin_->connected(); }
    const Examination& file() const { return file_; }
    const std::vector<PortEntry>& ports() const { return ports_; }

    // The name the loaded plug-in holds (as Examination::opened) and whether
    // it opens one; `heldRead` is false before its first GetPhoneSettings.
    bool heldRead() const { return heldRead_; }
    bool heldOpens() const { return heldOpens_; }
    const std::string& heldName() const { return heldName_; }
    Held held() const;
    // The last publication was a value: the plug-in has its port open.
    bool portRead() const { return portRead_; }

private:
    void Line(const char* kind, const std::string& text) override;
    void Log(const std::string& text) override;
    void Variable(const VariableView& view) override;

    void Examine();
    void NoteHeld();
    void StopWatch();
    static DWORD WINAPI Watching(void* self);

    HostView& view_;
    const char* face_;
    std::unique_ptr<PluginHost> plugin_;
    std::vector<PortEntry> ports_;
    Examination file_;
    // The file's stamp (write time and size, or absent) when last examined.
    WIN32_FILE_ATTRIBUTE_DATA stamp_ = {};
    bool stamped_ = false;
    bool heldRead_ = false;
    bool heldOpens_ = false;
    std::string heldName_;
    bool openedAtConnect_ = false; // what the plug-in held when Connect opened the port
    std::string nameAtConnect_;
    std::atomic<bool> portRead_{false};
    // The port closed since the held name changed: the next open takes it.
    std::atomic<bool> reopened_{true};
    HANDLE watch_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    HANDLE watcher_ = nullptr;
    void (*changed_)(void*) = nullptr;
    void* context_ = nullptr;
};

} // namespace hostcore
