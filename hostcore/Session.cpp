/*
 * Keeps one plug-in loaded at a time and stands between its PluginHost and the face's view,
 * passing on records while noting when the port is read. Load comes first, then Start, which
 * registers, loads the settings and may connect. Three sets of facts are kept apart: what the
 * settings file says now (file_), what the plug-in took from it at its last read, and what it held
 * when it connected. held() compares them to tell whether the plug-in uses what the file says. An
 * optional watcher thread reports changes in the settings folder.
 */
#include "Session.h"

#include "WideText.h"

namespace hostcore {

namespace {

// False for an empty path or a file that cannot be queried, with `data` zeroed, so absence can be
// compared like any other state.
bool Stamp(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    data = {};
    return !path.empty() &&
           GetFileAttributesExW(LongPathForm(path).c_str(), GetFileExInfoStandard, &data);
}

// Creation and access times are left out, so merely reading the file does not count as a change.
bool SameStamp(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
    return CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
           a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           a.dwFileAttributes == b.dwFileAttributes;
}

} // namespace

Session::Session(HostView& view, const char* face) : view_(view), face_(face) {}

// Unload must run while the members are still whole: the watcher thread and the plug-in's last
// records both use this object.
Session::~Session() {
    Unload();
}

void Session::Line(const char* kind, const std::string& text) {
    view_.Line(kind, text);
}

void Session::Log(const std::string& text) {
    view_.Log(text);
}

void Session::Variable(const VariableView& view) {
    bool read = view.state == VariableView::State::Set;
    // A set variable means the port is being read; any other state means it is not, and that the
    // next opening will use the name held by then. This runs on the plug-in's calling thread,
    // which may be its worker.
    portRead_ = read;
    if (!read)
        reopened_ = true;
    view_.Variable(view);
}

LoadStatus Session::Load(std::wstring& path, bool loopback, std::string& error, bool& portFailed) {
    Unload();
    portFailed = false;
    HMODULE module = nullptr;
    LoadStatus status = LoadPlugin(path, module, error);
    if (status != kLoaded)
        return status;
    plugin_.reset(new PluginHost(*this, module, path, face_));
    view_.Line(face_, "loaded " + Narrow(path));
    error = plugin_->SetUpPort(loopback);
    if (!error.empty()) {
        // The host goes before the module whose functions it points to. Its Unload is not used on
        // this path, so the module is freed here. portFailed tells this kCannotLoad from one that
        // LoadPlugin returned.
        plugin_.reset();
        FreeLibrary(module);
        portFailed = true;
        return kCannotLoad;
    }
    ports_ = ListPorts();
    return kLoaded;
}

int Session::Start(bool connect) {
    // Needs a successful Load, as plugin_ is not checked. Examine must precede NoteHeld, which
    // copies from file_. The result is that of loading the settings; Connect's is not passed on.
    plugin_->Register();
    int loaded = plugin_->LoadSettings();
    Examine();
    NoteHeld();
    if (connect)
        Connect();
    return loaded;
}

void Session::Unload() {
    // Done even without a plug-in. Resetting plugin_ below makes a second call harmless, which
    // matters because PluginHost::Unload may run only once.
    StopWatch();
    if (!plugin_)
        return;
    plugin_->Unload();
    view_.Line(face_, "unloaded the plug-in");
    plugin_.reset();
    heldRead_ = false;
    portRead_ = false;
}

void Session::Examine() {
    // The qualifier is needed: inside the class, the plain name would find this method. The new
    // stamp becomes the base for FileChanged.
    file_ = plugin_ ? hostcore::Examine(plugin_->settingsPath(), ports_) : Examination();
    stamped_ = plugin_ && Stamp(plugin_->settingsPath(), stamp_);
}

void Session::Refresh() {
    ports_ = ListPorts();
    Examine();
}

void Session::Recheck() {
    Examine();
}

bool Session::FileChanged() const {
    if (!plugin_)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA now;
    bool there = Stamp(plugin_->settingsPath(), now);
    // The first test catches a file that appeared or vanished, the second one that was altered.
    // The stamp is not renewed here, so the answer stays true until the file is examined again.
    return there != stamped_ || (there && !SameStamp(now, stamp_));
}

// After the plug-in has read its file: a file that it does not use leaves it
// the name it had (its built-in default at the first read).
void Session::NoteHeld() {
    bool was = heldOpens_;
    std::string name = heldName_;
    if (file_.fileUsed || !heldRead_) {
        heldOpens_ = file_.opens;
        heldName_ = file_.opened;
    }
    heldRead_ = true;
    // If the name changes while the old port is being read, that port stays in use until it is
    // closed. For COM3 read and COM5 now held, reopened_ turns false and held() says OldPortOpen;
    // a cleared variable makes it NextCycle, and the next set one Same.
    if (connected() && (was != heldOpens_ || name != heldName_))
        reopened_ = !portRead_;
}

UseResult Session::Use(const std::string& typed, int& loaded) {
    loaded = 0;
    // Present or not is said of the ports as they are now.
    ports_ = ListPorts();
    UseResult used = UsePort(plugin_->settingsPath(), typed, ports_);
    if (used.examined) {
        file_ = used.after;
        // Renewing the stamp keeps the session's own write from showing up as a change in
        // FileChanged.
        stamped_ = Stamp(plugin_->settingsPath(), stamp_);
    } else {
        Examine();
    }
    // As the host would: the plug-in reads its settings again. A write that
    // did not happen leaves the file and the plug-in as they were.
    if (!used.written.empty()) {
        loaded = plugin_->LoadSettings();
        NoteHeld();
    }
    return used;
}

int Session::Reload() {
    int loaded = plugin_->LoadSettings();
    Examine();
    NoteHeld();
    return loaded;
}

int Session::Connect() {
    // Set before the call, since the plug-in may publish while it runs and Variable would then
    // change these flags.
    portRead_ = false;
    reopened_ = true;
    openedAtConnect_ = heldOpens_;
    nameAtConnect_ = heldName_;
    return plugin_->Connect();
}

int Session::Disconnect() {
    int result = plugin_->Disconnect();
    // Cleared after the call, so a value published during it does not leave the port marked as
    // read.
    portRead_ = false;
    return result;
}

Held Session::held() const {
    if (!plugin_ || !heldRead_)
        return Held::Same;
    // The order of the tests matters: first a file the plug-in does not use, then one that differs
    // from what it last read, and only then a port opened under an earlier name.
    if (!file_.fileUsed)
        return heldName_ == file_.opened ? Held::Same : Held::KeepsOwn;
    if (heldOpens_ != file_.opens || heldName_ != file_.opened)
        return Held::FileOther;
    if (connected() && (heldOpens_ != openedAtConnect_ || heldName_ != nameAtConnect_)) {
        if (!portRead_)
            return Held::NextCycle;
        return reopened_ ? Held::Same : Held::OldPortOpen;
    }
    return Held::Same;
}

bool Session::Watch(void (*changed)(void*), void* context) {
    StopWatch();
    if (!plugin_)
        return false;
    const std::wstring& path = plugin_->settingsPath();
    // The folder keeps its trailing backslash, so a file in a drive's root gives "C:\" and not
    // "C:". Other files in the folder trigger the callback too; FileChanged tells whether it was
    // this one.
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return false;
    watch_ =
        FindFirstChangeNotificationW(LongPathForm(path.substr(0, slash + 1)).c_str(), FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                         FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
    if (watch_ == INVALID_HANDLE_VALUE)
        return false;
    // Manual reset: once set, the event stays signalled, so whichever wait the watcher is in sees
    // it.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    changed_ = changed;
    context_ = context;
    watcher_ = stop_ ? CreateThread(nullptr, 0, Watching, this, 0, nullptr) : nullptr;
    if (!watcher_) {
        StopWatch();
        return false;
    }
    return true;
}

DWORD WINAPI Session::Watching(void* self) {
    Session& s = *static_cast<Session*>(self);
    // The stop event comes first because the lowest signalled index wins: a stop is obeyed even
    // when a change is pending.
    HANDLE waits[] = {s.stop_, s.watch_};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // An editor's save is several changes: one call once they settle.
        if (WaitForSingleObject(s.stop_, 200) == WAIT_OBJECT_0)
            break;
        // Rearmed before the callback, so a change made while it runs causes another round.
        if (!FindNextChangeNotification(s.watch_))
            break;
        s.changed_(s.context_);
    }
    return 0;
}

void Session::StopWatch() {
    if (watcher_) {
        SetEvent(stop_);
        // The thread must end before the handles it waits on are closed. This also waits for a
        // running callback, so the callback must not stop the watch, or unload, from the watcher
        // thread: it would wait for itself for ever.
        WaitForSingleObject(watcher_, INFINITE);
        CloseHandle(watcher_);
        watcher_ = nullptr;
    }
    if (stop_) {
        CloseHandle(stop_);
        stop_ = nullptr;
    }
    if (watch_ != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(watch_);
        watch_ = INVALID_HANDLE_VALUE;
    }
}

} // namespace hostcore
