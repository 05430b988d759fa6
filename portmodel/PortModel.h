/* The control lines of one serial port as seen from the plug-in's side of
 * the cable, and what the far end does to them: one model for every stand-in
 * of a port (the host kit's fake platform, the bench's loopback, the native
 * stand-in under the sanitizers, and the far-end library under Wine's own
 * serial code), so that all of them wire a loopback plug, fail a read and
 * pull an adapter the same way.
 *
 * Plain C and pure functions over plain values, so that each user keeps the
 * state with the synchronisation it needs (a lock, relaxed atomics, a shared
 * memory page) and this header adds none. The state comes in two halves, and
 * each is written by one side only, so that no update of one side is lost to
 * the other:
 *   PortModelFar  - the far end: a test, the bench's commands;
 *   PortModelNear - the port calls that the plug-in makes.
 * A user takes a snapshot of the far half, calls a function here, and stores
 * the near half back.
 *
 * Bits are those of GetCommModemStatus; codes those of EscapeCommFunction.
 * No variable is named far or near: <windows.h> defines both as empty
 * macros. */
#ifndef PELLUMO_PORT_MODEL_H
#define PELLUMO_PORT_MODEL_H

#include <stdint.h>

#define PORT_MODEL_CTS 0x10u
#define PORT_MODEL_DSR 0x20u
#define PORT_MODEL_RING 0x40u
#define PORT_MODEL_RLSD 0x80u
#define PORT_MODEL_INPUTS (PORT_MODEL_CTS | PORT_MODEL_DSR | PORT_MODEL_RING | PORT_MODEL_RLSD)

#define PORT_MODEL_SETRTS 3u
#define PORT_MODEL_CLRRTS 4u
#define PORT_MODEL_SETDTR 5u
#define PORT_MODEL_CLRDTR 6u

/* What an open does to the outputs. Drivers raise DTR, and most raise RTS,
 * when a program opens the port (Linux's terminal layer does so at every
 * open), so a program meets raised lines before its first command. */
#define PORT_MODEL_OPEN_RAISES 0u /* both raised, as common drivers do */
#define PORT_MODEL_OPEN_KEEPS 1u  /* left as the last handle had them */
#define PORT_MODEL_OPEN_DROPS 2u  /* both dropped */

/* Fixed-width fields only: the far-end library shares this half through a
 * memory page with a process of another word size. */
typedef struct PortModelFar {
    uint32_t inputs;      /* the bit set the far end drives, taken whole: a
                             platform may set bits beyond the four */
    uint32_t loopback;    /* a loopback plug: RTS drives CTS, DTR drives DSR
                             and RLSD; only RING comes from inputs */
    uint32_t readsFail;   /* every status read fails */
    uint32_t changesFail; /* every line change fails */
    uint32_t present;     /* 0 while the adapter is pulled */
    uint32_t pulls;       /* adapter pulls so far; only ever grows */
    uint32_t openOutputs; /* PORT_MODEL_OPEN_*: what an open does to RTS and DTR */
} PortModelFar;

typedef struct PortModelNear {
    uint32_t rts, dtr;     /* the outputs as last driven */
    uint32_t openedAtPull; /* farEnd->pulls when the handle was opened */
} PortModelNear;

typedef enum PortModelResult {
    PORT_MODEL_OK = 0,
    PORT_MODEL_ABSENT,  /* open: no such device now (Windows: error 2) */
    PORT_MODEL_FAILS,   /* the far end makes this request fail */
    PORT_MODEL_STALE,   /* the adapter was pulled since the handle was opened:
                           the handle fails until it is closed, even once
                           the adapter is back, as on a real machine */
    PORT_MODEL_BAD_CODE /* not one of the four line changes */
} PortModelResult;

static inline PortModelFar port_model_far_default(void) {
    PortModelFar farEnd = {0, 0, 0, 0, 1, 0, PORT_MODEL_OPEN_RAISES};
    return farEnd;
}

/* An open. By default both outputs rise here, as with a real driver, which
 * is also why nothing opens a port only to look at it. */
static inline PortModelResult port_model_open(const PortModelFar* farEnd, PortModelNear* nearEnd) {
    if (!farEnd->present)
        return PORT_MODEL_ABSENT;
    if (farEnd->openOutputs == PORT_MODEL_OPEN_RAISES)
        nearEnd->rts = nearEnd->dtr = 1;
    else if (farEnd->openOutputs == PORT_MODEL_OPEN_DROPS)
        nearEnd->rts = nearEnd->dtr = 0;
    nearEnd->openedAtPull = farEnd->pulls;
    return PORT_MODEL_OK;
}

