/*
 * Queues calls from many threads as jobs and has one writer thread carry them out in order, so
 * that the console is written from one place. On a live console a job first erases the footer and
 * then draws it again, which keeps plain lines scrolling above it. The footer's state belongs to
 * whoever runs Do: the writer, or without one the caller, under the lock. Finish ends the thread,
 * and later calls write directly.
 */
#include "Display.h"

namespace bench {

using namespace hostcore;

namespace {

const char kPrompt[] = "> ";

} // namespace

Display::Display(bool live) : out_(GetStdHandle(STD_OUTPUT_HANDLE)), live_(false) {
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Both calls fail for a file or a pipe. The result must stand before the thread starts, as
    // that thread reads it.
    live_ = live && GetConsoleMode(out_, &mode) && GetConsoleScreenBufferInfo(out_, &info);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Without a thread of its own the display writes on the caller's, as it
    // is called.
    if (wake_)
        writer_ = CreateThread(nullptr, 0, RunWriter, this, 0, nullptr);
}

DWORD WINAPI Display::RunWriter(void* display) {
    Display& d = *static_cast<Display*>(display);
    for (;;) {
        // The event stays set until a wait takes it, so a job added between the swap and this wait
        // is not missed. One wake may bring several jobs, or none.
        WaitForSingleObject(d.wake_, INFINITE);
        std::vector<Job> jobs;
        {
            Hold hold(d.lock_);
            // Taking the whole queue lets slow console writes run without the lock, so Add does
            // not wait for them.
            jobs.swap(d.queue_);
        }
        for (const Job& job : jobs) {
            d.Do(job);
            if (job.kind == Job::Kind::Finish)
                return 0;
        }
    }
}

void Display::Add(Job job) {
    {
        Hold hold(lock_);
        if (writer_) {
            queue_.push_back(std::move(job));
        } else {
            Do(job);
            return;
        }
    }
    SetEvent(wake_);
}

void Display::Do(const Job& job) {
    // The two input kinds may return early with nothing to do; erasing for them here would leave
    // the footer gone. They erase for themselves.
    if (live_ && job.kind != Job::Kind::SetInput && job.kind != Job::Kind::ShowInput)
        EraseFooter();
    switch (job.kind) {
    case Job::Kind::Line:
        Write(job.text);
        break;
    case Job::Kind::Lines:
        // The letter a, two line feeds and a b give three lines, the middle one empty; a line feed
        // at the very end adds none.
        for (size_t start = 0; start < job.text.size();) {
            size_t end = job.text.find('\n', start);
            if (end == std::string::npos)
                end = job.text.size();
            Write(job.text.substr(start, end - start) + "\r\n");
            start = end + 1;
        }
        break;
    case Job::Kind::Variable: {
        view_ = job.view;
        std::string status = RenderStatus(job.view);
        // A repeated status writes no line, but updated_ below still takes the new time.
        if (status != lastStatus_) {
            lastStatus_ = status;
            Write(job.text);
        }
        updated_ = (job.view.state == VariableView::State::Cleared ? "cleared " : "set ") +
                   SecondOfLine(job.text);
        break;
    }
    case Job::Kind::ShowInput:
        if (!live_ || job.shown == inputShown_)
            return;
        EraseFooter();
        inputShown_ = job.shown;
        break;
    case Job::Kind::SetInput:
        input_ = job.text;
        if (!live_)
            return;
        EraseFooter();
        break;
    case Job::Kind::Finish:
        // The footer is erased by now, and the flag keeps DrawFooter from bringing it back for
        // later jobs.
        finished_ = true;
        return;
    }
    if (live_)
        DrawFooter();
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
    // The cursor rests on the footer's last row. On row 10 with one row above, the erase starts at
    // row 9 and, 80 columns wide, fills 2 * 80 = 160 cells.
    SHORT top = static_cast<SHORT>(info.dwCursorPosition.Y - footerRowsAboveCursor_);
    if (top < 0)
        top = 0;
    COORD start = {0, top};
    DWORD cells =
        static_cast<DWORD>(info.dwCursorPosition.Y - top + 1) * static_cast<DWORD>(info.dwSize.X);
    DWORD done = 0;
    FillConsoleOutputCharacterW(out_, L' ', cells, start, &done);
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
    // Swaps the text and background halves of the low byte and keeps the high byte: 0x07 becomes
    // 0x70.
    WORD reverse =
        static_cast<WORD>((normal & 0xFF00) | ((normal & 0x0F) << 4) | ((normal & 0xF0) >> 4));
    DWORD written = 0;
    SetConsoleTextAttribute(out_, reverse);
    WriteConsoleW(out_, status.data(), static_cast<DWORD>(status.size()), &written, nullptr);
    SetConsoleTextAttribute(out_, normal);
    footerRowsAboveCursor_ = 0;
    if (inputShown_) {
        std::wstring input = AnsiToWide(input_);
        size_t room = width > 3 ? width - 3 : 0;
        // A long input shows its end. At 80 columns width is 79 and room 76, so 100 characters
        // become the mark and the last 75; with the prompt that makes 78.
        if (input.size() > room)
            input = L"<" + input.substr(input.size() - room + 1);
        std::wstring text = L"\r\n" + AnsiToWide(kPrompt) + input;
        WriteConsoleW(out_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        footerRowsAboveCursor_ = 1;
    }
    footerDrawn_ = true;
}

void Display::Line(const char* kind, const std::string& text) {
    Add({Job::Kind::Line, StampedLine(kind, text), {}});
}

void Display::Lines(const std::string& text) {
    Add({Job::Kind::Lines, text, {}});
}

void Display::Log(const std::string& text) {
    Line("log", MakeVisible(text));
}

void Display::Variable(const VariableView& view) {
    // Stamped before it is queued, so a paused console does not shift the time.
    Add({Job::Kind::Variable, StampedLine("status", RenderStatus(view)), view});
}

void Display::ShowInput(bool shown) {
    Job job{Job::Kind::ShowInput, "", {}};
    job.shown = shown;
    Add(std::move(job));
}

void Display::SetInput(const std::string& text) {
    Add({Job::Kind::SetInput, text, {}});
}

void Display::Finish() {
    Add({Job::Kind::Finish, "", {}});
    HANDLE writer;
    {
        Hold hold(lock_);
        writer = writer_;
    }
    if (!writer)
        return;
    WaitForSingleObject(writer, INFINITE);
    // From here on the caller's thread writes; whatever came meanwhile first.
    Hold hold(lock_);
    CloseHandle(writer_);
    // With this null, Add calls Do itself; the lock held here keeps such callers behind the jobs
    // still queued.
    writer_ = nullptr;
    for (const Job& job : queue_)
        Do(job);
    queue_.clear();
}

} // namespace bench
