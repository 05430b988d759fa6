// The Windows side of the far-end page: a program under Wine (a test, the
// bench) plays the far end of the cable for the far-end library preloaded
// into its own Wine process.
#pragma once

#include "FarEndPage.h"

#include <string>

namespace farend {

// True when this process runs with a far-end page named (PELLUMO_FAREND).
bool Named();

// Makes the named page, fills its far half with `initial`, and marks it ready
// for the library. The mapping lives as long as the process. Null, with
// `error` set, when it cannot.
FarEndPage* MapPage(const PortModelFar& initial, std::string& error);

// The time the library writes into its entries: under Wine the performance
// counter runs on the same monotonic clock, in the same 100-ns units.
uint64_t Now();

// Appends the entries that tell how the far half went from `before` to
// `after`. Caller holds the page's lock.
void RecordChange(FarEndPage* page, const PortModelFar& before, const PortModelFar& after);

// One change of the far half, by the far end only, with its entries in the
// history.
template <typename Change> void Update(FarEndPage* page, Change change) {
    far_end_lock(page);
    PortModelFar before = far_end_load_far(page);
    PortModelFar farEnd = before;
    change(farEnd);
    far_end_store_far(page, &farEnd);
    RecordChange(page, before, farEnd);
    far_end_unlock(page);
}

} // namespace farend
