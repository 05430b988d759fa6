// pellumo-panel: the plug-in in a window. The same host as the bench (the
// core library), with lamps for the inputs, toggles for the outputs, the
// port row and the log. It starts disconnected: opening a port raises DTR on
// many drivers, and nothing may open one until the user asks.

#include "PanelView.h"

#include "HostText.h"
#include "Ports.h"
#include "Setup.h"
#include "WideText.h"

#include "Files.h"
#include "PluginCopy.h"

#include "PellumoVersion.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace hostcore;

namespace panel {

namespace {

const wchar_t kClassName[] = L"PellumoPanel";
// The title names the version, as the bench's --version does.
const wchar_t kTitle[] = L"Pellumo panel " PELLUMO_VERSION;

enum ControlId {
    kPortLabel = 100,
    kPortList,
    kRefresh,
    kUsePort,
    kOpen,
    kVerdict,
    kConnect,
    kLampCts,
    kLampDsr,
    kLampRing,
    kLampDcd,
    kVariableText,
    kRts,
    kDtr,
    kRing,
    kUnplug,
    kPlug,
    kBusy,
    kCommandLabel,
    kCommand,
    kSend,
    kLog,
    kStatus,
};

struct Lamp {
    ControlId id;
    const char* name;
    unsigned long bit;
};
const Lamp kLamps[] = {
    {kLampCts, "CTS", 0x10},
    {kLampDsr, "DSR", 0x20},
    {kLampRing, "RING", 0x40},
    {kLampDcd, "DCD", 0x80},
};

// The log keeps the newest half when it grows past this many characters.
const int kLogLimit = 1 << 20;

// Everything the window shows and drives; reached through GWLP_USERDATA.
// Only the window's thread touches it; the plug-in's threads reach the
// window through `view` alone.
struct Panel {
    PanelView view;
    std::unique_ptr<PluginHost> plugin;
    bool loopback = false;
    std::wstring loadError; // why no plug-in is loaded
    VariableView variable;
    std::string lastStatus;
    std::string lastResult;
    std::vector<PortEntry> ports;
    HFONT font = nullptr;
    UINT dpi = 96;
    int unitX = 0; // the font's average character width
    int unitY = 0; // the font's height
    int verdictLines = 1;
    HWND focus = nullptr; // the control that had the focus when the window lost it
};

// The per-monitor calls of Windows 10, looked up so that the panel still
// starts on older systems, at the system's DPI there.
template <typename Fn> Fn User32Call(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT WindowDpi(HWND hwnd) {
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
    if (!call || !call(box, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(box, style, FALSE, exStyle);
}

int MetricForDpi(int index, UINT dpi) {
    static auto call = User32Call<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    return call ? call(index, dpi) : GetSystemMetrics(index);
}

Panel* PanelOf(HWND hwnd) {
    return reinterpret_cast<Panel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

HWND Item(HWND hwnd, int id) {
    return GetDlgItem(hwnd, id);
}

std::wstring WindowText(HWND control) {
    int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control, &text[0], length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The plug-in republishes its value every second: a text that is already
// shown is not set again, so nothing repaints until something changes.
void SetText(HWND control, const std::string& text) {
    std::wstring wide = AnsiToWide(text);
    if (WindowText(control) != wide)
        SetWindowTextW(control, wide.c_str());
}

// --- what the plug-in reports

void AppendLog(HWND hwnd, const std::string& line) {
    HWND log = Item(hwnd, kLog);
    int length = GetWindowTextLengthW(log);
    if (length > kLogLimit) {
        Edit_SetSel(log, 0, length / 2);
        Edit_ReplaceSel(log, L"");
        length = GetWindowTextLengthW(log);
    }
    Edit_SetSel(log, length, length);
    Edit_ReplaceSel(log, AnsiToWide(line).c_str());
}

bool BitsOf(const VariableView& view, unsigned long& bits) {
    if (view.state != VariableView::State::Set || view.value.empty() ||
        view.value.find_first_not_of("0123456789") != std::string::npos || view.value.size() > 9)
        return false;
    bits = strtoul(view.value.c_str(), nullptr, 10);
    return true;
}

// The lamps' texts are their accessible names: the state in words.
void ShowVariable(HWND hwnd, Panel& p) {
    unsigned long bits = 0;
    bool known = BitsOf(p.variable, bits);
    for (const Lamp& lamp : kLamps) {
        std::string text = lamp.name;
        text += !known ? " unknown" : (bits & lamp.bit) ? " on" : " off";
        HWND control = Item(hwnd, lamp.id);
        if (WindowText(control) != AnsiToWide(text)) {
            SetText(control, text);
            InvalidateRect(control, nullptr, TRUE);
        }
    }
    std::string shown;
    switch (p.variable.state) {
    case VariableView::State::NotYetSet:
        shown = "no variable published yet";
        break;
    case VariableView::State::Cleared:
        shown = p.variable.name + " cleared";
        break;
    case VariableView::State::Set:
        shown = p.variable.name + " = " + MakeVisible(p.variable.value);
        break;
    }
    SetText(Item(hwnd, kVariableText), shown);
}

int DlgX(const Panel& p, int units) {
    return MulDiv(units, p.unitX, 4);
}

int DlgY(const Panel& p, int units) {
    return MulDiv(units, p.unitY, 8);
}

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
        std::wstring text(LOWORD(SendMessageW(status, SB_GETTEXTLENGTHW, part, 0)) + 1u, L'\0');
        SendMessageW(status, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(&text[0]));
        RECT box = {0, 0, 0, 0};
        DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        widths[i] = box.right + DlgX(p, 8);
    }
    SelectObject(dc, old);
    ReleaseDC(status, dc);
    int grip = MetricForDpi(SM_CXVSCROLL, p.dpi);
    int parts[3] = {client.right - widths[0] - widths[1] - grip, client.right - widths[1] - grip,
                    -1};
    SendMessageW(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
}

void ShowStatusBar(HWND hwnd, Panel& p) {
    HWND bar = Item(hwnd, kStatus);
    std::wstring path = p.plugin ? p.plugin->dllPath() : L"no plug-in loaded";
    std::string name =
        p.variable.name.empty() ? "variable: none yet" : "variable: " + p.variable.name;
    SendMessageW(bar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(path.c_str()));
    SendMessageW(bar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(AnsiToWide(name).c_str()));
    SendMessageW(bar, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(AnsiToWide(p.lastResult).c_str()));
    SetStatusParts(hwnd, p);
}

void ReleaseToggles(HWND hwnd) {
    for (int id : {kRts, kDtr})
        Button_SetCheck(Item(hwnd, id), BST_UNCHECKED);
}

void OnRecordsWaiting(HWND hwnd) {
    Panel& p = *PanelOf(hwnd);
    bool variableChanged = false;
    for (Record& record : p.view.Take()) {
        if (record.kind == Record::Kind::Variable) {
            // The same value published again changes nothing on the screen.
            const VariableView& was = p.variable;
            const VariableView& now = record.state;
            if (now.state != was.state || now.name != was.name || now.value != was.value)
                variableChanged = true;
            p.variable = record.state;
            // The scrollback holds every change, not every publication.
            if (record.line.substr(13) == p.lastStatus)
                continue;
            p.lastStatus = record.line.substr(13);
        }
        AppendLog(hwnd, record.line);
    }
    if (variableChanged) {
        // A closed or failed port has its lines down: the toggles say so.
        if (p.variable.state == VariableView::State::Cleared)
            ReleaseToggles(hwnd);
        ShowVariable(hwnd, p);
        ShowStatusBar(hwnd, p);
    }
}

// --- layout, from the font's metrics

int StringWidth(HWND hwnd, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    RECT box = {0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return box.right;
}

int TextWidth(HWND control, HFONT font) {
    return StringWidth(control, font, WindowText(control));
}

int ButtonWidth(HWND hwnd, const Panel& p, int id) {
    return TextWidth(Item(hwnd, id), p.font) + DlgX(p, 12);
}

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
}

// Lays the controls out in rows; returns the smallest client width that
// holds every row whole. `apply` false: measure only.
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
         {kOpen, ButtonWidth(hwnd, p, kOpen)}},
        rowHeight);
    place(kPortLabel, margin, portRow + labelTop, labelWidth, p.unitY);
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
    int toggleWidth = std::max(ButtonWidth(hwnd, p, kRts), DlgX(p, 40));
    row({{kRts, toggleWidth}, {kDtr, toggleWidth}, {kVariableText, 0}}, rowHeight);
    if (IsWindowVisible(Item(hwnd, kRing)) || !apply)
        row({{kRing, ButtonWidth(hwnd, p, kRing)},
             {kUnplug, ButtonWidth(hwnd, p, kUnplug)},
             {kPlug, ButtonWidth(hwnd, p, kPlug)},
             {kBusy, ButtonWidth(hwnd, p, kBusy)}},
            rowHeight);
    int commandRow = y;
    row({{kCommandLabel, labelWidth}, {kCommand, 0}, {kSend, ButtonWidth(hwnd, p, kSend)}},
        rowHeight);
    place(kCommandLabel, margin, commandRow + labelTop, labelWidth, p.unitY);
    // The drop-down's height is that of its list.
    place(kCommand, margin + labelWidth + gap, commandRow,
          std::max(width - 2 * margin - labelWidth - ButtonWidth(hwnd, p, kSend) - 2 * gap,
                   DlgX(p, 60)),
          rowHeight * 8);

    RECT bar = {0, 0, 0, 0};
    GetWindowRect(Item(hwnd, kStatus), &bar);
    int logHeight = height - (bar.bottom - bar.top) - y - margin;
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
    Layout(hwnd, p, client.right, client.bottom, true);
    SetStatusParts(hwnd, p);
}

// --- the port row

void ShowVerdict(HWND hwnd, Panel& p) {
    std::string verdict;
    if (p.plugin) {
        std::string report;
        CheckSettings(p.plugin->settingsPath(), p.ports, report);
        // The first line names the file, which the status bar's path implies.
        size_t first = report.find('\n');
        if (report.rfind("settings file ", 0) == 0 && first != std::string::npos)
            report.erase(0, first + 1);
        while (!report.empty() && report.back() == '\n')
            report.pop_back();
        // The panel's own button does what the bench's option would.
        const std::string hint = "pellumo-bench --use COM3 (with your port's name)";
        size_t at = report.find(hint);
        if (at != std::string::npos)
            report.replace(at, hint.size(), "\"Use this port\"");
        verdict = report;
    } else {
        verdict = Narrow(p.loadError);
    }
    std::wstring text;
    for (wchar_t c : AnsiToWide(verdict)) {
        if (c == L'\n')
            text += L'\r';
        text += c;
    }
    SetWindowTextW(Item(hwnd, kVerdict), text.c_str());
    // As many lines as the text needs at this width.
    RECT box;
    GetClientRect(Item(hwnd, kVerdict), &box);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, p.font);
    DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int lines = std::max(1, static_cast<int>((box.bottom - box.top + p.unitY - 1) / p.unitY));
    if (lines != p.verdictLines) {
        p.verdictLines = lines;
        Relayout(hwnd);
    }
}

// The name the settings make the plug-in open, as the check says it.
std::string SettingsPort(const Panel& p) {
    if (!p.plugin)
        return "";
    std::string report;
    CheckSettings(p.plugin->settingsPath(), p.ports, report);
    const std::string willOpen = "the plug-in will open: ";
    size_t at = report.find(willOpen);
    if (at == std::string::npos)
        return "";
    at += willOpen.size();
    return ComNameOf(report.substr(at, report.find('\n', at) - at));
}

void FillPorts(HWND hwnd, Panel& p) {
    HWND list = Item(hwnd, kPortList);
    std::wstring chosen;
    int selected = ComboBox_GetCurSel(list);
    if (selected >= 0 && static_cast<size_t>(selected) < p.ports.size())
        chosen = AnsiToWide(p.ports[static_cast<size_t>(selected)].name);
    p.ports = ListPorts();
    ComboBox_ResetContent(list);
    std::string named = SettingsPort(p);
    int select = -1;
    for (size_t i = 0; i < p.ports.size(); ++i) {
        const PortEntry& port = p.ports[i];
        std::string item = port.name;
        if (!port.description.empty())
            item += " (" + port.description + ")";
        ComboBox_AddString(list, AnsiToWide(item).c_str());
        if (port.name == named && select < 0)
            select = static_cast<int>(i);
    }
    // A choice the user made survives a refresh while its port is there.
    for (size_t i = 0; i < p.ports.size() && !chosen.empty(); ++i)
        if (AnsiToWide(p.ports[i].name) == chosen)
            select = static_cast<int>(i);
    ComboBox_SetCurSel(list, select);
    ComboBox_SetCueBannerText(list, p.ports.empty() ? L"no serial ports found" : L"");
    EnableWindow(Item(hwnd, kUsePort), p.plugin && !p.ports.empty());
    ShowVerdict(hwnd, p);
}

void UseSelectedPort(HWND hwnd, Panel& p) {
    int selected = ComboBox_GetCurSel(Item(hwnd, kPortList));
    if (!p.plugin || selected < 0 || static_cast<size_t>(selected) >= p.ports.size())
        return;
    std::string name = p.ports[static_cast<size_t>(selected)].name;
    std::string report;
    bool understood = true;
    p.view.Line("input", "use " + name);
    int status = UsePort(p.plugin->settingsPath(), name, p.ports, report, understood);
    p.view.Line("bench", "");
    for (size_t start = 0; start < report.size();) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        if (end > start)
            p.view.Line("bench", report.substr(start, end - start));
        start = end + 1;
    }
    // As the host would: the plug-in reads its settings again and opens the
    // new name at its next open. A write that did not happen leaves the file
    // and the plug-in as they were.
    if (status == kNotWritten) {
        ShowVerdict(hwnd, p);
        ShowStatusBar(hwnd, p);
        return;
    }
    p.lastResult = "GetPhoneSettings = " + std::to_string(p.plugin->LoadSettings());
    if (p.plugin->connected())
        p.view.Line("bench", "the plug-in opens the new name at its next open (disconnect, "
                             "connect)");
    ShowVerdict(hwnd, p);
    ShowStatusBar(hwnd, p);
}

// --- loading and driving the plug-in

void ShowConnection(HWND hwnd, Panel& p) {
    bool loaded = p.plugin != nullptr;
    bool connected = loaded && p.plugin->connected();
    SetWindowTextW(Item(hwnd, kConnect), connected ? L"&Disconnect" : L"&Connect");
    EnableWindow(Item(hwnd, kConnect), loaded);
    for (int id : {kRts, kDtr, kCommand, kSend})
        EnableWindow(Item(hwnd, id), loaded);
    bool plug = loaded && p.plugin->port() != PortKind::Real;
    for (int id : {kRing, kUnplug, kPlug, kBusy})
        ShowWindow(Item(hwnd, id), plug ? SW_SHOWNA : SW_HIDE);
    std::wstring title = kTitle;
    if (loaded) {
        const std::wstring& path = p.plugin->dllPath();
        title += L" - " + path.substr(path.find_last_of(L"\\/") + 1);
    }
    SetWindowTextW(hwnd, title.c_str());
}

void Unload(Panel& p) {
    if (!p.plugin)
        return;
    p.plugin->Unload();
    p.view.Line("bench", "unloaded the plug-in");
    p.plugin.reset();
}

// Loads the plug-in at `path` in place of the one loaded, registers as the
// host and reads the settings; the port stays closed until Connect.
void Load(HWND hwnd, Panel& p, std::wstring path) {
    Unload(p);
    p.variable = VariableView();
    p.lastStatus.clear();
    HMODULE module = nullptr;
    std::string error;
    if (LoadPlugin(path, module, error) != kLoaded) {
        p.loadError = AnsiToWide(error + " (Open chooses another)");
        p.view.Line("error", error);
    } else {
        p.plugin.reset(new PluginHost(p.view, module, path));
        p.view.Line("bench", "loaded " + Narrow(path));
        std::string portError = p.plugin->SetUpPort(p.loopback);
        if (!portError.empty()) {
            p.view.Line("error", portError);
            p.plugin.reset();
            FreeLibrary(module);
            p.loadError = AnsiToWide(portError);
        } else {
            p.view.Line("bench", p.plugin->PortDescription());
            std::string warning = p.plugin->port() == PortKind::Loopback
                                      ? ""
                                      : StartWarning(p.plugin->settingsPath(), ListPorts());
            if (!warning.empty())
                p.view.Line("bench", warning);
            p.plugin->Register();
            p.lastResult = "GetPhoneSettings = " + std::to_string(p.plugin->LoadSettings());
        }
    }
    ReleaseToggles(hwnd);
    ShowConnection(hwnd, p);
    FillPorts(hwnd, p);
    ShowVariable(hwnd, p);
    ShowStatusBar(hwnd, p);
    Relayout(hwnd);
}

void ChooseAndLoad(HWND hwnd, Panel& p) {
    wchar_t file[32768] = L"";
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd;
    ofn.lpstrFilter = L"Plug-in (*.dll)\0*.dll\0All files\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file / sizeof file[0];
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (GetOpenFileNameW(&ofn))
        Load(hwnd, p, FullPath(file));
}

// A toggle sends SET on when pushed and off when released; a port that is
// not open puts it back.
void Toggle(HWND hwnd, Panel& p, int id, const char* line) {
    bool on = Button_GetCheck(Item(hwnd, id)) == BST_CHECKED;
    std::string text = std::string("SET ") + line + (on ? " 1" : " 0");
    p.view.Line("input", text);
    int result = p.plugin->Send(text);
    p.lastResult = "SET " + std::string(line) + " = " + DescribeResult(result);
    if (result == -1) {
        Button_SetCheck(Item(hwnd, id), on ? BST_UNCHECKED : BST_CHECKED);
        p.lastResult = std::string(line) + " not changed: the port is not open (-1)";
        p.view.Line("bench", p.lastResult);
    }
    ShowStatusBar(hwnd, p);
}

void SendCommandBox(HWND hwnd, Panel& p) {
    HWND box = Item(hwnd, kCommand);
    std::wstring typed = WindowText(box);
    if (typed.empty() || !p.plugin)
        return;
    std::string text = Narrow(typed);
    // Newest first, each text once.
    int found = ComboBox_FindStringExact(box, -1, typed.c_str());
    if (found >= 0)
        ComboBox_DeleteString(box, found);
    ComboBox_InsertString(box, 0, typed.c_str());
    SetWindowTextW(box, L"");
    p.view.Line("input", MakeVisible(text));
    int result = p.plugin->Send(text);
    p.lastResult = "SendMessageText = " + DescribeResult(result);
    ShowStatusBar(hwnd, p);
}

void PortAction(Panel& p, int id, HWND control) {
    std::string line;
    switch (id) {
    case kRing:
        line = p.plugin->Ring(Button_GetCheck(control) == BST_CHECKED);
        break;
    case kUnplug:
        line = p.plugin->Unplug();
        break;
    case kPlug:
        line = p.plugin->Plug();
        break;
    case kBusy:
        line = p.plugin->Busy(Button_GetCheck(control) == BST_CHECKED);
        break;
    }
    p.view.Line("port", line);
}

// --- the window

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
    // In tab order.
    AddControl(hwnd, WC_STATICW, L"&Port:", SS_LEFT, kPortLabel);
    AddControl(hwnd, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kPortList);
    AddControl(hwnd, WC_BUTTONW, L"Re&fresh", button, kRefresh);
    AddControl(hwnd, WC_BUTTONW, L"&Use this port", button, kUsePort);
    AddControl(hwnd, WC_BUTTONW, L"&Open...", button, kOpen);
    AddControl(hwnd, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kVerdict);
    AddControl(hwnd, WC_BUTTONW, L"&Connect", button, kConnect);
    for (const Lamp& lamp : kLamps)
        AddControl(hwnd, WC_STATICW, AnsiToWide(std::string(lamp.name) + " unknown").c_str(),
                   SS_OWNERDRAW | SS_NOPREFIX, lamp.id);
    AddControl(hwnd, WC_BUTTONW, L"&RTS", toggle, kRts);
    AddControl(hwnd, WC_BUTTONW, L"&DTR", toggle, kDtr);
    AddControl(hwnd, WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, kVariableText);
    AddControl(hwnd, WC_BUTTONW, L"Rin&g", toggle, kRing);
    AddControl(hwnd, WC_BUTTONW, L"Pu&ll the adapter", button, kUnplug);
    AddControl(hwnd, WC_BUTTONW, L"Plug it &back", button, kPlug);
    AddControl(hwnd, WC_BUTTONW, L"Bus&y", toggle, kBusy);
    AddControl(hwnd, WC_STATICW, L"Co&mmand:", SS_LEFT, kCommandLabel);
    AddControl(hwnd, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
               kCommand);
    AddControl(hwnd, WC_BUTTONW, L"&Send", WS_TABSTOP | BS_DEFPUSHBUTTON, kSend);
    HWND log = AddControl(hwnd, WC_EDITW, L"",
                          WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                          kLog, WS_EX_CLIENTEDGE);
    Edit_LimitText(log, 0);
    AddControl(hwnd, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, kStatus);

