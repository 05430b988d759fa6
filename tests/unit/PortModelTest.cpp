// The one model of a port's control lines behind every stand-in of a port.
#include "PortModel.h"

#include <gtest/gtest.h>

namespace {

// Each test builds a far end and a near end, opens the port, changes outputs and reads the input
// bits back. The state lies in those two structs, so a test can set a fault or unplug the adapter
// between two calls and see what the near end gets. Every test opens the port before it reads or
// changes anything.
struct Wiring {
    const char* title;
    uint32_t inputs, rts, dtr, lines;
};

TEST(PortModel, LoopbackPlugWiresOutputsToInputs) {
    // Only RING comes from the far end's own inputs through the plug.
    const Wiring rows[] = {
        {"nothing driven", 0, 0, 0, 0},
        {"RTS drives CTS", 0, 1, 0, PORT_MODEL_CTS},
        {"DTR drives DSR and RLSD", 0, 0, 1, PORT_MODEL_DSR | PORT_MODEL_RLSD},
        {"RING passes, CTS does not", PORT_MODEL_RING | PORT_MODEL_CTS, 0, 0, PORT_MODEL_RING},
        {"all four", PORT_MODEL_RING, 1, 1, PORT_MODEL_INPUTS},
    };
    for (const Wiring& row : rows) {
        PortModelFar farEnd = port_model_far_default();
        farEnd.loopback = 1;
        farEnd.inputs = row.inputs;
        PortModelNear nearEnd = {0, 0, 0};
        ASSERT_EQ(port_model_open(&farEnd, &nearEnd), PORT_MODEL_OK);
        // The open raises both outputs by default, so each row sets both itself. Without the two
        // clears the first row would read CTS, DSR and RLSD instead of 0.
        port_model_change(&farEnd, &nearEnd, row.rts ? PORT_MODEL_SETRTS : PORT_MODEL_CLRRTS);
        port_model_change(&farEnd, &nearEnd, row.dtr ? PORT_MODEL_SETDTR : PORT_MODEL_CLRDTR);
        // A start value no row expects, so a read that leaves `bits` alone cannot pass, even where
        // 0 is due.
        uint32_t bits = 0xDEAD;
        EXPECT_EQ(port_model_read(&farEnd, &nearEnd, &bits), PORT_MODEL_OK) << row.title;
        EXPECT_EQ(bits, row.lines) << row.title;
    }
}

TEST(PortModel, WithoutThePlugInputsAreTakenWhole) {
    PortModelFar farEnd = port_model_far_default();
    farEnd.inputs = 0x80000010u;
    PortModelNear nearEnd = {0, 0, 0};
    port_model_open(&farEnd, &nearEnd);
    port_model_change(&farEnd, &nearEnd, PORT_MODEL_SETDTR);
    uint32_t bits = 0;
    port_model_read(&farEnd, &nearEnd, &bits);
    // RTS and DTR are both up by now, yet without the plug they add nothing to the far end's
    // inputs.
    EXPECT_EQ(bits, 0x80000010u);
}

TEST(PortModel, FailuresLeaveTheStateAlone) {
    PortModelFar farEnd = port_model_far_default();
    PortModelNear nearEnd = {0, 0, 0};
    port_model_open(&farEnd, &nearEnd);
    farEnd.readsFail = 1;
    uint32_t bits = 7;
    EXPECT_EQ(port_model_read(&farEnd, &nearEnd, &bits), PORT_MODEL_FAILS);
    EXPECT_EQ(bits, 7u);
    farEnd.changesFail = 1;
    // The open raised RTS, so a clear that went through in spite of the fault would leave 0 in
    // `nearEnd.rts`.
    EXPECT_EQ(port_model_change(&farEnd, &nearEnd, PORT_MODEL_CLRRTS), PORT_MODEL_FAILS);
    EXPECT_EQ(nearEnd.rts, 1u) << "as the open left it";
    // The fault is still set, yet an unknown code gets its own answer.
    EXPECT_EQ(port_model_change(&farEnd, &nearEnd, 9), PORT_MODEL_BAD_CODE);
}

TEST(PortModel, PulledAdapterFailsItsHandleUntilReopened) {
    PortModelFar farEnd = port_model_far_default();
    PortModelNear nearEnd = {0, 0, 0};
    ASSERT_EQ(port_model_open(&farEnd, &nearEnd), PORT_MODEL_OK);
    port_model_change(&farEnd, &nearEnd, PORT_MODEL_SETRTS);

    port_model_unplug(&farEnd);
    port_model_unplug(&farEnd); // pulling a pulled adapter changes nothing
    EXPECT_EQ(farEnd.pulls, 1u);
    uint32_t bits = 0;
    EXPECT_EQ(port_model_read(&farEnd, &nearEnd, &bits), PORT_MODEL_STALE);
    EXPECT_EQ(port_model_open(&farEnd, &nearEnd), PORT_MODEL_ABSENT);

    // Plugging in does not revive the old handle: reads and changes stay stale until the near end
    // is opened again.
    port_model_plug(&farEnd);
    EXPECT_EQ(port_model_read(&farEnd, &nearEnd, &bits), PORT_MODEL_STALE) << "old handle";
    EXPECT_EQ(port_model_change(&farEnd, &nearEnd, PORT_MODEL_SETDTR), PORT_MODEL_STALE);
    ASSERT_EQ(port_model_open(&farEnd, &nearEnd), PORT_MODEL_OK);
    EXPECT_EQ(port_model_read(&farEnd, &nearEnd, &bits), PORT_MODEL_OK);
}

TEST(PortModel, AnOpenRaisesKeepsOrDropsTheOutputs) {
    // Raised by default, as drivers raise them; the other two are asked for.
    const struct {
        const char* title;
        uint32_t openOutputs, rtsBefore, dtrBefore, rts, dtr;
    } rows[] = {
        {"default: both raised", port_model_far_default().openOutputs, 0, 0, 1, 1},
        {"kept: as the last handle left them", PORT_MODEL_OPEN_KEEPS, 0, 1, 0, 1},
        {"kept high", PORT_MODEL_OPEN_KEEPS, 1, 1, 1, 1},
        {"dropped", PORT_MODEL_OPEN_DROPS, 1, 1, 0, 0},
    };
    for (const auto& row : rows) {
        PortModelFar farEnd = port_model_far_default();
        farEnd.loopback = 1;
        farEnd.openOutputs = row.openOutputs;
        // The near end starts with the outputs the last handle left. KEEPS preserves them, so 0
        // and 1 stay 0 and 1, while DROPS turns 1 and 1 into 0 and 0.
        PortModelNear nearEnd = {row.rtsBefore, row.dtrBefore, 0};
        ASSERT_EQ(port_model_open(&farEnd, &nearEnd), PORT_MODEL_OK) << row.title;
        EXPECT_EQ(nearEnd.rts, row.rts) << row.title;
        EXPECT_EQ(nearEnd.dtr, row.dtr) << row.title;
        uint32_t bits = 0;
        ASSERT_EQ(port_model_read(&farEnd, &nearEnd, &bits), PORT_MODEL_OK);
        EXPECT_EQ(bits, (row.rts ? PORT_MODEL_CTS : 0u) |
                            (row.dtr ? PORT_MODEL_DSR | PORT_MODEL_RLSD : 0u))
            << row.title << ": the plug shows the outputs from the first read";
    }
}

} // namespace
