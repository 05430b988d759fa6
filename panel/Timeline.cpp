/*
 * Records the states of six serial lines in a fixed ring and draws them as rows of steps in a
 * child window. TimelineReading, TimelineFollow and TimelineTimer put samples in through Add;
 * Paint and ShowUnderMouse read them back through At. Both take their geometry from Measure and
 * their end time from the frame that Repaint sets, so the picture and the words under the mouse
 * agree between two repaints. While connected, a timer on the parent window moves the frame each
 * second; after a disconnect the frame stands still. The child window keeps no data of its own: it
 * finds the Panel through its parent.
 */
#include "Timeline.h"

#include "Actions.h"
#include "Helpers.h"
#include "Layout.h"
#include "Panel.h"

#include "Wiring.h"

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

using namespace hostcore;

namespace panel {

namespace {

const wchar_t kTimelineClass[] = L"PellumoTimeline";

// The lamps' colours.
const COLORREF kOn = RGB(40, 220, 60);
const COLORREF kOff = RGB(30, 70, 35);
const COLORREF kUnknown = RGB(160, 160, 160);

const int kRows = kTimelineRows;
// The index is the row number used throughout: rows 0 to 3 are read with kInputs[row].bit, so the
// first four names must stand in the order of kInputs, and StateOf handles rows 4 and 5 by number.
const char* const kRowNames[kRows] = {"CTS", "DSR", "RING", "DCD", "RTS", "DTR"};
// The shortest stretch the strip shows.
const int kLeastSeconds = 60;

// Takes a time that is already local: FileTimeToSystemTime converts no time zone, so a UTC value
// would be shown as UTC. The result has eight characters, such as 07:05:09.
std::wstring Clock(const FILETIME& local) {
    SYSTEMTIME when;
    FileTimeToSystemTime(&local, &when);
    wchar_t stamp[16];
    swprintf(stamp, 16, L"%02u:%02u:%02u", when.wHour, when.wMinute, when.wSecond);
    return stamp;
}

Panel* PanelOfTimeline(HWND timeline) {
    return PanelOf(GetParent(timeline));
}

// -1 unknown, 0 off, 1 on: the row's state in a sample.
int StateOf(const Timeline::Sample& s, int row) {
    // The outputs are answered before `known` is looked at: that flag speaks for the inputs alone,
    // so RTS and DTR can still be drawn while the inputs are unknown.
    if (row == 4)
        return s.rts;
    if (row == 5)
        return s.dtr;
    if (!s.known)
        return -1;
    return (s.bits & kInputs[row].bit) ? 1 : 0;
}

signed char LineValue(LineState state) {
    return state == LineState::On ? 1 : state == LineState::Off ? 0 : -1;
}

const Timeline::Sample& At(const Timeline& t, size_t i) {
    // The oldest first.
    return t.ring[(t.next + Timeline::kSize - t.count + i) % Timeline::kSize];
}

void Add(Panel& p, bool published, bool known, unsigned bits) {
    // The outputs are not passed in but read from the panel at this moment, so p.lines must be up
    // to date before the call. Once the ring is full each new sample replaces the oldest, and
    // count stays at kSize.
    Timeline& t = p.timeline;
    Timeline::Sample& s = t.ring[t.next];
    s.ms = GetTickCount();
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &s.when);
    s.published = published;
    s.known = known;
    s.bits = static_cast<unsigned char>(bits);
    s.rts = LineValue(p.lines.state(Line::Rts));
    s.dtr = LineValue(p.lines.state(Line::Dtr));
    t.next = (t.next + 1) % Timeline::kSize;
    t.count = std::min(t.count + 1, Timeline::kSize);
}

struct Geometry {
    int rowHeight;
    int labelWidth;
    RECT strip; // where the steps go
    int pixelsPerSecond;
};

Geometry Measure(HWND timeline, const Panel& p) {
    Geometry g;
    RECT client;
    GetClientRect(timeline, &client);
    // Rows as high as a line of text, lower where the window leaves less room.
    int room = (client.bottom - DlgY(p, 4) - p.unitY) / kRows;
    // At least 4 pixels, even where `room` comes out smaller or negative in a window that has no
    // real size yet.
    g.rowHeight = std::max(4, std::min<int>(p.unitY + DlgY(p, 1), room));
    g.labelWidth = StringWidth(timeline, p.font, L"RING") + DlgX(p, 6);
    g.strip = {client.left + g.labelWidth, client.top + DlgY(p, 1), client.right - DlgX(p, 3),
               client.top + DlgY(p, 1) + kRows * g.rowHeight};
    int width = std::max<int>(1, g.strip.right - g.strip.left);
    // Wider than a minute's room: more than a minute shows.
    g.pixelsPerSecond = std::max(1, std::min<int>(DlgX(p, 3), width / kLeastSeconds));
    return g;
}

int XOf(const Geometry& g, DWORD now, DWORD ms) {
    // The unsigned subtraction stays right when GetTickCount wraps round to zero. At 5 pixels a
    // second, a sample 4000 ms before `now` lies 20 pixels left of the strip's end.
    long long back = static_cast<long long>(static_cast<DWORD>(now - ms));
    long long x = g.strip.right - back * g.pixelsPerSecond / 1000;
    // One pixel outside the strip marks "too old to show": Paint leaves out the tick of such a
    // sample but still takes its state.
    return static_cast<int>(std::max<long long>(x, g.strip.left - 1));
}

void Paint(HWND timeline, const Panel& p, HDC dc, const RECT& client) {
    const Timeline& t = p.timeline;
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    Geometry g = Measure(timeline, p);
    DWORD now = t.frame;
    HGDIOBJ oldFont = SelectObject(dc, p.font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    HBRUSH on = CreateSolidBrush(kOn);
    HBRUSH off = CreateSolidBrush(kOff);
    HBRUSH hatch = CreateHatchBrush(HS_BDIAGONAL, kUnknown);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    for (int row = 0; row < kRows; ++row) {
        int top = g.strip.top + row * g.rowHeight;
        RECT name = {client.left + DlgX(p, 2), top, g.strip.left, top + g.rowHeight};
        std::wstring label = AnsiToWide(kRowNames[row]);
        DrawTextW(dc, label.c_str(), -1, &name, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        // Each sample holds its state until the next; nothing known before
        // the first.
        int x = g.strip.left;
        int state = -1;
        // Fills from x to `until` with the state held so far and moves x on. A sample left of the
        // strip gives an `until` not above x, so it draws nothing and only its state is taken
        // over; that is how the strip's left edge gets the state that held there.
        auto segment = [&](int until) {
            if (until <= x)
                return;
            RECT box = {x, top + 2, until, top + g.rowHeight - 2};
            if (state == 1) {
                FillRect(dc, &box, on);
            } else if (state == 0) {
                // Off is a line two pixels high at the foot of the row, on a block of nearly the
                // full height, so the two differ in shape as well as in colour.
                box.top = box.bottom - 2;
                FillRect(dc, &box, off);
            } else {
                FillRect(dc, &box, hatch);
            }
            x = until;
        };
        for (size_t i = 0; i < t.count; ++i) {
            const Timeline::Sample& s = At(t, i);
            segment(std::min<int>(XOf(g, now, s.ms), g.strip.right));
            state = StateOf(s, row);
        }
        segment(g.strip.right);
    }
    // A tick for each publication on the time axis: what the softphone saw.
    HBRUSH text = GetSysColorBrush(COLOR_WINDOWTEXT);
    RECT axis = {g.strip.left, g.strip.bottom, g.strip.right, g.strip.bottom + 1};
    FillRect(dc, &axis, text);
    for (size_t i = 0; i < t.count; ++i) {
        const Timeline::Sample& s = At(t, i);
        int x = XOf(g, now, s.ms);
        if (!s.published || x < g.strip.left)
            continue;
        RECT tick = {x, g.strip.bottom - DlgY(p, 2), x + 1, g.strip.bottom + DlgY(p, 2)};
        FillRect(dc, &tick, text);
    }
    // Seconds before now, every ten; while nothing reads the port the strip
    // stands, and its end says since when. Before the first reading there is
    // no time to count back from.
    int span = t.count == 0 ? 0 : (g.strip.right - g.strip.left) / g.pixelsPerSecond;
    for (int back = 0; back <= span; back += 10) {
        int x = g.strip.right - back * g.pixelsPerSecond;
        std::wstring label = back != 0      ? L"-" + std::to_wstring(back) + L" s"
                             : t.timer      ? L"now"
                             : t.count == 0 ? L"nothing read yet"
                                            : L"stands since " + Clock(t.frameWhen);
        // The longer words at the end take the room of a label beside them.
        if (back != 0 && !t.timer && x + DlgX(p, 20) > g.strip.right - DlgX(p, 70))
            continue;
        RECT box = {x - DlgX(p, 20), g.strip.bottom + DlgY(p, 2), x + DlgX(p, 20),
                    g.strip.bottom + DlgY(p, 2) + p.unitY};
        // The end's words inside the window's edge, as the row under them.
        if (back == 0)
            box.left = x - DlgX(p, 70), box.right = client.right - DlgX(p, 2);
        DrawTextW(dc, label.c_str(), -1, &box,
                  (back == 0 ? DT_RIGHT : DT_CENTER) | DT_SINGLELINE | DT_NOCLIP);
    }
    // The row under the labels: what lies under the mouse.
    RECT hoverBox = {client.left + DlgX(p, 2), g.strip.bottom + DlgY(p, 2) + p.unitY,
                     client.right - DlgX(p, 2), g.strip.bottom + DlgY(p, 2) + 2 * p.unitY};
    // One branch is a temporary, so the whole expression yields a temporary string; binding it to
    // a const reference keeps it alive until Paint ends.
    const std::wstring& under = t.tracking && !t.hover.empty()
                                    ? t.hover
                                    : std::wstring(L"Point at the strip for the time "
                                                   L"and the value there.");
    if (!t.tracking)
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, under.c_str(), -1, &hoverBox,
              DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    // Only the three brushes created here are deleted; those from GetSysColorBrush belong to the
    // system.
    DeleteObject(on);
    DeleteObject(off);
    DeleteObject(hatch);
    SelectObject(dc, oldFont);
}

// Drawn into memory, then copied whole: no flicker.
void PaintBuffered(HWND timeline, HDC target) {
    Panel* p = PanelOfTimeline(timeline);
    RECT client;
    GetClientRect(timeline, &client);
    if (!p || client.right <= 0 || client.bottom <= 0)
        return;
    HDC memory = CreateCompatibleDC(target);
    // Made compatible with `target`, not with `memory`: a fresh memory DC holds a monochrome
    // bitmap, and a bitmap made from it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    Paint(timeline, *p, memory, client);
    BitBlt(target, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    // The bitmap has to be out of the DC before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

std::string Said(int state) {
    return state == 1 ? " on" : state == 0 ? " off" : " unknown";
}

// The value and the time under the mouse, in the timeline's own row.
void ShowUnderMouse(HWND timeline, Panel& p, int mouseX) {
    Timeline& t = p.timeline;
    Geometry g = Measure(timeline, p);
    std::wstring said;
    if (t.count == 0 && mouseX >= g.strip.left && mouseX <= g.strip.right) {
        said = L"Nothing read yet: connect to read the lines.";
    } else if (mouseX >= g.strip.left && mouseX <= g.strip.right) {
        // Back from the strip's end, which is the frame's time.
        DWORD back = static_cast<DWORD>(g.strip.right - mouseX) * 1000 / g.pixelsPerSecond;
        DWORD at = t.frame - back;
        ULARGE_INTEGER when;
        when.LowPart = t.frameWhen.dwLowDateTime;
        when.HighPart = t.frameWhen.dwHighDateTime;
        // FILETIME counts units of 100 ns, 10000 to a millisecond; the two halves go through a
        // 64-bit integer so that the borrow between them is right.
        when.QuadPart -= static_cast<ULONGLONG>(back) * 10000;
        FILETIME local;
        local.dwLowDateTime = when.LowPart;
        local.dwHighDateTime = when.HighPart;
        const Timeline::Sample* found = nullptr;
        // Runs from the oldest on and keeps the last match: the newest sample taken at or before
        // `at`. The signed difference keeps the comparison right across a wrap of the tick count,
        // where a plain `<=` would fail.
        for (size_t i = 0; i < t.count; ++i)
            if (static_cast<LONG>(at - At(t, i).ms) >= 0)
                found = &At(t, i);
        std::string value = "nothing known";
        if (found) {
            value = found->known ? p.variable.name + " = " + std::to_string(found->bits)
                                 : std::string("inputs unknown");
            value += ": ";
            for (int row = 0; row < kRows; ++row)
                value += std::string(row == 0   ? ""
                                     : row == 4 ? "; "
                                                : ", ") +
                         kRowNames[row] + Said(StateOf(*found, row));
        }
        said = Clock(local) + L" " + AnsiToWide(value);
    }
    // The mouse can move many times within one value, so only a changed text costs a repaint. Over
    // the row names `said` is empty, and Paint shows the hint again.
    if (said != t.hover) {
        t.hover = said;
        InvalidateRect(timeline, nullptr, FALSE);
    }
}

LRESULT CALLBACK TimelineProc(HWND timeline, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
        // Paint fills the whole client area itself; an erase before it would bring the flicker
        // back.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(timeline, &ps);
        PaintBuffered(timeline, dc);
        EndPaint(timeline, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintBuffered(timeline, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_MOUSEMOVE: {
        Panel* p = PanelOfTimeline(timeline);
        if (!p)
            break;
        // TrackMouseEvent reports one leave and then stops, so it is asked for again at the first
        // move after each leave.
        if (!p->timeline.tracking) {
            TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, timeline, 0};
            TrackMouseEvent(&track);
            p->timeline.tracking = true;
        }
        ShowUnderMouse(timeline, *p, GET_X_LPARAM(lParam));
        return 0;
    }
    case WM_MOUSELEAVE: {
        Panel* p = PanelOfTimeline(timeline);
        if (p && p->timeline.tracking) {
            p->timeline.tracking = false;
            p->timeline.hover.clear();
            InvalidateRect(timeline, nullptr, FALSE);
        }
        return 0;
    }
    }
    return DefWindowProcW(timeline, message, wParam, lParam);
}

void Repaint(HWND hwnd) {
    Timeline& t = PanelOf(hwnd)->timeline;
    // The tick count and the clock time are taken together because ShowUnderMouse subtracts the
    // same distance from both.
    t.frame = GetTickCount();
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &t.frameWhen);
    InvalidateRect(Item(hwnd, kTimeline), nullptr, FALSE);
}

} // namespace

void CreateTimeline(HWND hwnd) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TimelineProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kTimelineClass;
    RegisterClassExW(&wc);
    // Created without a size; PaintBuffered draws nothing until the window has been given one.
    CreateWindowExW(WS_EX_CLIENTEDGE, kTimelineClass, L"Timeline", WS_CHILD | WS_VISIBLE, 0, 0, 0,
                    0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTimeline)),
                    GetModuleHandleW(nullptr), nullptr);
}

