// Drives the panel from outside, as accessibility tools do: finds its window
// and its controls by their text, clicks, reads back. Runs in the panel's
// Wine prefix and desktop. Steps come from the command line, one after the
// other; each waits up to ten seconds for what it expects and the first that
// fails ends the run with exit status 1 and a line that says what it saw.
//
//   wait TEXT           a control with this text (mnemonic marks ignored)
//   gone TEXT           no control with this text
//   click TEXT          clicks the button (posted, as a mouse would)
//   checked TEXT 0|1|2  the toggle's state: released, pushed, neither
//   log TEXT            the log holds TEXT
//   shows TEXT          a control's text holds TEXT
//   focus TEXT          the keyboard focus is on the control with this text
//   unlogged TEXT       the log does not hold TEXT (now)
//   select TEXT         chooses the port list's entry that begins with TEXT
//   type TEXT           puts TEXT into the command box (\uXXXX for a letter
//                       beyond ASCII, here and in every TEXT)
//   typemany N          puts a command of N characters into the command box
//   paste N             pastes a command of N characters into it
//   command TEXT        the command box holds exactly TEXT
//   chosen TEXT         the port list shows TEXT at its start ("" for none)
//   disabled TEXT       the control with this text is disabled
//   lacks TEXT          no control shows TEXT
//   status TEXT         a part of the status bar holds TEXT
//   clicktime TEXT      clicks the button and waits for its handling; prints
//                       how long the window was busy, fails past two seconds
//   opendll PATH        "Plug-in...", PATH typed into the file dialog
//   point TEXT          prints "X Y": the middle of the lamp's disc, on screen
//   middle TEXT         prints "X Y": the middle of the control, on screen
//   hasfocus            the keyboard focus is on an enabled control of the window
//   selectlog N         selects the log's first N characters and shows its top
//   logselected N       the log's selection is still its first N characters,
//                       and its top still in view
//   focuson TEXT        puts the keyboard focus on the control, as Tab would
//                       ("#ports" the port list, "#log" the log)
//   where               prints the window's rectangle on screen, WxH+X+Y
//   clipboard TEXT      the clipboard holds TEXT as Unicode text
//   rect TEXT           prints the client rectangle of the control with this
//                       text on screen, WxH+X+Y
//   front               makes the window the one that takes the keyboard
//   answers             the window answers a message within a second
//   answertime          prints how long the window took to answer a message;
//                       fails past two seconds
//   repaints            the window's pixels equal those after a full repaint
//   whole               the finder's words show whole, none scrolled out of view
//   maximise, restore   as the caption's buttons do
//   resize WxH          sets the window's size, as a drag of its corner ends
//   keys                each visible control's access key is its own
//   messagebox TEXT     a message box of the panel's shows TEXT; closes it
//   devicechange        sends the window what Windows broadcasts when a device
//                       arrives or leaves (Wine sends nothing for its ports)
//   fits                prints the DPI; no control is cut or overlaps another
//   figures             prints start-to-window (for a driver started with the
//                       panel) and memory
//   close               closes the window; the process ends within ten seconds
//   closetime           closes the window; prints how long the close took and
//                       when the process ended; fails unless it is hidden once
//                       its close returns, or if the process lasts 20 seconds

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HWND panel = nullptr;

// An argument, with \uXXXX for a letter beyond ASCII (the command line
// reaches main in the ANSI code page).
std::wstring Wide(const char* text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    std::wstring decoded;
    for (size_t i = 0; i < wide.size(); ++i) {
        if (wide.compare(i, 2, L"\\u") == 0 && i + 6 <= wide.size()) {
            decoded += static_cast<wchar_t>(wcstoul(wide.substr(i + 2, 4).c_str(), nullptr, 16));
            i += 5;
            continue;
        }
        decoded += wide[i];
    }
    return decoded;
}

std::string Utf8(const std::wstring& text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
    narrow.resize(strlen(narrow.c_str()));
    return narrow;
}

std::wstring TextOf(HWND control) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return L"";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]),
                        SMTO_ABORTIFHUNG, 2000, &got);
    text.resize(got);
    return text;
}

// The text as a reader hears it: without the mnemonic marks.
std::wstring Spoken(const std::wstring& text) {
    std::wstring spoken;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        spoken += text[i];
    }
    return spoken;
}

