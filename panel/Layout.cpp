#include "Layout.h"

#include "Finder.h"
#include "Helpers.h"
#include "Timeline.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>

#include <algorithm>
#include <vector>

using namespace hostcore;

namespace panel {

namespace {

// The per-monitor calls of Windows 10, looked up so that the panel still
// starts on older systems, at the system's DPI there.
template <typename Fn> Fn User32Call(const char* name) {
    // The caller's Fn must match the function's real signature, as the cast hides a mismatch from
    // the compiler. A name that user32 does not export gives null, which each caller tests before
    // its fallback.
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

} // namespace

UINT WindowDpi(HWND hwnd) {
    // Looked up on the first call and kept, null included, so later calls skip the search.
    static auto call = User32Call<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (call)
        return call(hwnd);
    HDC screen = GetDC(nullptr);
    UINT dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    return dpi;
}

void AdjustForDpi(RECT* box, DWORD style, DWORD exStyle, UINT dpi) {
    static auto call =
        User32Call<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    // The fallback covers both a missing function and a failed call. FALSE means that no menu bar
    // is counted in the frame.
    if (!call || !call(box, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(box, style, FALSE, exStyle);
}

int MetricForDpi(int index, UINT dpi) {
    static auto call = User32Call<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    return call ? call(index, dpi) : GetSystemMetrics(index);
}

// --- layout, from the font's metrics

int DlgX(const Panel& p, int units) {
    // Four units make one average character width: with unitX 7, 60 units are 105 pixels.
    return MulDiv(units, p.unitX, 4);
}

int DlgY(const Panel& p, int units) {
    return MulDiv(units, p.unitY, 8);
}

int StringWidth(HWND hwnd, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    RECT box = {0, 0, 0, 0};
    // Without DT_NOPREFIX an ampersand counts as a mnemonic mark and adds no width, which suits
    // button and label texts.
    DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return box.right;
}

namespace {

int TextWidth(HWND control, HFONT font) {
    return StringWidth(control, font, WindowText(control));
}

int ButtonWidth(HWND hwnd, const Panel& p, int id) {
    return TextWidth(Item(hwnd, id), p.font) + DlgX(p, 12);
}

} // namespace

void MakeFont(HWND hwnd, Panel& p) {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // The system's metrics are for the system's DPI; the window may be on
    // another monitor.
    HDC screen = GetDC(nullptr);
    int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(p.dpi), systemDpi);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    SIZE size;
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    p.unitX = (size.cx / 26 + 1) / 2;
    p.unitY = tm.tmHeight;
    if (p.font)
        DeleteObject(p.font);
    p.font = font;
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SetWindowFont(child, font, TRUE);
    // The log's columns (time, kind, text) line up at tab stops, in dialog
    // units of its font: room for the time and for the longest kind.
    int stops[2] = {MulDiv(StringWidth(hwnd, font, L"00:00:00.000  "), 4, p.unitX),
                    MulDiv(StringWidth(hwnd, font, L"00:00:00.000  status    "), 4, p.unitX)};
    SendMessageW(Item(hwnd, kLog), EM_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops));
}

// The check's words, wrapped at `width`: the height that shows them whole.
int FinderTextHeight(HWND hwnd, const Panel& p, int width) {
    HWND box = Item(hwnd, kFinderText);
    std::wstring text = WindowText(box);
    // Inside the edit's border, its margins and its scroll bar.
    RECT room = {0, 0, std::max(1, width - GetSystemMetrics(SM_CXVSCROLL) - DlgX(p, 4) - 8), 0};
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, p.font);
    DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &room,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    return room.bottom + DlgY(p, 3) + 4;
}

int TimelineHeight(const Panel& p) {
    return DlgY(p, 3) + kTimelineRows * (p.unitY + DlgY(p, 1)) + 2 * p.unitY + 4;
}

int Layout(HWND hwnd, Panel& p, int width, int height, bool apply) {
    const int margin = DlgX(p, 7);
    const int gap = DlgX(p, 4);
    const int rowHeight = DlgY(p, 14);
    const int rowGap = DlgY(p, 4);
    int widest = 0;
    int y = DlgY(p, 7);
    HDWP batch = apply ? BeginDeferWindowPos(32) : nullptr;
    auto place = [&](int id, int x, int top, int w, int h) {
        if (batch)
            batch = DeferWindowPos(batch, Item(hwnd, id), nullptr, x, top, w, h,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // One row of controls at their natural widths; a zero width stretches.
    struct Cell {
        int id;
        int width;
    };
    auto row = [&](std::vector<Cell> cells, int h) {
        int fixed = 0, stretch = 0;
        for (const Cell& c : cells) {
            if (!IsWindowVisible(Item(hwnd, c.id)) && apply)
                continue;
            fixed += c.width + gap;
            if (c.width == 0)
                ++stretch;
        }
        fixed -= gap;
        int minimum = fixed + stretch * DlgX(p, 60);
        if (minimum + 2 * margin > widest)
            widest = minimum + 2 * margin;
        int spare = width - 2 * margin - fixed;
        int each = stretch ? (spare > DlgX(p, 60) * stretch ? spare / stretch : DlgX(p, 60)) : 0;
        int x = margin;
        for (const Cell& c : cells) {
            if (!IsWindowVisible(Item(hwnd, c.id)) && apply)
                continue;
            int w = c.width ? c.width : each;
            // Maximised, the port list stays a list's width.
            if (c.id == kPortList)
                w = std::min(w, DlgX(p, 200));
            place(c.id, x, y, w, h);
            x += w + gap;
        }
        y += h + rowGap;
    };
    int labelWidth = std::max(TextWidth(Item(hwnd, kPortLabel), p.font),
                              TextWidth(Item(hwnd, kCommandLabel), p.font)) +
                     DlgX(p, 2);
    int labelTop = (rowHeight - p.unitY) / 2;
    y += labelTop;
    int portRow = y - labelTop;
    y = portRow;
    row({{kPortLabel, labelWidth},
         {kPortList, 0},
         {kRefresh, ButtonWidth(hwnd, p, kRefresh)},
         {kUsePort, ButtonWidth(hwnd, p, kUsePort)},
         {kReload, ButtonWidth(hwnd, p, kReload)},
         {kOpen, ButtonWidth(hwnd, p, kOpen)},
         {kAddDevice, ButtonWidth(hwnd, p, kAddDevice)}},
        rowHeight);
    place(kPortLabel, margin, portRow + labelTop, labelWidth, p.unitY);
    // Each only while it has something to say.
    if (IsWindowVisible(Item(hwnd, kWarning)))
        row({{kWarning, 0}}, p.unitY * p.warningLines);
    if (IsWindowVisible(Item(hwnd, kVerdict)))
        row({{kVerdict, 0}}, p.unitY * p.verdictLines);

    int lampWidth = 0;
    for (const Lamp& lamp : kLamps) {
        // Room for the longest state, so a change never cuts the text.
        std::wstring longest = AnsiToWide(std::string(lamp.name) + " unknown");
        lampWidth = std::max(lampWidth, StringWidth(hwnd, p.font, longest) + p.unitY + DlgX(p, 6));
    }
    row({{kConnect, std::max(ButtonWidth(hwnd, p, kConnect), DlgX(p, 50))},
         {kLampCts, lampWidth},
         {kLampDsr, lampWidth},
         {kLampRing, lampWidth},
         {kLampDcd, lampWidth}},
        rowHeight);
    // Room for the longest state, as for the lamps, and for the unknown
    // state's mark at the left.
    int toggleWidth =
        std::max(StringWidth(hwnd, p.font, L"DTR unknown") + DlgX(p, 12 + 2 * 7), DlgX(p, 40));
    // The variable's text wraps rather than lose the port's name at its end.
    int variableHeight = p.unitY * p.variableLines;
    int toggleRow = y;
    row({{kRts, toggleWidth}, {kDtr, toggleWidth}, {kVariableText, 0}},
        std::max(rowHeight, variableHeight));
    place(kRts, margin, toggleRow, toggleWidth, rowHeight);
    place(kDtr, margin + toggleWidth + gap, toggleRow, toggleWidth, rowHeight);
    place(kVariableText, margin + 2 * (toggleWidth + gap),
          toggleRow + std::max(0, (rowHeight - variableHeight) / 2),
          std::max(width - 2 * margin - 2 * (toggleWidth + gap), DlgX(p, 60)), variableHeight);
    // "Find my switch" and "Find my light" (Finder.cpp) end the loopback's
    // row where it has room for them, else they have a row of their own.
    std::vector<Cell> find = {{kFindSwitch, ButtonWidth(hwnd, p, kFindSwitch)},
                              {kFindLight, ButtonWidth(hwnd, p, kFindLight)}};
    bool findPlaced = false;
    if (IsWindowVisible(Item(hwnd, kRing)) || !apply) {
        std::vector<Cell> cells = {{kRing, ButtonWidth(hwnd, p, kRing)},
                                   {kUnplug, ButtonWidth(hwnd, p, kUnplug)},
                                   {kPlug, ButtonWidth(hwnd, p, kPlug)},
                                   {kBusy, ButtonWidth(hwnd, p, kBusy)}};
        int used = 2 * margin - gap;
        for (const Cell& c : cells)
            used += c.width + gap;
        for (const Cell& c : find)
            used += c.width + gap;
        if (apply && used <= width) {
            cells.insert(cells.end(), find.begin(), find.end());
            findPlaced = true;
        }
        row(cells, rowHeight);
    }
    if (!findPlaced)
        row(find, rowHeight);
    // The check's words and buttons while it runs; then the timeline in what
    // the log leaves, hidden where that is too little (Timeline.cpp).
    if (IsWindowVisible(Item(hwnd, kFinderText)) || !apply) {
        // Tall enough for the whole of its words, a result too.
        row({{kFinderText, 0}},
            std::max(p.unitY * 4 + DlgY(p, 3), FinderTextHeight(hwnd, p, width - 2 * margin)));
        std::vector<Cell> steps;
        for (int id : kFinderButtons)
            steps.push_back({id, ButtonWidth(hwnd, p, id)});
        row(steps, rowHeight);
    }
    RECT statusBox = {0, 0, 0, 0};
    GetWindowRect(Item(hwnd, kStatus), &statusBox);
    int room = height - (statusBox.bottom - statusBox.top) - y - rowHeight - 2 * rowGap - margin -
               rowHeight * 3;
    // Its row names stay legible: rows of at least most of a line of text.
    bool timeline = room >= TimelineHeight(p) * 85 / 100;
    if (apply)
        ShowWindow(Item(hwnd, kTimeline), timeline ? SW_SHOWNA : SW_HIDE);
    // The window's smallest height leaves the timeline out.
    int timelineTaken = 0;
    if (timeline && apply) {
        int before = y;
        row({{kTimeline, 0}}, std::min(TimelineHeight(p), room));
        timelineTaken = y - before;
    }
    int commandRow = y;
    // A check box's text follows its box.
    int showCallsWidth = TextWidth(Item(hwnd, kShowCalls), p.font) + DlgX(p, 16);
    row({{kCommandLabel, labelWidth},
         {kCommand, 0},
         {kSend, ButtonWidth(hwnd, p, kSend)},
         {kShowCalls, showCallsWidth},
         {kSaveReport, ButtonWidth(hwnd, p, kSaveReport)}},
        rowHeight);
    place(kCommandLabel, margin, commandRow + labelTop, labelWidth, p.unitY);
    // The drop-down's height is that of its list.
    place(kCommand, margin + labelWidth + gap, commandRow,
          std::max(width - 2 * margin - labelWidth - ButtonWidth(hwnd, p, kSend) - showCallsWidth -
                       ButtonWidth(hwnd, p, kSaveReport) - 4 * gap,
                   DlgX(p, 60)),
          rowHeight * 8);

    RECT bar = {0, 0, 0, 0};
    GetWindowRect(Item(hwnd, kStatus), &bar);
    int logHeight = height - (bar.bottom - bar.top) - y - margin;
    if (apply)
        p.minClientHeight = y - timelineTaken + rowHeight * 3 + (bar.bottom - bar.top) + margin;
    place(kLog, margin, y, width - 2 * margin, std::max(logHeight, rowHeight * 3));
    if (batch)
        EndDeferWindowPos(batch);
    if (apply)
        SendMessageW(Item(hwnd, kStatus), WM_SIZE, 0, 0);
    return widest;
}

void Relayout(HWND hwnd) {
    Panel& p = *PanelOf(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    HWND log = Item(hwnd, kLog);
    bool atEnd = LogAtEnd(log);
    Layout(hwnd, p, client.right, client.bottom, true);
    // A verdict that grew at the smallest height: the window grows with it,
    // so that the log never slips under the status bar.
    if (client.bottom < p.minClientHeight && !IsZoomed(hwnd) && !IsIconic(hwnd)) {
        RECT frame = {0, 0, client.right, p.minClientHeight};
        AdjustForDpi(&frame, GetWindowStyle(hwnd), GetWindowExStyle(hwnd), p.dpi);
        SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    SetStatusParts(hwnd, p);
    // The window's face is painted by its class and the lamps by the panel:
    // everything that moved is painted again where it is now.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    // A log that showed its newest lines still does.
    if (atEnd)
        SendMessageW(log, WM_VSCROLL, SB_BOTTOM, 0);
}

namespace {

// The lines `id`'s text takes at its width.
int LinesFor(HWND hwnd, const Panel& p, int id) {
    std::wstring text = WindowText(Item(hwnd, id));
    RECT box;
    GetClientRect(Item(hwnd, id), &box);
    if (box.right <= 0 || text.empty())
        return 1;
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, p.font);
    DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return std::max(1, static_cast<int>((box.bottom - box.top + p.unitY - 1) / p.unitY));
}

} // namespace

void FitTexts(HWND hwnd, Panel& p) {
    int warning = LinesFor(hwnd, p, kWarning);
    int verdict = LinesFor(hwnd, p, kVerdict);
    int variable = LinesFor(hwnd, p, kVariableText);
    if (warning != p.warningLines || verdict != p.verdictLines || variable != p.variableLines) {
        p.warningLines = warning;
        p.verdictLines = verdict;
        p.variableLines = variable;
        Relayout(hwnd);
    }
}

// Measures the texts that parts 1 and 2 hold now, so those must be set before this call.
void SetStatusParts(HWND hwnd, Panel& p) {
    RECT client;
    GetClientRect(hwnd, &client);
    // The variable's and the result's parts fit their texts; the path takes
    // the rest.
    HWND status = Item(hwnd, kStatus);
    int widths[2] = {0, 0};
    HDC dc = GetDC(status);
    HGDIOBJ old = SelectObject(dc, p.font);
    for (int i = 0; i < 2; ++i) {
        WPARAM part = static_cast<WPARAM>(i + 1);
        // The low word is the length; the extra character is for the terminator that SB_GETTEXTW
        // writes.
        std::wstring text(LOWORD(SendMessageW(status, SB_GETTEXTLENGTHW, part, 0)) + 1u, L'\0');
        SendMessageW(status, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(&text[0]));
        RECT box = {0, 0, 0, 0};
        DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        widths[i] = box.right + DlgX(p, 8);
    }
    // A long result leaves the path a third of the bar; the result's start
    // stays in view.
    widths[1] = std::min<int>(widths[1], std::max<int>(client.right / 2, DlgX(p, 60)));
    SelectObject(dc, old);
    ReleaseDC(status, dc);
    int grip = MetricForDpi(SM_CXVSCROLL, p.dpi);
    // Right edges, not widths: a client width of 600, texts of 100 and 150 and a grip of 17 give
    // 333 and 433. The -1 runs the last part to the bar's end.
    int parts[3] = {client.right - widths[0] - widths[1] - grip, client.right - widths[1] - grip,
                    -1};
    SendMessageW(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    // The path shortened in its middle, so that the file's name stays.
    std::wstring path = p.plugin ? p.plugin->dllPath() : L"no plug-in loaded";
    // DT_MODIFYSTRING writes the shortened path back and may add up to four characters, hence the
    // spare room. Starting from the full path each time lets a wider window show more of it again.
    path.push_back(L'\0');
    path.resize(path.size() + 4);
    dc = GetDC(status);
    old = SelectObject(dc, p.font);
    RECT room = {0, 0, std::max(parts[0] - DlgX(p, 6), DlgX(p, 20)), p.unitY};
    DrawTextW(dc, &path[0], -1, &room,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
    SelectObject(dc, old);
    ReleaseDC(status, dc);
    // c_str() stops at the first terminator, so the spare characters are not shown.
    SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(path.c_str()));
}

} // namespace panel
