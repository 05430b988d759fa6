// The timeline: a child window (its text "Timeline") that draws the last
// minute or more of the four inputs and the two outputs as rows of steps,
// with a tick for each publication, so that the user sees what the softphone
// saw and when. Plain GDI, double-buffered; a fixed ring of samples; a
// repaint of its own area once a second while connected (publications wait
// for it), none while not, when it says since when it stands. A row of its
// own under the axis tells the time and the value under the mouse.
#pragma once

#include "HostText.h"

#include <windows.h>

namespace panel {

struct Panel;

const int kTimeline = 210;
const UINT_PTR kTimelineTimer = 0xF2;

struct Timeline {
    struct Sample {
        DWORD ms;       // GetTickCount() when it was taken
        FILETIME when;  // the same, in local time
        bool published; // a publication (else: the port went, or a line changed)
        bool known;     // the inputs are known
        unsigned char bits;
        signed char rts; // -1 unknown, 0 off, 1 on
        signed char dtr;
    };
    // An hour of publications at one a second, whatever the window's width.
    static const size_t kSize = 4096;
    Sample ring[kSize];
    size_t count = 0;     // samples held, at most kSize
    size_t next = 0;      // where the next one goes
    DWORD frame = 0;      // the strip ends here: it moves once a second, not at each paint
    FILETIME frameWhen{}; // the same, in local time: said while it stands
    bool timer = false;
    bool tracking = false; // the mouse is over it
    std::wstring hover;    // the time and the value under the mouse, in its own row
};

void CreateTimeline(HWND hwnd);
// The lines the timeline draws, a row each: the four inputs, RTS and DTR.
const int kTimelineRows = 6;
// Every publication the window takes from the plug-in.
void TimelineReading(HWND hwnd, Panel& p, const hostcore::VariableView& variable);
// After a connect, a disconnect or a load: the repaint each second runs only
// while connected; a disconnect is drawn as unknown from then on.
void TimelineFollow(HWND hwnd, Panel& p);
void TimelineTimer(HWND hwnd, Panel& p);

} // namespace panel
