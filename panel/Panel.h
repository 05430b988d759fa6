// The panel's state and its controls: what the layout, the actions on the
// plug-in and the window procedure share. Helpers.h holds what they do with
// them.
#pragma once

#include "Finder.h"
#include "PanelView.h"
#include "Timeline.h"

#include "HostText.h"
#include "PluginHost.h"
#include "Ports.h"
#include "Session.h"
#include "Wiring.h"

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace panel {

// The title names the version, as the bench's --version does.
extern const wchar_t kTitle[];

enum ControlId {
    kPortLabel = 100,
    kPortList,
    kRefresh,
    kUsePort,
    kReload,
    kOpen,
    kWarning,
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
    kShowCalls,
    kLog,
    kStatus,
    kAddDevice,
    kSaveReport,
};

struct Lamp {
    ControlId id;
    const char* name;
    unsigned long bit;
};
extern const Lamp kLamps[4];

// The command box holds no more than this; the plug-in's commands are short.
const int kCommandLimit = 1024;

// What is known of one of the plug-in's output lines: the core's.
using hostcore::LineState;

// Posted when a command's call on its own thread has returned.
const UINT kSendDone = WM_APP + 2;
// Posted by the watch of the plug-in's folder when something in it changed.
const UINT kFolderChanged = WM_APP + 3;

// A command sent on a thread of its own, and what came of it.
struct SendJob {
    hostcore::PluginHost* plugin;
    PanelView* view;
    HWND window;
    WPARAM serial;
    std::string text;
    int id;  // kRts, kDtr, or 0 for a text that names no line
    bool on; // what the line command asks for
    int result = 0;
    bool changeFailed = false; // the plug-in reported a failed line change
    unsigned before = 0;       // PanelView::LinesLost() around the call
    unsigned after = 0;
};

// An action that calls the plug-in, asked for while a command's call waits
// for it: done when that call returns, never waited for.
enum class Deferred { None, ConnectOrDisconnect, Use, Reload, Load };

// Everything the window shows and drives; reached through GWLP_USERDATA.
// Only the window's thread touches it; the plug-in's threads reach the
// window through `view` alone.
struct Panel {
    PanelView view;
    // The softphone's order of calls on the plug-in, and what the loaded
    // plug-in holds against what its file names.
    hostcore::Session session{view, "panel"};
    hostcore::PluginHost* plugin = nullptr; // session.plugin()
    bool loopback = false;
    std::wstring loadError; // why no plug-in is loaded
    hostcore::VariableView variable;
    std::string lastStatus;
    // The log's lines as shown, calls among them, so that "Show calls" can
    // show them or leave them out afresh; bounded as the log is.
    std::vector<std::pair<bool, std::wstring>> logLines;
    std::deque<Record> pending; // taken from `view`, not yet shown (a burst's rest)
    size_t logLength = 0;
    size_t logDropped = 0; // lines dropped from the start to keep it bounded
    // The checks' results as they ended, for a report (SaveReport.cpp).
    std::vector<std::string> checkResults;
    std::string checkNoted; // the last one noted
    bool showCalls = false;
    std::wstring lastResult;          // the status bar's last part: what happened, in words
    hostcore::KnownLines lines;       // RTS and DTR, as the commands' results confirmed them
    unsigned linesLostSeen = 0;       // PanelView::LinesLost() when the lines were last shown
    std::wstring folder;              // the folder of the plug-in loaded or tried last
    std::string warning;              // the last action's failure, shown above the verdict
    int historyAt = -1;               // the command history entry shown; -1: none
    std::unique_ptr<SendJob> sendJob; // the last command sent
    bool sending = false;             // its call has not yet been followed
    HANDLE sendThread = nullptr;      // the thread that makes the call
    Deferred deferred = Deferred::None;
    std::string deferredPort;  // Use: the port chosen when it was clicked
    std::wstring deferredPath; // Load: the DLL chosen
    bool closing = false;      // closed while a call waited: hidden, unloaded once it returns
    HFONT font = nullptr;
    UINT dpi = 96;
    int unitX = 0; // the font's average character width
    int unitY = 0; // the font's height
    int verdictLines = 1;
    int variableLines = 1;
    int warningLines = 1;
    int minClientHeight = 0; // every row, a log of three lines and the status bar
    HWND focus = nullptr;    // the control that had the focus when the window lost it
    Finder finder;           // Finder.cpp
    Timeline timeline;       // Timeline.cpp
};

} // namespace panel
