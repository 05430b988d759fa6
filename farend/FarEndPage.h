/* The page that the far-end library shares with whoever plays the far end of
 * the cable (a test, the bench): the file named by PELLUMO_FAREND, mapped
 * shared by both. The library only maps a file that exists; the far end makes
 * it, fills its half and writes the magic last.
 *
 * Each half has one writer, so no update of one side is lost to the other,
 * and every field is read and written whole with atomics. Fixed-width fields
 * only: a 32-bit library and a program of any word size map the same bytes. */
#ifndef PELLUMO_FAR_END_PAGE_H
#define PELLUMO_FAR_END_PAGE_H

#include "PortModel.h"

/* Until the magic is there the library leaves every request to the real
 * terminal, which has no control lines (Windows sees error 50). */
#define FAR_END_MAGIC 0x31454650u /* "PFE1" */
#define FAR_END_PAGE_SIZE 4096u
#define FAR_END_VARIABLE "PELLUMO_FAREND"

typedef struct FarEndPage {
    uint32_t magic;         /* the far end's */
    PortModelFar farHalf;   /* the far end's */
    PortModelNear nearHalf; /* the library's */
    uint32_t requests;      /* the library's: line requests seen, failed ones too */
} FarEndPage;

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

#endif
