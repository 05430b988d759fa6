#include "FindSwitch.h"

#include "HostText.h"

#include <windows.h>

using namespace hostcore;

namespace bench {

void ReadingTap::Variable(const VariableView& view) {
    {
        Hold hold(lock_);
        name_ = view.name;
        if (keeping_)
            readings_.push_back(ReadingOf(view.state == VariableView::State::Set, view.value));
    }
    next_.Variable(view);
}

void ReadingTap::Start() {
    Hold hold(lock_);
    keeping_ = true;
    readings_.clear();
}

void ReadingTap::Stop() {
    Hold hold(lock_);
    keeping_ = false;
    readings_.clear();
}

std::vector<Reading> ReadingTap::Take() {
    Hold hold(lock_);
    std::vector<Reading> taken;
    taken.swap(readings_);
    return taken;
}

std::string ReadingTap::name() {
    Hold hold(lock_);
    return name_;
}

namespace {

bool ActsOnTheFarEnd(CommandKind kind) {
    return NeedsLoopback(kind) || kind == CommandKind::Wait || kind == CommandKind::Comment ||
           kind == CommandKind::Empty;
}

} // namespace

bool FindSwitch(PluginHost& plugin, Display& screen, ReadingTap& tap, CommandQueue& queue,
                Line supply, bool script, const RunCommand& run, std::string& held) {
    tap.Start();
    if (!plugin.connected())
        plugin.Connect();
    SwitchCheck check(supply, GetTickCount());
    bool raised = false;
    bool going = true;
    bool scriptEnded = false;
    DWORD waitUntil = GetTickCount();
    std::string said;
    while (going) {
        DWORD now = GetTickCount();
        for (const Reading& reading : tap.Take())
            check.Add(reading, now);
        check.Tick(now);
        if (check.step() == SwitchCheck::Step::RaiseSupply && !raised) {
            // Said in one line before the line goes up.
            screen.Line("find", check.Prompt());
            said = check.Prompt();
            plugin.Send(LineCommand(supply, true));
            raised = true;
            check.SupplyRaised(GetTickCount());
        }
        if (check.step() == SwitchCheck::Step::Done)
            break;
        if (check.Prompt() != said) {
            said = check.Prompt();
            screen.Line("find", said);
            if (check.step() == SwitchCheck::Step::Press)
                screen.Line("find", "The plug-in reads the lines once a second: hold the "
                                    "switch until its lamp lights.");
        }
        // The script's hands: after the prompt, one line at a time, each
        // wait as long as it says.
        bool handsFree = script && !scriptEnded && held.empty() &&
                         check.step() == SwitchCheck::Step::Press &&
                         static_cast<LONG>(GetTickCount() - waitUntil) >= 0;
        std::string line;
        if (handsFree) {
            if (!queue.Next(line)) {
                scriptEnded = true;
                going = !queue.quitting();
                continue;
            }
            Command command = ParseCommand(line);
            if (!ActsOnTheFarEnd(command.kind)) {
                held = line;
                continue;
            }
            if (command.kind != CommandKind::Empty)
                screen.Line("input", MakeVisible(line));
            if (command.kind == CommandKind::Wait)
                waitUntil = GetTickCount() + static_cast<DWORD>(command.seconds * 1000);
            else if (!run(command))
                going = false;
            continue;
        }
        going = queue.Wait(0.05);
    }
    tap.Stop();
    if (raised)
        plugin.Send(LineCommand(supply, false));
    if (!going) {
        screen.Line("find", "stopped before a result");
        return false;
    }
    SwitchReport report = DescribeSwitch(check.result(), tap.name(), supply);
    for (const std::string& text : SplitLines(PlainText(report)))
        screen.Line("find", text);
    // A script's wait lasts as long as it says, the check's end or not.
    LONG left = static_cast<LONG>(waitUntil - GetTickCount());
    return left <= 0 || queue.Wait(left / 1000.0);
}

} // namespace bench