BOOL CALLBACK AddChild(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

std::vector<HWND> Children() {
    std::vector<HWND> children;
    EnumChildWindows(panel, AddChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

HWND Find(const std::wstring& text) {
    for (HWND child : Children())
        if (GetParent(child) == panel && Spoken(TextOf(child)) == text)
            return child;
    return nullptr;
}

HWND Class(const wchar_t* name, int index = 0) {
    for (HWND child : Children()) {
        wchar_t cls[64];
        GetClassNameW(child, cls, 64);
        if (GetParent(child) == panel && lstrcmpiW(cls, name) == 0 && index-- == 0)
            return child;
    }
    return nullptr;
}

// Polls `ready` for up to half a minute, which only a failure waits out.
template <typename Ready> bool Within(Ready ready) {
    for (int i = 0; i < 600; ++i) {
        if (ready())
            return true;
        Sleep(50);
    }
    return false;
}

bool Fail(const std::string& what) {
    printf("FAIL %s\n", what.c_str());
    return false;
}

std::string Describe() {
    std::string seen;
    for (HWND child : Children())
        if (GetParent(child) == panel && IsWindowVisible(child))
            seen += " [" + Utf8(TextOf(child)).substr(0, 60) + "]";
    return seen;
}

FILETIME Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

double Seconds(const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
}

// When the window was first found: start-to-window, for a driver started
// with the panel.
FILETIME found;

HANDLE PanelProcess() {
    DWORD pid = 0;
    GetWindowThreadProcessId(panel, &pid);
    return OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                           PROCESS_VM_OPERATION | SYNCHRONIZE,
                       FALSE, pid);
}

bool Fits() {
    UINT dpi = GetDpiForWindow(panel);
    printf("dpi %u\n", dpi);
    // The panel's font: the message font at the window's DPI.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(nullptr);
    SelectObject(dc, font);
    RECT client;
    GetClientRect(panel, &client);
    struct Placed {
        HWND hwnd;
        RECT box;
        std::wstring text;
    };
    std::vector<Placed> placed;
    bool ok = true;
    for (HWND child : Children()) {
        if (GetParent(child) != panel || !IsWindowVisible(child))
            continue;
        RECT box;
        GetWindowRect(child, &box);
        MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&box), 2);
        std::wstring text = Spoken(TextOf(child));
        wchar_t cls[64];
        GetClassNameW(child, cls, 64);
        if (box.left < 0 || box.top < 0 || box.right > client.right || box.bottom > client.bottom)
            ok = Fail("outside the window: " + Utf8(text) + " (" + Utf8(cls) + ")");
        // A text that wraps, whole: in as many lines as the control has
        // room for at its width.
        LONG style = GetWindowLongW(child, GWL_STYLE);
        bool wraps = lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_LEFT;
        // A text with nothing to say is hidden, not a blank row.
        if (wraps && text.empty())
            ok = Fail("an empty text takes a row at " + std::to_string(box.top));
        if (wraps && !text.empty()) {
            RECT need = {0, 0, box.right - box.left, 0};
            DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            if (need.bottom > box.bottom - box.top || need.right > box.right - box.left)
                ok = Fail("cut: \"" + Utf8(text) + "\" needs " + std::to_string(need.right) + "x" +
                          std::to_string(need.bottom) + ", has " +
                          std::to_string(box.right - box.left) + "x" +
                          std::to_string(box.bottom - box.top));
        }
        // One line of text, whole: buttons and the lamps, which draw a disc
        // of the text's height before it.
        else if ((lstrcmpiW(cls, L"Button") == 0 || lstrcmpiW(cls, L"Static") == 0) &&
                 !text.empty() && text.find(L'\n') == std::wstring::npos) {
            RECT need = {0, 0, 0, 0};
            DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
            LONG room = box.right - box.left;
            if (text.find(L" on") != std::wstring::npos ||
                text.find(L" off") != std::wstring::npos ||
                text.find(L" unknown") != std::wstring::npos)
                room -= need.bottom;
            if (need.right > room || need.bottom > box.bottom - box.top)
                ok = Fail("cut: \"" + Utf8(text) + "\" needs " + std::to_string(need.right) + "x" +
                          std::to_string(need.bottom) + ", has " +
                          std::to_string(box.right - box.left) + "x" +
                          std::to_string(box.bottom - box.top));
        }
        for (const Placed& other : placed) {
            RECT overlap;
            if (IntersectRect(&overlap, &box, &other.box))
                ok = Fail("\"" + Utf8(text) + "\" overlaps \"" + Utf8(other.text) + "\"");
        }
        placed.push_back({child, box, text});
    }
    printf("%zu controls checked\n", placed.size());
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return ok;
}

// CPU time is for the script to count on the Linux side: Wine does not
// report another process's times.
bool Figures() {
    HANDLE process = PanelProcess();
    FILETIME created, ended, kernel, user;
    GetProcessTimes(process, &created, &ended, &kernel, &user);
    printf("start to window: %.2f s\n", Seconds(found) - Seconds(created));
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                         sizeof memory);
    printf("memory: working set %.1f MB, peak %.1f MB\n", memory.WorkingSetSize / 1048576.0,
           memory.PeakWorkingSetSize / 1048576.0);
    CloseHandle(process);
    return true;
}

// The window's pixels as the screen shows them, frame included.
std::vector<COLORREF> Capture(RECT& box) {
    GetWindowRect(panel, &box);
    int w = box.right - box.left, h = box.bottom - box.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, box.left, box.top, SRCCOPY);
    GdiFlush();
    std::vector<COLORREF> pixels(static_cast<const COLORREF*>(bits),
                                 static_cast<const COLORREF*>(bits) + w * h);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

bool Answered(DWORD timeout) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(panel, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeout, &result) != 0;
}

// A window that paints what its layout holds looks the same before and
// after it is painted whole again. What it had still to paint is painted
// first. A stale region stays stale however long the screen is read, so
// reading it again until it settles hides no fault.
bool RepaintsOnce(std::string& why);

