/*
 * Carries command lines from a reading thread to the thread that runs them. KeyboardLoop turns key
 * events into lines through a LineEditor and shows the text on the display, while StreamLoop cuts
 * bytes into lines; both push to the CommandQueue and end it when their input ends. Next and Wait
 * sleep on one condition variable, which the console handler's quit wakes. The reading threads are
 * detached, so the queue and the display must outlive them.
 */
#include "Input.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace bench {

using namespace hostcore;

CommandQueue::CommandQueue() {
    InitializeConditionVariable(&changed_);
}

void CommandQueue::Push(const std::string& line) {
    Hold hold(lock_);
    lines_.push_back(line);
    // Wakes all, because waiters want different things: waking one could reach a Wait, which
    // ignores lines, and leave a Next asleep.
    WakeAllConditionVariable(&changed_);
}

void CommandQueue::End() {
    Hold hold(lock_);
    ended_ = true;
    WakeAllConditionVariable(&changed_);
}

void CommandQueue::Quit() {
    Hold hold(lock_);
    quit_ = true;
    WakeAllConditionVariable(&changed_);
}

bool CommandQueue::quitting() {
    Hold hold(lock_);
    return quit_;
}

void CommandQueue::Notice() {
    Hold hold(lock_);
    noticed_ = true;
    WakeAllConditionVariable(&changed_);
}

bool CommandQueue::Next(std::string& line, bool* noticed) {
    Hold hold(lock_);
    if (noticed)
        *noticed = false;
    // A notice ends this sleep only for a caller that takes notices; for others the flag stays
    // set.
    while (!quit_ && !ended_ && lines_.empty() && !(noticed && noticed_))
        SleepConditionVariableSRW(&changed_, lock_.get(), INFINITE, 0);
    // Quit comes first and leaves queued lines unread, then a notice, then the lines. Lines queued
    // before End still come out, as only an empty queue ends the input. Several notices before one
    // Next count as one.
    if (quit_)
        return false;
    if (noticed && noticed_) {
        noticed_ = false;
        *noticed = true;
        return true;
    }
    if (lines_.empty())
        return false;
    line = lines_.front();
    lines_.pop_front();
    return true;
}

bool CommandQueue::Wait(double seconds) {
    // Rounded to the nearest millisecond: 0.0126 s gives 13.
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0 + 0.5);
    Hold hold(lock_);
    for (;;) {
        if (quit_)
            return false;
        ULONGLONG now = GetTickCount64();
        if (now >= until)
            return true;
        // A push or a notice wakes this too; the loop then sleeps for what is left, not the full
        // time again.
        SleepConditionVariableSRW(&changed_, lock_.get(), static_cast<DWORD>(until - now), 0);
    }
}