static inline int port_model_stale(const PortModelFar* farEnd, const PortModelNear* nearEnd) {
    return farEnd->pulls != nearEnd->openedAtPull;
}

/* The bit set that the inputs show, whether or not a read would work. */
static inline uint32_t port_model_lines(const PortModelFar* farEnd, const PortModelNear* nearEnd) {
    if (!farEnd->loopback)
        return farEnd->inputs;
    return (nearEnd->rts ? PORT_MODEL_CTS : 0u) |
           (nearEnd->dtr ? PORT_MODEL_DSR | PORT_MODEL_RLSD : 0u) |
           (farEnd->inputs & PORT_MODEL_RING);
}

/* A status read on an open handle; *bits is set only when it works. */
static inline PortModelResult port_model_read(const PortModelFar* farEnd,
                                              const PortModelNear* nearEnd, uint32_t* bits) {
    if (port_model_stale(farEnd, nearEnd))
        return PORT_MODEL_STALE;
    if (farEnd->readsFail)
        return PORT_MODEL_FAILS;
    *bits = port_model_lines(farEnd, nearEnd);
    return PORT_MODEL_OK;
}

/* A line change on an open handle; the outputs change only when it works. */
static inline PortModelResult port_model_change(const PortModelFar* farEnd, PortModelNear* nearEnd,
                                                uint32_t code) {
    if (code < PORT_MODEL_SETRTS || code > PORT_MODEL_CLRDTR)
        return PORT_MODEL_BAD_CODE;
    if (port_model_stale(farEnd, nearEnd))
        return PORT_MODEL_STALE;
    if (farEnd->changesFail)
        return PORT_MODEL_FAILS;
    if (code == PORT_MODEL_SETRTS || code == PORT_MODEL_CLRRTS)
        nearEnd->rts = code == PORT_MODEL_SETRTS;
    else
        nearEnd->dtr = code == PORT_MODEL_SETDTR;
    return PORT_MODEL_OK;
}

/* The far end's own moves. */
static inline void port_model_unplug(PortModelFar* farEnd) {
    if (farEnd->present) {
        farEnd->present = 0;
        ++farEnd->pulls;
    }
}

static inline void port_model_plug(PortModelFar* farEnd) {
    farEnd->present = 1;
}

/* A half kept where both sides reach it (a shared page, a fake's state read
 * from several threads): each field is read and written whole as an atomic
 * of the given order (__ATOMIC_RELAXED, __ATOMIC_ACQUIRE, __ATOMIC_RELEASE),
 * so a copy adds no synchronisation of its own. GCC and Clang builtins, which
 * C, C++, MinGW and the sanitizers all understand. */
static inline PortModelFar port_model_load_far(const PortModelFar* shared, int order) {
    PortModelFar farEnd;
    farEnd.inputs = __atomic_load_n(&shared->inputs, order);
    farEnd.loopback = __atomic_load_n(&shared->loopback, order);
    farEnd.readsFail = __atomic_load_n(&shared->readsFail, order);
    farEnd.changesFail = __atomic_load_n(&shared->changesFail, order);
    farEnd.present = __atomic_load_n(&shared->present, order);
    farEnd.pulls = __atomic_load_n(&shared->pulls, order);
    farEnd.openOutputs = __atomic_load_n(&shared->openOutputs, order);
    return farEnd;
}

static inline void port_model_store_far(PortModelFar* shared, const PortModelFar* farEnd,
                                        int order) {
    __atomic_store_n(&shared->inputs, farEnd->inputs, order);
    __atomic_store_n(&shared->loopback, farEnd->loopback, order);
    __atomic_store_n(&shared->readsFail, farEnd->readsFail, order);
    __atomic_store_n(&shared->changesFail, farEnd->changesFail, order);
    __atomic_store_n(&shared->present, farEnd->present, order);
    __atomic_store_n(&shared->pulls, farEnd->pulls, order);
    __atomic_store_n(&shared->openOutputs, farEnd->openOutputs, order);
}

static inline PortModelNear port_model_load_near(const PortModelNear* shared, int order) {
    PortModelNear nearEnd;
    nearEnd.rts = __atomic_load_n(&shared->rts, order);
    nearEnd.dtr = __atomic_load_n(&shared->dtr, order);
    nearEnd.openedAtPull = __atomic_load_n(&shared->openedAtPull, order);
    return nearEnd;
}

static inline void port_model_store_near(PortModelNear* shared, const PortModelNear* nearEnd,
                                         int order) {
    __atomic_store_n(&shared->rts, nearEnd->rts, order);
    __atomic_store_n(&shared->dtr, nearEnd->dtr, order);
    __atomic_store_n(&shared->openedAtPull, nearEnd->openedAtPull, order);
}

#endif