    p.dpi = WindowDpi(hwnd);
    MakeFont(hwnd, p);
    p.view.Attach(hwnd);
    return TRUE;
}

void OnSize(HWND hwnd, UINT, int, int) {
    Relayout(hwnd);
    ShowVerdict(hwnd, *PanelOf(hwnd));
}

void OnGetMinMaxInfo(HWND hwnd, LPMINMAXINFO info) {
    Panel* p = PanelOf(hwnd);
    if (!p || !p->font)
        return;
    RECT box = {0, 0, Layout(hwnd, *p, 0, 0, false), DlgY(*p, 200)};
    AdjustForDpi(&box, GetWindowStyle(hwnd), GetWindowExStyle(hwnd), p->dpi);
    info->ptMinTrackSize.x = box.right - box.left;
    info->ptMinTrackSize.y = box.bottom - box.top;
}

void OnCommand(HWND hwnd, int id, HWND control, UINT code) {
    Panel& p = *PanelOf(hwnd);
    if (id == IDOK) {
        // Enter: sends the command box's text when it has the focus.
        HWND focus = GetFocus();
        if (focus && (focus == Item(hwnd, kCommand) || IsChild(Item(hwnd, kCommand), focus)))
            SendCommandBox(hwnd, p);
        return;
    }
    if (id == kPortList && code == CBN_SELCHANGE)
        return;
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case kRefresh:
        FillPorts(hwnd, p);
        break;
    case kUsePort:
        UseSelectedPort(hwnd, p);
        break;
    case kOpen:
        ChooseAndLoad(hwnd, p);
        break;
    case kConnect:
        if (!p.plugin)
            break;
        if (p.plugin->connected()) {
            p.lastResult = "Disconnect = " + std::to_string(p.plugin->Disconnect());
            ReleaseToggles(hwnd);
        } else {
            p.lastResult = "Connect = " + std::to_string(p.plugin->Connect());
        }
        ShowConnection(hwnd, p);
        ShowStatusBar(hwnd, p);
        break;
    case kRts:
        if (p.plugin)
            Toggle(hwnd, p, id, "RTS");
        break;
    case kDtr:
        if (p.plugin)
            Toggle(hwnd, p, id, "DTR");
        break;
    case kSend:
        SendCommandBox(hwnd, p);
        break;
    case kRing:
    case kUnplug:
    case kPlug:
    case kBusy:
        if (p.plugin)
            PortAction(p, id, control);
        break;
    }
}

