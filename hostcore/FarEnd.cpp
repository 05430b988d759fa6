/*
 * Turns harness commands into edits of one mapped page that models the far end of a port.
 * StartFarEnd must succeed first, since the page pointer is null until then; the ring, unplug and
 * plug commands then change the model through farend::Update and return text saying what happened.
 */
#include "FarEnd.h"

#include "FarEndLink.h"

#include <windows.h>

namespace hostcore {

namespace {

// Written once before the plug-in starts; the commands run on one thread.
FarEndPage* page = nullptr;

// An unset, empty or too long variable gives an empty string. 255 characters fit with the
// terminator; for 256 the call returns 257, the size needed, which the length test rejects.
std::string Variable(const char* name) {
    char value[256];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

} // namespace

bool FarEndNamed() {
    return farend::Named();
}

// Returns an empty string on success; on failure, the error text, with where left untouched.
std::string StartFarEnd(std::string& where) {
    PortModelFar wiring = port_model_far_default();
    wiring.loopback = 1;
    std::string error;
    page = farend::MapPage(wiring, error);
    if (!page)
        return error;
    where = Variable("PELLUMO_FAREND_PORT");
    return "";
}

std::string FarEndRing(bool on) {
    farend::Update(page, [&](PortModelFar& f) {
        // Changes the ring bit alone, so the other inputs keep their state.
        f.inputs = on ? f.inputs | PORT_MODEL_RING : f.inputs & ~PORT_MODEL_RING;
    });
    return on ? "RING raised" : "RING dropped";
}

std::string FarEndUnplug() {
    farend::Update(page, [](PortModelFar& f) { port_model_unplug(&f); });
    // Wine opens the terminal whether or not the adapter is there.
    return "adapter pulled: status reads and line changes fail; a reopened port fails at its "
           "first request, not at the open (this far end cannot refuse an open)";
}

std::string FarEndPlug() {
    farend::Update(page, [](PortModelFar& f) { port_model_plug(&f); });
    return "adapter back: a handle opened before it came back still fails until the plug-in "
           "closes it (a failed SET command, or disconnect and connect)";
}

// Gives the same refusal for true and false, and leaves the page alone.
std::string FarEndBusy(bool busy) {
    (void)busy;
    return "cannot do that here: Wine lets a second program open a serial device whatever the "
           "share mode, so a port held by another program (error 5) exists only with "
           "--loopback";
}

} // namespace hostcore
