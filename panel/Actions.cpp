#include "Actions.h"

#include "Helpers.h"
#include "Layout.h"
#include "Words.h"

#include "Commands.h"
#include "HostText.h"
#include "Libraries.h"
#include "LoadAdvice.h"
#include "Ports.h"
#include "Setup.h"
#include "WideText.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace hostcore;

namespace panel {

namespace {

// The command history holds this many entries, newest first.
const int kHistoryLimit = 100;

// The core's one reading of a publication, as the timeline and the checks
// read it.
bool BitsOf(const VariableView& view, unsigned long& bits) {
    Publication reading = PublicationOf(view.state == VariableView::State::Set, view.value);
    bits = reading.bits;
    return reading.known;
}

std::string Named(const std::string& shown) {
    return shown.empty() ? std::string("a name it will not open") : shown;
}

// A text as a sentence: a capital first, a full stop last (unless it ends in
// other punctuation).
std::wstring Sentence(std::wstring text) {
    size_t first = text.find_first_not_of(L' ');
    if (first != std::wstring::npos && text[first] >= L'a' && text[first] <= L'z')
        text[first] = static_cast<wchar_t>(text[first] - L'a' + L'A');
    if (!text.empty() && std::wstring(L".:?!").find(text.back()) == std::wstring::npos)
        text += L'.';
    return text;
}

// The line a command names by the plug-in's own grammar: kRts, kDtr, or 0.
int LineIdOf(const std::string& text, bool& on) {
    CommandLine line = CommandLine::None;
    if (!ReadLineCommand(text.c_str(), line, on))
        return 0;
    return line == CommandLine::Rts ? kRts : kDtr;
}

Line LineNamed(int id) {
    return id == kRts ? Line::Rts : id == kDtr ? Line::Dtr : Line::None;
}

LineState LineOf(const Panel& p, int id) {
    return p.lines.state(LineNamed(id));
}

void LinesUnknown(Panel& p) {
    p.lines.Forget();
    p.linesLostSeen = p.view.LinesLost();
}

// Exactly what was typed in the plug-in's 8-bit text, or false: no letter
// is replaced by a look-alike or a '?'.
bool ToPluginText(const std::wstring& typed, std::string& text) {
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed.data(),
                                     static_cast<int>(typed.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    text.assign(static_cast<size_t>(length), '\0');
    BOOL replaced = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, typed.data(), static_cast<int>(typed.size()),
                        &text[0], length, nullptr, &replaced);
    return !replaced && AnsiToWide(text) == typed;
}

// 0x8664 (x64) or 0xAA64 (ARM64) for a 64-bit image; 0 when unknown.
WORD MachineOf(const std::wstring& path) {
    HANDLE file = CreateFileW(LongPathForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    unsigned char head[1024] = {};
    DWORD got = 0;
    ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    if (got < 0x40 || head[0] != 'M' || head[1] != 'Z')
        return 0;
    DWORD pe =
        head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | static_cast<DWORD>(head[0x3F]) << 24;
    if (pe > got - 6 || memcmp(head + pe, "PE\0\0", 4) != 0)
        return 0;
    return static_cast<WORD>(head[pe + 4] | head[pe + 5] << 8);
}

// Why the plug-in did not load, for the verdict: the system's "%1" filled in
// with the file's name, and a 64-bit DLL named as one.
std::wstring LoadErrorText(Panel& p, const std::wstring& path, const std::string& error) {
    WORD machine = MachineOf(path);
    if (machine == 0x8664 || machine == 0xAA64)
        return path + L" is a 64-bit DLL: the panel and the softphone need the 32-bit "
                      L"Pellumo.dll";
    // Only the system's own "%1": one in the plug-in's folder stays as it is.
    std::wstring text = Readable(p, error);
    auto fill = [&](std::wstring piece) {
        std::wstring name = FileNameOf(path);
        for (size_t at = 0; (at = piece.find(L"%1", at)) != std::wstring::npos; at += name.size())
            piece.replace(at, 2, name);
        return piece;
    };
    std::wstring filled;
    size_t start = 0;
    for (size_t at; !p.folder.empty() && (at = text.find(p.folder, start)) != std::wstring::npos;
         start = at + p.folder.size())
        filled += fill(text.substr(start, at - start)) + p.folder;
    return filled + fill(text.substr(start));
}

void LogReport(Panel& p, const std::string& report) {
    for (size_t start = 0; start < report.size();) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        if (end > start)
            p.view.Line("panel", report.substr(start, end - start));
        start = end + 1;
    }
}

// The port chosen in the list, or a name typed into its box (\\.\CNCA0, a
// port the list does not show); empty for none.
std::string ChosenPort(HWND hwnd, const Panel& p) {
    HWND list = Item(hwnd, kPortList);
    std::wstring shown = WindowText(list);
    int selected = ComboBox_GetCurSel(list);
    if (selected >= 0 && static_cast<size_t>(selected) < p.session.ports().size()) {
        std::wstring item(static_cast<size_t>(ComboBox_GetLBTextLen(list, selected)) + 1, L'\0');
        ComboBox_GetLBText(list, selected, &item[0]);
        item.resize(item.size() - 1);
        if (item == shown)
            return p.session.ports()[static_cast<size_t>(selected)].name;
    }
    if (p.session.ports().empty() && selected == 0)
        return ""; // "no serial ports found"
    return Trim(Narrow(shown));
}

bool UseEnabled(HWND hwnd, const Panel& p) {
    return p.plugin && !ChosenPort(hwnd, p).empty();
}

const wchar_t* ActionName(Deferred action, const Panel& p) {
    switch (action) {
    case Deferred::ConnectOrDisconnect:
        return p.plugin && p.plugin->connected() ? L"Disconnect" : L"Connect";
    case Deferred::Use:
        return L"Use this port";
    case Deferred::Reload:
        return L"Reload";
    case Deferred::Load:
        return L"Loading the plug-in";
    case Deferred::None:
        break;
    }
    return L"";
}

// While a command's call waits for the plug-in, an action that would call it
// is deferred until that call returns, and the status bar says so; a second
// one meanwhile is refused in words. False: no call waits, act now.
bool Deferring(HWND hwnd, Panel& p, Deferred action) {
    if (!p.sending)
        return false;
    std::wstring command = AnsiToWide(Shortened(MakeVisible(p.sendJob->text), 40));
    if (p.deferred != Deferred::None && p.deferred != action) {
        p.lastResult = std::wstring(ActionName(action, p)) + L" was not done: " +
                       ActionName(p.deferred, p) + L" already waits for " + command +
                       L" to return.";
    } else {
        p.deferred = action;
        p.lastResult = std::wstring(ActionName(action, p)) + L" waits for " + command +
                       L" to return, then it is done.";
    }
    ShowStatusBar(hwnd, p);
    return true;
}

} // namespace

// --- what the plug-in reports

// The lamps' texts are their accessible names: the state in words. While
// disconnected nothing reads the port: the lamps say unknown, and the
// variable keeps its last value, as the softphone does.
int LampState(const Panel& p, unsigned long bit) {
    unsigned long bits = 0;
    if (!p.session.connected() || !BitsOf(p.variable, bits))
        return -1;
    return (bits & bit) ? 1 : 0;
}

void ShowVariable(HWND hwnd, Panel& p) {
    bool connected = p.session.connected();
    for (const Lamp& lamp : kLamps) {
        std::string text = lamp.name;
        int state = LampState(p, lamp.bit);
        text += state < 0 ? " unknown" : state ? " on" : " off";
        HWND control = Item(hwnd, lamp.id);
        if (WindowText(control) != AnsiToWide(text)) {
            SetText(control, text);
            InvalidateRect(control, nullptr, TRUE);
        }
    }
    std::string shown;
    const std::string kept = connected ? "" : " (kept since Disconnect)";
    switch (p.variable.state) {
    case VariableView::State::NotYetSet:
        shown = "no variable published yet";
        break;
    case VariableView::State::Cleared:
        shown = p.variable.name + " cleared" +
                (connected ? ": the plug-in could not open or read " +
                                 (HeldShown(p.session).empty() ? std::string("its port")
                                                               : HeldShown(p.session))
                           : kept);
        break;
    case VariableView::State::Set:
        shown = p.variable.name + " = " + MakeVisible(p.variable.value) + kept;
        break;
    }
    SetText(Item(hwnd, kVariableText), shown);
    FitTexts(hwnd, p);
    // The status bar's "connected: ..." is no longer true once the plug-in
    // fails to read its port, and true again once it reads it.
    const std::wstring kCannot = L"Connected, but the plug-in cannot read ";
    if (connected && p.variable.state == VariableView::State::Cleared)
        p.lastResult = kCannot + AnsiToWide(Named(HeldShown(p.session))) + L".";
    else if (p.lastResult.rfind(kCannot, 0) == 0)
        p.lastResult =
            L"Connected: the plug-in reads " + AnsiToWide(Named(HeldShown(p.session))) + L".";
}

// A toggle's look and words are the line's state; "unknown" where the panel
// cannot know it.
void ShowLines(HWND hwnd, Panel& p) {
    if (p.view.LinesLost() != p.linesLostSeen)
        LinesUnknown(p);
    for (int id : {kRts, kDtr}) {
        LineState state = LineOf(p, id);
        std::wstring text = id == kRts ? L"&RTS" : L"&DTR";
        text += state == LineState::On ? L" on" : state == LineState::Off ? L" off" : L" unknown";
        HWND toggle = Item(hwnd, id);
        if (WindowText(toggle) != text)
            SetWindowTextW(toggle, text.c_str());
        int check = state == LineState::On    ? BST_CHECKED
                    : state == LineState::Off ? BST_UNCHECKED
                                              : BST_INDETERMINATE;
        // Set only when it changes: nothing repaints while nothing does.
        if (Button_GetCheck(toggle) != check)
            Button_SetCheck(toggle, check);
    }
}

void ShowStatusBar(HWND hwnd, Panel& p) {
    HWND bar = Item(hwnd, kStatus);
    std::string name =
        p.variable.name.empty() ? "variable: none yet" : "variable: " + p.variable.name;
    SendMessageW(bar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(AnsiToWide(name).c_str()));
    SendMessageW(bar, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(p.lastResult.c_str()));
    SetStatusParts(hwnd, p);
}

// --- the port row

// The verdict, from the file and the ports as last examined: the last
// action's failure first, then what the plug-in will make of the file.
void ShowVerdict(HWND hwnd, Panel& p) {
    std::string verdict = p.plugin ? Verdict(p.session, UseEnabled(hwnd, p)) : "";
    // What failed stands apart, drawn as a warning: the last action's
    // failure, or why no plug-in is loaded.
    auto lines = [](const std::wstring& text) {
        std::wstring shown;
        for (wchar_t c : text) {
            if (c == L'\n')
                shown += L'\r';
            shown += c;
        }
        return shown;
    };
    std::wstring warning = p.plugin ? Readable(p, p.warning) : p.loadError;
    SetText(Item(hwnd, kWarning), lines(warning));
    SetText(Item(hwnd, kVerdict), lines(Readable(p, verdict)));
    bool relayout = false;
    for (auto shown :
         {std::make_pair(kWarning, !warning.empty()), std::make_pair(kVerdict, !verdict.empty())}) {
        HWND control = Item(hwnd, shown.first);
        // Its own style: before the window is first shown no child reads as
        // visible, and an empty warning kept its blank row.
        bool visible = (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
        if (visible != shown.second) {
            ShowWindow(control, shown.second ? SW_SHOWNA : SW_HIDE);
            relayout = true;
        }
    }
    if (relayout)
        Relayout(hwnd);
    FitTexts(hwnd, p);
}

void EnableUse(HWND hwnd, Panel& p) {
    EnableWindow(Item(hwnd, kUsePort), UseEnabled(hwnd, p));
}

namespace {

// The port list from the ports and the settings as examined, with `chosen`
// selected while it is there.
void ShowPorts(HWND hwnd, Panel& p, const std::string& chosen) {
    HWND list = Item(hwnd, kPortList);
    ComboBox_ResetContent(list);
    // The port the file names, as examined.
    const hostcore::Examination& file = p.session.file();
    const std::vector<PortEntry>& ports = p.session.ports();
    int select = -1;
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortEntry& port = ports[i];
        std::string item = port.name;
        if (!port.description.empty())
            item += " (" + port.description + ")";
        ComboBox_AddString(list, AnsiToWide(item).c_str());
        // The port the file names, as examined, in any letter case
        // (\\.\cnca0 is CNCA0), by the rule the verdict's presence uses.
        if (file.opens && select < 0 && PortPresent(std::vector<PortEntry>{port}, file.opened))
            select = static_cast<int>(i);
    }
    // A choice the user made survives a refresh while its port is there.
    for (size_t i = 0; i < ports.size() && !chosen.empty(); ++i)
        if (ports[i].name == chosen)
            select = static_cast<int>(i);
    // Said in the list itself: it is not a port, and Use stays disabled.
    if (ports.empty()) {
        ComboBox_AddString(list, L"no serial ports found");
        select = 0;
    }
    ComboBox_SetCurSel(list, select);
    EnableUse(hwnd, p);
    ShowVerdict(hwnd, p);
}

} // namespace

void FillPorts(HWND hwnd, Panel& p, bool keepChoice) {
    std::string chosen;
    int selected = ComboBox_GetCurSel(Item(hwnd, kPortList));
    const std::vector<PortEntry>& ports = p.session.ports();
    if (keepChoice && selected >= 0 && static_cast<size_t>(selected) < ports.size())
        chosen = ports[static_cast<size_t>(selected)].name;
    p.session.Refresh();
    ShowPorts(hwnd, p, chosen);
}

void OnPortChosen(HWND hwnd, Panel& p) {
    // The file may have changed since: the verdict says what it holds now.
    if (p.plugin && p.session.FileChanged())
        p.session.Recheck();
    EnableUse(hwnd, p);
    ShowVerdict(hwnd, p);
}

namespace {

void UsePortNamed(HWND hwnd, Panel& p, const std::string& name) {
    p.warning.clear();
    p.view.Line("input", "use " + name);
    int loaded = 0;
    UseResult used = p.session.Use(name, loaded);
    LogReport(p, UseLogLines(used));
    p.warning = UseWarning(used);
    p.lastResult = UsedStatus(p.session, used, name, loaded);
    // A write that did not happen leaves the file and the plug-in as they
    // were, and the list shows the file's port again.
    ShowPorts(hwnd, p, used.written.empty() ? "" : name);
    ShowStatusBar(hwnd, p);
    if (used.written.empty())
        MessageBeep(MB_ICONWARNING);
}

} // namespace

void UseSelectedPort(HWND hwnd, Panel& p) {
    if (!UseEnabled(hwnd, p))
        return;
    std::string name = ChosenPort(hwnd, p);
    if (Deferring(hwnd, p, Deferred::Use)) {
        if (p.deferred == Deferred::Use)
            p.deferredPort = name;
        return;
    }
    UsePortNamed(hwnd, p, name);
}

// As the host does when its settings change: the plug-in reads its file
// again, and opens what it names at its next open.
void Reload(HWND hwnd, Panel& p) {
    if (!p.plugin || Deferring(hwnd, p, Deferred::Reload))
        return;
    p.warning.clear();
    std::string chosen;
    int selected = ComboBox_GetCurSel(Item(hwnd, kPortList));
    const std::vector<PortEntry>& ports = p.session.ports();
    if (selected >= 0 && static_cast<size_t>(selected) < ports.size())
        chosen = ports[static_cast<size_t>(selected)].name;
    int loaded = p.session.Reload();
    p.lastResult = ReloadedStatus(p.session, loaded);
    ShowPorts(hwnd, p, chosen);
    ShowStatusBar(hwnd, p);
}

// The file may have changed behind the panel's back (an editor, another
// panel): the verdict says what it holds now.
void Recheck(HWND hwnd, Panel& p) {
    if (!p.plugin || p.closing || !p.session.FileChanged())
        return;
    p.session.Recheck();
    ShowVerdict(hwnd, p);
}

// --- loading and driving the plug-in

void ShowConnection(HWND hwnd, Panel& p) {
    bool loaded = p.plugin != nullptr;
    bool connected = loaded && p.plugin->connected();
    // One access key in both states: Alt+C connects and disconnects.
    SetWindowTextW(Item(hwnd, kConnect), connected ? L"Dis&connect" : L"&Connect");
    EnableWindow(Item(hwnd, kConnect), loaded);
    EnableWindow(Item(hwnd, kReload), loaded);
    for (int id : {kRts, kDtr, kCommand, kSend})
        EnableWindow(Item(hwnd, id), loaded);
    bool plug = loaded && p.plugin->port() != PortKind::Real;
    for (int id : {kRing, kUnplug, kPlug, kBusy})
        ShowWindow(Item(hwnd, id), plug ? SW_SHOWNA : SW_HIDE);
    std::wstring title = kTitle;
    if (loaded)
        title += L" - " + FileNameOf(p.plugin->dllPath());
    // No real port is used: said where it is always in sight.
    if (loaded && p.plugin->port() == PortKind::Loopback)
        title += L" on the loopback port (no hardware)";
    else if (loaded && p.plugin->port() == PortKind::FarEnd)
        title += L" on Wine's test port";
    SetWindowTextW(hwnd, title.c_str());
}

void Unload(Panel& p) {
    p.session.Unload();
    p.plugin = nullptr;
}

void Load(HWND hwnd, Panel& p, std::wstring path) {
    if (Deferring(hwnd, p, Deferred::Load)) {
        if (p.deferred == Deferred::Load)
            p.deferredPath = path;
        return;
    }
    Unload(p);
    p.variable = VariableView();
    p.lastStatus.clear();
    p.warning.clear();
    p.folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    std::string error;
    std::wstring named = path;
    bool portFailed = false;
    LoadStatus status = p.session.Load(path, p.loopback, error, portFailed);
    p.plugin = p.session.plugin();
    if (portFailed) {
        p.view.Line("error", error);
        p.loadError = Sentence(AnsiToWide(error));
        p.lastResult = L"No plug-in is loaded: the lines under the port row say why.";
    } else if (status != kLoaded) {
        std::wstring loaderWords = LoadErrorText(p, path, error);
        p.loadError = Sentence(loaderWords) + L" \"Plug-in...\" chooses another.";
        if (status == kCannotLoad) {
            // First what is wrong and what to do, then the loader's words.
            bool other = CompareStringOrdinal(named.c_str(), -1, PluginPathFor(L"").c_str(), -1,
                                              TRUE) != CSTR_EQUAL;
            std::string advice = NotLoadedSentence(named, other);
            p.view.Line("error", advice);
            p.loadError = AnsiToWide(advice) + L"\n" + Sentence(loaderWords);
        }
        p.view.Line("error", Narrow(loaderWords));
        p.lastResult = L"The plug-in is not loaded: the lines under the port row say why.";
    } else {
        int loaded = p.session.Start(false);
        LogReport(p, p.session.port() == PortKind::Real ? StartLines(p.session.file())
                                                        : p.plugin->PortDescription());
        p.lastResult = LoadedStatus(p.session, loaded);
        // A change of the file shows without a Refresh.
        p.session.Watch(
            [](void* window) { PostMessageW(static_cast<HWND>(window), kFolderChanged, 0, 0); },
            hwnd);
    }
    // A new plug-in on a new port: nothing is known of its lines, and the
    // loopback plug and the far end start with RING down and nobody holding.
    LinesUnknown(p);
    for (int id : {kRing, kBusy})
        Button_SetCheck(Item(hwnd, id), BST_UNCHECKED);
    ShowConnection(hwnd, p);
    if (!p.plugin)
        p.session.Refresh();
    ShowPorts(hwnd, p, "");
    ShowVariable(hwnd, p);
    ShowLines(hwnd, p);
    ShowStatusBar(hwnd, p);
    Relayout(hwnd);
}

void ChooseAndLoad(HWND hwnd, Panel& p) {
    // The common dialogs only for this, from the system's own folder: a
    // copy planted beside the program never runs.
    using GetOpenFileNameFn = BOOL(WINAPI*)(OPENFILENAMEW*);
    // Tried again at each use until it loads.
    static HMODULE dialogs = nullptr;
    if (!dialogs)
        dialogs = LoadSystemLibrary(L"comdlg32.dll");
    auto open = dialogs ? reinterpret_cast<GetOpenFileNameFn>(
                              reinterpret_cast<void*>(GetProcAddress(dialogs, "GetOpenFileNameW")))
                        : nullptr;
    if (!open) {
        p.lastResult = L"The dialog that chooses a plug-in cannot be shown: " +
                       Sentence(AnsiToWide(WindowsError("loading comdlg32.dll")));
        ShowStatusBar(hwnd, p);
        return;
    }
    wchar_t file[32768] = L"";
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd;
    ofn.lpstrFilter = L"Plug-in (*.dll)\0*.dll\0All files\0*.*\0";
    ofn.lpstrFile = file;
    // Where the plug-in loaded last is.
    ofn.lpstrInitialDir = p.folder.empty() ? nullptr : p.folder.c_str();
    ofn.nMaxFile = sizeof file / sizeof file[0];
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (open(&ofn))
        Load(hwnd, p, FullPath(file));
}

void ConnectOrDisconnect(HWND hwnd, Panel& p) {
    if (!p.plugin || Deferring(hwnd, p, Deferred::ConnectOrDisconnect))
        return;
    p.warning.clear();
    if (p.plugin->connected()) {
        int result = p.session.Disconnect();
        p.lastResult = result == 0 ? L"Disconnected: the port is closed."
                                   : L"Disconnect failed: the plug-in answered " +
                                         std::to_wstring(result) + L".";
    } else {
        int result = p.session.Connect();
        p.lastResult =
            result == 0 ? L"Connected: the plug-in opens " +
                              AnsiToWide(Named(HeldShown(p.session))) + L" within a second."
                        : L"Connect failed: the plug-in answered " + std::to_wstring(result) + L".";
    }
    // Opening and closing a port sets its lines as the driver does.
    LinesUnknown(p);
    ShowConnection(hwnd, p);
    FillPorts(hwnd, p, true);
    ShowVariable(hwnd, p);
    ShowLines(hwnd, p);
    ShowStatusBar(hwnd, p);
}

// --- sending: the plug-in may wait for its port lock (a slow status read
// holds it) before it answers, so the call runs on a thread of its own and
// the window goes on answering; one call at a time.

namespace {

DWORD WINAPI RunSend(void* argument) {
    SendJob& job = *static_cast<SendJob*>(argument);
    job.before = job.view->LinesLost();
    hostcore::SendResult sent = job.plugin->Send(job.text);
    job.result = sent.result;
    job.changeFailed = sent.changeFailed;
    job.after = job.view->LinesLost();
    PostMessageW(job.window, kSendDone, job.serial, 0);
    return 0;
}

bool StillSending(HWND hwnd, Panel& p) {
    if (!p.sending)
        return false;
    p.lastResult = L"Not sent: the last command still waits for the plug-in.";
    ShowStatusBar(hwnd, p);
    return true;
}

// Sends `text` and follows what it did to the line `id`; the status bar
// says it in words once the plug-in has answered.
void SendAndFollow(HWND hwnd, Panel& p, const std::string& text, int id, bool on) {
    static WPARAM serial = 0;
    p.sendJob.reset(new SendJob{p.plugin, &p.view, hwnd, ++serial, text, id, on});
    p.sending = true;
    p.lastResult = AnsiToWide(Shortened(MakeVisible(text), 60)) + L" waits for the plug-in.";
    ShowStatusBar(hwnd, p);
    p.sendThread = CreateThread(nullptr, 0, RunSend, p.sendJob.get(), 0, nullptr);
    // No thread to spare: the call on this one, as the host would make it.
    if (!p.sendThread)
        RunSend(p.sendJob.get());
}

} // namespace

bool OnSendDone(HWND hwnd, Panel& p, WPARAM serial) {
    if (!p.sending || p.sendJob->serial != serial)
        return false;
    if (p.sendThread) {
        WaitForSingleObject(p.sendThread, INFINITE);
        CloseHandle(p.sendThread);
        p.sendThread = nullptr;
    }
    p.sending = false;
    const SendJob& job = *p.sendJob;
    std::wstring shown = AnsiToWide(Shortened(MakeVisible(job.text), 60));
    bool failed = false;
    bool lost = job.changeFailed || job.after != job.before;
    p.lines.Returned(LineNamed(job.id), job.on, job.result, lost);
    if (job.result == -1) {
        p.lastResult = shown + L" was refused: the port is not open.";
        failed = true;
    } else if (lost) {
        // The plug-in closed the port: neither line is as it was.
        p.lastResult =
            shown + L" failed: the line did not change, and the plug-in closed the port.";
        failed = true;
    } else if (job.result != -2) {
        p.lastResult = shown + L": the plug-in answered " + std::to_wstring(job.result) + L".";
    } else if (job.id) {
        p.lastResult = shown + L" was accepted.";
    } else {
        p.lastResult = shown + L" was sent; it names no line, so no line changed.";
    }
    p.linesLostSeen = job.after;
    if (failed)
        p.view.Line("panel", Narrow(p.lastResult));
    ShowLines(hwnd, p);
    ShowStatusBar(hwnd, p);
    return true;
}

void RunDeferred(HWND hwnd, Panel& p) {
    if (p.sending)
        return;
    // What was asked for meanwhile; a window that was closed only unloads.
    Deferred next = p.closing ? Deferred::None : p.deferred;
    p.deferred = Deferred::None;
    switch (next) {
    case Deferred::ConnectOrDisconnect:
        ConnectOrDisconnect(hwnd, p);
        break;
    case Deferred::Use:
        UsePortNamed(hwnd, p, p.deferredPort);
        break;
    case Deferred::Reload:
        Reload(hwnd, p);
        break;
    case Deferred::Load:
        Load(hwnd, p, p.deferredPath);
        break;
    case Deferred::None:
        break;
    }
}

void CloseOnceSent(HWND hwnd, Panel& p) {
    p.closing = true;
    if (p.sendJob)
        OnSendDone(hwnd, p, p.sendJob->serial);
}

bool PortLeaving(const Panel& p) {
    return p.closing || p.deferred == Deferred::Load ||
           (p.deferred == Deferred::ConnectOrDisconnect && p.plugin && p.plugin->connected());
}

namespace {

// While a check drives the lines, the toggles and typed line commands are
// refused in words: true, with the status bar saying so.
bool CheckRefusesLines(HWND hwnd, Panel& p) {
    const Finder& f = p.finder;
    bool running = f.stage == Finder::Stage::Switch || f.stage == Finder::Stage::Light;
    if (!running && !f.ordered)
        return false;
    p.lastResult = std::wstring(L"Not sent: \"") +
                   (f.light ? L"Find my light" : L"Find my switch") +
                   L"\" drives RTS and DTR while it runs. Cancel it first.";
    p.view.Line("panel", Narrow(p.lastResult));
    ShowStatusBar(hwnd, p);
    return true;
}

} // namespace

void Toggle(HWND hwnd, Panel& p, int id) {
    if (StillSending(hwnd, p) || CheckRefusesLines(hwnd, p))
        return;
    SendLine(hwnd, p, id, LineOf(p, id) != LineState::On);
}

void SendLine(HWND hwnd, Panel& p, int id, bool on) {
    std::string text = LineCommandText(id == kRts ? CommandLine::Rts : CommandLine::Dtr, on);
    p.view.Line("input", text);
    SendAndFollow(hwnd, p, text, id, on);
}

void SendCommandBox(HWND hwnd, Panel& p) {
    HWND box = Item(hwnd, kCommand);
    std::wstring typed = WindowText(box);
    if (typed.empty() || !p.plugin || StillSending(hwnd, p))
        return;
    std::string text;
    // The box takes no more from the keyboard or a paste; a longer text set
    // from elsewhere is not cut, but refused.
    if (typed.size() > static_cast<size_t>(kCommandLimit)) {
        p.lastResult = L"Not sent: the command has " + std::to_wstring(typed.size()) +
                       L" characters, and the plug-in takes at most " +
                       std::to_wstring(kCommandLimit) + L".";
        p.view.Line("panel", Narrow(p.lastResult));
        ShowStatusBar(hwnd, p);
        return;
    }
    if (!ToPluginText(typed, text)) {
        // Left in the box to be mended; nothing reaches the plug-in.
        p.lastResult = L"Not sent: a character has no exact form in the plug-in's code page, " +
                       std::to_wstring(GetACP()) + L".";
        p.view.Line("panel", Narrow(p.lastResult));
        ShowStatusBar(hwnd, p);
        return;
    }
    bool on = false;
    int id = LineIdOf(text, on);
    // Left in the box: a line command would make the check's words false.
    if (id && CheckRefusesLines(hwnd, p))
        return;
    // Newest first, each text once, the oldest dropped past the limit.
    int found = ComboBox_FindStringExact(box, -1, typed.c_str());
    if (found >= 0)
        ComboBox_DeleteString(box, found);
    ComboBox_InsertString(box, 0, typed.c_str());
    while (ComboBox_GetCount(box) > kHistoryLimit)
        ComboBox_DeleteString(box, ComboBox_GetCount(box) - 1);
    p.historyAt = -1;
    SetWindowTextW(box, L"");
    p.view.Line("input", Shortened(MakeVisible(text), 200));
    SendAndFollow(hwnd, p, text, id, on);
}

// Up goes to older entries and Down to newer ones, as in a console; past the
// newest the box is empty again.
void StepHistory(HWND hwnd, Panel& p, bool older) {
    HWND box = Item(hwnd, kCommand);
    int count = ComboBox_GetCount(box);
    int at = p.historyAt + (older ? 1 : -1);
    if (at >= count)
        return;
    p.historyAt = std::max(at, -1);
    if (p.historyAt < 0) {
        SetWindowTextW(box, L"");
        return;
    }
    int length = ComboBox_GetLBTextLen(box, p.historyAt);
    std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
    ComboBox_GetLBText(box, p.historyAt, &text[0]);
    text.resize(static_cast<size_t>(std::max(length, 0)));
    SetWindowTextW(box, text.c_str());
    ComboBox_SetEditSel(box, length, length);
}

void PortAction(HWND hwnd, Panel& p, int id, HWND control) {
    std::string line;
    switch (id) {
    case kRing:
        line = p.plugin->Ring(Button_GetCheck(control) == BST_CHECKED);
        break;
    case kUnplug:
        line = p.plugin->Unplug();
        // Line changes on a pulled adapter fail.
        p.lines.Forget();
        break;
    case kPlug:
        line = p.plugin->Plug();
        break;
    case kBusy:
        line = p.plugin->Busy(Button_GetCheck(control) == BST_CHECKED);
        break;
    }
    // A port that cannot do it leaves the toggle as the port is.
    if (id == kBusy && !p.plugin->CanBeHeld())
        Button_SetCheck(control, BST_UNCHECKED);
    p.view.Line("port", line);
    ShowLines(hwnd, p);
}

} // namespace panel
