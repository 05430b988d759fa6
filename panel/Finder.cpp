#include "Finder.h"

#include "Actions.h"
#include "Helpers.h"
#include "Layout.h"
#include "Panel.h"
#include "Timeline.h"

#include "HostText.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>

#include <string>
#include <vector>

using namespace hostcore;

namespace panel {

namespace {

const int kLineIds[2] = {kRts, kDtr};

bool Connected(const Panel& p) {
    return p.plugin && p.plugin->connected();
}

int IndexOf(Line line) {
    return line == Line::Rts ? 0 : 1;
}

// The step's buttons by their texts; an empty text hides the slot. Buttons
// that raise a line have no access key: only a click or Space on them acts.
// A step's button takes the place of the one that led to it: the focus goes
// to the step's words rather than stay on a new button, so that Enter or
// Space pressed again does not act on it.
void ShowButtons(HWND hwnd, Finder& f, std::vector<const wchar_t*> texts) {
    texts.resize(sizeof kFinderButtons / sizeof kFinderButtons[0], L"");
    HWND focus = GetFocus();
    bool changed = false, moveFocus = false;
    for (size_t i = 0; i < texts.size(); ++i) {
        HWND button = Item(hwnd, kFinderButtons[i]);
        std::wstring text = texts[i];
        if (WindowText(button) != text) {
            changed = true;
            moveFocus = moveFocus || (button == focus && !text.empty());
        }
        SetText(button, text);
        ShowWindow(button, *texts[i] ? SW_SHOWNA : SW_HIDE);
    }
    if (changed) {
        f.shownAt = GetTickCount();
        GetCursorPos(&f.shownPointer);
    }
    if (moveFocus)
        SetFocus(Item(hwnd, kFinderText));
}

// The second click of a double click, landing on a button that appeared
// under the pointer with the step: it was meant for the button before.
bool UnderPointerSinceShown(HWND hwnd, const Finder& f, int id) {
    if (GetTickCount() - f.shownAt > GetDoubleClickTime())
        return false;
    POINT now;
    RECT box;
    GetCursorPos(&now);
    GetWindowRect(Item(hwnd, id), &box);
    return PtInRect(&box, f.shownPointer) && PtInRect(&box, now);
}

void SetFinderText(HWND hwnd, const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n' && (shown.empty() || shown.back() != '\r'))
            shown += '\r';
        shown += c;
    }
    SetText(Item(hwnd, kFinderText), shown);
}

// The finder's rows appear and go: the window lays itself out again.
void Show(HWND hwnd, Panel& p, bool shown) {
    HWND text = Item(hwnd, kFinderText);
    if ((IsWindowVisible(text) != FALSE) != shown) {
        ShowWindow(text, shown ? SW_SHOWNA : SW_HIDE);
        if (!shown)
            ShowButtons(hwnd, p.finder, {});
    }
    Relayout(hwnd);
}

void StartTimer(HWND hwnd, Finder& f) {
    if (!f.timer)
        SetTimer(hwnd, kFinderTimer, 200, nullptr);
    f.timer = true;
}

// Lines go as the check wants them, one command at a time: drops first, so
// that two lines are never up where one was meant.
void DriveLines(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    // A closed port holds no line up.
    if (!Connected(p))
        f.up[0] = f.up[1] = false;
    if (p.sending || !p.plugin)
        return;
    for (bool raise : {false, true})
        for (int i = 0; i < 2; ++i) {
            if (f.want[i] != raise || f.up[i] == raise)
                continue;
            f.up[i] = raise;
            SendLine(hwnd, p, kLineIds[i], raise);
            return;
        }
}

bool LinesSettled(const Finder& f) {
    return f.want[0] == f.up[0] && f.want[1] == f.up[1];
}

void ShowResult(HWND hwnd, Panel& p, const SwitchReport& report, const std::wstring& again) {
    Finder& f = p.finder;
    f.stage = Finder::Stage::Result;
    f.want[0] = f.want[1] = false;
    f.check.reset();
    f.copied = PlainText(report);
    SetFinderText(hwnd, f.copied);
    p.view.Line("panel", report.headline);
    ShowButtons(hwnd, p.finder, {L"Copy", again.c_str(), L"Close"});
    Relayout(hwnd);
    DriveLines(hwnd, p);
}

void Cancel(HWND hwnd, Panel& p, const char* why) {
    Finder& f = p.finder;
    bool raised = f.up[0] || f.up[1];
    f.stage = Finder::Stage::Result;
    f.want[0] = f.want[1] = false;
    f.check.reset();
    f.copied.clear();
    std::string text = why;
    if (raised)
        text += " The lines the check raised are dropped.";
    SetFinderText(hwnd, text);
    p.view.Line("panel", text);
    ShowButtons(hwnd, p.finder, {L"", L"", L"Close"});
    Relayout(hwnd);
    DriveLines(hwnd, p);
}

// Connects as the user's Connect would, when not yet connected.
bool EnsureConnected(HWND hwnd, Panel& p) {
    if (!p.plugin)
        return false;
    if (!Connected(p)) {
        ConnectOrDisconnect(hwnd, p);
        TimelineFollow(hwnd, p);
    }
    return Connected(p);
}

void AskSupply(HWND hwnd, Panel& p) {
    p.finder.light = false;
    p.finder.stage = Finder::Stage::AskSupply;
    SetFinderText(hwnd, "Find my switch: which line supplies the switch?\n"
                        "The line you choose is raised for the check: whatever else is wired "
                        "to it (a door opener, say) will act.\n"
                        "No supply line: a switch with its own supply, or one fed by a line "
                        "that opening the port already raises.");
    ShowButtons(hwnd, p.finder,
                {L"Supply from RTS", L"Supply from DTR", L"No supply line", L"", L"Ca&ncel"});
    Show(hwnd, p, true);
}

void StartSwitch(HWND hwnd, Panel& p, Line supply) {
    Finder& f = p.finder;
    if (!EnsureConnected(hwnd, p)) {
        Cancel(hwnd, p,
               "Find my switch needs the plug-in connected: click Connect, then try again.");
        return;
    }
    f.stage = Finder::Stage::Switch;
    f.check.reset(new SwitchCheck(supply, GetTickCount()));
    SetFinderText(hwnd, f.check->Prompt());
    ShowButtons(hwnd, p.finder, {L"", L"", L"", L"", L"Ca&ncel"});
    Relayout(hwnd);
    StartTimer(hwnd, f);
}

void AskLightFirst(HWND hwnd, Panel& p) {
    p.finder.light = true;
    p.finder.stage = Finder::Stage::ConfirmLight;
    SetFinderText(hwnd, std::string("Find my light: ") + kLightWarning);
    ShowButtons(hwnd, p.finder, {L"Nothing like that is wired: start", L"", L"", L"", L"Ca&ncel"});
    Show(hwnd, p, true);
}

void StartLight(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    if (!EnsureConnected(hwnd, p)) {
        Cancel(hwnd, p,
               "Find my light needs the plug-in connected: click Connect, then try again.");
        return;
    }
    f.stage = Finder::Stage::Light;
    f.lightStarted = false;
    f.lightUp = Line::None;
    SetFinderText(hwnd, "Waiting for the plug-in's first reading of the lines.");
    ShowButtons(hwnd, p.finder, {L"", L"", L"", L"", L"Ca&ncel"});
    Relayout(hwnd);
    StartTimer(hwnd, f);
}

void AskLight(HWND hwnd, Panel& p) {
    p.finder.stage = Finder::Stage::AskLight;
    SetFinderText(hwnd, kLightQuestion);
    ShowButtons(hwnd, p.finder,
                {L"RTS lit it", L"DTR lit it", L"Neither", L"Again: RTS, then DTR", L"Ca&ncel"});
    Relayout(hwnd);
}

// The light's lines follow the clock: RTS alone, then DTR alone, each said
// as it happens.
void StepLight(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    if (!f.lightStarted)
        return;
    Line now = LightLineAt(GetTickCount() - f.lightStart);
    if (now != f.lightUp) {
        f.lightUp = now;
        f.want[0] = now == Line::Rts;
        f.want[1] = now == Line::Dtr;
        std::string said = LightAnnouncement(now);
        SetFinderText(hwnd, said);
        p.view.Line("panel", said);
    }
    if (now == Line::None && LinesSettled(f) && !p.sending)
        AskLight(hwnd, p);
}

void StepSwitch(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    SwitchCheck& check = *f.check;
    check.Tick(GetTickCount());
    if (check.step() == SwitchCheck::Step::RaiseSupply) {
        int i = IndexOf(check.supply());
        if (!f.want[i]) {
            // Said in one line before the line goes up.
            p.view.Line("panel", check.Prompt());
            SetFinderText(hwnd, check.Prompt());
            f.want[i] = true;
        } else if (f.up[i] && !p.sending) {
            check.SupplyRaised(GetTickCount());
        }
    }
    if (check.step() == SwitchCheck::Step::Done) {
        ShowResult(hwnd, p, DescribeSwitch(check.result(), p.variable.name, check.supply()),
                   L"&Again");
        return;
    }
    std::string prompt = check.Prompt();
    if (check.step() == SwitchCheck::Step::Press)
        prompt += "\nThe plug-in reads the lines once a second: hold the switch until its "
                  "lamp lights.";
    SetFinderText(hwnd, prompt);
}

void Copy(HWND hwnd, Panel& p) {
    std::wstring text = AnsiToWide(p.finder.copied);
    if (text.empty() || !OpenClipboard(hwnd))
        return;
    EmptyClipboard();
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* at = memory ? GlobalLock(memory) : nullptr;
    if (at) {
        memcpy(at, text.c_str(), bytes);
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_UNICODETEXT, memory))
            GlobalFree(memory);
    } else if (memory) {
        GlobalFree(memory);
    }
    CloseClipboard();
    p.lastResult = L"The result was copied to the clipboard.";
    ShowStatusBar(hwnd, p);
}

