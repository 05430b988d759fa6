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

// One change of the far half, by the far end only.
template <typename Change> void Update(FarEndPage* page, Change change) {
    PortModelFar farEnd = far_end_load_far(page);
    change(farEnd);
    far_end_store_far(page, &farEnd);
}

} // namespace farend