// A window that draws the time (the timeline moves each second) may move on
// between the two readings: the comparison is made again. A stale region
// differs in every one.
bool Repaints() {
    std::string why;
    for (int attempt = 0; attempt < 6; ++attempt)
        if (RepaintsOnce(why))
            return true;
    return Fail(why);
}

bool RepaintsOnce(std::string& why) {
    if (!Answered(5000))
        return why = "the window does not answer", false;
    RedrawWindow(panel, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    Answered(5000);
    // Wine copies a window's drawing to the screen a little later (about
    // every 50 ms, later on a busy machine): the screen is read until it
    // stays the same.
    RECT was;
    std::vector<COLORREF> before = Capture(was);
    for (int attempt = 0; attempt < 20; ++attempt) {
        Sleep(150);
        RECT box;
        std::vector<COLORREF> again = Capture(box);
        bool same = EqualRect(&box, &was) && again == before;
        before.swap(again);
        was = box;
        if (same)
            break;
    }
    RedrawWindow(panel, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    size_t differ = 0;
    RECT where = {0, 0, 0, 0};
    for (int attempt = 0; attempt < 20; ++attempt) {
        Answered(5000);
        RECT box;
        std::vector<COLORREF> after = Capture(box);
        if (!EqualRect(&box, &was))
            return why = "the window moved while it was compared", false;
        differ = 0;
        where = {box.right - box.left, box.bottom - box.top, 0, 0};
        int w = box.right - box.left;
        for (size_t i = 0; i < after.size(); ++i) {
            if ((after[i] & 0xFFFFFF) == (before[i] & 0xFFFFFF))
                continue;
            ++differ;
            int x = static_cast<int>(i % static_cast<size_t>(w));
            int y = static_cast<int>(i / static_cast<size_t>(w));
            where.left = std::min<LONG>(where.left, x);
            where.top = std::min<LONG>(where.top, y);
            where.right = std::max<LONG>(where.right, x + 1);
            where.bottom = std::max<LONG>(where.bottom, y + 1);
        }
        if (differ == 0)
            return true;
        Sleep(150);
    }
    why =
        (std::to_string(differ) + " pixels differ after a full repaint, within " +
         std::to_string(where.right - where.left) + "x" + std::to_string(where.bottom - where.top) +
         "+" + std::to_string(where.left) + "+" + std::to_string(where.top) + " of the window");
    return false;
}

// Access keys: the letter after a single '&' in a button's or a label's text
// (a label's goes to the control after it). Statics with SS_NOPREFIX have none.
bool UniqueKeys() {
    std::string seen;
    std::vector<std::pair<wchar_t, std::wstring>> keys;
    for (HWND child : Children()) {
        if (GetParent(child) != panel || !IsWindowVisible(child))
            continue;
        wchar_t cls[64];
        GetClassNameW(child, cls, 64);
        LONG style = GetWindowLongW(child, GWL_STYLE);
        bool button = lstrcmpiW(cls, L"Button") == 0;
        bool label = lstrcmpiW(cls, L"Static") == 0 && !(style & SS_NOPREFIX) &&
                     (style & SS_TYPEMASK) != SS_OWNERDRAW;
        if (!button && !label)
            continue;
        std::wstring text = TextOf(child);
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != L'&')
                continue;
            if (text[i + 1] == L'&') {
                ++i;
                continue;
            }
            wchar_t key = static_cast<wchar_t>(towupper(text[i + 1]));
            for (const auto& other : keys)
                if (other.first == key)
                    return Fail("Alt+" + Utf8(std::wstring(1, key)) + " belongs to \"" +
                                Utf8(Spoken(other.second)) + "\" and \"" + Utf8(Spoken(text)) +
                                "\"");
            keys.push_back({key, text});
            seen += " " + Utf8(std::wstring(1, key));
            break;
        }
    }
    printf("keys%s\n", seen.c_str());
    return true;
}

HWND MessageBoxOfPanel() {
    DWORD pid = 0;
    GetWindowThreadProcessId(panel, &pid);
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
        DWORD owner = 0;
        GetWindowThreadProcessId(box, &owner);
        if (owner == pid && IsWindowVisible(box))
            return box;
    }
    return nullptr;
}

