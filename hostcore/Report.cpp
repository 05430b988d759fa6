/*
 * Turns facts that a caller has gathered into the text of a problem report, and supplies what goes
 * with it: a file name, the Documents folder, the Windows version and the write to disk.
 * ReportText builds the sections in a fixed order and draws only on its argument, so the same
 * facts give the same text. Texts from elsewhere pass through CrLf on the way in, because the
 * result is saved byte for byte. The functions share no state; SaveReport takes finished text and
 * knows nothing of its layout.
 */
#include "Report.h"

#include "Libraries.h"
#include "WideText.h"

#include <shlobj.h>

#include <cstdio>

namespace hostcore {

namespace {

std::string Two(unsigned value) {
    // The remainder keeps the result at two digits, which is why DateOf writes the year with
    // to_string instead: 2027 would come out as 27 here.
    char text[8];
    snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

std::string DateOf(const SYSTEMTIME& t) {
    return std::to_string(t.wYear) + "-" + Two(t.wMonth) + "-" + Two(t.wDay);
}

std::string TimeOf(const SYSTEMTIME& t) {
    // "16:10:05.123" takes 12 characters and a terminator. Callers that want whole seconds cut the
    // result to its first 8 characters, so the layout must keep the time at the front.
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond,
             t.wMilliseconds % 1000u);
    return text;
}

// Every line end as CR LF, and the text ending in one.
std::string CrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A CR LF pair is taken as one line end, so text already converted passes unchanged; a
        // lone CR counts as a line end too. "a\rb\r\n" becomes "a\r\nb\r\n".
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // Empty text stays empty: an empty section or log entry adds no blank line to the report.
    if (!out.empty() && out.back() != '\n')
        out += "\r\n";
    return out;
}

std::string Heading(const std::string& title) {
    return "\r\n" + title + "\r\n" + std::string(title.size(), '-') + "\r\n";
}

// A text longer than the width is not cut but pushes the rest of its row to the right; the added
// space keeps it apart from the next cell even then.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width)
        text.resize(width, ' ');
    return text + " ";
}

std::string OnOff(bool known, bool on) {
    return !known ? "unknown" : on ? "on" : "off";
}

// Takes the three states of a sample's output line: -1 gives "unknown", 0 "off" and 1 "on".
std::string Output(int state) {
    return OnOff(state >= 0, state > 0);
}

std::string Table(const ReportFacts& facts) {
    // Widths go by cell index, and line() pads all cells but the last, so rows end without
    // trailing spaces. A new column needs its width at the same place here as in the heading and
    // the sample rows.
    const size_t widths[] = {12, 11, 5, 7, 7, 7, 7, 7, 7};
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (size_t i = 0; i < cells.size(); ++i)
            text += i + 1 < cells.size() ? Padded(cells[i], widths[i]) : cells[i];
        return text + "\r\n";
    };
    std::string text = line({"time", "what", "value", "CTS", "DSR", "RING", "DCD", "RTS", "DTR"});
    size_t shown = 0;
    // A sample exactly 600000 ms old is still shown. One stamped later than nowMs gives a huge
    // unsigned difference and is left out, so nowMs must be read after the samples were taken.
    for (const ReportSample& s : facts.samples) {
        // Unsigned arithmetic keeps the span right across the tick count's
        // wrap after 49 days.
        if (facts.nowMs - s.ms > kReportSpanMs)
            continue;
        ++shown;
        // The value is the modem status in decimal, and the four input columns are its bits: 48 is
        // 16 + 32, so CTS and DSR are on, RING and DCD off. With unknown inputs the bits are
        // ignored, while RTS and DTR still show their own states.
        std::string value = s.known ? std::to_string(s.bits) : "-";
        text += line({TimeOf(s.when),
                      s.published ? "published"
                      : s.known   ? "change"
                                  : "cleared",
                      value, OnOff(s.known, s.bits & MS_CTS_ON), OnOff(s.known, s.bits & MS_DSR_ON),
                      OnOff(s.known, s.bits & MS_RING_ON), OnOff(s.known, s.bits & MS_RLSD_ON),
                      Output(s.rts), Output(s.dtr)});
    }
    // The heading row already built is dropped here, so an empty table reads as a sentence.
    if (shown == 0)
        return "nothing in the last ten minutes (the port was not open)\r\n";
    return text;
}

} // namespace