bool Running(const Finder& f) {
    return f.stage == Finder::Stage::Switch || f.stage == Finder::Stage::Light;
}

} // namespace

namespace {

void Add(HWND hwnd, const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD ex = 0) {
    CreateWindowExW(ex, cls, text, WS_CHILD | style, 0, 0, 0, 0, hwnd,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                    nullptr);
}

const DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON;

} // namespace

void CreateFinderButtons(HWND hwnd) {
    Add(hwnd, WC_BUTTONW, L"Find my s&witch", WS_VISIBLE | kButton, kFindSwitch);
    Add(hwnd, WC_BUTTONW, L"Find my lig&ht", WS_VISIBLE | kButton, kFindLight);
}

void CreateFinderSteps(HWND hwnd) {
    Add(hwnd, WC_EDITW, L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
        kFinderText, WS_EX_CLIENTEDGE);
    for (int id : kFinderButtons)
        Add(hwnd, WC_BUTTONW, L"", kButton, id);
}

bool FinderShown(const Panel& p) {
    return p.finder.stage != Finder::Stage::Idle;
}

bool FinderCommand(HWND hwnd, Panel& p, int id) {
    Finder& f = p.finder;
    if (id == kFindSwitch || id == kFindLight) {
        if (!p.plugin || Running(f) || !LinesSettled(f))
            return true;
        if (id == kFindSwitch)
            AskSupply(hwnd, p);
        else
            AskLightFirst(hwnd, p);
        return true;
    }
    int slot = -1;
    for (int i = 0; i < 5; ++i)
        if (kFinderButtons[i] == id)
            slot = i;
    if (slot < 0)
        return false;
    // The buttons that raise a line take a deliberate click only.
    bool raises = (f.stage == Finder::Stage::AskSupply && slot < 2) ||
                  (f.stage == Finder::Stage::ConfirmLight && slot == 0) ||
                  (f.stage == Finder::Stage::AskLight && slot == 3);
    if (raises && UnderPointerSinceShown(hwnd, f, id))
        return true;
    if (slot == 4 && f.stage != Finder::Stage::Result) {
        Cancel(hwnd, p, "Cancelled.");
        return true;
    }
    switch (f.stage) {
    case Finder::Stage::AskSupply:
        StartSwitch(hwnd, p, slot == 0 ? Line::Rts : slot == 1 ? Line::Dtr : Line::None);
        break;
    case Finder::Stage::ConfirmLight:
        if (slot == 0)
            StartLight(hwnd, p);
        break;
    case Finder::Stage::AskLight:
        if (slot == 3)
            StartLight(hwnd, p);
        else
            ShowResult(hwnd, p,
                       DescribeLight(slot == 0   ? Line::Rts
                                     : slot == 1 ? Line::Dtr
                                                 : Line::None),
                       L"&Again");
        break;
    case Finder::Stage::Result:
        if (slot == 0) {
            Copy(hwnd, p);
        } else if (slot == 1) {
            if (f.light)
                AskLightFirst(hwnd, p);
            else
                AskSupply(hwnd, p);
        } else if (slot == 2 && LinesSettled(f)) {
            f.stage = Finder::Stage::Idle;
            Show(hwnd, p, false);
        }
        break;
    default:
        break;
    }
    return true;
}

