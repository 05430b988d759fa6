/* The far end of the cable for Wine's own serial code: preloaded into the
 * 32-bit Wine process, it answers the terminal requests with which Wine reads
 * and drives a port's control lines (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC)
 * for pseudo-terminals, which have no control lines, from the port model and
 * the page that the far end shares with it. Every other request, and every
 * request on any other descriptor, goes to the real ioctl unchanged.
 *
 * glibc has two entry points: ioctl, and __ioctl_time64, which Wine's i386
 * ntdll calls. Both are wrapped. */
#define _GNU_SOURCE
#include "FarEndPage.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

typedef int (*IoctlFn)(int, unsigned long, ...);

/* The real calls, found once. */
static pthread_once_t setupOnce = PTHREAD_ONCE_INIT;
static IoctlFn realIoctl, realIoctlTime64;
/* Wine may make requests from several threads: the page is mapped, and its
 * near half read, changed and stored back, under this. */
static pthread_mutex_t pageLock = PTHREAD_MUTEX_INITIALIZER;
static FarEndPage* page; /* NULL until the far end's file exists */

static void Setup(void) {
    realIoctl = (IoctlFn)dlsym(RTLD_NEXT, "ioctl");
    realIoctlTime64 = (IoctlFn)dlsym(RTLD_NEXT, "__ioctl_time64");
}

/* The far end may make its file after this process starts (the bench runs in
 * it), so a missing page is looked for again at the next request. Caller
 * holds pageLock. */
static FarEndPage* MapPage(void) {
    if (page)
        return page;
    const char* path = getenv(FAR_END_VARIABLE);
    if (!path || !*path)
        return NULL;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= (off_t)FAR_END_PAGE_SIZE) {
        void* map = mmap(NULL, FAR_END_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED)
            page = map;
    }
    close(fd); /* the mapping stays */
    return page;
}

static int LineRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

/* Unix98 pseudo-terminal slaves have majors 136 to 143. */
static int PseudoTerminal(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

/* Wine's server opens the terminal and lends the process copies of its
 * descriptor, so neither an open() call nor a descriptor number marks a new
 * Windows handle. A status flag lives on the open file description itself,
 * which each open makes anew: O_APPEND, which a terminal ignores, marks the
 * descriptions this library has seen. */
static int NewHandle(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND))
        return 0;
    fcntl(fd, F_SETFL, flags | O_APPEND);
    return 1;
}

/* What a real terminal reports: the inputs, and the outputs as driven. */
static int ToTerminal(uint32_t lines, const PortModelNear* nearEnd) {
    return (lines & PORT_MODEL_CTS ? TIOCM_CTS : 0) | (lines & PORT_MODEL_DSR ? TIOCM_DSR : 0) |
           (lines & PORT_MODEL_RING ? TIOCM_RNG : 0) | (lines & PORT_MODEL_RLSD ? TIOCM_CAR : 0) |
           (nearEnd->rts ? TIOCM_RTS : 0) | (nearEnd->dtr ? TIOCM_DTR : 0);
}

/* The outputs that `bits` asks for, line by line, as the model's changes. */
static PortModelResult ChangeLines(const PortModelFar* farEnd, PortModelNear* nearEnd,
                                   unsigned long request, int bits) {
    int rts = nearEnd->rts, dtr = nearEnd->dtr;
    if (request == TIOCMSET) {
        rts = (bits & TIOCM_RTS) != 0;
        dtr = (bits & TIOCM_DTR) != 0;
    } else {
        int on = request == TIOCMBIS;
        if (bits & TIOCM_RTS)
            rts = on;
        if (bits & TIOCM_DTR)
            dtr = on;
    }
    PortModelResult result =
        port_model_change(farEnd, nearEnd, rts ? PORT_MODEL_SETRTS : PORT_MODEL_CLRRTS);
    if (result == PORT_MODEL_OK)
        result = port_model_change(farEnd, nearEnd, dtr ? PORT_MODEL_SETDTR : PORT_MODEL_CLRDTR);
    return result;
}

/* Wine's own performance counter under Wine: the monotonic clock in 100-ns
 * units, so that the far end's times and these compare. */
static uint64_t Now(void) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &now) != 0 && clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return (uint64_t)now.tv_sec * 10000000u + (uint64_t)now.tv_nsec / 100u;
}

static void Record(uint32_t kind, uint32_t value, PortModelResult result, unsigned long request,
                   int bits) {
    FarEndEvent event = {kind,
                         value,
                         (uint32_t)result,
                         (uint32_t)request,
                         (uint32_t)bits,
                         (uint32_t)syscall(SYS_gettid),
                         Now()};
    far_end_append(page, &event);
}

/* Caller holds pageLock, and the page is the far end's. The far end's half
 * is read, and the answer recorded, under the page's lock, so that no change
 * of the far end falls between the two. */
static int Answer(int fd, unsigned long request, int* arg) {
    __atomic_fetch_add(&page->requests, 1u, __ATOMIC_ACQ_REL);
    far_end_lock(page);
    PortModelFar farEnd = far_end_load_far(page);
    PortModelNear nearEnd = far_end_load_near(page);
    PortModelResult result = PORT_MODEL_OK;
    /* A handle opened while the adapter is out keeps its old session's pull
     * count, so it fails as a pulled one does until it is closed. */
    if (NewHandle(fd)) {
        result = port_model_open(&farEnd, &nearEnd);
        Record(FAR_END_OPEN, farEnd.present, result, request, 0);
    }
    if (result == PORT_MODEL_OK && !arg)
        result = PORT_MODEL_BAD_CODE;
    uint32_t lines = 0;
    if (result == PORT_MODEL_OK) {
        if (request == TIOCMGET) {
            result = port_model_read(&farEnd, &nearEnd, &lines);
            if (result == PORT_MODEL_OK)
                *arg = ToTerminal(lines, &nearEnd);
        } else {
            result = ChangeLines(&farEnd, &nearEnd, request, *arg);
        }
    }
    if (request == TIOCMGET)
        Record(FAR_END_READ, lines, result, request, 0);
    else
        Record(FAR_END_LINES, nearEnd.rts | nearEnd.dtr << 1, result, request, arg ? *arg : 0);
    far_end_store_near(page, &nearEnd);
    far_end_unlock(page);
    if (result == PORT_MODEL_OK)
        return 0;
    /* What a pulled USB adapter's driver gives. */
    errno = result == PORT_MODEL_BAD_CODE ? EFAULT : EIO;
    return -1;
}

/* 1 with the request answered (its result in *result), 0 when it is the real
 * ioctl's: not a line request, not a pseudo-terminal, or no far end yet. */
static int Answered(int fd, unsigned long request, void* arg, int* result) {
    pthread_once(&setupOnce, Setup);
    if (!LineRequest(request) || !PseudoTerminal(fd))
        return 0;
    pthread_mutex_lock(&pageLock);
    int wired = MapPage() && far_end_get(&page->magic) == FAR_END_MAGIC;
    if (wired)
        *result = Answer(fd, request, arg);
    pthread_mutex_unlock(&pageLock);
    return wired;
}

/* A line request of a wired pseudo-terminal is answered here; everything
 * else goes to the real call. */
static int Forward(int time64, int fd, unsigned long request, void* arg) {
    int result;
    if (Answered(fd, request, arg, &result))
        return result;
    /* Found by Answered's setup. */
    IoctlFn real = time64 && realIoctlTime64 ? realIoctlTime64 : realIoctl;
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Forward(0, fd, request, arg);
}

int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Forward(1, fd, request, arg);
}