std::string ReportText(const ReportFacts& facts) {
    std::string text = facts.program + " problem report, made " + DateOf(facts.made) + " " +
                       TimeOf(facts.made).substr(0, 8) + "\r\n";
    text += Heading("Versions");
    text += "program: " + facts.program + " (commit " + facts.commit + ")\r\n";
    text += "system: " + facts.windows + "\r\n";
    text += Heading("Plug-in");
    text += facts.pluginPath.empty() ? std::string("no plug-in loaded\r\n")
                                     : "file: " + Utf8(facts.pluginPath) + "\r\n";
    text += CrLf(facts.pluginHolds);
    text += Heading("Verdict");
    text += CrLf(facts.verdict.empty() ? "none: no plug-in loaded" : facts.verdict);
    text += Heading("Ports present");
    text += CrLf(DescribePorts(facts.ports));
    text += Heading("Checks");
    if (facts.checks.empty())
        text += "none run since the panel started\r\n";
    // CrLf ends the check's last line, and the extra line end puts a blank line after each result.
    for (const std::string& check : facts.checks)
        text += CrLf(check) + "\r\n";
    text += Heading("The lines in the last ten minutes");
    text += Table(facts);
    text += Heading("Log since the start");
    if (facts.logDropped)
        text += "(the first " + std::to_string(facts.logDropped) +
                " lines were dropped to keep the log within its bound)\r\n";
    for (const std::string& line : facts.log)
        text += CrLf(line);
    return text;
}

std::wstring ReportFileName(const SYSTEMTIME& made) {
    std::string time = TimeOf(made).substr(0, 8);
    // A colon is not allowed in a Windows file name, so "16:10:05" becomes "16-10-05". Two reports
    // made in the same second get the same name, and SaveReport then replaces the first.
    for (char& c : time)
        if (c == ':')
            c = '-';
    return Wide("Pellumo report " + DateOf(made) + " " + time + ".txt");
}

std::wstring DocumentsFolder() {
    using FolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    HMODULE shell = LoadSystemLibrary(L"shell32.dll");
    if (!shell)
        return L"";
    auto path = reinterpret_cast<FolderPath>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    wchar_t folder[MAX_PATH] = L"";
    // Only S_OK counts: the shell answers S_FALSE for a folder that does not exist, and the buffer
    // is then emptied so that the caller sees "no folder".
    if (!path || path(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        folder[0] = L'\0';
    // The function pointer is dead after this; the path survives because it was written to the
    // local buffer.
    FreeLibrary(shell);
    return folder;
}

std::string WindowsVersion() {
    // GetVersionEx answers with the newest version in the manifest, not the
    // system's own.
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    // ntdll is mapped in every Windows process and this call takes no reference, so there is
    // nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll ? reinterpret_cast<GetVersion>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                     : nullptr;
    if (!get || get(&info) != 0)
        return "unknown";
    std::string text = "Windows " + std::to_string(info.dwMajorVersion) + "." +
                       std::to_string(info.dwMinorVersion) + " (build " +
                       std::to_string(info.dwBuildNumber) + ")";
    std::string pack = Utf8(info.szCSDVersion);
    if (!pack.empty())
        text += " " + pack;
    // Under Wine the report says so: its serial code is not Windows'.
    using WineVersion = const char*(CDECL*)();
    auto wine = ntdll ? reinterpret_cast<WineVersion>(
                            reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                      : nullptr;
    // Only Wine's ntdll exports this function; on Windows the pointer is null and the text ends
    // with the build or service pack.
    if (wine)
        text += std::string(", on Wine ") + wine();
    return text;
}

bool SaveReport(const std::wstring& path, const std::string& text, std::string& error) {
    std::wstring temporary = path + L".part";
    // Opened without sharing, and an old ".part" file of the same name is overwritten. The file at
    // `path` itself is not touched before the move.
    HANDLE file = CreateFileW(LongPathForm(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = WindowsError("CreateFile");
        return false;
    }
    std::string bytes = "\xEF\xBB\xBF" + text;
    DWORD written = 0;
    bool wrote =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    if (!wrote)
        error = WindowsError("WriteFile");
    // The handle is closed whether or not the write worked, but a failure here is reported only
    // after a good write, so the first error is the one kept. Closing must come before the move,
    // since the handle shares nothing.
    if (!CloseHandle(file) && wrote) {
        error = WindowsError("CloseHandle");
        wrote = false;
    }
    // Both names are in one folder, so this is a rename that replaces an older report in one step.
    if (wrote && !MoveFileExW(LongPathForm(temporary).c_str(), LongPathForm(path).c_str(),
                              MOVEFILE_REPLACE_EXISTING)) {
        error = WindowsError("MoveFileEx");
        wrote = false;
    }
    // Runs after the error text is made, because DeleteFile may change the thread's last error.
    if (!wrote)
        DeleteFileW(LongPathForm(temporary).c_str());
    return wrote;
}

} // namespace hostcore