void FinderReading(HWND hwnd, Panel& p, const VariableView& variable) {
    Finder& f = p.finder;
    Reading reading = ReadingOf(variable.state == VariableView::State::Set, variable.value);
    if (f.stage == Finder::Stage::Switch && f.check) {
        f.check->Add(reading, GetTickCount());
        StepSwitch(hwnd, p);
    } else if (f.stage == Finder::Stage::Light && !f.lightStarted) {
        if (!reading.known) {
            Cancel(hwnd, p, "The plug-in could not read the port: check the adapter.");
            return;
        }
        f.lightStarted = true;
        f.lightStart = GetTickCount();
        StepLight(hwnd, p);
        DriveLines(hwnd, p);
    }
}

void FinderTimer(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    if (f.stage == Finder::Stage::Switch && f.check)
        StepSwitch(hwnd, p);
    else if (f.stage == Finder::Stage::Light)
        StepLight(hwnd, p);
    DriveLines(hwnd, p);
    if (!Running(f) && LinesSettled(f) && !p.sending) {
        KillTimer(hwnd, kFinderTimer);
        f.timer = false;
    }
}

void FinderStop(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    if (Running(f)) {
        Cancel(hwnd, p, "Stopped.");
        return;
    }
    f.want[0] = f.want[1] = false;
    DriveLines(hwnd, p);
}

void FinderReturned(HWND hwnd, Panel& p) {
    // A check started while a Disconnect, a load or close waited raises
    // nothing more: the port is about to close.
    if (PortLeaving(p)) {
        FinderStop(hwnd, p);
        return;
    }
    DriveLines(hwnd, p);
}

} // namespace panel