namespace {

HANDLE StandardInput() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

// Set once keyboardMode is filled, so RestoreKeyboard cannot put back the 0 it starts with.
std::atomic<bool> keyboardModeSaved{false};
DWORD keyboardMode = 0;

// A typed character in the ANSI code page, which the plug-in reads; false for
// one that the code page cannot hold.
bool AnsiChar(WCHAR wide, char& narrow) {
    BOOL lossy = FALSE;
    char bytes[8];
    int length = WideCharToMultiByte(CP_ACP, 0, &wide, 1, bytes, sizeof bytes, nullptr, &lossy);
    // A length of 2 is a double-byte character and 0 a failure; `lossy` marks a substituted
    // character.
    if (length != 1 || lossy)
        return false;
    narrow = bytes[0];
    return true;
}

LineEditor::Outcome PressKey(LineEditor& editor, const KEY_EVENT_RECORD& key) {
    WCHAR c = key.uChar.UnicodeChar;
    // Matched by key code first, because the arrows carry no character. Ctrl-H, Ctrl-J and Ctrl-M
    // are caught by their characters below.
    switch (key.wVirtualKeyCode) {
    case VK_RETURN:
        return editor.Press(Key::Enter);
    case VK_BACK:
        return editor.Press(Key::Backspace);
    case VK_UP:
        return editor.Press(Key::Up);
    case VK_DOWN:
        return editor.Press(Key::Down);
    case VK_ESCAPE:
        return editor.Press(Key::ClearLine);
    default:
        break;
    }
    switch (c) {
    case L'\r':
    case L'\n':
        return editor.Press(Key::Enter);
    case 0x08:
        return editor.Press(Key::Backspace);
    case 0x04: // Ctrl-D
    case 0x1A: // Ctrl-Z
        return editor.Press(Key::EndOfInput);
    case 0x15: // Ctrl-U
        return editor.Press(Key::ClearLine);
    default:
        break;
    }
    char narrow = 0;
    // Shift and other keys without a character arrive as 0 and end here.
    if (c < 0x20 || !AnsiChar(c, narrow))
        return LineEditor::Outcome::Unchanged;
    return editor.Press(Key::Char, narrow);
}

void KeyboardLoop(CommandQueue& queue, Display& display) {
    HANDLE in = StandardInput();
    LineEditor editor;
    INPUT_RECORD records[32];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleInputW(in, records, 32, &got) || got == 0)
            break;
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown)
                continue;
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            // A held key may come as one record with a count; a count of 0 is taken as one press.
            WORD repeats = key.wRepeatCount ? key.wRepeatCount : 1;
            for (WORD r = 0; r < repeats; ++r) {
                switch (PressKey(editor, key)) {
                case LineEditor::Outcome::Unchanged:
                    break;
                case LineEditor::Outcome::Changed:
                    display.SetInput(editor.text());
                    break;
                case LineEditor::Outcome::Submitted:
                    // Handed to the display before the push, so the input line empties ahead of
                    // the command's output.
                    display.SetInput("");
                    queue.Push(editor.TakeLine());
                    break;
                case LineEditor::Outcome::EndOfInput:
                    queue.End();
                    return;
                }
            }
        }
    }
    queue.End();
}

void StreamLoop(CommandQueue& queue) {
    HANDLE in = StandardInput();
    std::string pending;
    char chunk[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr) || got == 0)
            break;
        pending.append(chunk, got);
        size_t end;
        // A line may span reads: "wai", then "t 1", a line feed and "plug" push "wait 1" and keep
        // "plug" for later.
        while ((end = pending.find('\n')) != std::string::npos) {
            queue.Push(StripLineEnd(pending.substr(0, end + 1)));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        queue.Push(StripLineEnd(pending));
    queue.End();
}

CommandQueue* quitQueue = nullptr;
std::atomic<int> quitRequests{0};
HANDLE cleanupDone = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // The second one gives up on a clean end: the default handler
        // ends the process.
        if (quitRequests++ > 0)
            return FALSE;
        quitQueue->Quit();
        return TRUE;
    default:
        // The console is going away: the process ends once this returns.
        quitQueue->Quit();
        // Bounded, so that a cleanup that hangs holds this up for four seconds at most.
        WaitForSingleObject(cleanupDone, 4000);
        return TRUE;
    }
}

} // namespace

bool KeyboardAvailable() {
    DWORD mode = 0;
    return GetConsoleMode(StandardInput(), &mode) != 0;
}

void StartKeyboardInput(CommandQueue& queue, Display& display) {
    HANDLE in = StandardInput();
    if (GetConsoleMode(in, &keyboardMode)) {
        keyboardModeSaved = true;
        // Keys one by one, no echo; Ctrl-C still reaches the handler.
        SetConsoleMode(in, ENABLE_PROCESSED_INPUT);
    }
    display.ShowInput(true);
    std::thread(KeyboardLoop, std::ref(queue), std::ref(display)).detach();
}

void StartStreamInput(CommandQueue& queue) {
    std::thread(StreamLoop, std::ref(queue)).detach();
}

void RestoreKeyboard() {
    if (keyboardModeSaved)
        SetConsoleMode(StandardInput(), keyboardMode);
}

void InstallQuitHandler(CommandQueue& queue) {
    // Queue and event come before the registration, since the handler runs on another thread and
    // uses the queue unchecked. The event is manual-reset: once set, a later wait returns at once.
    quitQueue = &queue;
    cleanupDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void CleanupDone() {
    if (cleanupDone)
        SetEvent(cleanupDone);
}

} // namespace bench
