/*
 * Copies the loaded plug-in under a name and port the user gives, then loads the copy in its
 * place. AddADevice passes the address of a local Asked to a modal dialog, whose procedure checks
 * the boxes and writes the answers back. Nothing is copied until the dialog has closed with OK. If
 * the copy fails, the reason is logged and shown and the loaded plug-in stays; otherwise the
 * finder is stopped first, the copy loaded next and the outcome reported last.
 */
#include "AddDevice.h"

#include "Actions.h"
#include "Finder.h"
#include "Helpers.h"
#include "Words.h"

#include "Device.h"
#include "HostText.h"
#include "WideText.h"

#include <windows.h>
#include <windowsx.h>

#include <string>

using namespace hostcore;

namespace panel {

namespace {

struct Asked {
    Panel* panel;
    std::wstring folder; // the loaded plug-in's, with its backslash
    std::wstring name;
    std::wstring port;
};

std::wstring ItemText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

// Under the boxes: what the name will make, or why it will not do.
void SayName(HWND dialog, const Asked& asked) {
    std::wstring name = ItemText(dialog, kDeviceName);
    NameCheck check = CheckDeviceName(name, asked.folder);
    std::wstring said;
    // Tested ahead of the check's outcome, so an empty box explains what the name is for instead
    // of refusing it.
    if (name.empty())
        said = L"The name becomes the copy's file name, the softphone's variable and the start of "
               L"its log lines.";
    else if (check.problem != NameProblem::None)
        said = NameProblemSentence(check, name);
    else
        said = L"The copy " + name + L".dll will publish " + AnsiToWide(VariableNameFor(name)) +
               L", and its log lines begin with \"" + AnsiToWide(LogPrefixFor(name)) + L"\".";
    SetWindowTextW(GetDlgItem(dialog, kDeviceSaid), said.c_str());
}

INT_PTR CALLBACK DeviceDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG stores the pointer, which is why that case takes it from lParam
    // instead.
    auto* asked = reinterpret_cast<Asked*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        asked = reinterpret_cast<Asked*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        HWND ports = GetDlgItem(dialog, kDevicePort);
        for (const PortEntry& port : asked->panel->session.ports())
            ComboBox_AddString(ports, AnsiToWide(port.name).c_str());
        Edit_LimitText(GetDlgItem(dialog, kDeviceName), 64);
        ComboBox_LimitText(ports, static_cast<int>(kLongestDeviceName + 4));
        // No EN_CHANGE has come from typing yet, so the words for the empty box are put up here.
        SayName(dialog, *asked);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kDeviceName:
            // The box also reports focus changes under this id; only a change of its text needs
            // new words.
            if (HIWORD(wParam) == EN_CHANGE)
                SayName(dialog, *asked);
            return TRUE;
        case IDOK: {
            std::wstring name = ItemText(dialog, kDeviceName);
            std::wstring port = ItemText(dialog, kDevicePort);
            // Checked again here, since a refusal shown while typing does not disable OK.
            NameCheck check = CheckDeviceName(name, asked->folder);
            // Stays open with the reason until the name will do.
            if (check.problem != NameProblem::None) {
                SetWindowTextW(GetDlgItem(dialog, kDeviceSaid),
                               NameProblemSentence(check, name).c_str());
                SetFocus(GetDlgItem(dialog, kDeviceName));
                return TRUE;
            }
            // Trimmed for the test only: a port of nothing but blanks is refused, while an
            // accepted one is handed on as typed.
            if (Trim(Narrow(port)).empty()) {
                SetWindowTextW(GetDlgItem(dialog, kDeviceSaid),
                               L"Choose the device's port in the list, or type its name.");
                SetFocus(GetDlgItem(dialog, kDevicePort));
                return TRUE;
            }
            asked->name = name;
            asked->port = port;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

} // namespace

void AddADevice(HWND hwnd, Panel& p) {
    if (!p.plugin) {
        p.lastResult = L"No plug-in is loaded to copy: \"Plug-in...\" loads one.";
        ShowStatusBar(hwnd, p);
        return;
    }
    // Every use of dll, the report's text included, comes before Load replaces the plug-in it
    // belongs to.
    const std::wstring& dll = p.plugin->dllPath();
    Asked asked{&p, dll.substr(0, dll.find_last_of(L'\\') + 1), L"", L""};
    // The call returns only once the dialog is gone, so asked outlives its use there. A dialog
    // that could not be created returns -1 and ends here like a cancel.
    if (DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDeviceDialog), hwnd,
                        DeviceDialog, reinterpret_cast<LPARAM>(&asked)) != IDOK)
        return;
    std::vector<PortEntry> ports = ListPorts();
    NewDevice device = AddDevice(dll, asked.name, Narrow(asked.port), ports);
    if (device.outcome != DeviceOutcome::Added) {
        std::string why = Narrow(NotAddedSentence(device));
        p.view.Line("error", why);
        p.warning = why;
        p.lastResult = L"Nothing was added.";
        ShowVerdict(hwnd, p);
        ShowStatusBar(hwnd, p);
        return;
    }
    std::wstring file = asked.name + L".dll";
    std::wstring said =
        L"Added " + file + L" for " + AnsiToWide(device.port) + L" beside " +
        dll.substr(dll.find_last_of(L'\\') + 1) + L": the softphone's variable is " +
        AnsiToWide(VariableNameFor(asked.name)) + L", and its log lines begin with \"" +
        AnsiToWide(LogPrefixFor(asked.name)) + L"\".";
    if (device.portAbsent)
        said += L" " + AnsiToWide(ComNameOf(device.port)) + L" is not among the ports now.";
    // Lines a check raised go down before the plug-in is unloaded.
    FinderStop(hwnd, p);
    Load(hwnd, p, device.dllPath);
    p.view.Line("panel", Narrow(said));
    p.lastResult = said + L" The panel has loaded it.";
    ShowStatusBar(hwnd, p);
}

} // namespace panel
