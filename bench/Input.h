// Where the bench's commands come from: a script, the keyboard (with a line
// editor under the status line) or standard input; and the quit request of
// Ctrl-C, which every wait gives way to.
#pragma once

#include "Display.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace bench {

class CommandQueue {
public:
    void Push(const std::string& line);
    void End();  // no more lines after those queued
    void Quit(); // stop now: Next and Wait return false at once
    bool quitting();

    // The next line; false at the end of input or on quit.
    bool Next(std::string& line);
    // Sleeps for `seconds`; false when a quit cut it short.
    bool Wait(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool ended_ = false;
    bool quit_ = false;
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
