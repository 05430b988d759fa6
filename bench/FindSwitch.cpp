/*
 * Runs the two wiring checks at the console. PublicationTap sits between the plug-in and the
 * display, passes calls on and, from Start to Stop, keeps publications for the check. FindSwitch
 * and FindLight poll on the caller's thread: readings go into the check, its prompt is said, its
 * order goes to the plug-in, a script's lines play the user, and a short wait follows. Both lower
 * the raised lines before they report.
 */
#include "FindSwitch.h"

#include "HostText.h"

#include <windows.h>

using namespace hostcore;

namespace bench {

void PublicationTap::Variable(const VariableView& view) {
    {
        Hold hold(lock_);
        // Noted whether or not a check runs, so name() still answers after Stop.
        name_ = view.name;
        if (keeping_)
            publications_.push_back(
                PublicationOf(view.state == VariableView::State::Set, view.value));
    }
    // Called after the lock is released, so the tap's lock is not held while the display takes its
    // own.
    next_.Variable(view);
}

void PublicationTap::Start() {
    Hold hold(lock_);
    keeping_ = true;
    publications_.clear();
}

void PublicationTap::Stop() {
    Hold hold(lock_);
    keeping_ = false;
    publications_.clear();
}

std::vector<Publication> PublicationTap::Take() {
    Hold hold(lock_);
    std::vector<Publication> taken;
    // Leaves the list empty, so a reading reaches the check once, in the order it came.
    taken.swap(publications_);
    return taken;
}

std::string PublicationTap::name() {
    Hold hold(lock_);
    return name_;
}

namespace {

bool ActsOnTheFarEnd(CommandKind kind) {
    return NeedsLoopback(kind) || kind == CommandKind::Wait || kind == CommandKind::Comment ||
           kind == CommandKind::Empty;
}

// Sends what the check asks for, and tells it what the plug-in did. True
// when a command went out.
template <typename Check> bool SendOrder(PluginHost& plugin, Check& check, bool up[2]) {
    LineOrder order = check.Order();
    if (order.line == Line::None)
        return false;
    std::string command = LineCommand(order.line, order.on);
    SendResult sent = plugin.Send(command);
    std::string failure = LineFailure(command, sent.result, sent.changeFailed);
    // Marked only when the plug-in took the command, as DropRaised goes by these marks: up[0] is
    // RTS, up[1] is DTR.
    if (failure.empty())
        up[order.line == Line::Rts ? 0 : 1] = order.on;
    // Failures are reported too. The time is read anew, because Send may have taken a while.
    check.Sent(failure, GetTickCount());
    return true;
}

// The lines a check raised go down at its end, also on Ctrl-C.
void DropRaised(PluginHost& plugin, bool up[2]) {
    for (Line line : {Line::Rts, Line::Dtr}) {
        bool& isUp = up[line == Line::Rts ? 0 : 1];
        if (isUp)
            plugin.Send(LineCommand(line, false));
        isUp = false;
    }
}

// A script's lines that act as the user's hands, one at a time while the
// check wants them, each wait as long as it says. False when the bench is
// to stop.
struct Hands {
    bool script;
    CommandQueue& queue;
    const RunCommand& run;
    Display& screen;
    std::string& held;
    bool ended = false;
    DWORD waitUntil = GetTickCount();

    // True when the queue was asked for a line, so that the caller goes round again at once; false
    // when there is nothing to do yet. A line that is not for the hands lands in `held`, and while
    // that is full no more are taken. A wait only moves waitUntil, so the check goes on meanwhile.
    bool Act(bool wanted, bool& going) {
        // The signed difference copes with the tick counter's wrap: with waitUntil at 0x10 and the
        // counter at 0xFFFFFFF0 it is -32, still waiting.
        if (!script || ended || !held.empty() || !wanted ||
            static_cast<LONG>(GetTickCount() - waitUntil) < 0)
            return false;
        std::string line;
        if (!queue.Next(line)) {
            ended = true;
            // The script's end leaves the check running; a quit stops it.
            going = !queue.quitting();
            return true;
        }
        Command command = ParseCommand(line);
        if (!ActsOnTheFarEnd(command.kind)) {
            held = line;
            return true;
        }
        if (command.kind != CommandKind::Empty)
            screen.Line("input", MakeVisible(line));
        if (command.kind == CommandKind::Wait)
            waitUntil = GetTickCount() + static_cast<DWORD>(command.seconds * 1000);
        else if (!run(command))
            going = false;
        return true;
    }

