// The bench's screen: time-stamped lines, and below them a status line (and
// the input line) redrawn in place on a console, or plain lines for a file or
// a pipe. Every method may be called from any thread.
#pragma once

#include "BenchText.h"
#include "Lock.h"
#include "PluginHost.h"

#include <windows.h>

#include <string>

namespace bench {

class Display : public hostcore::HostView {
public:
    // `live`: draw the status line in place; needs standard output to be a
    // console (falls back to plain lines otherwise).
    explicit Display(bool live);
    bool live() const { return live_; }

    // One time-stamped line: "12:34:56.789 kind     text". `text` must hold
    // no control characters (pass it through MakeVisible).
    void Line(const char* kind, const std::string& text) override;
    // Lines of bench text (help) as they are, without time stamps.
    void Lines(const std::string& text);
    // A log text from the plug-in, exactly as received.
    void Log(const std::string& text) override;
    // The host variable after a set or clear. A changed status is also
    // written as a line, so the scrollback holds every change.
    void Variable(const hostcore::VariableView& view) override;

    // The input line under the status line (interactive use only).
    void ShowInput(bool shown);
    void SetInput(const std::string& text);

    // Leaves the screen with plain lines only: the status line is erased.
    void Finish();

private:
    void Write(const std::string& text);
    void EraseFooter();
    void DrawFooter();

    hostcore::Lock lock_;
    HANDLE out_;
    bool live_;
    hostcore::VariableView view_;
    std::string lastStatus_;
    std::string updated_; // time of the last set or clear, shown live
    bool inputShown_ = false;
    std::string input_;
    bool footerDrawn_ = false;
    SHORT footerRowsAboveCursor_ = 0;
    bool finished_ = false;
};

} // namespace bench
