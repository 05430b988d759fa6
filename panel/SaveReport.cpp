/*
 * Gathers the panel's state into one ReportFacts, has it turned into text and writes that to a
 * file, normally one the user picks in the save dialog. SaveAReport drives this: Facts takes the
 * snapshot through the small helpers above it, then come the dialog, the write, the status bar and
 * an offer to open the folder. NoteCheckResult runs apart from that and earlier, adding finished
 * check results to the Panel so that a later report can list them. Text meant for the report is
 * converted to UTF-8 on its way in.
 */
#include "SaveReport.h"

#include "Actions.h"
#include "Helpers.h"
#include "Words.h"

#include "HostText.h"
#include "Libraries.h"
#include "Report.h"
#include "Setup.h"
#include "WideText.h"

#include "PellumoCommit.h"

#include <windows.h>

#include <commdlg.h>

#include <string>

using namespace hostcore;

namespace panel {

namespace {

// The verdict as the core gives it for the settings file, with the last
// action's failure before it: the one place the report takes it from.
std::string ReportVerdict(const Panel& p, bool useEnabled) {
    // With no plug-in there is no session to judge, so the load error stands alone as the verdict
    // and any warning is left out.
    if (!p.plugin)
        return Utf8(p.loadError);
    std::string verdict = Verdict(p.session, useEnabled);
    if (!p.warning.empty())
        verdict = "the last action failed: " + p.warning + "\n" + verdict;
    // The joined text is in the ANSI code page, so it goes through wide characters to become
    // UTF-8.
    return Utf8(AnsiToWide(verdict));
}

std::string OnOffText(LineState state) {
    return state == LineState::On ? "on" : state == LineState::Off ? "off" : "unknown";
}

// Empty without a plug-in. If the file's attributes cannot be read, only the size line is missing
// and the rest still follows.
std::string PluginHolds(const Panel& p) {
    if (!p.plugin)
        return "";
    std::string text;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(LongPathForm(p.plugin->dllPath()).c_str(), GetFileExInfoStandard,
                             &data)) {
        SYSTEMTIME t;
        FileTimeToSystemTime(&data.ftLastWriteTime, &t);
        char when[32];
        snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u UTC", t.wYear, t.wMonth, t.wDay,
                 t.wHour, t.wMinute);
        text += "size: " + std::to_string(data.nFileSizeLow) + " bytes, written " + when + "\n";
    }
    text += "settings file: " + Utf8(p.plugin->settingsPath()) + "\n";
    text += "the port it holds: " +
            (HeldShown(p.session).empty() ? std::string("a name it will not open")
                                          : HeldShown(p.session)) +
            "\n";
    // Indexed by the numeric value of port(), so the order here must match that enum, and a new
    // enumerator needs a name here too.
    const char* kinds[] = {"the real port", "the loopback port", "Wine's serial code, far end"};
    text += std::string(p.plugin->connected() ? "connected" : "disconnected") + ", on " +
            kinds[static_cast<int>(p.plugin->port())] + "\n";
    text += "the variable: " + Utf8(AnsiToWide(RenderStatus(p.variable))) + "\n";
    text += "RTS " + OnOffText(p.lines.state(Line::Rts)) + ", DTR " +
            OnOffText(p.lines.state(Line::Dtr)) + ", as the panel knows them\n";
    return text;
}

// Copies the ring out oldest first. The oldest sample lies count places behind next, and adding
// kSize before subtracting keeps the unsigned index from wrapping below zero. If kSize were 8,
// next 2 and count 5, the slots read would be 5, 6, 7, 0, 1. A full ring starts at next itself.
std::vector<ReportSample> Samples(const Panel& p) {
    std::vector<ReportSample> samples;
    const Timeline& t = p.timeline;
    for (size_t i = 0; i < t.count; ++i) {
        const Timeline::Sample& s =
            t.ring[(t.next + Timeline::kSize - t.count + i) % Timeline::kSize];
        ReportSample r;
        r.ms = s.ms;
        FileTimeToSystemTime(&s.when, &r.when);
        r.published = s.published;
        r.known = s.known;
        r.bits = s.bits;
        r.rts = s.rts;
        r.dtr = s.dtr;
        samples.push_back(r);
    }
    return samples;
}

