// A problem report: one text file that a user can send, made from what a
// face holds (the version, the plug-in, the verdict, the ports, the log, the
// lines' recent past, the checks' results). The face gathers the facts; the
// words and the table are made here, so that they can be tested.
#pragma once

#include "Ports.h"

#include <windows.h>

#include <string>
#include <vector>

namespace hostcore {

// The report covers the lines' last ten minutes.
const unsigned long kReportSpanMs = 10 * 60 * 1000;

// One moment of the lines: a publication, or a change without one (the port
// went, a line was set).
struct ReportSample {
    unsigned long ms = 0; // GetTickCount() when it was taken
    SYSTEMTIME when{};    // the same moment in local time
    bool published = false;
    bool known = false; // the inputs are known (else the variable was cleared)
    unsigned bits = 0;  // the published value
    int rts = -1;       // -1 unknown, 0 off, 1 on
    int dtr = -1;
};

struct ReportFacts {
    std::string program; // "Pellumo panel 1.0"
    std::string commit;
    std::string windows; // WindowsVersion()
    SYSTEMTIME made{};   // local time
    unsigned long nowMs = 0;
    std::wstring pluginPath; // empty: none loaded
    std::string pluginHolds; // lines: what the loaded plug-in holds
    std::string verdict;     // lines
    std::vector<PortEntry> ports;
    std::vector<std::string> log;      // the log's lines since the start, oldest first, UTF-8
    size_t logDropped = 0;             // lines left out at the start to keep the log bounded
    std::vector<ReportSample> samples; // oldest first
    std::vector<std::string> checks;   // each check's result, as lines
};

// The report as UTF-8 with CR LF line ends (Notepad shows it as it is), its
// samples those of the last kReportSpanMs before `nowMs`.
std::string ReportText(const ReportFacts& facts);

// "Pellumo report 2027-01-03 16-10-05.txt": the date first, so that reports
// sort by it.
std::wstring ReportFileName(const SYSTEMTIME& made);

// The user's Documents folder, without a trailing backslash; empty where
// the shell does not say.
std::wstring DocumentsFolder();

// "Windows 10.0 (build 19045)", as the system reports itself whatever
// version the program says it supports.
std::string WindowsVersion();

// Writes `text` as the whole of the file at `path` (a UTF-8 byte-order mark
// first, for Notepad), through a temporary file beside it, so that no
// half-written report is left; false with the reason in `error`.
bool SaveReport(const std::wstring& path, const std::string& text, std::string& error);

} // namespace hostcore
