// The panel's view of the host: what the plug-in's threads report is queued
// here and the window is told with a posted message, so that a callback never
// waits for the window's thread (which may be inside SendMessageText, waiting
// for the plug-in's port lock).
#pragma once

#include "Lock.h"
#include "PluginHost.h"

#include <windows.h>

#include <string>
#include <vector>

namespace panel {

// Posted to the window when the queue was empty; the window then takes all.
const UINT kRecordsWaiting = WM_APP + 1;

struct Record {
    enum class Kind { Line, Variable };
    Kind kind;
    std::string line;                // Line: the time-stamped text, with its CR LF
    hostcore::VariableView variable; // Kind::Variable: the variable as published
    bool call = false;               // Line: a call on the plug-in and what it returned
};

class PanelView : public hostcore::HostView {
public:
    // Set once the window exists; records made before wait for it.
    void Attach(HWND window);

    void Line(const char* kind, const std::string& text) override;
    void Log(const std::string& text) override;
    void Variable(const hostcore::VariableView& view) override;

    // Everything recorded since the last call, in order.
    std::vector<Record> Take();

    // How many cleared variables so far (the port closed or failed): after
    // each the output lines are no longer as the panel last set them. Counted
    // as they are made, so that the window can tell whether one came during
    // its own call.
    unsigned LinesLost();

private:
    void Add(Record record);

    hostcore::Lock lock_;
    HWND window_ = nullptr;
    std::vector<Record> records_;
    unsigned linesLost_ = 0;
};

} // namespace panel
