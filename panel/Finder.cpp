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

#include <algorithm>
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

// A repeat of the click that led to a step (a double click, or a second
// click soon after) lands on the step's new buttons: for this long a button
// that appeared under the pointer takes no click.
const DWORD kRepeatMs = 1000;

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

// A repeat of the click that led to the step, landing on a button that
// appeared under the pointer with it: it was meant for the button before.
// (A key pressed again finds the focus on the step's words.)
bool UnderPointerSinceShown(HWND hwnd, const Finder& f, int id) {
    if (GetTickCount() - f.shownAt > std::max<DWORD>(kRepeatMs, GetDoubleClickTime()))
        return false;
    POINT now;
    RECT box;
    GetCursorPos(&now);
    GetWindowRect(Item(hwnd, id), &box);
    return PtInRect(&box, f.shownPointer) && PtInRect(&box, now);
}

std::string ShownForm(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n' && (shown.empty() || shown.back() != '\r'))
            shown += '\r';
        shown += c;
    }
    return shown;
}

// The words change the box's height: the window lays itself out again
// when they need another.
void SetFinderText(HWND hwnd, const std::string& text) {
    HWND box = Item(hwnd, kFinderText);
    std::wstring shown = AnsiToWide(ShownForm(text));
    if (WindowText(box) == shown)
        return;
    SetWindowTextW(box, shown.c_str());
    Relayout(hwnd);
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

bool Running(const Finder& f) {
    return f.stage == Finder::Stage::Switch || f.stage == Finder::Stage::Light;
}

bool LinesSettled(const Finder& f) {
    return !f.owed[0] && !f.owed[1] && !f.ordered;
}

LineOrder OrderNow(const Finder& f) {
    if (f.stage == Finder::Stage::Switch && f.check)
        return f.check->Order();
    if (f.stage == Finder::Stage::Light && f.lightCheck)
        return f.lightCheck->Order();
    return LineOrder();
}

// One command at a time: what the running check asks for, else the drop of
// a line it may have left up.
void DriveLines(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    // A closed port holds no line up.
    if (!Connected(p))
        f.owed[0] = f.owed[1] = false;
    if (p.sending || !p.plugin || f.ordered)
        return;
    LineOrder order = OrderNow(f);
    if (order.line != Line::None) {
        int i = IndexOf(order.line);
        // Owed from the moment it is sent: a raise the plug-in took and
        // reported late is dropped all the same.
        if (order.on)
            f.owed[i] = true;
        f.ordered = true;
        SendLine(hwnd, p, kLineIds[i], order.on);
        return;
    }
    if (Running(f))
        return;
    for (int i = 0; i < 2; ++i)
        if (f.owed[i]) {
            f.owed[i] = false;
            SendLine(hwnd, p, kLineIds[i], false);
            return;
        }
}

void ShowResult(HWND hwnd, Panel& p, const SwitchReport& report, const std::wstring& again) {
    Finder& f = p.finder;
    f.stage = Finder::Stage::Result;
    f.check.reset();
    f.lightCheck.reset();
    f.copied = PlainText(report);
    SetFinderText(hwnd, f.copied);
    p.view.Line("panel", report.headline);
    ShowButtons(hwnd, p.finder, {L"Copy", again.c_str(), L"Close"});
    Relayout(hwnd);
    DriveLines(hwnd, p);
}

void Cancel(HWND hwnd, Panel& p, const char* why) {
    Finder& f = p.finder;
    bool raised = f.owed[0] || f.owed[1];
    f.stage = Finder::Stage::Result;
    f.check.reset();
    f.lightCheck.reset();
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
                        "to it (a door opener, say) will act. Once the switch is found it is "
                        "dropped for a reading, to see that it feeds the switch.\n"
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
    f.check.reset(new SwitchCheck(supply, GetTickCount(), true));
    SetFinderText(hwnd, f.check->Prompt());
    ShowButtons(hwnd, p.finder, {L"", L"", L"", L"", L"Ca&ncel"});
    Relayout(hwnd);
    StartTimer(hwnd, f);
}

void AskLightFirst(HWND hwnd, Panel& p) {
    p.finder.light = true;
    p.finder.stage = Finder::Stage::ConfirmLight;
    SetFinderText(hwnd, std::string("Find my light: ") + kLightWarning +
                            " RTS and DTR are dropped first: opening the port raises them on "
                            "most adapters.");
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
    f.lightCheck.reset(new LightCheck(GetTickCount()));
    f.lightSaid = 0;
    SetFinderText(hwnd, f.lightCheck->Prompt());
    ShowButtons(hwnd, p.finder, {L"", L"", L"", L"", L"Ca&ncel"});
    Relayout(hwnd);
    StartTimer(hwnd, f);
}

void AskLight(HWND hwnd, Panel& p) {
    p.finder.stage = Finder::Stage::AskLight;
    p.finder.lightCheck.reset();
    SetFinderText(hwnd, kLightQuestion);
    ShowButtons(hwnd, p.finder,
                {L"RTS lit it", L"DTR lit it", L"Neither", L"Again: RTS, then DTR", L"Ca&ncel"});
    Relayout(hwnd);
}

// Each state of the lines said as the plug-in has taken it.
void StepLight(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    LightCheck& check = *f.lightCheck;
    check.Tick(GetTickCount());
    if (check.step() == LightCheck::Step::Failed) {
        ShowResult(hwnd, p, DescribeLineFailure(check.failure()), L"&Again");
        return;
    }
    if (check.said() != f.lightSaid) {
        f.lightSaid = check.said();
        SetFinderText(hwnd, check.Prompt());
        p.view.Line("panel", check.Prompt());
    }
    if (check.step() == LightCheck::Step::Ask && LinesSettled(f) && !p.sending)
        AskLight(hwnd, p);
}

void StepSwitch(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    SwitchCheck& check = *f.check;
    check.Tick(GetTickCount());
    if (check.step() == SwitchCheck::Step::Done) {
        ShowResult(hwnd, p, DescribeSwitch(check.result(), p.variable.name, check.supply()),
                   L"&Again");
        return;
    }
    // The raise said in one line before the line goes up.
    std::string prompt = check.Prompt();
    if (check.step() == SwitchCheck::Step::RaiseSupply && !f.ordered &&
        WindowText(Item(hwnd, kFinderText)) != AnsiToWide(ShownForm(prompt)))
        p.view.Line("panel", prompt);
    SetFinderText(hwnd, prompt);
}

void Step(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    if (f.stage == Finder::Stage::Switch && f.check)
        StepSwitch(hwnd, p);
    else if (f.stage == Finder::Stage::Light && f.lightCheck)
        StepLight(hwnd, p);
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
    if (slot == 4 && f.stage != Finder::Stage::Result) {
        Cancel(hwnd, p, "Cancelled.");
        return true;
    }
    // The buttons that raise a line take a deliberate click only.
    bool raises = (f.stage == Finder::Stage::AskSupply && slot < 2) ||
                  (f.stage == Finder::Stage::ConfirmLight && slot == 0) ||
                  (f.stage == Finder::Stage::AskLight && slot == 3);
    if (raises && UnderPointerSinceShown(hwnd, f, id))
        return true;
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
    Publication reading = PublicationOf(variable.state == VariableView::State::Set, variable.value);
    if (f.stage == Finder::Stage::Switch && f.check)
        f.check->Add(reading, GetTickCount());
    else if (f.stage == Finder::Stage::Light && f.lightCheck)
        f.lightCheck->Add(reading, GetTickCount());
    else
        return;
    Step(hwnd, p);
    DriveLines(hwnd, p);
}

void FinderTimer(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    Step(hwnd, p);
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
    DriveLines(hwnd, p);
}

void FinderReturned(HWND hwnd, Panel& p) {
    Finder& f = p.finder;
    // The check's own command: it hears what the plug-in did, with the
    // plug-in's reason when it failed.
    if (f.ordered && p.sendJob) {
        f.ordered = false;
        const SendJob& job = *p.sendJob;
        bool lost = job.changeFailed || job.after != job.before;
        std::string failure = LineFailure(job.text, job.result, lost);
        // A failed change closes the port: nothing is up any more. A line
        // the plug-in dropped is owed no more.
        if (lost)
            f.owed[0] = f.owed[1] = false;
        else if (failure.empty() && !job.on)
            f.owed[job.id == kRts ? 0 : 1] = false;
        if (f.stage == Finder::Stage::Switch && f.check)
            f.check->Sent(failure, GetTickCount());
        else if (f.stage == Finder::Stage::Light && f.lightCheck)
            f.lightCheck->Sent(failure, GetTickCount());
        Step(hwnd, p);
    }
    // A check started while a Disconnect, a load or close waited raises
    // nothing more: the port is about to close.
    if (PortLeaving(p)) {
        FinderStop(hwnd, p);
        return;
    }
    DriveLines(hwnd, p);
}

} // namespace panel
