/* The page that the far-end library shares with whoever plays the far end of
 * the cable (a test, the bench): the file named by PELLUMO_FAREND, mapped
 * shared by both. The library only maps a file that exists; the far end makes
 * it, fills its half and writes the magic last.
 *
 * Each half has one writer, so no update of one side is lost to the other,
 * and every field is read and written whole with atomics. Fixed-width fields
 * only: a 32-bit library and a program of any word size map the same bytes.
 *
 * Behind the halves lies a bounded history that both sides append to: each
 * change the far end makes, and each request the library answers, in the
 * order in which they took effect. A change of a half and its entry are made
 * together under the page's spin lock, so a reader of the history can tell
 * what the far end held at every request. */
#ifndef PELLUMO_FAR_END_PAGE_H
#define PELLUMO_FAR_END_PAGE_H

#include "PortModel.h"

#include <stddef.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

/* Until the magic is there the library leaves every request to the real
 * terminal, which has no control lines (Windows sees error 50). */
#define FAR_END_MAGIC 0x33454650u /* "PFE3" */
#define FAR_END_VARIABLE "PELLUMO_FAREND"
/* Room for several seconds of requests from eight busy host threads (about
 * 90,000 a second under Wine), so that a reader that drains it now and then,
 * or a host thread held up for a while, loses nothing. */
#define FAR_END_HISTORY 524288u
#define FAR_END_PAGE_SIZE (4096u + FAR_END_HISTORY * (uint32_t)sizeof(FarEndEvent))

typedef enum FarEndEventKind {
    FAR_END_INPUTS = 1, /* the far end: value = the inputs it now drives */
    FAR_END_PRESENT,    /* the far end: value = 1 plugged back, 0 pulled */
    FAR_END_WIRING,     /* the far end: loopback, a failure switch or the open's outputs
                           changed: loopback | readsFail << 1 | changesFail << 2 |
                           openOutputs << 3 */
    FAR_END_OPEN,       /* the library: the first request on a new handle */
    FAR_END_READ,       /* the library: a status read; value = the inputs shown */
    FAR_END_LINES       /* the library: a line request; value = rts | dtr << 1 after */
} FarEndEventKind;

typedef struct FarEndEvent {
    uint32_t kind;
    uint32_t value;
    uint32_t result;  /* a PortModelResult; 0 for the far end's changes */
    uint32_t request; /* the library's: the terminal request and its bits */
    uint32_t bits;
    uint32_t thread; /* the library's: the Linux thread that asked */
    uint64_t time;   /* in 100-ns units of the writer's monotonic clock */
} FarEndEvent;

typedef struct FarEndPage {
    uint32_t magic;                       /* the far end's */
    PortModelFar farHalf;                 /* the far end's */
    PortModelNear nearHalf;               /* the library's */
    uint32_t requests;                    /* the library's: line requests seen, failed ones too */
    uint32_t lock;                        /* 1 while a side changes its half with its entry */
    uint32_t events;                      /* entries appended so far; the last at events - 1 */
    uint32_t reserved[12];                /* keeps the history 8-byte aligned on both sides */
    FarEndEvent history[FAR_END_HISTORY]; /* entry n at n % FAR_END_HISTORY */
} FarEndPage;

#ifdef __cplusplus
static_assert(offsetof(FarEndPage, history) % 8 == 0 && sizeof(FarEndEvent) == 32,
              "one layout for the 32-bit library and the program");
#else
_Static_assert(__builtin_offsetof(FarEndPage, history) % 8 == 0 && sizeof(FarEndEvent) == 32,
               "one layout for the 32-bit library and the program");
#endif

static inline uint32_t far_end_get(const uint32_t* field) {
    return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}

static inline void far_end_set(uint32_t* field, uint32_t value) {
    __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

static inline PortModelFar far_end_load_far(const FarEndPage* page) {
    return port_model_load_far(&page->farHalf, __ATOMIC_ACQUIRE);
}

/* The far end only. */
static inline void far_end_store_far(FarEndPage* page, const PortModelFar* farEnd) {
    port_model_store_far(&page->farHalf, farEnd, __ATOMIC_RELEASE);
}

static inline PortModelNear far_end_load_near(const FarEndPage* page) {
    return port_model_load_near(&page->nearHalf, __ATOMIC_ACQUIRE);
}

/* The library only. */
static inline void far_end_store_near(FarEndPage* page, const PortModelNear* nearEnd) {
    port_model_store_near(&page->nearHalf, nearEnd, __ATOMIC_RELEASE);
}

/* Held only for a few stores: a waiter yields rather than blocks. */
static inline void far_end_lock(FarEndPage* page) {
    while (__atomic_exchange_n(&page->lock, 1u, __ATOMIC_ACQUIRE)) {
#ifdef _WIN32
        SwitchToThread();
#else
        sched_yield();
#endif
    }
}

static inline void far_end_unlock(FarEndPage* page) {
    __atomic_store_n(&page->lock, 0u, __ATOMIC_RELEASE);
}

/* Caller holds the lock. */
static inline void far_end_append(FarEndPage* page, const FarEndEvent* event) {
    uint32_t n = __atomic_load_n(&page->events, __ATOMIC_RELAXED);
    FarEndEvent* slot = &page->history[n % FAR_END_HISTORY];
    __atomic_store_n(&slot->kind, event->kind, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->value, event->value, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->result, event->result, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->request, event->request, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->bits, event->bits, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->thread, event->thread, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->time, event->time, __ATOMIC_RELAXED);
    __atomic_store_n(&page->events, n + 1u, __ATOMIC_RELEASE);
}

/* Entry n as it stands; the reader checks afterwards that it was not
 * overwritten meanwhile (events - n still within the history). */
static inline FarEndEvent far_end_event(const FarEndPage* page, uint32_t n) {
    const FarEndEvent* slot = &page->history[n % FAR_END_HISTORY];
    FarEndEvent event;
    event.kind = __atomic_load_n(&slot->kind, __ATOMIC_RELAXED);
    event.value = __atomic_load_n(&slot->value, __ATOMIC_RELAXED);
    event.result = __atomic_load_n(&slot->result, __ATOMIC_RELAXED);
    event.request = __atomic_load_n(&slot->request, __ATOMIC_RELAXED);
    event.bits = __atomic_load_n(&slot->bits, __ATOMIC_RELAXED);
    event.thread = __atomic_load_n(&slot->thread, __ATOMIC_RELAXED);
    event.time = __atomic_load_n(&slot->time, __ATOMIC_RELAXED);
    return event;
}

#endif
