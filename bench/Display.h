// The bench's screen: time-stamped lines, and below them a status line (and
// the input line) redrawn in place on a console, or plain lines for a file or
// a pipe. Every method may be called from any thread, and only queues: a
// thread of the display's own writes to the console, so a console that is
// paused (a selection in it) never stalls a callback of the plug-in's, which
// may come while the plug-in holds its port lock.
#pragma once

#include "BenchText.h"
#include "Lock.h"
#include "PluginHost.h"

#include <windows.h>

#include <string>
#include <vector>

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
    // Returns once everything queued before it is written.
    void Finish();

private:
    struct Job {
        enum class Kind { Line, Lines, Variable, ShowInput, SetInput, Finish };
        Kind kind;
        std::string text; // Line, Variable: the stamped line; Lines, SetInput: the text
        hostcore::VariableView view;
        bool shown = false;
    };
    void Add(Job job);
    void Do(const Job& job);
    static DWORD WINAPI RunWriter(void* display);
    void Write(const std::string& text);
    void EraseFooter();
    void DrawFooter();

    hostcore::Lock lock_; // the queue; with no writer thread, the console too
    std::vector<Job> queue_;
    HANDLE wake_ = nullptr;
    HANDLE writer_ = nullptr;
    // The rest is the writer's alone.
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
