// Wine's serial test with this program as the far end of the cable: the page
// is made, with the loopback plug wired and the outputs as `--open` asks
// (raised by default, as drivers do), before the test's own main runs.
#include "FarEndLink.h"

#include <cstdio>
#include <cstring>

extern "C" int wine_comm_main(int argc, char** argv);

int main(int argc, char** argv) {
    PortModelFar wiring = port_model_far_default();
    wiring.loopback = 1;
    if (argc > 2 && std::strcmp(argv[1], "--open") == 0) {
        if (std::strcmp(argv[2], "keeps") == 0)
            wiring.openOutputs = PORT_MODEL_OPEN_KEEPS;
        else if (std::strcmp(argv[2], "drops") == 0)
            wiring.openOutputs = PORT_MODEL_OPEN_DROPS;
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    std::string error;
    if (!farend::MapPage(wiring, error)) {
        std::fprintf(stderr, "far end: %s\n", error.c_str());
        return 2;
    }
    return wine_comm_main(argc, argv);
}
