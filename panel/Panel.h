// The panel's state and its controls: what the layout, the actions on the
// plug-in and the window procedure share.
#pragma once

#include "PanelView.h"

#include "HostText.h"
#include "PluginHost.h"
#include "Ports.h"

#include <windows.h>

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
extern const Lamp kLamps[4];

// Everything the window shows and drives; reached through GWLP_USERDATA.
// Only the window's thread touches it; the plug-in's threads reach the
// window through `view` alone.
struct Panel {
    PanelView view;
    std::unique_ptr<hostcore::PluginHost> plugin;
    bool loopback = false;
    std::wstring loadError; // why no plug-in is loaded
    hostcore::VariableView variable;
    std::string lastStatus;
    std::string lastResult;
    std::vector<hostcore::PortEntry> ports;
    HFONT font = nullptr;
    UINT dpi = 96;
    int unitX = 0; // the font's average character width
    int unitY = 0; // the font's height
    int verdictLines = 1;
    HWND focus = nullptr; // the control that had the focus when the window lost it
};

// The per-monitor calls of Windows 10, looked up so that the panel still

Panel* PanelOf(HWND hwnd);
HWND Item(HWND hwnd, int id);
std::wstring WindowText(HWND control);
// The plug-in republishes its value every second: a text that is already
// shown is not set again, so nothing repaints until something changes.
void SetText(HWND control, const std::string& text);

} // namespace panel