ReportFacts Facts(const Panel& p, bool useEnabled) {
    ReportFacts facts;
    facts.program = Utf8(kTitle);
    facts.commit = PELLUMO_COMMIT;
    facts.windows = WindowsVersion();
    GetLocalTime(&facts.made);
    facts.nowMs = GetTickCount();
    if (p.plugin)
        facts.pluginPath = p.plugin->dllPath();
    facts.pluginHolds = PluginHolds(p);
    facts.verdict = ReportVerdict(p, useEnabled);
    facts.ports = ListPorts();
    for (const auto& line : p.logLines)
        facts.log.push_back(Utf8(line.second));
    facts.logDropped = p.logDropped;
    facts.samples = Samples(p);
    facts.checks = p.checkResults;
    return facts;
}

// The folder in Explorer with the report selected.
void ShowInFolder(const std::wstring& path) {
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    // Zero means failure, and a length of MAX_PATH or more means the buffer was too small and
    // holds no usable path.
    if (length == 0 || length >= MAX_PATH)
        return;
    std::wstring explorer = std::wstring(windows) + L"\\explorer.exe";
    std::wstring line = L"\"" + explorer + L"\" /select,\"" + path + L"\"";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, hence the modifiable buffer of the string.
    // Closing both handles afterwards does not end Explorer.
    if (CreateProcessW(explorer.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &start, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

} // namespace

// Adds a result once: checkNoted remembers the last text taken, so repeated calls while the same
// result stands add nothing.
void NoteCheckResult(Panel& p) {
    if (p.finder.stage != Finder::Stage::Result || p.finder.copied.empty() ||
        p.finder.copied == p.checkNoted)
        return;
    p.checkNoted = p.finder.copied;
    p.checkResults.push_back(TimeOfDay().substr(0, 8) + " " + Utf8(AnsiToWide(p.finder.copied)));
}

void SaveAReport(HWND hwnd, Panel& p) {
    using GetSaveFileNameFn = BOOL(WINAPI*)(OPENFILENAMEW*);
    // The common dialogs from the system's own folder, as for "Plug-in...".
    static HMODULE dialogs = nullptr;
    // The handle is static, so a loaded library is kept for later reports, while a failed load is
    // tried again next time.
    if (!dialogs)
        dialogs = LoadSystemLibrary(L"comdlg32.dll");
    auto save = dialogs ? reinterpret_cast<GetSaveFileNameFn>(
                              reinterpret_cast<void*>(GetProcAddress(dialogs, "GetSaveFileNameW")))
                        : nullptr;
    // Taken before the dialog opens, so the report describes the moment it was asked for, however
    // long the user spends choosing a name.
    ReportFacts facts = Facts(p, IsWindowEnabled(Item(hwnd, kUsePort)) != FALSE);
    std::wstring documents = DocumentsFolder();
    std::wstring path = documents + L"\\" + ReportFileName(facts.made);
    if (save) {
        // Zero-filled because copy below writes no terminator.
        wchar_t file[32768] = L"";
        std::wstring name = ReportFileName(facts.made);
        name.copy(file, name.size());
        OPENFILENAMEW ofn = {};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = hwnd;
        // Pairs of label and pattern, ended by two nulls: the last one written out and the
        // literal's own.
        ofn.lpstrFilter = L"Text (*.txt)\0*.txt\0All files\0*.*\0";
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file / sizeof file[0];
        ofn.lpstrInitialDir = documents.empty() ? nullptr : documents.c_str();
        ofn.lpstrDefExt = L"txt";
        ofn.lpstrTitle = L"Save a report";
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                    OFN_EXPLORER;
        // Cancelling ends here too, with nothing written and the status bar untouched.
        if (!save(&ofn))
            return;
        path = FullPath(file);
    } else if (documents.empty()) {
        p.lastResult = L"No report was saved: Windows names no Documents folder, and the dialog "
                       L"that asks where cannot be shown.";
        ShowStatusBar(hwnd, p);
        return;
    }
    std::string error;
    if (!SaveReport(path, ReportText(facts), error)) {
        p.lastResult = L"No report was saved: " + AnsiToWide(error) + L".";
        ShowStatusBar(hwnd, p);
        return;
    }
    p.lastResult = L"The report is saved as " + path + L".";
    ShowStatusBar(hwnd, p);
    std::wstring asked =
        L"The report is saved as\n\n" + path +
        L"\n\nIt holds the log, the lines of the last ten minutes and the settings; send this "
        L"one file with a description of the problem.\n\nOpen its folder?";
    if (MessageBoxW(hwnd, asked.c_str(), L"Save a report", MB_YESNO | MB_ICONINFORMATION) == IDYES)
        ShowInFolder(path);
}

} // namespace panel
