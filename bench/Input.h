// Where the bench's commands come from: a script, the keyboard (with a line
// editor under the status line) or standard input; and the quit request of
// Ctrl-C, which every wait gives way to.
#pragma once

#include "Display.h"
#include "Lock.h"

#include <windows.h>

#include <deque>
#include <string>

namespace bench {

// Lines waiting to be run. Waits count the system's ticks, which a change of
// the clock cannot stretch.
class CommandQueue {
public:
    CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    void Push(const std::string& line);
    void End();  // no more lines after those queued
    void Quit(); // stop now: Next and Wait return false at once
    bool quitting();

    // The plug-in's folder changed: a Next that takes notices returns.
    void Notice();
    // The next line; false at the end of input or on quit. With `noticed`,
    // it also returns true on a notice, which it sets instead of `line`.
    bool Next(std::string& line, bool* noticed = nullptr);
    // Sleeps for `seconds`; false when a quit cut it short.
    bool Wait(double seconds);

private:
    hostcore::Lock lock_;
    CONDITION_VARIABLE changed_;
    std::deque<std::string> lines_;
    bool ended_ = false;
    bool quit_ = false;
    bool noticed_ = false;
};

// True when standard input is a console that the line editor can read.
bool KeyboardAvailable();
// Starts a thread that feeds the queue: from the keyboard, drawing the input
// line through `display`, or line by line from standard input.
void StartKeyboardInput(CommandQueue& queue, Display& display);
void StartStreamInput(CommandQueue& queue);
// Puts the console input mode back as it was found.
void RestoreKeyboard();

// Ctrl-C, Ctrl-Break and closing the console window ask the queue to quit;
// a second Ctrl-C ends the program at once. Call CleanupDone when the
// plug-in is unloaded so that a closing console waits for it.
void InstallQuitHandler(CommandQueue& queue);
void CleanupDone();

} // namespace bench
