#include "Actions.h"

#include "Helpers.h"
#include "Layout.h"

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
    Reading reading = ReadingOf(view.state == VariableView::State::Set, view.value);
    bits = reading.bits;
    return reading.known;
}

std::wstring FileNameOf(const std::wstring& path);

bool Connected(const Panel& p) {
    return p.plugin && p.plugin->connected();
}

// The name the plug-in will open, as the verdict shows it; empty when it
// will open none.
std::string OpenedName(const Panel& p) {
    return p.settings.opens ? Quote(p.settings.opened) : "";
}

// The name the loaded plug-in holds, as OpenedName shows it.
std::string HeldName(const Panel& p) {
    return p.heldOpens ? Quote(p.heldName) : "";
}

std::string Named(const std::string& shown) {
    return shown.empty() ? std::string("a name it will not open") : shown;
}

// After the plug-in has read its file: the name it now holds.
void NoteHeld(Panel& p) {
    if (p.settings.fileUsed || !p.heldRead) {
        p.heldOpens = p.settings.opens;
        p.heldName = p.settings.opened;
    }
    p.heldRead = true;
}

// The findings name the settings file by its name, as a user sees it in the
// plug-in's folder.
Advice FileAdvice(const Panel& p) {
    Advice advice;
    if (p.plugin)
        advice.file = Narrow(FileNameOf(p.plugin->settingsPath()));
    return advice;
}

// What the loaded plug-in holds against what the file names now, and what
// comes next; "" when there is nothing to add.
std::string HeldText(const Panel& p) {
    if (!p.heldRead || !p.plugin)
        return "";
    std::string held = Named(HeldName(p));
    if (!p.settings.fileUsed)
        return p.heldName == p.settings.opened
                   ? ""
                   : "the loaded plug-in keeps the name it holds: " + held;
    if (HeldName(p) != OpenedName(p))
        return "the settings file " + FileAdvice(p).file + " now names " + Named(OpenedName(p)) +
               "; the loaded plug-in holds " + held + ": Reload to use it";
    if (p.plugin->connected() && HeldName(p) != p.heldAtConnect)
        return "the plug-in holds " + held +
               " now and opens it at its next open: Disconnect, then Connect";
    return "";
}

Examination ExamineFile(const Panel& p) {
    return hostcore::Examine(p.plugin->settingsPath(), p.ports, FileAdvice(p));
}