// Drawn at the next second's repaint while connected: one repaint a second.
void TimelineReading(HWND hwnd, Panel& p, const VariableView& variable) {
    Publication reading = PublicationOf(variable.state == VariableView::State::Set, variable.value);
    Add(p, true, reading.known, reading.bits);
    // Without the timer no tick would come to show this reading, so it is drawn at once.
    if (!p.timeline.timer)
        Repaint(hwnd);
}

void TimelineFollow(HWND hwnd, Panel& p) {
    Timeline& t = p.timeline;
    bool connected = p.plugin && p.plugin->connected();
    if (connected && !t.timer)
        SetTimer(hwnd, kTimelineTimer, 1000, nullptr);
    if (!connected && t.timer) {
        KillTimer(hwnd, kTimelineTimer);
        // From here on nothing reads the port.
        Add(p, false, false, 0);
        Repaint(hwnd);
    }
    // Set after Repaint without harm: that call only invalidates, and Paint reads the flag later,
    // when WM_PAINT arrives.
    t.timer = connected;
}

void TimelineTimer(HWND hwnd, Panel& p) {
    Timeline& t = p.timeline;
    // A connection lost without a call to TimelineFollow is noticed here at the next tick;
    // TimelineFollow then stops the timer and draws the last frame.
    if (!p.plugin || !p.plugin->connected()) {
        TimelineFollow(hwnd, p);
        return;
    }
    // A line changed by a command shows from the moment the panel knows it.
    if (t.count > 0) {
        // Comparing with the newest sample keeps unchanged ticks from filling the ring. The inputs
        // are carried over as they were, as nothing new has been read of them.
        const Timeline::Sample& last = At(t, t.count - 1);
        if (last.rts != LineValue(p.lines.state(Line::Rts)) ||
            last.dtr != LineValue(p.lines.state(Line::Dtr)))
            Add(p, false, last.known, last.bits);
    }
    Repaint(hwnd);
}

} // namespace panel
