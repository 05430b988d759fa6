// "find-switch" at the console: the core's switch check, with the words both
// faces use, on the publications that the plug-in makes anyway.
#pragma once

#include "Display.h"
#include "Input.h"
#include "Lock.h"
#include "PluginHost.h"
#include "Wiring.h"

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Passes everything on to the display, and keeps each publication for a
// check that runs. Called on the plug-in's threads, as the display is.
class PublicationTap : public hostcore::HostView {
public:
    explicit PublicationTap(hostcore::HostView& next) : next_(next) {}
    void Line(const char* kind, const std::string& text) override { next_.Line(kind, text); }
    void Log(const std::string& text) override { next_.Log(text); }
    void Variable(const hostcore::VariableView& view) override;

    // Keeps publications from now on, until Stop.
    void Start();
    void Stop();
    std::vector<hostcore::Publication> Take();
    // The variable's name, as the plug-in last published it.
    std::string name();

private:
    hostcore::HostView& next_;
    hostcore::Lock lock_;
    bool keeping_ = false;
    std::vector<hostcore::Publication> publications_;
    std::string name_;
};

// Runs one command of the bench's; false when the bench is to stop.
using RunCommand = std::function<bool(const Command&)>;

// Runs the switch check. In a script, once the press is asked for, the lines after
// it that act on the far end of the port (ring, unplug, plug, busy, free,
// wait) go on as a user's hands would; the first other line is left in
// `held` for the bench to run next. The line the check raised is dropped
// again at the end, also on Ctrl-C. False when the bench is to stop.
bool FindSwitch(hostcore::PluginHost& plugin, Display& screen, PublicationTap& tap,
                CommandQueue& queue, hostcore::Line supply, bool script, const RunCommand& run,
                std::string& held);

// "find-light": both lines dropped first, then RTS alone, then DTR alone,
// each said once the plug-in has taken it; then the question, answered by
// the next line (rts, dtr or neither). In a script the lines before the
// answer act as hands while the lines go, as above.
bool FindLight(hostcore::PluginHost& plugin, Display& screen, PublicationTap& tap,
               CommandQueue& queue, bool script, const RunCommand& run, std::string& held);

} // namespace bench