// Lists the ports and reads the settings file, once for an action.
void ExamineSettings(Panel& p) {
    p.ports = ListPorts();
    p.settings = p.plugin ? ExamineFile(p) : Examination();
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

// Each line of the findings as a sentence; the open said without a colon.
std::string Sentences(const std::string& lines) {
    const std::string kWillOpen = "the plug-in will open: ";
    std::string shown;
    for (size_t start = 0; start < lines.size();) {
        size_t end = std::min(lines.find('\n', start), lines.size());
        std::string line = lines.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(' ') == std::string::npos)
            continue;
        if (line.rfind(kWillOpen, 0) == 0)
            line = "the plug-in will open " + line.substr(kWillOpen.size());
        size_t first = line.find_first_not_of(' ');
        if (line[first] >= 'a' && line[first] <= 'z')
            line[first] = static_cast<char>(line[first] - 'a' + 'A');
        if (std::string(".:?!").find(line.back()) == std::string::npos)
            line += '.';
        shown += (shown.empty() ? "" : "\n") + line;
    }
    return shown;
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

std::wstring FileNameOf(const std::wstring& path) {
    return path.substr(path.find_last_of(L"\\/") + 1);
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

// The start warning's closing words in the panel's own terms.
Advice StartAdvice(const Panel& p) {
    Advice advice = FileAdvice(p);
    advice.explain =
        "the lines under the port row explain; \"Use this port\" writes a file that it uses";
    return advice;
}

// The port chosen in the list, or a name typed into its box (\\.\CNCA0, a
// port the list does not show); empty for none.
std::string ChosenPort(HWND hwnd, const Panel& p) {
    HWND list = Item(hwnd, kPortList);
    std::wstring shown = WindowText(list);
    int selected = ComboBox_GetCurSel(list);
    if (selected >= 0 && static_cast<size_t>(selected) < p.ports.size()) {
        std::wstring item(static_cast<size_t>(ComboBox_GetLBTextLen(list, selected)) + 1, L'\0');
        ComboBox_GetLBText(list, selected, &item[0]);
        item.resize(item.size() - 1);
        if (item == shown)
            return p.ports[static_cast<size_t>(selected)].name;
    }
    if (p.ports.empty() && selected == 0)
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
    if (!Connected(p) || !BitsOf(p.variable, bits))
        return -1;
    return (bits & bit) ? 1 : 0;
}

void ShowVariable(HWND hwnd, Panel& p) {
    bool connected = Connected(p);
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
                                 (HeldName(p).empty() ? std::string("its port") : HeldName(p))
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
        p.lastResult = kCannot + AnsiToWide(Named(HeldName(p))) + L".";
    else if (p.lastResult.rfind(kCannot, 0) == 0)
        p.lastResult = L"Connected: the plug-in reads " + AnsiToWide(Named(HeldName(p))) + L".";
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

namespace {

// The examination of the settings file as the plug-in will read it, without
// the file's name (which the status bar's path implies).
std::string CheckReport(const Panel& p, const Advice& advice) {
    std::string report = Describe(p.settings, advice, false);
    while (!report.empty() && report.back() == '\n')
        report.pop_back();
    // Every name the plug-in may open on a real port is said to be there or
    // not.
    const Examination& settings = p.settings;
    bool real = p.plugin->port() == PortKind::Real;
    if (real && settings.opens && !settings.present && !settings.presenceSaid)
        report += "\nwarning: " + ComNameOf(OpenedName(p)) +
                  " is not among the ports of this machine (present: " + PortNames(p.ports) + ")";
    // The next step where the file names a port that will not do; a file
    // that is not used has its step in the advice already.
    if (real && settings.fileUsed && (!settings.opens || !settings.present) && !p.ports.empty())
        report += "\nnext: choose a port that is present in the list, then \"Use this port\"";
    return report;
}

} // namespace

// The verdict, from the file and the ports as last examined: the last
// action's failure first, then what the plug-in will make of the file.
void ShowVerdict(HWND hwnd, Panel& p) {
    std::string verdict;
    if (p.plugin) {
        // The panel's own button does what the bench's option would; it is
        // named only where it can be used.
        Advice advice = FileAdvice(p);
        if (UseEnabled(hwnd, p))
            advice.writeFile = "\"Use this port\"";
        else if (!p.ports.empty())
            advice.writeFile = "choose a port in the list; \"Use this port\" then";
        std::string report = CheckReport(p, advice);
        std::string held = HeldText(p);
        if (!held.empty())
            report = held + "\n" + report;
        if (p.ports.empty())
            report += "\nno serial ports found: plug the adapter in, then Refresh";
        verdict = Sentences(report);
    }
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
        if ((IsWindowVisible(control) != FALSE) != shown.second) {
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
    int select = -1;
    for (size_t i = 0; i < p.ports.size(); ++i) {
        const PortEntry& port = p.ports[i];
        std::string item = port.name;
        if (!port.description.empty())
            item += " (" + port.description + ")";
        ComboBox_AddString(list, AnsiToWide(item).c_str());
        // The port the file names, as examined, in any letter case
        // (\\.\cnca0 is CNCA0), by the rule the verdict's presence uses.
        if (p.settings.opens && select < 0 &&
            PortPresent(std::vector<PortEntry>{port}, p.settings.opened))
            select = static_cast<int>(i);
    }
    // A choice the user made survives a refresh while its port is there.
    for (size_t i = 0; i < p.ports.size() && !chosen.empty(); ++i)
        if (p.ports[i].name == chosen)
            select = static_cast<int>(i);
    // Said in the list itself: it is not a port, and Use stays disabled.
    if (p.ports.empty()) {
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
    if (keepChoice && selected >= 0 && static_cast<size_t>(selected) < p.ports.size())
        chosen = p.ports[static_cast<size_t>(selected)].name;
    ExamineSettings(p);
    ShowPorts(hwnd, p, chosen);
}

void OnPortChosen(HWND hwnd, Panel& p) {
    // The file may have changed since: the verdict says what it holds now.
    if (p.plugin)
        p.settings = ExamineFile(p);
    EnableUse(hwnd, p);
    ShowVerdict(hwnd, p);
}

namespace {

// Why "Use this port" wrote nothing, as a sentence.
std::string NotWrittenText(const Panel& p, const UseResult& used) {
    if (used.status != kFolderProtected && used.error == ERROR_ACCESS_DENIED)
        return "Nothing was written: access to " + Narrow(p.plugin->settingsPath()) + " is denied.";
    std::string why = used.whyNotWritten;
    const std::string kSaid = "; nothing written";
    size_t at = why.find(kSaid);
    if (at != std::string::npos)
        why.erase(at, kSaid.size());
    return "Nothing was written: " + why + (why.empty() || why.back() == '.' ? "" : ".");
}

void UsePortNamed(HWND hwnd, Panel& p, const std::string& name) {
    p.warning.clear();
    // Present or not is said of the ports as they are now.
    p.ports = ListPorts();
    p.view.Line("input", "use " + name);
    UseResult used = UsePort(p.plugin->settingsPath(), name, p.ports, FileAdvice(p));
    p.view.Line("panel", "");
    LogReport(p, used.report);
    // What the file now holds, as the write left it; read afresh only where
    // the write was given up before it was examined.
    p.settings = used.examined ? used.after : ExamineFile(p);
    // As the host would: the plug-in reads its settings again and opens the
    // new name at its next open. A write that did not happen leaves the file
    // and the plug-in as they were, and the list shows the file's port again.
    if (used.written.empty()) {
        p.warning = NotWrittenText(p, used);
        p.lastResult =
            L"Nothing was written: " + AnsiToWide(FileAdvice(p).file) + L" is as it was.";
        ShowPorts(hwnd, p, "");
        ShowStatusBar(hwnd, p);
        MessageBeep(MB_ICONWARNING);
        return;
    }
    int loaded = p.plugin->LoadSettings();
    NoteHeld(p);
    p.lastResult =
        AnsiToWide(FileAdvice(p).file + " now names " + name + "; the plug-in has read it");
    p.lastResult +=
        loaded != 0 ? L"; its GetPhoneSettings answered " + std::to_wstring(loaded) + L"." : L".";
    if (p.plugin->connected())
        p.view.Line("panel", "the plug-in opens the new name at its next open (disconnect, "
                             "connect)");
    ShowPorts(hwnd, p, name);
    ShowStatusBar(hwnd, p);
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
    if (selected >= 0 && static_cast<size_t>(selected) < p.ports.size())
        chosen = p.ports[static_cast<size_t>(selected)].name;
    int loaded = p.plugin->LoadSettings();
    ExamineSettings(p);
    NoteHeld(p);
    p.lastResult = L"The plug-in has read " + FileNameOf(p.plugin->settingsPath()) + L" again";
    p.lastResult +=
        loaded != 0 ? L"; its GetPhoneSettings answered " + std::to_wstring(loaded) + L"." : L".";
    ShowPorts(hwnd, p, chosen);
    ShowStatusBar(hwnd, p);
}

// The file may have changed behind the panel's back (an editor, another
// panel): the verdict says what it holds now.
void Recheck(HWND hwnd, Panel& p) {
    if (!p.plugin || p.closing)
        return;
    p.settings = ExamineFile(p);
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
    if (!p.plugin)
        return;
    p.plugin->Unload();
    p.view.Line("panel", "unloaded the plug-in");
    p.plugin.reset();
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
    p.heldRead = false;
    p.folder = path.substr(0, path.find_last_of(L"\\/") + 1);
    HMODULE module = nullptr;
    std::string error;
    std::wstring named = path;
    LoadStatus status = LoadPlugin(path, module, error);
    if (status != kLoaded) {
        std::wstring loaderWords = LoadErrorText(p, path, error);
        p.loadError = Sentence(loaderWords) + L" \"Plug-in...\" chooses another.";
        if (status == kCannotLoad) {
            // First what is wrong and what to do, then the loader's words.
            bool other = CompareStringOrdinal(named.c_str(), -1, PluginPathFor(L"").c_str(), -1,
                                              TRUE) != CSTR_EQUAL;
            std::string advice =
                PluginNotLoadedAdvice(named, other, "choose it with \"Plug-in...\"");
            p.view.Line("error", advice);
            p.loadError = AnsiToWide(advice) + L"\n" + Sentence(loaderWords);
        }
        p.view.Line("error", Narrow(loaderWords));
        p.lastResult = L"The plug-in is not loaded: the lines under the port row say why.";
    } else {
        p.plugin.reset(new PluginHost(p.view, module, path, "panel"));
        p.view.Line("panel", "loaded " + Narrow(path));
        std::string portError = p.plugin->SetUpPort(p.loopback);
        if (!portError.empty()) {
            p.view.Line("error", portError);
            p.plugin.reset();
            FreeLibrary(module);
            p.loadError = Sentence(AnsiToWide(portError));
            p.lastResult = L"No plug-in is loaded: the lines under the port row say why.";
        } else {
            ExamineSettings(p);
            p.view.Line("panel", p.plugin->PortDescription(p.settings));
            std::string warning = p.plugin->port() == PortKind::Loopback
                                      ? ""
                                      : StartWarning(p.settings, StartAdvice(p));
            if (!warning.empty())
                LogReport(p, warning);
            p.plugin->Register();
            int loaded = p.plugin->LoadSettings();
            NoteHeld(p);
            p.lastResult = L"Loaded: the plug-in has read " + FileNameOf(p.plugin->settingsPath());
            p.lastResult +=
                loaded != 0 ? L"; its GetPhoneSettings answered " + std::to_wstring(loaded) + L"."
                            : L".";
        }
    }
    // A new plug-in on a new port: nothing is known of its lines, and the
    // loopback plug and the far end start with RING down and nobody holding.
    LinesUnknown(p);
    for (int id : {kRing, kBusy})
        Button_SetCheck(Item(hwnd, id), BST_UNCHECKED);
    ShowConnection(hwnd, p);
    if (!p.plugin)
        ExamineSettings(p);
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
        int result = p.plugin->Disconnect();
        p.lastResult = result == 0 ? L"Disconnected: the port is closed."
                                   : L"Disconnect failed: the plug-in answered " +
                                         std::to_wstring(result) + L".";
    } else {
        int result = p.plugin->Connect();
        p.heldAtConnect = HeldName(p);
        p.lastResult =
            result == 0 ? L"Connected: the plug-in opens " + AnsiToWide(Named(HeldName(p))) +
                              L" within a second."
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
    p.sendJob.reset(new SendJob{p.plugin.get(), &p.view, hwnd, ++serial, text, id, on});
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

void FinishSending(HWND hwnd, Panel& p) {
    p.closing = true;
    if (p.sendJob)
        OnSendDone(hwnd, p, p.sendJob->serial);
}

bool PortLeaving(const Panel& p) {
    return p.closing || p.deferred == Deferred::Load ||
           (p.deferred == Deferred::ConnectOrDisconnect && p.plugin && p.plugin->connected());
}

void Toggle(HWND hwnd, Panel& p, int id) {
    if (StillSending(hwnd, p) || FinderRefusesLines(hwnd, p))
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
    if (id && FinderRefusesLines(hwnd, p))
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
