// The soak on Wine's own serial code: the unmodified plug-in, no import
// replaced, on a COM name mapped to a pseudo-terminal, with the far-end
// library preloaded as the cable's far end. An oracle checks every published
// value and every command against the history the far end's page keeps.
#pragma once

#include "PluginCopy.h"

#include <string>

namespace soak {

struct FarEndOptions {
    int seconds = 60;
    int pairs = 200; // quiet Connect/Disconnect pairs after the load
    unsigned long long seed = 20240611;
    // Faults planted in the far end and the host: the run passes only when
    // the oracle reports each of them.
    bool plant = false;
};

// Runs with the plug-in copy loaded in `folder`; prints the table and returns
// the exit code. The driving script answers each "CHECK" line on standard
// output with what Linux sees of the pseudo-terminal and this process.
int RunFarEndSoak(const FarEndOptions& options, hostkit::PluginCopy& plugin,
                  const std::string& folder);

} // namespace soak