    // A script's wait lasts as long as it says, the check's end or not.
    bool Finish() {
        LONG left = static_cast<LONG>(waitUntil - GetTickCount());
        return left <= 0 || queue.Wait(left / 1000.0);
    }
};

void Say(Display& screen, const std::string& text) {
    for (const std::string& line : SplitLines(text))
        screen.Line("find", line);
}

} // namespace

bool FindSwitch(PluginHost& plugin, Display& screen, PublicationTap& tap, CommandQueue& queue,
                Line supply, bool script, const RunCommand& run, std::string& held) {
    // Before Connect, so that what the plug-in publishes while connecting is kept too.
    tap.Start();
    if (!plugin.connected())
        plugin.Connect();
    // No lamps at the console: the prompts do not name them.
    SwitchCheck check(supply, GetTickCount(), false);
    bool up[2] = {false, false};
    bool going = true;
    Hands hands{script, queue, run, screen, held};
    std::string said;
    while (going) {
        DWORD now = GetTickCount();
        for (const Publication& reading : tap.Take())
            check.Add(reading, now);
        check.Tick(now);
        // Each step said once, a raise before the line goes up.
        if (check.Prompt() != said && check.step() != SwitchCheck::Step::Done) {
            said = check.Prompt();
            screen.Line("find", said);
        }
        // Tried before the test for Done, so an order the check still has at its end goes out
        // before the loop is left.
        if (SendOrder(plugin, check, up))
            continue;
        if (check.step() == SwitchCheck::Step::Done)
            break;
        SwitchCheck::Step step = check.step();
        bool pressing = step == SwitchCheck::Step::Press || step == SwitchCheck::Step::HoldAgain ||
                        step == SwitchCheck::Step::Follow;
        if (hands.Act(pressing, going))
            continue;
        // Paces the loop at about 20 rounds a second, and ends it on a quit.
        going = queue.Wait(0.05);
    }
    // Before the lines go down, so that publications caused by that are not kept; the name stays
    // for the result.
    tap.Stop();
    DropRaised(plugin, up);
    if (!going) {
        screen.Line("find", "stopped before a result");
        return false;
    }
    Say(screen, PlainText(DescribeSwitch(check.result(), tap.name(), supply)));
    return hands.Finish();
}

bool FindLight(PluginHost& plugin, Display& screen, PublicationTap& tap, CommandQueue& queue,
               bool script, const RunCommand& run, std::string& held) {
    screen.Line("find", kLightWarning);
    tap.Start();
    if (!plugin.connected())
        plugin.Connect();
    LightCheck check(GetTickCount());
    bool up[2] = {false, false};
    bool going = true;
    Hands hands{script, queue, run, screen, held};
    std::string said;
    while (going && check.step() != LightCheck::Step::Ask &&
           check.step() != LightCheck::Step::Failed) {
        DWORD now = GetTickCount();
        for (const Publication& reading : tap.Take())
            check.Add(reading, now);
        check.Tick(now);
        if (check.Prompt() != said) {
            said = check.Prompt();
            screen.Line("find", said);
        }
        if (SendOrder(plugin, check, up))
            continue;
        if (hands.Act(check.step() == LightCheck::Step::Lines, going))
            continue;
        going = queue.Wait(0.05);
    }
    tap.Stop();
    DropRaised(plugin, up);
    if (!going) {
        screen.Line("find", "stopped before a result");
        return false;
    }
    if (check.step() == LightCheck::Step::Failed) {
        Say(screen, PlainText(DescribeLineFailure(check.failure())));
        return hands.Finish();
    }
    // The answer is the next line: typed, or the script's.
    screen.Line("find", std::string(kLightQuestion) + " Type rts, dtr or neither.");
    std::string answer;
    while (going) {
        // The line at which the hands stopped counts as the answer; taking it out of `held` keeps
        // the bench from running it as a command.
        if (!held.empty()) {
            answer.swap(held);
            held.clear();
        } else if (!queue.Next(answer)) {
            // At the end of input the bench may go on, though without a result; after a quit it
            // stops.
            going = !queue.quitting();
            screen.Line("find", "no answer: stopped before a result");
            return going;
        }
        screen.Line("input", MakeVisible(answer));
        std::string word = Lower(Trim(answer));
        if (word == "rts" || word == "dtr" || word == "neither") {
            Say(screen, PlainText(DescribeLight(word == "rts"   ? Line::Rts
                                                : word == "dtr" ? Line::Dtr
                                                                : Line::None)));
            return hands.Finish();
        }
        // A line that is no answer is used up, not run as a command, and the next one is read.
        screen.Line("find", "Type rts, dtr or neither.");
    }
    return false;
}

} // namespace bench
