/*
 * Finds the panel and its controls from a window handle and prepares texts for the screen. It
 * keeps no state: the Panel pointer sits in the window's user data.
 */
#include "Helpers.h"

#include "HostText.h"
#include "WideText.h"

#include "PellumoVersion.h"

using namespace hostcore;

namespace panel {

const wchar_t kTitle[] = L"Pellumo panel " PELLUMO_VERSION;

const Lamp kLamps[] = {
    {kLampCts, "CTS", 0x10},
    {kLampDsr, "DSR", 0x20},
    {kLampRing, "RING", 0x40},
    {kLampDcd, "DCD", 0x80},
};

Panel* PanelOf(HWND hwnd) {
    return reinterpret_cast<Panel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

HWND Item(HWND hwnd, int id) {
    return GetDlgItem(hwnd, id);
}

std::wstring WindowText(HWND control) {
    int length = GetWindowTextLengthW(control);
    // One place more for the terminating null GetWindowTextW writes; the resize below takes it
    // off.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control, &text[0], length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

void SetText(HWND control, const std::wstring& text) {
    if (WindowText(control) != text)
        SetWindowTextW(control, text.c_str());
}

void SetText(HWND control, const std::string& text) {
    SetText(control, AnsiToWide(text));
}

std::wstring Readable(const Panel& p, const std::string& text) {
    std::string lossy = Narrow(p.folder);
    // An empty folder must leave here: find would match it at start without advancing, and the
    // loop would never end.
    if (lossy.empty() || AnsiToWide(lossy) == p.folder)
        return AnsiToWide(text);
    std::wstring readable;
    size_t start = 0;
    for (size_t at; (at = text.find(lossy, start)) != std::string::npos; start = at + lossy.size())
        readable += AnsiToWide(text.substr(start, at - start)) + p.folder;
    return readable + AnsiToWide(text.substr(start));
}

std::string Shortened(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // Ten characters with a limit of 4 give the first four and "... (6 more characters)", so the
    // result can exceed the limit.
    return text.substr(0, limit) + "... (" + std::to_string(text.size() - limit) +
           " more characters)";
}

bool LogAtEnd(HWND log) {
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(log, SB_VERT, &info) || info.nPage == 0)
        return true;
    // With nMax 99 and nPage 20 the last position is 80, and 80 + 20 > 99; at 79 it is not.
    return info.nPos + static_cast<int>(info.nPage) > info.nMax;
}

} // namespace panel
