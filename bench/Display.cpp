/*
 * Writes lines to standard output and, on a console, keeps a footer of a status row and an
 * optional input row below them. Each change erases the footer, writes what is new and draws the
 * footer again, all under lock_, so output from several threads does not mix. The public methods
 * that change the screen take the lock; Write, EraseFooter and DrawFooter expect it to be held
 * already.
 */
#include "Display.h"

#include <vector>

namespace bench {

using namespace hostcore;

namespace {

const char kPrompt[] = "> ";

} // namespace

// Both queries fail when output goes to a file or a pipe, which selects plain lines. live_ does
// not change afterwards, so live() can read it without the lock.
Display::Display(bool live) : out_(GetStdHandle(STD_OUTPUT_HANDLE)), live_(false) {
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    live_ = live && GetConsoleMode(out_, &mode) && GetConsoleScreenBufferInfo(out_, &info);
}

void Display::Write(const std::string& text) {
    DWORD written = 0;
    if (live_) {
        std::wstring wide = AnsiToWide(text);
        WriteConsoleW(out_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        // Bytes as received; a closed pipe just drops them.
        WriteFile(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

void Display::EraseFooter() {
    if (!footerDrawn_)
        return;
    footerDrawn_ = false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out_, &info))
        return;
    // Counted back from where the cursor is now, because a remembered row would be wrong once the
    // buffer has scrolled. With the cursor in row 10 and one row above it, top is 9 and two full
    // rows are cleared.
    SHORT top = static_cast<SHORT>(info.dwCursorPosition.Y - footerRowsAboveCursor_);
    if (top < 0)
        top = 0;
    COORD start = {0, top};
    DWORD cells =
        static_cast<DWORD>(info.dwCursorPosition.Y - top + 1) * static_cast<DWORD>(info.dwSize.X);
    DWORD done = 0;
    FillConsoleOutputCharacterW(out_, L' ', cells, start, &done);
    // Blanks alone would leave the reversed colours of the status row behind.
    FillConsoleOutputAttribute(out_, info.wAttributes, cells, start, &done);
    SetConsoleCursorPosition(out_, start);
}

void Display::DrawFooter() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (finished_ || !GetConsoleScreenBufferInfo(out_, &info))
        return;
    // Neither line may wrap, or the next erase would miss a row.
    size_t width = info.dwSize.X > 1 ? static_cast<size_t>(info.dwSize.X) - 1 : 1;
    std::wstring status = AnsiToWide(RenderStatus(view_));
    if (!updated_.empty())
        status += AnsiToWide("   (" + updated_ + ")");
    if (status.size() > width)
        status.resize(width);
    // In reverse video, to set the live line apart from the lines above.
    WORD normal = info.wAttributes;
    // Swaps the text and background colours, four bits each, and keeps the upper byte: 0x07
    // becomes 0x70.
    WORD reverse =
        static_cast<WORD>((normal & 0xFF00) | ((normal & 0x0F) << 4) | ((normal & 0xF0) >> 4));
    DWORD written = 0;
    SetConsoleTextAttribute(out_, reverse);
    WriteConsoleW(out_, status.data(), static_cast<DWORD>(status.size()), &written, nullptr);
    SetConsoleTextAttribute(out_, normal);
    footerRowsAboveCursor_ = 0;
    if (inputShown_) {
        std::wstring input = AnsiToWide(input_);
        // Two columns for the prompt and one spare. Longer input shows its end behind a "<": with
        // a width of 79, room is 76, and 80 characters become "<" and the last 75.
        size_t room = width > 3 ? width - 3 : 0;
        if (input.size() > room)
            input = L"<" + input.substr(input.size() - room + 1);
        std::wstring text = L"\r\n" + AnsiToWide(kPrompt) + input;
        WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        // Tells the next EraseFooter that the status row is one above the cursor.
        footerRowsAboveCursor_ = 1;
    }
    footerDrawn_ = true;
}

void Display::Line(const char* kind, const std::string& text) {
    Hold hold(lock_);
    if (live_)
        EraseFooter();
    Write(StampedLine(kind, text));
    if (live_)
        DrawFooter();
}

void Display::Lines(const std::string& text) {
    Hold hold(lock_);
    if (live_)
        EraseFooter();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Ends each line with \r\n whatever the text had, and adds a line end to a last line
        // without one.
        Write(text.substr(start, end - start) + "\r\n");
        start = end + 1;
    }
    if (live_)
        DrawFooter();
}

void Display::Log(const std::string& text) {
    Line("log", MakeVisible(text));
}

void Display::Variable(const VariableView& view) {
    Hold hold(lock_);
    view_ = view;
    std::string status = RenderStatus(view);
    std::string stamp = TimeOfDay();
    if (live_)
        EraseFooter();
    // Setting the same value again adds no line; only the time in the footer moves on.
    if (status != lastStatus_) {
        lastStatus_ = status;
        Write(StampedLine("status", status));
    }
    // Eight characters drop the fraction: 12:34:56.789 is shown as 12:34:56.
    updated_ =
        (view.state == VariableView::State::Cleared ? "cleared " : "set ") + stamp.substr(0, 8);
    if (live_)
        DrawFooter();
}

void Display::ShowInput(bool shown) {
    Hold hold(lock_);
    if (!live_ || shown == inputShown_)
        return;
    EraseFooter();
    inputShown_ = shown;
    DrawFooter();
}

void Display::SetInput(const std::string& text) {
    Hold hold(lock_);
    // Kept even while no input row is shown, so that ShowInput can draw it later.
    input_ = text;
    if (!live_)
        return;
    EraseFooter();
    DrawFooter();
}

void Display::Finish() {
    Hold hold(lock_);
    if (live_)
        EraseFooter();
    // Stops DrawFooter for good; lines that arrive later are still written, without a footer below
    // them.
    finished_ = true;
}

} // namespace bench
