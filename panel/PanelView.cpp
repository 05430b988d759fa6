/*
 * Carries reports between threads through one locked vector: Line, Log and Variable build a record
 * and end in Add, and Take empties the vector for its caller.
 */
#include "PanelView.h"

#include <cstring>

namespace panel {

void PanelView::Attach(HWND window) {
    hostcore::Hold hold(lock_);
    window_ = window;
    // Add posts nothing without a window, nor later while older records still wait, so these need
    // a message now.
    if (!records_.empty())
        PostMessageW(window_, kRecordsWaiting, 0, 0);
}

void PanelView::Add(Record record) {
    hostcore::Hold hold(lock_);
    bool wasEmpty = records_.empty();
    records_.push_back(std::move(record));
    // One message for any number of records: a busy plug-in cannot fill the
    // window's queue.
    if (wasEmpty && window_)
        PostMessageW(window_, kRecordsWaiting, 0, 0);
}

void PanelView::Line(const char* kind, const std::string& text) {
    Add({Record::Kind::Line,
         hostcore::StampedLine(kind, text),
         {},
         std::strcmp(kind, "call") == 0});
}

void PanelView::Log(const std::string& text) {
    Line("log", hostcore::MakeVisible(text));
}

void PanelView::Variable(const hostcore::VariableView& view) {
    if (view.state == hostcore::VariableView::State::Cleared) {
        // This hold ends before Add takes the same lock; the count is already raised when the
        // record can be taken.
        hostcore::Hold hold(lock_);
        ++linesLost_;
    }
    Add({Record::Kind::Variable, hostcore::StampedLine("status", hostcore::RenderStatus(view)),
         view});
}

unsigned PanelView::LinesLost() {
    hostcore::Hold hold(lock_);
    return linesLost_;
}

std::vector<Record> PanelView::Take() {
    hostcore::Hold hold(lock_);
    std::vector<Record> taken;
    // Leaves the queue empty, so that the next Add posts again.
    taken.swap(records_);
    return taken;
}

} // namespace panel
