// "Find my switch" and "Find my light": the core's checks run inside the
// panel's window, beside the lamps, with no dialog of their own. The core
// decides and words it; this shows its steps, sends the commands it asks
// for, one at a time, and tells it what the plug-in did, and drops every
// line a check may have raised at the end, on Cancel, Disconnect and close.
#pragma once

#include "HostText.h"
#include "Wiring.h"

#include <windows.h>

#include <memory>
#include <string>

namespace panel {

struct Panel;

enum FinderId {
    kFindSwitch = 200,
    kFindLight,
    kFinderText,
    kFinderA, // the step's buttons, left to right
    kFinderB,
    kFinderC,
    kFinderD,
    kFinderE,
};
const int kFinderButtons[] = {kFinderA, kFinderB, kFinderC, kFinderD, kFinderE};

// What runs now; only the window's thread touches it.
struct Finder {
    enum class Stage {
        Idle,
        AskSupply,    // which line supplies the switch
        Switch,       // the core's switch check runs
        ConfirmLight, // nothing that opens a door is wired to RTS or DTR
        Light,        // the core's light check drives the lines
        AskLight,     // which one lit the light
        Result,
    };
    Stage stage = Stage::Idle;
    bool light = false; // the last check started was the light's
    std::unique_ptr<hostcore::SwitchCheck> check;
    std::unique_ptr<hostcore::LightCheck> lightCheck;
    size_t lightSaid = 0;          // the light check's announcements shown so far
    bool ordered = false;          // a check's command is out; its answer goes to the check
    bool owed[2] = {false, false}; // RTS, DTR: may be up by the check, dropped at its end
    std::string copied;            // what Copy puts on the clipboard
    bool timer = false;
    DWORD shownAt = 0;    // when the step's buttons last changed
    POINT shownPointer{}; // and where the pointer was then
};

// The two buttons, in the tab order beside the toggles; the check's text and
// buttons after the log, which stays the window's first edit control.
void CreateFinderButtons(HWND hwnd);
void CreateFinderSteps(HWND hwnd);
// A click on one of the finder's buttons; false for another control.
bool FinderCommand(HWND hwnd, Panel& p, int id);
// Every publication the window takes from the plug-in.
void FinderReading(HWND hwnd, Panel& p, const hostcore::VariableView& variable);
void FinderTimer(HWND hwnd, Panel& p);
// Before Disconnect, a load or close: the check stops and sends the drop of
// each line it raised, ahead of what was asked (which the panel defers until
// the command has returned).
void FinderStop(HWND hwnd, Panel& p);
// A command's call has returned: the next drop the check owes, if any.
void FinderReturned(HWND hwnd, Panel& p);
bool FinderShown(const Panel& p);

const UINT_PTR kFinderTimer = 0xF1;

} // namespace panel
