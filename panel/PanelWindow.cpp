// pellumo-panel: the plug-in in a window. The same host as the bench (the
// core library), with lamps for the inputs, toggles for the outputs, the
// port row and the log. It starts disconnected: opening a port raises DTR on
// many drivers, and nothing may open one until the user asks.
//
// This file is the window: its procedure, its handlers and the lamps'
// drawing. Layout.cpp lays it out; Actions.cpp does what its controls ask of
// the plug-in; both use Helpers.cpp, which calls only the core.

#include "Actions.h"
#include "AddDevice.h"
#include "Finder.h"
#include "Helpers.h"
#include "Layout.h"
#include "Panel.h"
#include "SaveReport.h"
#include "Timeline.h"

#include "HostText.h"
#include "Libraries.h"
#include "WideText.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

using namespace hostcore;

namespace panel {

namespace {

const wchar_t kClassName[] = L"PellumoPanel";

// The log keeps its newest half when it grows past this many characters.
const int kLogLimit = 1 << 20;
// A longer line is shown shortened: an edit control takes seconds to lay out
// one very long line.
const size_t kLogLineLimit = 300;

// --- what the plug-in reports

// The stamped line's columns at the log's tab stops, so that they line up in
// the window's own face: "time<TAB>kind<TAB>text".
std::string Columns(const std::string& line) {
    size_t kind = kTimeStampWidth + 1;
    size_t kindEnd = line.find(' ', kind);
    if (line.size() <= kind || line[kTimeStampWidth] != ' ' || kindEnd == std::string::npos)
        return line;
    size_t text = line.find_first_not_of(' ', kindEnd);
    if (text == std::string::npos)
        text = line.size();
    return line.substr(0, kTimeStampWidth) + "\t" + line.substr(kind, kindEnd - kind) + "\t" +
           line.substr(text);
}

// Keeps the line for "Show calls" and gives the text the log shows for it
// now: empty for a call while calls are not shown.
std::wstring KeepLogLine(Panel& p, const std::string& line, bool call) {
    std::string shown = line;
    if (shown.size() > kLogLineLimit + 2)
        shown = Shortened(shown.substr(0, shown.size() - 2), kLogLineLimit) + "\r\n";
    std::wstring text = Readable(p, Columns(shown));
    p.logLines.push_back({call, text});
    p.logLength += text.size();
    if (p.logLength > static_cast<size_t>(kLogLimit)) {
        size_t half = p.logLines.size() / 2;
        for (size_t i = 0; i < half; ++i)
            p.logLength -= p.logLines[i].second.size();
        p.logDropped += half;
        p.logLines.erase(p.logLines.begin(), p.logLines.begin() + static_cast<long>(half));
    }
    return call && !p.showCalls ? std::wstring() : text;
}

// Appends what arrived together in one step with the log's redraw held: an
// edit control repaints itself on each change, which for a burst of lines
// cost seconds in which the window answered nothing.
void AppendLog(HWND hwnd, std::wstring text) {
    if (text.empty())
        return;
    // More than the log keeps: only its newest lines.
    if (text.size() > static_cast<size_t>(kLogLimit)) {
        size_t cut = text.find(L"\r\n", text.size() - kLogLimit);
        if (cut != std::wstring::npos)
            text.erase(0, cut + 2);
    }
    HWND log = Item(hwnd, kLog);
    // A reader's selection and place stay unless the view is at the end,
    // which follows the new lines.
    DWORD start = 0, end = 0;
    SendMessageW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    int first = Edit_GetFirstVisibleLine(log);
    bool following = LogAtEnd(log);
    SetWindowRedraw(log, FALSE);
    int length = GetWindowTextLengthW(log);
    if (length > kLogLimit - static_cast<int>(text.size())) {
        // Cut at a line's end, never inside a line.
        std::wstring shown = WindowText(log);
        size_t cut = shown.find(L"\r\n", std::max(shown.size() / 2, text.size()));
        if (cut != std::wstring::npos) {
            Edit_SetSel(log, 0, static_cast<int>(cut + 2));
            Edit_ReplaceSel(log, L"");
            DWORD removed = static_cast<DWORD>(cut + 2);
            start = start > removed ? start - removed : 0;
            end = end > removed ? end - removed : 0;
            first = 0;
        }
        length = GetWindowTextLengthW(log);
    }
    Edit_SetSel(log, length, length);
    Edit_ReplaceSel(log, text.c_str());
    if (following) {
        Edit_ScrollCaret(log);
    } else {
        Edit_SetSel(log, start, end);
        Edit_Scroll(log, first - Edit_GetFirstVisibleLine(log), 0);
    }
    SetWindowRedraw(log, TRUE);
    RedrawWindow(log, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

// "Show calls": the log again, with the calls on the plug-in or without.
void ShowCalls(HWND hwnd, Panel& p) {
    p.showCalls = Button_GetCheck(Item(hwnd, kShowCalls)) == BST_CHECKED;
    std::wstring text;
    for (const auto& line : p.logLines)
        if (p.showCalls || !line.first)
            text += line.second;
    HWND log = Item(hwnd, kLog);
    SetWindowTextW(log, text.c_str());
    SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
}

// A burst of lines is appended this many at a time: the control lays out
// what it takes in one go, and the window answers between the steps.
const size_t kLinesPerStep = 2000;
const UINT_PTR kLogTimer = 0xF3;

void OnRecordsWaiting(HWND hwnd) {
    Panel& p = *PanelOf(hwnd);
    for (Record& record : p.view.Take())
        p.pending.push_back(std::move(record));
    bool variableChanged = false;
    std::wstring logText;
    size_t lines = 0;
    while (!p.pending.empty() && lines < kLinesPerStep) {
        Record record = std::move(p.pending.front());
        p.pending.pop_front();
        if (record.kind == Record::Kind::Variable) {
            // The same value published again changes nothing on the screen.
            const VariableView& was = p.variable;
            const VariableView& now = record.variable;
            if (now.state != was.state || now.name != was.name || now.value != was.value)
                variableChanged = true;
            p.variable = record.variable;
            // Every publication, the same value again too.
            TimelineReading(hwnd, p, record.variable);
            FinderReading(hwnd, p, record.variable);
            NoteCheckResult(p);
            // The scrollback holds every change, not every publication.
            // Compared without the time stamp and its space.
            std::string status = hostcore::WithoutTimeStamp(record.line);
            if (status == p.lastStatus)
                continue;
            p.lastStatus = status;
        }
        logText += KeepLogLine(p, record.line, record.call);
        ++lines;
    }
    AppendLog(hwnd, std::move(logText));
    // The rest at the next step; a timer's message comes after the user's
    // input and the window's painting, a posted one before them.
    if (!p.pending.empty())
        SetTimer(hwnd, kLogTimer, USER_TIMER_MINIMUM, nullptr);
    else
        KillTimer(hwnd, kLogTimer);
    // A closed port or a failed change: the toggles say that the lines are
    // not known.
    ShowLines(hwnd, p);
    if (variableChanged) {
        ShowVariable(hwnd, p);
        ShowStatusBar(hwnd, p);
    }
}

// --- the window

// The clipboard's text as a single-line edit takes it: up to its first line
// end.
size_t PastedLength(HWND edit) {
    size_t length = 0;
    if (!OpenClipboard(edit))
        return 0;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
            size_t most = GlobalSize(data) / sizeof(wchar_t);
            while (length < most && text[length] && text[length] != L'\r' && text[length] != L'\n')
                ++length;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return length;
}

// A paste that the command box cuts at its limit says so in the status bar.
LRESULT CALLBACK CommandEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR) {
    if (message != WM_PASTE)
        return DefSubclassProc(edit, message, wParam, lParam);
    size_t pasted = PastedLength(edit);
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    size_t kept = static_cast<size_t>(GetWindowTextLengthW(edit)) - (end - start);
    LRESULT result = DefSubclassProc(edit, message, wParam, lParam);
    if (kept + pasted > static_cast<size_t>(kCommandLimit)) {
        HWND hwnd = GetParent(GetParent(edit));
        Panel& p = *PanelOf(hwnd);
        p.lastResult = L"The paste was cut: the command box holds " +
                       std::to_wstring(kCommandLimit) + L" characters, and the paste had " +
                       std::to_wstring(pasted) + L".";
        ShowStatusBar(hwnd, p);
    }
    return result;
}

HWND AddControl(HWND hwnd, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                DWORD exStyle = 0) {
    return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

BOOL OnCreate(HWND hwnd, LPCREATESTRUCT cs) {
    Panel& p = *static_cast<Panel*>(cs->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p));
    const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
    const DWORD toggle = WS_TABSTOP | BS_AUTOCHECKBOX | BS_PUSHLIKE;
    // The panel sets these itself: pushed, released, or neither where it
    // does not know the line.
    const DWORD line = WS_TABSTOP | BS_3STATE | BS_PUSHLIKE;
    // In tab order.
    AddControl(hwnd, WC_STATICW, L"&Port:", SS_LEFT, kPortLabel);
    // A port the list does not show can be typed (\\.\CNCA0).
    HWND ports = AddControl(hwnd, WC_COMBOBOXW, L"",
                            WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kPortList);
    ComboBox_LimitText(ports, static_cast<int>(kLongestDeviceName + 4));
    AddControl(hwnd, WC_BUTTONW, L"Re&fresh", button, kRefresh);
    AddControl(hwnd, WC_BUTTONW, L"&Use this port", button, kUsePort);
    AddControl(hwnd, WC_BUTTONW, L"R&eload", button, kReload);
    AddControl(hwnd, WC_BUTTONW, L"Plug-&in...", button, kOpen);
    AddControl(hwnd, WC_BUTTONW, L"Add a de&vice...", button, kAddDevice);
    AddControl(hwnd, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kWarning);
    AddControl(hwnd, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kVerdict);
    AddControl(hwnd, WC_BUTTONW, L"&Connect", button, kConnect);
    for (const Lamp& lamp : kLamps)
        AddControl(hwnd, WC_STATICW, AnsiToWide(std::string(lamp.name) + " unknown").c_str(),
                   SS_OWNERDRAW | SS_NOPREFIX, lamp.id);
    AddControl(hwnd, WC_BUTTONW, L"&RTS unknown", line, kRts);
    AddControl(hwnd, WC_BUTTONW, L"&DTR unknown", line, kDtr);
    AddControl(hwnd, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kVariableText);
    AddControl(hwnd, WC_BUTTONW, L"Rin&g", toggle, kRing);
    AddControl(hwnd, WC_BUTTONW, L"Pu&ll the adapter", button, kUnplug);
    AddControl(hwnd, WC_BUTTONW, L"Plug it &back", button, kPlug);
    AddControl(hwnd, WC_BUTTONW, L"Bus&y", toggle, kBusy);
    CreateFinderButtons(hwnd);
    CreateTimeline(hwnd);
    AddControl(hwnd, WC_STATICW, L"Co&mmand:", SS_LEFT, kCommandLabel);
    HWND command = AddControl(hwnd, WC_COMBOBOXW, L"",
                              WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kCommand);
    ComboBox_LimitText(command, kCommandLimit);
    if (HWND edit = FindWindowExW(command, nullptr, WC_EDITW, nullptr))
        SetWindowSubclass(edit, CommandEditProc, 0, 0);
    AddControl(hwnd, WC_BUTTONW, L"&Send", WS_TABSTOP | BS_DEFPUSHBUTTON, kSend);
    AddControl(hwnd, WC_BUTTONW, L"Sh&ow calls", WS_TABSTOP | BS_AUTOCHECKBOX, kShowCalls);
    AddControl(hwnd, WC_BUTTONW, L"Save a repor&t...", button, kSaveReport);
    HWND log = AddControl(hwnd, WC_EDITW, L"",
                          WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                          kLog, WS_EX_CLIENTEDGE);
    Edit_LimitText(log, 0);
    CreateFinderSteps(hwnd);
    AddControl(hwnd, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, kStatus);

    p.dpi = WindowDpi(hwnd);
    MakeFont(hwnd, p);
    p.view.Attach(hwnd);
    return TRUE;
}

void OnSize(HWND hwnd, UINT, int, int) {
    Relayout(hwnd);
    FitTexts(hwnd, *PanelOf(hwnd));
}

void OnGetMinMaxInfo(HWND hwnd, LPMINMAXINFO info) {
    Panel* p = PanelOf(hwnd);
    if (!p || !p->font)
        return;
    RECT box = {0, 0, Layout(hwnd, *p, 0, 0, false), p->minClientHeight};
    AdjustForDpi(&box, GetWindowStyle(hwnd), GetWindowExStyle(hwnd), p->dpi);
    info->ptMinTrackSize.x = box.right - box.left;
    info->ptMinTrackSize.y = box.bottom - box.top;
}

HWND FirstFocus(HWND hwnd);

// An action may disable or hide the control that had the focus (Use this
// port, after a failed write): the focus moves on rather than end on nothing.
void KeepFocus(HWND hwnd) {
    HWND focus = GetFocus();
    if (GetActiveWindow() != hwnd ||
        (focus && IsChild(hwnd, focus) && IsWindowEnabled(focus) && IsWindowVisible(focus)))
        return;
    HWND next = focus && IsChild(hwnd, focus) ? GetNextDlgTabItem(hwnd, focus, FALSE) : nullptr;
    SetFocus(next && IsWindowEnabled(next) ? next : FirstFocus(hwnd));
}

void DoCommand(HWND hwnd, int id, HWND control, UINT code) {
    Panel& p = *PanelOf(hwnd);
    if (id == IDOK) {
        // Enter: sends the command box's text when it has the focus, and
        // acts on a toggle that has it; nothing else.
        HWND focus = GetFocus();
        if (focus && (focus == Item(hwnd, kCommand) || IsChild(Item(hwnd, kCommand), focus)))
            SendCommandBox(hwnd, p);
        else if (focus && (focus == Item(hwnd, kRts) || focus == Item(hwnd, kDtr)) && p.plugin)
            Toggle(hwnd, p, GetDlgCtrlID(focus));
        return;
    }
    if (id == kPortList && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
        OnPortChosen(hwnd, p);
        return;
    }
    if (code != BN_CLICKED)
        return;
    if (FinderCommand(hwnd, p, id)) {
        NoteCheckResult(p);
        return;
    }
    switch (id) {
    case kRefresh:
        p.warning.clear();
        FillPorts(hwnd, p, true);
        break;
    case kUsePort:
        UseSelectedPort(hwnd, p);
        break;
    case kReload:
        Reload(hwnd, p);
        break;
    case kOpen:
        FinderStop(hwnd, p);
        ChooseAndLoad(hwnd, p);
        TimelineFollow(hwnd, p);
        break;
    case kConnect:
        // Lines the finder raised go down before the port closes.
        if (p.plugin && p.plugin->connected())
            FinderStop(hwnd, p);
        ConnectOrDisconnect(hwnd, p);
        TimelineFollow(hwnd, p);
        break;
    case kRts:
        if (p.plugin)
            Toggle(hwnd, p, id);
        break;
    case kDtr:
        if (p.plugin)
            Toggle(hwnd, p, id);
        break;
    case kSend:
        SendCommandBox(hwnd, p);
        break;
    case kShowCalls:
        ShowCalls(hwnd, p);
        break;
    case kSaveReport:
        SaveAReport(hwnd, p);
        break;
    case kAddDevice:
        AddADevice(hwnd, p);
        TimelineFollow(hwnd, p);
        break;
    case kRing:
    case kUnplug:
    case kPlug:
    case kBusy:
        if (p.plugin)
            PortAction(hwnd, p, id, control);
        break;
    }
}

void OnCommand(HWND hwnd, int id, HWND control, UINT code) {
    DoCommand(hwnd, id, control, code);
    KeepFocus(hwnd);
}

// A lamp: a disc, lit, dark, or grey with a question mark, then its text.
void OnDrawItem(HWND hwnd, const DRAWITEMSTRUCT* item) {
    Panel& p = *PanelOf(hwnd);
    std::wstring text = WindowText(item->hwndItem);
    // The colour from what is known of the line, as the text is.
    int state = -1;
    for (const Lamp& lamp : kLamps)
        if (static_cast<UINT>(lamp.id) == item->CtlID)
            state = LampState(p, lamp.bit);
    bool on = state == 1;
    bool unknown = state < 0;
    HDC dc = item->hDC;
    RECT box = item->rcItem;
    FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
    int size = std::min<int>(box.bottom - box.top, p.unitY + DlgY(p, 2));
    RECT disc = {box.left + 1, box.top + (box.bottom - box.top - size) / 2, 0, 0};
    disc.right = disc.left + size;
    disc.bottom = disc.top + size;
    COLORREF fill = unknown ? RGB(192, 192, 192) : on ? RGB(40, 220, 60) : RGB(30, 70, 35);
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Ellipse(dc, disc.left, disc.top, disc.right, disc.bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    HGDIOBJ oldFont = SelectObject(dc, p.font);
    SetBkMode(dc, TRANSPARENT);
    if (unknown)
        DrawTextW(dc, L"?", 1, &disc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT label = box;
    label.left = disc.right + DlgX(p, 3);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, text.c_str(), -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
}

// A line whose state is unknown has a mark of its own on its toggle: Wine
// draws the indeterminate state as raised, like off. A small hatched square
// at the left, inside the room the layout keeps for it.
LRESULT OnNotify(HWND hwnd, int id, NMHDR* header) {
    if ((id != kRts && id != kDtr) || header->code != NM_CUSTOMDRAW)
        return 0;
    const NMCUSTOMDRAW& draw = *reinterpret_cast<NMCUSTOMDRAW*>(header);
    if (draw.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYPOSTPAINT;
    if (draw.dwDrawStage != CDDS_POSTPAINT ||
        Button_GetCheck(header->hwndFrom) != BST_INDETERMINATE)
        return CDRF_DODEFAULT;
    Panel& p = *PanelOf(hwnd);
    const RECT& box = draw.rc;
    int side = DlgX(p, 6);
    RECT mark = {box.left + DlgX(p, 4), box.top + (box.bottom - box.top - side) / 2, 0, 0};
    mark.right = mark.left + side;
    mark.bottom = mark.top + side;
    HBRUSH hatch = CreateHatchBrush(HS_BDIAGONAL, RGB(64, 64, 64));
    if (hatch) {
        int old = SetBkMode(draw.hdc, OPAQUE);
        COLORREF back = SetBkColor(draw.hdc, RGB(192, 192, 192));
        FillRect(draw.hdc, &mark, hatch);
        SetBkColor(draw.hdc, back);
        SetBkMode(draw.hdc, old);
        DeleteObject(hatch);
    }
    FrameRect(draw.hdc, &mark, GetSysColorBrush(COLOR_BTNTEXT));
    return CDRF_DODEFAULT;
}

// Only what failed is drawn as a warning.
HBRUSH OnCtlColorStatic(HWND hwnd, HDC dc, HWND control, int) {
    if (control == Item(hwnd, kWarning))
        SetTextColor(dc, RGB(176, 0, 0));
    else
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
}

void OnDpiChanged(HWND hwnd, UINT dpi, const RECT* suggested) {
    Panel& p = *PanelOf(hwnd);
    p.dpi = dpi;
    MakeFont(hwnd, p);
    SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    Relayout(hwnd);
}

BOOL OnDeviceChange(HWND hwnd, UINT event, DWORD) {
    if (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE ||
        event == DBT_DEVNODES_CHANGED)
        FillPorts(hwnd, *PanelOf(hwnd), true);
    return TRUE;
}

// "Connect", or "Plug-in..." while no plug-in is loaded.
HWND FirstFocus(HWND hwnd) {
    HWND connect = Item(hwnd, kConnect);
    return IsWindowEnabled(connect) ? connect : Item(hwnd, kOpen);
}

// The focus returns to the control that had it, as in a dialog.
void OnActivate(HWND hwnd, UINT state, HWND, BOOL minimized) {
    Panel& p = *PanelOf(hwnd);
    HWND focus = GetFocus();
    if (state == WA_INACTIVE && focus && IsChild(hwnd, focus))
        p.focus = focus;
    // Back from an editor, say: the verdict as the file is now.
    if (state != WA_INACTIVE)
        Recheck(hwnd, p);
    (void)minimized;
}

void OnSetFocus(HWND hwnd, HWND) {
    Panel& p = *PanelOf(hwnd);
    SetFocus(p.focus && IsWindowEnabled(p.focus) ? p.focus : FirstFocus(hwnd));
}

// What a dialog does for the dialog manager's keyboard moves (a label's
// mnemonic moves to the control after it): the window is no dialog, so
// DefWindowProc would drop it.
void OnNextDlgCtl(HWND hwnd, WPARAM which, LPARAM isHandle) {
    HWND target = LOWORD(isHandle) ? reinterpret_cast<HWND>(which)
                                   : GetNextDlgTabItem(hwnd, GetFocus(), which != 0);
    if (target)
        SetFocus(target);
}

// Only the finder and the timeline keep timers, each only while it needs one.
void OnTimer(HWND hwnd, UINT id) {
    if (id == kFinderTimer)
        FinderTimer(hwnd, *PanelOf(hwnd));
    else if (id == kTimelineTimer)
        TimelineTimer(hwnd, *PanelOf(hwnd));
    else if (id == kLogTimer)
        OnRecordsWaiting(hwnd);
}

// Closing hides the window at once. It disconnects (within the plug-in's own
// bound) and unloads before the window goes; while a command's call waits for
// the plug-in, only once that call has returned.
void OnClose(HWND hwnd) {
    Panel& p = *PanelOf(hwnd);
    ShowWindow(hwnd, SW_HIDE);
    p.closing = true;
    // A line the finder raised is dropped first.
    FinderStop(hwnd, p);
    if (p.sending)
        return;
    Unload(p);
    DestroyWindow(hwnd);
}

void OnCommandReturned(HWND hwnd, WPARAM serial) {
    Panel& p = *PanelOf(hwnd);
    if (!OnSendDone(hwnd, p, serial))
        return;
    // A drop the finder owes goes to the plug-in before what waited (a
    // Disconnect, a load), which then waits for the drop in turn.
    FinderReturned(hwnd, p);
    RunDeferred(hwnd, p);
    // A deferred Connect or Disconnect may have run.
    TimelineFollow(hwnd, p);
    if (p.closing && !p.sending) {
        Unload(p);
        DestroyWindow(hwnd);
        return;
    }
    // A deferred action may have disabled the control that had the focus.
    KeepFocus(hwnd);
}

void OnDestroy(HWND hwnd) {
    Panel& p = *PanelOf(hwnd);
    p.view.Attach(nullptr);
    PostQuitMessage(0);
}

// What stopped the window when something escaped a handler; the window's
// thread only.
std::string stopped;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) try {
    switch (message) {
        HANDLE_MSG(hwnd, WM_CREATE, OnCreate);
        HANDLE_MSG(hwnd, WM_SIZE, OnSize);
        HANDLE_MSG(hwnd, WM_GETMINMAXINFO, OnGetMinMaxInfo);
        HANDLE_MSG(hwnd, WM_COMMAND, OnCommand);
        HANDLE_MSG(hwnd, WM_DRAWITEM, OnDrawItem);
        HANDLE_MSG(hwnd, WM_NOTIFY, OnNotify);
        HANDLE_MSG(hwnd, WM_CTLCOLORSTATIC, OnCtlColorStatic);
        HANDLE_MSG(hwnd, WM_ACTIVATE, OnActivate);
        HANDLE_MSG(hwnd, WM_SETFOCUS, OnSetFocus);
        HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
        HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
        HANDLE_MSG(hwnd, WM_TIMER, OnTimer);
    case WM_DEVICECHANGE:
        return OnDeviceChange(hwnd, static_cast<UINT>(wParam), static_cast<DWORD>(lParam));
    case WM_NEXTDLGCTL:
        OnNextDlgCtl(hwnd, wParam, lParam);
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(hwnd, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case kRecordsWaiting:
        OnRecordsWaiting(hwnd);
        return 0;
    case kSendDone:
        OnCommandReturned(hwnd, wParam);
        return 0;
    case kFolderChanged:
        // The settings file may have changed: the verdict as it is now.
        if (Panel* p = PanelOf(hwnd))
            Recheck(hwnd, *p);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
} catch (const std::exception& e) {
    // Nothing may unwind through the system's frames: the loop ends and Run
    // unloads the plug-in and says what happened.
    stopped = e.what();
    PostQuitMessage(3);
    return 0;
} catch (...) {
    stopped = "an unknown exception";
    PostQuitMessage(3);
    return 0;
}

// Up and Down in the command box walk its history, as in a console, while
// its list is closed.
bool HistoryKey(HWND hwnd, const MSG& msg) {
    HWND box = Item(hwnd, kCommand);
    if (msg.message != WM_KEYDOWN || (msg.wParam != VK_UP && msg.wParam != VK_DOWN) ||
        GetParent(msg.hwnd) != box || ComboBox_GetDroppedState(box))
        return false;
    StepHistory(hwnd, *PanelOf(hwnd), msg.wParam == VK_UP);
    return true;
}

// A character typed while the focus is on anything but the command box goes
// to the command box, or nowhere while it is disabled: the dialog manager
// would take a bare letter for a button's access key and switch a line.
// Access keys need Alt (WM_SYSCHAR). Space stays with the focused button,
// which acts on its key going up.
bool TypedElsewhere(HWND hwnd, const MSG& msg) {
    if (msg.message != WM_CHAR || msg.wParam < L' ' || msg.wParam == L' ' || msg.wParam == 0x7F)
        return false;
    HWND box = Item(hwnd, kCommand);
    if (msg.hwnd == box || IsChild(box, msg.hwnd) || (msg.hwnd != hwnd && !IsChild(hwnd, msg.hwnd)))
        return false;
    // The port box takes a typed name.
    if (IsChild(Item(hwnd, kPortList), msg.hwnd))
        return false;
    HWND edit = FindWindowExW(box, nullptr, WC_EDITW, nullptr);
    if (!edit || !IsWindowEnabled(box))
        return true;
    SetFocus(box);
    // Focusing the box selects its text; the letter goes after it instead.
    int length = GetWindowTextLengthW(edit);
    ComboBox_SetEditSel(box, length, length);
    MSG moved = msg;
    moved.hwnd = edit;
    DispatchMessageW(&moved);
    return true;
}

// Alt with a toggle's letter moves the focus to the toggle, as every access
// key jumps to its control, and leaves the line as it is: a line changes
// only with Space or Enter on its toggle, or a click.
bool LineAccessKey(HWND hwnd, const MSG& msg) {
    if (msg.message != WM_SYSCHAR || (msg.hwnd != hwnd && !IsChild(hwnd, msg.hwnd)))
        return false;
    for (int id : {kRts, kDtr}) {
        HWND toggle = Item(hwnd, id);
        std::wstring text = WindowText(toggle);
        size_t amp = text.find(L'&');
        if (amp == std::wstring::npos || amp + 1 >= text.size() ||
            towlower(text[amp + 1]) != towlower(static_cast<wchar_t>(msg.wParam)))
            continue;
        if (IsWindowEnabled(toggle) && IsWindowVisible(toggle))
            SetFocus(toggle);
        return true;
    }
    return false;
}

int Fail(const std::string& message) {
    MessageBoxW(nullptr,
                AnsiToWide(message + "\n\n" + "pellumo-panel [--loopback] [PLUGIN.dll]").c_str(),
                L"Pellumo panel", MB_OK | MB_ICONERROR);
    return 2;
}

// The panel's command line: --loopback and at most one plug-in DLL. The
// bench's own options are named as the bench's, so that a user who typed one
// here knows where it belongs.
std::string ParseArguments(const std::vector<std::string>& args, bool& loopback, std::string& dll) {
    static const char* const kBenchOptions[] = {"--plain",  "--ports", "--check",  "--use",
                                                "--script", "--help",  "--version"};
    for (const std::string& arg : args) {
        if (arg == "--loopback") {
            loopback = true;
            continue;
        }
        for (const char* option : kBenchOptions)
            if (arg == option)
                return "that option belongs to pellumo-bench";
        // A leading slash is a path (Wine passes Unix paths as they are).
        if (arg.size() > 1 && arg[0] == '-')
            return "unknown option " + arg;
        if (arg.empty())
            return "the plug-in DLL name is empty";
        if (!dll.empty())
            return "only one plug-in DLL, please (" + dll + " and " + arg + ")";
        dll = arg;
    }
    return "";
}

} // namespace

// Once the rows are laid out as shown: taller by the timeline and the checks'
// rows, as far as the screen's room for windows allows.
void GrowForTimeline(HWND hwnd, Panel& p) {
    // Hidden controls take no room: the rows are measured again as shown.
    Relayout(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    // Room for the checks' words and buttons too, so that the timeline stays
    // whole while one runs.
    LONG want = std::max<LONG>(client.bottom, p.minClientHeight + DlgY(p, 40)) + TimelineHeight(p) +
                DlgY(p, 4) + p.unitY * 4 + DlgY(p, 3 + 4 + 14 + 4);
    RECT box = {0, 0, client.right, want};
    AdjustForDpi(&box, WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT, p.dpi);
    RECT room, frame;
    GetWindowRect(hwnd, &frame);
    LONG height = box.bottom - box.top;
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &room, 0))
        height = std::min<LONG>(height, room.bottom - std::max(frame.top, room.top));
    if (height > frame.bottom - frame.top)
        SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int Stop(const std::string& what);

int Run() {
    bool loopback = false;
    std::string dll;
    std::string error = ParseArguments(CommandLineArguments(), loopback, dll);
    if (!error.empty())
        return Fail(error);

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    // The program's own icon, at the sizes the title bar and Alt+Tab take.
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    if (!RegisterClassExW(&wc))
        return Fail("cannot register the window class: " + WindowsError("RegisterClassEx"));

    // Leaked on purpose at exit: nothing of the plug-in's runs by then.
    Panel* p = new Panel;
    p->loopback = loopback;
    // A second panel opens down and right of the first, not over it.
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (HWND first = FindWindowW(kClassName, nullptr)) {
        RECT other;
        GetWindowRect(first, &other);
        int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
        x = other.left + step;
        y = other.top + step;
    }
    HWND hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, kTitle, WS_OVERLAPPEDWINDOW, x, y,
                                0, 0, nullptr, nullptr, wc.hInstance, p);
    if (!hwnd)
        return Fail("cannot create the window: " + WindowsError("CreateWindowEx"));
    Load(hwnd, *p, PluginPathFor(Wide(dll)));
    // A size that holds every row and a log of a useful height.
    RECT box = {0, 0, Layout(hwnd, *p, 0, 0, false), 0};
    box.right = std::max<LONG>(box.right, DlgX(*p, 330));
    box.bottom = DlgY(*p, 260);
    AdjustForDpi(&box, WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT, p->dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, box.right - box.left, box.bottom - box.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(hwnd, SW_SHOWDEFAULT);
    GrowForTimeline(hwnd, *p);
    // Started from a double click, the window is the one the user works in.
    SetForegroundWindow(hwnd);
    SetFocus(FirstFocus(hwnd));

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (HistoryKey(hwnd, msg) || TypedElsewhere(hwnd, msg) || LineAccessKey(hwnd, msg) ||
            IsDialogMessageW(hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (stopped.empty())
        return 0;
    CloseOnceSent(hwnd, *p);
    Unload(*p);
    return Stop(stopped);
}

int Stop(const std::string& what) {
    MessageBoxW(nullptr, AnsiToWide("The panel stopped: " + what).c_str(), L"Pellumo panel",
                MB_OK | MB_ICONERROR);
    return 3;
}

} // namespace panel

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // First of all: the system's DLLs come from System32 alone, never from
    // the program's folder (where a download may have put one).
    hostcore::RestrictDllSearch();
    // The backstop: what escapes is named, never left to terminate.
    try {
        return panel::Run();
    } catch (const std::exception& e) {
        return panel::Stop(e.what());
    } catch (...) {
        return panel::Stop("an unknown exception");
    }
}
