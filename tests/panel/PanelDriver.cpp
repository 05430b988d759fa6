// Drives the panel from outside, as accessibility tools do: finds its window
// and its controls by their text, clicks, reads back. Runs in the panel's
// Wine prefix and desktop. Steps come from the command line, one after the
// other; each waits up to ten seconds for what it expects and the first that
// fails ends the run with exit status 1 and a line that says what it saw.
//
//   wait TEXT           a control with this text (mnemonic marks ignored)
//   gone TEXT           no control with this text
//   click TEXT          clicks the button (posted, as a mouse would)
//   checked TEXT 0|1    the toggle's state
//   log TEXT            the log holds TEXT
//   shows TEXT          a control's text holds TEXT
//   focus TEXT          the keyboard focus is on the control with this text
//   unlogged TEXT       the log does not hold TEXT (now)
//   select TEXT         chooses the port list's entry that begins with TEXT
//   type TEXT           puts TEXT into the command box
//   point TEXT          prints "X Y": the middle of the lamp's disc, on screen
//   where               prints the window's rectangle on screen, WxH+X+Y
//   front               makes the window the one that takes the keyboard
//   answers             the window answers a message within a second
//   devicechange        sends the window what Windows broadcasts when a device
//                       arrives or leaves (Wine sends nothing for its ports)
//   fits                prints the DPI; no control is cut or overlaps another
//   figures             prints start-to-window (for a driver started with the
//                       panel) and memory
//   close               closes the window; the process ends within ten seconds

#include <windows.h>

#include <dbt.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HWND panel = nullptr;

std::wstring Wide(const char* text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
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
    return OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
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
        // One line of text, whole: buttons and labels. The lamps draw a disc
        // of the text's height before it.
        if ((lstrcmpiW(cls, L"Button") == 0 || lstrcmpiW(cls, L"Static") == 0) && !text.empty() &&
            text.find(L'\n') == std::wstring::npos) {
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
        LRESULT want = arg2 == L"1" ? BST_CHECKED : BST_UNCHECKED;
        return Within([&] {
                   HWND button = Find(arg);
                   DWORD_PTR state = 0;
                   return button &&
                          SendMessageTimeoutW(button, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000,
                                              &state) &&
                          static_cast<LRESULT>(state) == want;
               }) ||
               Fail("\"" + Utf8(arg) + "\" is not " +
                    (want == BST_CHECKED ? "pushed" : "released"));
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
    if (verb == "answers") {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(panel, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) ||
               Fail("the window did not answer within a second");
    }
    if (verb == "devicechange") {
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(panel, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0,
                                   SMTO_ABORTIFHUNG, 2000, &result) ||
               Fail("the window did not take the device change");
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
    if (verb == "answers" || verb == "devicechange" || verb == "fits" || verb == "close" ||
        verb == "front" || verb == "where" || verb == "figures")
        return 0;
    return verb == "checked" ? 2 : 1;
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
