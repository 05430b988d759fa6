#include "Actions.h"

#include "Layout.h"

#include "HostText.h"
#include "Ports.h"
#include "Setup.h"
#include "WideText.h"

#include <windows.h>
#include <windowsx.h>

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace hostcore;

namespace panel {

// --- what the plug-in reports

namespace {

bool BitsOf(const VariableView& view, unsigned long& bits) {
    if (view.state != VariableView::State::Set || view.value.empty() ||
        view.value.find_first_not_of("0123456789") != std::string::npos || view.value.size() > 9)
        return false;
    bits = strtoul(view.value.c_str(), nullptr, 10);
    return true;
}

} // namespace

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

void ConnectOrDisconnect(HWND hwnd, Panel& p) {
    if (!p.plugin)
        return;
    if (p.plugin->connected()) {
        p.lastResult = "Disconnect = " + std::to_string(p.plugin->Disconnect());
        ReleaseToggles(hwnd);
    } else {
        p.lastResult = "Connect = " + std::to_string(p.plugin->Connect());
    }
    ShowConnection(hwnd, p);
    ShowStatusBar(hwnd, p);
}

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

} // namespace panel