// A lamp: a disc, lit, dark, or grey with a question mark, then its text.
void OnDrawItem(HWND hwnd, const DRAWITEMSTRUCT* item) {
    Panel& p = *PanelOf(hwnd);
    std::wstring text = WindowText(item->hwndItem);
    bool on = text.size() > 3 && text.compare(text.size() - 3, 3, L" on") == 0;
    bool unknown = text.find(L"unknown") != std::wstring::npos;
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

void PaintContent(HWND, PAINTSTRUCT*) {
    // The controls draw everything; the window's own face is its background.
}

void OnPaint(HWND hwnd) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    PaintContent(hwnd, &ps);
    EndPaint(hwnd, &ps);
}

void OnPrintClient(HWND hwnd, HDC dc) {
    PAINTSTRUCT ps = {};
    ps.hdc = dc;
    GetClientRect(hwnd, &ps.rcPaint);
    PaintContent(hwnd, &ps);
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
        FillPorts(hwnd, *PanelOf(hwnd));
    return TRUE;
}

// "Connect", or "Open..." while no plug-in is loaded.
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

// Closing disconnects (within the plug-in's own bound) and unloads before the
// window goes.
void OnClose(HWND hwnd) {
    Unload(*PanelOf(hwnd));
    DestroyWindow(hwnd);
}