BOOL CALLBACK AddAnyChild(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

// The status bar's parts, read through memory in the panel's process: the
// bar's messages pass their pointer as it is.
std::wstring StatusText() {
    HWND bar = Class(L"msctls_statusbar32");
    HANDLE process = PanelProcess();
    const SIZE_T size = 4096 * sizeof(wchar_t);
    void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    std::wstring all;
    for (WPARAM part = 0; remote && part < 3; ++part) {
        DWORD_PTR done = 0;
        std::vector<wchar_t> text(4096, L'\0');
        WriteProcessMemory(process, remote, text.data(), size, nullptr);
        SendMessageTimeoutW(bar, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(remote),
                            SMTO_ABORTIFHUNG, 2000, &done);
        ReadProcessMemory(process, remote, text.data(), size - sizeof(wchar_t), nullptr);
        all += std::wstring(text.data()) + L" | ";
    }
    if (remote)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return all;
}

bool Step(const std::string& verb, const std::wstring& arg, const std::wstring& arg2) {
    if (verb == "wait")
        return Within([&] { return Find(arg) != nullptr; }) ||
               Fail("no control \"" + Utf8(arg) + "\"; seen:" + Describe());
    if (verb == "gone")
        return Within([&] { return Find(arg) == nullptr; }) ||
               Fail("still there: \"" + Utf8(arg) + "\"");
    if (verb == "click") {
        HWND button = nullptr;
        if (!Within([&] { return (button = Find(arg)) && IsWindowEnabled(button); }))
            return Fail("no enabled button \"" + Utf8(arg) + "\"; seen:" + Describe());
        PostMessageW(button, BM_CLICK, 0, 0);
        return true;
    }
    if (verb == "checked") {
        LRESULT want = arg2 == L"1"   ? BST_CHECKED
                       : arg2 == L"2" ? BST_INDETERMINATE
                                      : BST_UNCHECKED;
        return Within([&] {
                   HWND button = Find(arg);
                   DWORD_PTR state = 0;
                   return button &&
                          SendMessageTimeoutW(button, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000,
                                              &state) &&
                          static_cast<LRESULT>(state) == want;
               }) ||
               Fail("\"" + Utf8(arg) + "\" is not " +
                    (want == BST_CHECKED     ? "pushed"
                     : want == BST_UNCHECKED ? "released"
                                             : "neither pushed nor released"));
    }
    if (verb == "log") {
        std::wstring seen;
        return Within([&] {
                   seen = TextOf(Class(L"Edit"));
                   return seen.find(arg) != std::wstring::npos;
               }) ||
               Fail("the log lacks \"" + Utf8(arg) + "\"; it holds:\n" + Utf8(seen));
    }
    if (verb == "shows")
        return Within([&] {
                   for (HWND child : Children())
                       if (GetParent(child) == panel &&
                           Spoken(TextOf(child)).find(arg) != std::wstring::npos)
                           return true;
                   return false;
               }) ||
               Fail("no control shows \"" + Utf8(arg) + "\"; seen:" + Describe());
    if (verb == "focus")
        return Within([&] {
                   GUITHREADINFO info = {};
                   info.cbSize = sizeof info;
                   return GetGUIThreadInfo(GetWindowThreadProcessId(panel, nullptr), &info) &&
                          info.hwndFocus && Spoken(TextOf(info.hwndFocus)) == arg;
               }) ||
               Fail("the focus is not on \"" + Utf8(arg) + "\"");
    if (verb == "unlogged")
        return TextOf(Class(L"Edit")).find(arg) == std::wstring::npos ||
               Fail("the log holds \"" + Utf8(arg) + "\"");
    if (verb == "select") {
        HWND list = Class(L"ComboBox", 0);
        DWORD_PTR index = 0;
        SendMessageTimeoutW(list, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(arg.c_str()), SMTO_ABORTIFHUNG, 2000, &index);
        if (static_cast<LRESULT>(index) == CB_ERR)
            return Fail("no port \"" + Utf8(arg) + "\" in the list");
        PostMessageW(panel, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
        return true;
    }
    if (verb == "typeport") {
        // A name typed into the port box, as the keyboard leaves it.
        HWND list = Class(L"ComboBox", 0);
        DWORD_PTR done = 0;
        if (!SendMessageTimeoutW(list, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg.c_str()),
                                 SMTO_ABORTIFHUNG, 2000, &done))
            return Fail("cannot type into the port box");
        PostMessageW(panel, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_EDITCHANGE),
                     reinterpret_cast<LPARAM>(list));
        return true;
    }
    if (verb == "type") {
        DWORD_PTR done = 0;
        return SendMessageTimeoutW(Class(L"ComboBox", 1), WM_SETTEXT, 0,
                                   reinterpret_cast<LPARAM>(arg.c_str()), SMTO_ABORTIFHUNG, 2000,
                                   &done) ||
               Fail("cannot type into the command box");
    }
    if (verb == "point") {
        HWND lamp = nullptr;
        if (!Within([&] { return (lamp = Find(arg)) != nullptr; }))
            return Fail("no lamp \"" + Utf8(arg) + "\"; seen:" + Describe());
        RECT box;
        GetWindowRect(lamp, &box);
        int middle = (box.top + box.bottom) / 2;
        // The disc is a little lower than the lamp, at its left edge: a point
        // left of its middle, clear of the question mark.
        printf("%ld %d\n", box.left + 1 + (box.bottom - box.top) / 5, middle);
        return true;
    }
    if (verb == "hasfocus") {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        return Within([&] {
                   return GetGUIThreadInfo(GetWindowThreadProcessId(panel, nullptr), &info) &&
                          info.hwndFocus && IsChild(panel, info.hwndFocus) &&
                          IsWindowEnabled(info.hwndFocus) && IsWindowVisible(info.hwndFocus);
               }) ||
               Fail("the focus is on nothing (or on a disabled control)");
    }
    if (verb == "selectlog" || verb == "logselected") {
        HWND log = Class(L"Edit");
        DWORD_PTR done = 0;
        int n = _wtoi(arg.c_str());
        if (verb == "selectlog") {
            SendMessageTimeoutW(log, EM_SETSEL, 0, n, SMTO_ABORTIFHUNG, 2000, &done);
            SendMessageTimeoutW(log, WM_VSCROLL, SB_TOP, 0, SMTO_ABORTIFHUNG, 2000, &done);
            return true;
        }
        DWORD start = 0, end = 0;
        DWORD_PTR top = 0;
        SendMessageTimeoutW(log, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                            reinterpret_cast<LPARAM>(&end), SMTO_ABORTIFHUNG, 2000, &done);
        SendMessageTimeoutW(log, EM_GETFIRSTVISIBLELINE, 0, 0, SMTO_ABORTIFHUNG, 2000, &top);
        return (start == 0 && end == static_cast<DWORD>(n) && top == 0) ||
               Fail("the log's selection is " + std::to_string(start) + "-" + std::to_string(end) +
                    ", its first line shown " + std::to_string(top));
    }
    if (verb == "middle") {
        HWND control = nullptr;
        if (!Within([&] { return (control = Find(arg)) != nullptr; }))
            return Fail("no control \"" + Utf8(arg) + "\"; seen:" + Describe());
        RECT box;
        GetWindowRect(control, &box);
        printf("%ld %ld\n", (box.left + box.right) / 2, (box.top + box.bottom) / 2);
        return true;
    }
    if (verb == "focuson") {
        HWND control = nullptr;
        auto named = [&] {
            return arg == L"#ports" ? Class(L"ComboBox", 0)
                   : arg == L"#log" ? Class(L"Edit")
                                    : Find(arg);
        };
        if (!Within([&] { return (control = named()) != nullptr && IsWindowEnabled(control); }))
            return Fail("no enabled control \"" + Utf8(arg) + "\"; seen:" + Describe());
        DWORD_PTR done = 0;
        return SendMessageTimeoutW(panel, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE,
                                   SMTO_ABORTIFHUNG, 2000, &done) ||
               Fail("the window did not take the focus move");
    }
    if (verb == "answers")
        return Answered(1000) || Fail("the window did not answer within a second");
    if (verb == "answertime") {
        LARGE_INTEGER start, end, rate;
        QueryPerformanceFrequency(&rate);
        QueryPerformanceCounter(&start);
        bool answered = Answered(2000);
        QueryPerformanceCounter(&end);
        printf("answered in %.1f ms\n",
               static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / rate.QuadPart);
        return answered || Fail("the window did not answer within two seconds");
    }
    if (verb == "repaints")
        return Repaints();
    if (verb == "whole") {
        // The finder's words (its id): first line at the top, the last
        // character's line inside the box.
        HWND box = GetDlgItem(panel, 202);
        int lines = 0, top = 0, bottom = 0, lastY = 0, firstY = 0;
        bool whole = Within([&] {
            DWORD_PTR n = 0, length = 0, first = 0, last = 0;
            RECT client;
            if (!box || !GetClientRect(box, &client) ||
                !SendMessageTimeoutW(box, EM_GETLINECOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &n) ||
                !SendMessageTimeoutW(box, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000,
                                     &length) ||
                length == 0 ||
                !SendMessageTimeoutW(box, EM_GETFIRSTVISIBLELINE, 0, 0, SMTO_ABORTIFHUNG, 2000,
                                     &first) ||
                !SendMessageTimeoutW(box, EM_POSFROMCHAR, 0, 0, SMTO_ABORTIFHUNG, 2000, &last))
                return false;
            firstY = static_cast<short>(HIWORD(last));
            SendMessageTimeoutW(box, EM_POSFROMCHAR, length - 1, 0, SMTO_ABORTIFHUNG, 2000, &last);
            lines = static_cast<int>(n);
            lastY = static_cast<short>(HIWORD(last));
            top = static_cast<int>(first);
            bottom = client.bottom;
            // A line's height from the first and the last line's places.
            int line = lines > 1 ? (lastY - firstY) / (lines - 1) : 0;
            return top == 0 && firstY >= 0 && lastY + line <= bottom;
        });
        return whole ||
               Fail("the finder's words are not whole: " + std::to_string(lines) +
                    " lines, first shown " + std::to_string(top) + ", last at " +
                    std::to_string(lastY) + " in a box " + std::to_string(bottom) + " high");
    }
    if (verb == "command") {
        std::wstring seen;
        return Within([&] { return (seen = TextOf(Class(L"ComboBox", 1))) == arg; }) ||
               Fail("the command box holds \"" + Utf8(seen) + "\"");
    }
    if (verb == "disabled") {
        HWND button = nullptr;
        return Within([&] { return (button = Find(arg)) && !IsWindowEnabled(button); }) ||
               Fail("no disabled control \"" + Utf8(arg) + "\"; seen:" + Describe());
    }
    if (verb == "status") {
        std::wstring seen;
        return Within([&] { return (seen = StatusText()).find(arg) != std::wstring::npos; }) ||
               Fail("the status bar lacks \"" + Utf8(arg) + "\"; it shows: " + Utf8(seen));
    }
    if (verb == "lacks")
        return Within([&] {
                   for (HWND child : Children())
                       if (GetParent(child) == panel &&
                           Spoken(TextOf(child)).find(arg) != std::wstring::npos)
                           return false;
                   return true;
               }) ||
               Fail("a control shows \"" + Utf8(arg) + "\"; seen:" + Describe());
    if (verb == "chosen") {
        // The port list shows TEXT at its start; "" for no choice.
        HWND list = Class(L"ComboBox", 0);
        return Within([&] {
                   std::wstring shown = TextOf(list);
                   return arg.empty() ? shown.empty() : shown.rfind(arg, 0) == 0;
               }) ||
               Fail("the port list shows \"" + Utf8(TextOf(list)) + "\", not \"" + Utf8(arg) +
                    "\"");
    }
    if (verb == "clicktime") {
        // The click's whole handling: the window answers nothing else
        // meanwhile.
        HWND button = nullptr;
        if (!Within([&] { return (button = Find(arg)) && IsWindowEnabled(button); }))
            return Fail("no enabled button \"" + Utf8(arg) + "\"; seen:" + Describe());
        LARGE_INTEGER start, end, rate;
        QueryPerformanceFrequency(&rate);
        QueryPerformanceCounter(&start);
        DWORD_PTR result = 0;
        bool answered =
            SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, &result) != 0;
        QueryPerformanceCounter(&end);
        printf("clicked \"%s\": the window was busy %.1f ms\n", Utf8(arg).c_str(),
               static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / rate.QuadPart);
        return answered || Fail("the click took more than two seconds");
    }
    if (verb == "typemany") {
        // N characters, a command followed by x's, set as the command box's
        // text (past what a user can type or paste into it).
        std::wstring text = L"SET RTS 0 ";
        text.resize(static_cast<size_t>(_wtoi(arg.c_str())), L'x');
        DWORD_PTR done = 0;
        return SendMessageTimeoutW(Class(L"ComboBox", 1), WM_SETTEXT, 0,
                                   reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                                   &done) ||
               Fail("cannot type into the command box");
    }
    if (verb == "paste") {
        // N characters, a command followed by x's, pasted into the command box
        // as Ctrl+V does.
        std::wstring text = L"SET DTR 1 ";
        text.resize(static_cast<size_t>(_wtoi(arg.c_str())), L'x');
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(memory);
        if (!OpenClipboard(nullptr))
            return Fail("cannot open the clipboard");
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, memory);
        CloseClipboard();
        HWND edit = FindWindowExW(Class(L"ComboBox", 1), nullptr, L"Edit", nullptr);
        DWORD_PTR done = 0;
        return SendMessageTimeoutW(edit, WM_PASTE, 0, 0, SMTO_ABORTIFHUNG, 5000, &done) ||
               Fail("the paste was not taken");
    }
    if (verb == "opendll") {
        // "Open...", and the file's name typed into the system's dialog.
        HWND open = nullptr;
        if (!Within([&] { return (open = Find(L"Plug-in...")) && IsWindowEnabled(open); }))
            return Fail("no Plug-in... button");
        PostMessageW(open, BM_CLICK, 0, 0);
        HWND box = nullptr;
        if (!Within([&] { return (box = MessageBoxOfPanel()) != nullptr; }))
            return Fail("no file dialog");
        HWND name = nullptr;
        if (!Within([&] {
                std::vector<HWND> parts;
                EnumChildWindows(box, AddAnyChild, reinterpret_cast<LPARAM>(&parts));
                for (HWND part : parts) {
                    wchar_t cls[64];
                    GetClassNameW(part, cls, 64);
                    if (lstrcmpiW(cls, L"Edit") == 0 && IsWindowVisible(part))
                        return (name = part) != nullptr;
                }
                return false;
            }))
            return Fail("no file name box in the dialog");
        DWORD_PTR done = 0;
        SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg.c_str()),
                            SMTO_ABORTIFHUNG, 2000, &done);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return Within([&] { return MessageBoxOfPanel() == nullptr; }) ||
               Fail("the file dialog stayed open");
    }
    if (verb == "burst") {
        // "BURST N" sent to the stand-in plug-in, which logs N lines at once:
        // how long until the log shows them all (its last change, once it
        // holds the plug-in's last line), and the longest the window took to
        // answer meanwhile. The log may drop its oldest half on the way.
        HWND log = Class(L"Edit");
        std::wstring text = L"BURST " + arg;
        std::wstring last = L"slow: burst done after " + arg + L" lines";
        DWORD_PTR done = 0, length = 0, seen = 0;
        SendMessageTimeoutW(Class(L"ComboBox", 1), WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 2000, &done);
        SendMessageTimeoutW(log, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &seen);
        LARGE_INTEGER start, now, changed, rate;
        QueryPerformanceFrequency(&rate);
        QueryPerformanceCounter(&start);
        changed = start;
        auto since = [&](const LARGE_INTEGER& t) {
            QueryPerformanceCounter(&now);
            return static_cast<double>(now.QuadPart - t.QuadPart) / rate.QuadPart;
        };
        PostMessageW(Find(L"Send"), BM_CLICK, 0, 0);
        double longest = 0;
        bool shown = false;
        while (!shown && since(start) < 120) {
            LARGE_INTEGER asked;
            QueryPerformanceCounter(&asked);
            SendMessageTimeoutW(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 120000, &length);
            longest = std::max(longest, since(asked));
            if (length != seen) {
                seen = length;
                QueryPerformanceCounter(&changed);
            } else if (since(changed) > 1.0) {
                shown = TextOf(log).find(last) != std::wstring::npos;
                if (!shown)
                    QueryPerformanceCounter(&changed);
            }
            Sleep(10);
        }
        printf("%ls lines shown in %.2f s; the window answered within %.0f ms at the longest\n",
               arg.c_str(), static_cast<double>(changed.QuadPart - start.QuadPart) / rate.QuadPart,
               longest * 1000);
        return shown || Fail("the log did not show the burst within two minutes");
    }
    if (verb == "minimise") {
        PostMessageW(panel, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return Within([&] { return IsIconic(panel) != FALSE; }) ||
               Fail("the window did not minimise");
    }
    if (verb == "savereport") {
        // "Save a report...", its dialog taken as it opens (Documents, the
        // dated name), then the box that says where, answered "No".
        HWND button = nullptr;
        if (!Within(
                [&] { return (button = Find(L"Save a report...")) && IsWindowEnabled(button); }))
            return Fail("no Save a report... button");
        PostMessageW(button, BM_CLICK, 0, 0);
        HWND box = nullptr;
        if (!Within([&] { return (box = MessageBoxOfPanel()) != nullptr; }))
            return Fail("no file dialog");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        std::wstring said;
        if (!Within([&] {
                HWND shown = MessageBoxOfPanel();
                if (!shown)
                    return false;
                std::vector<HWND> parts;
                EnumChildWindows(shown, AddAnyChild, reinterpret_cast<LPARAM>(&parts));
                said.clear();
                for (HWND part : parts)
                    said += TextOf(part) + L"\n";
                if (said.find(L"The report is saved as") == std::wstring::npos)
                    return false;
                box = shown;
                return true;
            }))
            return Fail("no box that says where the report is");
        printf("said: %s\n", Utf8(said).c_str());
        PostMessageW(box, WM_COMMAND, IDNO, 0);
        return Within([&] { return MessageBoxOfPanel() == nullptr; }) ||
               Fail("the box stayed open");
    }
    if (verb == "adddevice") {
        // "Add a device...", a name and a port typed into its dialog, and
        // "Add"; a dialog that stays open says why (see "devicesays").
        HWND button = nullptr;
        if (!Within([&] { return (button = Find(L"Add a device...")) && IsWindowEnabled(button); }))
            return Fail("no Add a device... button");
        if (!MessageBoxOfPanel())
            PostMessageW(button, BM_CLICK, 0, 0);
        HWND box = nullptr;
        if (!Within([&] { return (box = MessageBoxOfPanel()) != nullptr; }))
            return Fail("no device dialog");
        DWORD_PTR done = 0;
        SendMessageTimeoutW(GetDlgItem(box, 301), WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(arg.c_str()), SMTO_ABORTIFHUNG, 2000, &done);
        SendMessageTimeoutW(GetDlgItem(box, 302), WM_SETTEXT, 0,
                            reinterpret_cast<LPARAM>(arg2.c_str()), SMTO_ABORTIFHUNG, 2000, &done);
        SendMessageTimeoutW(box, WM_COMMAND, IDOK, 0, SMTO_ABORTIFHUNG, 5000, &done);
        return true;
    }
    if (verb == "devicesays" || verb == "devicegone") {
        std::wstring seen;
        bool gone = verb == "devicegone";
        return Within([&] {
                   HWND box = MessageBoxOfPanel();
                   if (gone)
                       return box == nullptr || GetDlgItem(box, 301) == nullptr;
                   seen = box ? TextOf(GetDlgItem(box, 303)) : L"";
                   return seen.find(arg) != std::wstring::npos;
               }) ||
               Fail(gone ? "the device dialog stayed open"
                         : "the device dialog lacks \"" + Utf8(arg) + "\"; it says: " + Utf8(seen));
    }
    if (verb == "devicecancel") {
        HWND box = MessageBoxOfPanel();
        if (box)
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        return Within([&] { return MessageBoxOfPanel() == nullptr; }) ||
               Fail("the device dialog stayed open");
    }
    if (verb == "maximise" || verb == "restore") {
        bool zoom = verb == "maximise";
        PostMessageW(panel, WM_SYSCOMMAND, zoom ? SC_MAXIMIZE : SC_RESTORE, 0);
        return Within([&] { return (IsZoomed(panel) != FALSE) == zoom; }) ||
               Fail("the window did not " + verb);
    }
    if (verb == "resize") {
        int w = 0, h = 0;
        if (swscanf(arg.c_str(), L"%dx%d", &w, &h) != 2)
            return Fail("resize takes WxH");
        return SetWindowPos(panel, nullptr, 0, 0, w, h,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) ||
               Fail("cannot resize the window");
    }
    if (verb == "keys")
        return UniqueKeys();
    if (verb == "messagebox") {
        HWND box = nullptr;
        if (!Within([&] { return (box = MessageBoxOfPanel()) != nullptr; }))
            return Fail("no message box");
        std::vector<HWND> parts;
        EnumChildWindows(box, AddAnyChild, reinterpret_cast<LPARAM>(&parts));
        std::wstring all;
        for (HWND part : parts)
            all += TextOf(part) + L"\n";
        printf("message box: %s\n", Utf8(all).c_str());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        PostMessageW(box, WM_CLOSE, 0, 0);
        return all.find(arg) != std::wstring::npos ||
               Fail("the message box lacks \"" + Utf8(arg) + "\"");
    }
    if (verb == "devicechange") {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(panel, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0,
                                   SMTO_ABORTIFHUNG, 2000, &result) ||
               Fail("the window did not take the device change");
    }
    if (verb == "clipboard") {
        std::wstring seen;
        auto holds = [&] {
            if (!OpenClipboard(nullptr))
                return false;
            HANDLE data = GetClipboardData(CF_UNICODETEXT);
            const wchar_t* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
            seen = text ? text : L"";
            if (text)
                GlobalUnlock(data);
            CloseClipboard();
            return seen.find(arg) != std::wstring::npos;
        };
        return Within(holds) || Fail("the clipboard holds \"" + Utf8(seen) + "\"");
    }
    if (verb == "rect") {
        HWND control = nullptr;
        if (!Within([&] { return (control = Find(arg)) != nullptr; }))
            return Fail("no control \"" + Utf8(arg) + "\"");
        RECT box;
        GetClientRect(control, &box);
        MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&box), 2);
        printf("%ldx%ld+%ld+%ld\n", box.right - box.left, box.bottom - box.top, box.left, box.top);
        return true;
    }
    if (verb == "where") {
        RECT box;
        GetWindowRect(panel, &box);
        printf("%ldx%ld+%ld+%ld\n", box.right - box.left, box.bottom - box.top, box.left, box.top);
        return true;
    }
    if (verb == "front")
        return SetForegroundWindow(panel) || Fail("cannot bring the window to the front");
    if (verb == "fits")
        return Fits();
    if (verb == "figures")
        return Figures();
    if (verb == "closetime") {
        HANDLE process = PanelProcess();
        LARGE_INTEGER start, closed, ended, rate;
        QueryPerformanceFrequency(&rate);
        QueryPerformanceCounter(&start);
        DWORD_PTR result = 0;
        bool answered =
            SendMessageTimeoutW(panel, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result) != 0;
        QueryPerformanceCounter(&closed);
        bool hidden = !IsWindow(panel) || !IsWindowVisible(panel);
        DWORD waited = WaitForSingleObject(process, 20000);
        QueryPerformanceCounter(&ended);
        CloseHandle(process);
        auto ms = [&](const LARGE_INTEGER& t) {
            return static_cast<double>(t.QuadPart - start.QuadPart) * 1000.0 / rate.QuadPart;
        };
        printf("closed: the window was busy %.1f ms; the process ended after %.0f ms\n", ms(closed),
               ms(ended));
        if (!answered)
            return Fail("the close took more than two seconds");
        if (!hidden)
            return Fail("the window is still shown after its close");
        return waited == WAIT_OBJECT_0 || Fail("the panel did not end within 20 seconds");
    }
    if (verb == "close") {
        HANDLE process = PanelProcess();
        PostMessageW(panel, WM_CLOSE, 0, 0);
        DWORD waited = WaitForSingleObject(process, 10000);
        CloseHandle(process);
        return waited == WAIT_OBJECT_0 || Fail("the panel did not end within ten seconds");
    }
    return Fail("unknown step " + verb);
}

