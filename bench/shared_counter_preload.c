/* For comparison in the report library's benchmark only: counts every
 * clock_gettime() and time() call in one atomic counter that every thread
 * writes, the design the report library avoids. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>

static unsigned long calls;

__attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec *now) {
    static int (*next)(clockid_t, struct timespec *);
    __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED);
    if (next == NULL)
        next = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    return next(clock, now);
}

__attribute__((visibility("default"))) time_t time(time_t *t) {
    static time_t (*next)(time_t *);
    __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED);
    if (next == NULL)
        next = (time_t (*)(time_t *))dlsym(RTLD_NEXT, "time");
    return next(t);
}