void OnDestroy(HWND hwnd) {
    Panel& p = *PanelOf(hwnd);
    p.view.Attach(nullptr);
    PostQuitMessage(0);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        HANDLE_MSG(hwnd, WM_CREATE, OnCreate);
        HANDLE_MSG(hwnd, WM_SIZE, OnSize);
        HANDLE_MSG(hwnd, WM_GETMINMAXINFO, OnGetMinMaxInfo);
        HANDLE_MSG(hwnd, WM_COMMAND, OnCommand);
        HANDLE_MSG(hwnd, WM_DRAWITEM, OnDrawItem);
        HANDLE_MSG(hwnd, WM_PAINT, OnPaint);
        HANDLE_MSG(hwnd, WM_ACTIVATE, OnActivate);
        HANDLE_MSG(hwnd, WM_SETFOCUS, OnSetFocus);
        HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
        HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
    case WM_PRINTCLIENT:
        OnPrintClient(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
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
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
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
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    RegisterClassExW(&wc);

    // Leaked on purpose at exit: nothing of the plug-in's runs by then.
    Panel* p = new Panel;
    p->loopback = loopback;
    HWND hwnd =
        CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 0, 0, nullptr, nullptr, wc.hInstance, p);
    if (!hwnd)
        return Fail("cannot create the window: " + hostkit::WindowsError("CreateWindowEx"));
    Load(hwnd, *p, PluginPathFor(hostkit::Wide(dll)));
    // A size that holds every row and a log of a useful height.
    RECT box = {0, 0, Layout(hwnd, *p, 0, 0, false), 0};
    box.right = std::max<LONG>(box.right, DlgX(*p, 330));
    box.bottom = DlgY(*p, 260);
    AdjustForDpi(&box, WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT, p->dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, box.right - box.left, box.bottom - box.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(hwnd, SW_SHOWDEFAULT);
    // Started from a double click, the window is the one the user works in.
    SetForegroundWindow(hwnd);
    SetFocus(FirstFocus(hwnd));

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(hwnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

} // namespace panel

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return panel::Run();
}