int Arity(const std::string& verb) {
    if (verb == "answers" || verb == "answertime" || verb == "repaints" || verb == "maximise" ||
        verb == "restore" || verb == "keys" || verb == "devicechange" || verb == "fits" ||
        verb == "whole" || verb == "close" || verb == "closetime" || verb == "hasfocus" ||
        verb == "front" || verb == "where" || verb == "figures" || verb == "minimise" ||
        verb == "savereport" || verb == "devicecancel" || verb == "devicegone")
        return 0;
    return verb == "checked" || verb == "adddevice" ? 2 : 1;
}

} // namespace

int main(int argc, char** argv) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!Within([] {
            panel = FindWindowW(L"PellumoPanel", nullptr);
            return panel && IsWindowVisible(panel);
        }))
        return Fail("no panel window"), 1;
    found = Now();
    for (int i = 1; i < argc;) {
        std::string verb = argv[i++];
        int arity = Arity(verb);
        if (i + arity > argc)
            return Fail(verb + " needs " + std::to_string(arity) + " argument(s)"), 2;
        std::wstring arg = arity > 0 ? Wide(argv[i]) : L"";
        std::wstring arg2 = arity > 1 ? Wide(argv[i + 1]) : L"";
        i += arity;
        if (!Step(verb, arg, arg2))
            return 1;
    }
    return 0;
}
