// The benchmark's figures on Wine's own serial code: the unmodified plug-in,
// no import replaced, on a COM name mapped to a pseudo-terminal, with the
// far-end library preloaded as the far end of the cable.
#pragma once

namespace benchmark {

// True when this process runs with a far end (through cmake/far-end-run).
bool FarEndNamed();

// Measures and adds the rows named "far end ..."; false, with the reason on
// standard error, when the run cannot be made.
bool FarEndRows();

} // namespace benchmark
