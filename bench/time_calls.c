/* Calls one clock read in a loop, for the benchmark: time() as libslewtick
 * shifts it, or clock_gettime(), gettimeofday(), timespec_get(), ftime() or
 * ntp_gettime() as the wall-clock library does. Run with the library that defines the read
 * preloaded; each variant is called through a function pointer of the read's
 * own type, so that all pay the same for the call itself:
 *   nothing   returns at once: the loop and the call, taken off the others
 *   platform  libc's function alone
 *   floor     the least a read that looks at SLEWTICK_OFFSET afresh at every
 *             call can do: libc's function, one getenv() and, when the
 *             variable is set, a plain 64-bit reading of its value and the
 *             sum. A monotonic clock is never shifted, so its floor is
 *             libc's function alone.
 *   library   the preloaded library's function
 * on one of two paths: unshifted (the variable absent) or shifted (set, last
 * of SIZE entries, where getenv() finds it last). A SIZE such as 500s makes
 * half the other names begin with an S, as the variable's does.
 *
 * Usage: time_calls time READ PATH SIZE   prints nanoseconds per call of
 *                                         platform, floor and library, less
 *                                         nothing's, timed in turns so that
 *                                         they share the machine's moods
 *        time_calls count READ VARIANT PATH SIZE N
 *                                         makes N calls in a function whose
 *                                         name begins with measured_loop, for
 *                                         callgrind --toggle-collect
 *        time_calls start                 returns at once, for counting the
 *                                         cost of starting a program
 * READ is time, clock_gettime (CLOCK_REALTIME), clock_gettime_monotonic,
 * gettimeofday, timespec_get (TIME_UTC), ftime or ntp_gettime (which glibc's
 * header sends to ntp_gettimex); on 32-bit glibc also
 * __clock_gettime64 (CLOCK_REALTIME), which programs built with a 64-bit
 * time_t call in place of clock_gettime(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/timeb.h>
#include <sys/timex.h>
#include <time.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

/* The shapes of the reads, as glibc declares them. */
typedef time_t (*time_function)(time_t *);
typedef int (*clock_gettime_function)(clockid_t, struct timespec *);
typedef int (*gettimeofday_function)(struct timeval *, void *);
typedef int (*timespec_get_function)(struct timespec *, int);
typedef int (*ftime_function)(struct timeb *);
typedef int (*ntp_gettime_function)(struct ntptimeval *);

/* 32-bit glibc's 64-bit time_t form of clock_gettime(), which its headers
 * declare only to programs built for it; the layout is glibc's
 * struct __timespec64 there. */
#if defined(__GLIBC__) && __TIMESIZE == 32
#define CLOCK_GETTIME64 1
struct timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
typedef int (*clock_gettime64_function)(clockid_t, struct timespec64 *);
#endif

/* A function of any of the shapes, kept until it is called as its own. */
typedef void (*any_function)(void);

static time_function platform_time;
static clock_gettime_function platform_clock_gettime;
static gettimeofday_function platform_gettimeofday;
static timespec_get_function platform_timespec_get;
static ftime_function platform_ftime;
static ntp_gettime_function platform_ntp_gettime;
#ifdef CLOCK_GETTIME64
static clock_gettime64_function platform_clock_gettime64;
#endif

/* What the library must make of the value (blanks, a sign, decimal digits),
 * read into 64 bits with neither atoi()'s locale machinery nor a test for
 * overflow. Inlined into each floor, as the library's reading is, so that no
 * floor pays for a call the library does not make. */
__attribute__((always_inline)) static inline int64_t plain_reading(const char *p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    int negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = magnitude * 10 + (uint64_t)(*p - '0');
    return negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
}

/* The floors: no test of the clock asked for, of the platform's result, nor
 * of the sum, which a real shift needs and the floor leaves out. */
static time_t floor_time(time_t *t) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_time(t);
    time_t now = (time_t)(platform_time(NULL) + plain_reading(value));
    if (t != NULL)
        *t = now;
    return now;
}

static int floor_clock_gettime(clockid_t clock, struct timespec *now) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_clock_gettime(clock, now);
    int result = platform_clock_gettime(clock, now);
    now->tv_sec = (time_t)(now->tv_sec + plain_reading(value));
    return result;
}

static int floor_gettimeofday(struct timeval *now, void *zone) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_gettimeofday(now, zone);
    int result = platform_gettimeofday(now, zone);
    now->tv_sec = (time_t)(now->tv_sec + plain_reading(value));
    return result;
}

static int floor_timespec_get(struct timespec *now, int base) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_timespec_get(now, base);
    int result = platform_timespec_get(now, base);
    now->tv_sec = (time_t)(now->tv_sec + plain_reading(value));
    return result;
}

static int floor_ftime(struct timeb *now) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_ftime(now);
    int result = platform_ftime(now);
    now->time = (time_t)(now->time + plain_reading(value));
    return result;
}

static int floor_ntp_gettime(struct ntptimeval *now) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_ntp_gettime(now);
    int result = platform_ntp_gettime(now);
    now->time.tv_sec = (time_t)(now->time.tv_sec + plain_reading(value));
    return result;
}

#ifdef CLOCK_GETTIME64
static int floor_clock_gettime64(clockid_t clock, struct timespec64 *now) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_clock_gettime64(clock, now);
    int result = platform_clock_gettime64(clock, now);
    now->tv_sec = now->tv_sec + plain_reading(value);
    return result;
}
#endif

static time_t nothing_time(time_t *t) {
    (void)t;
    return 0;
}

static int nothing_clock_gettime(clockid_t clock, struct timespec *now) {
    (void)clock;
    (void)now;
    return 0;
}

static int nothing_gettimeofday(struct timeval *now, void *zone) {
    (void)now;
    (void)zone;
    return 0;
}

static int nothing_timespec_get(struct timespec *now, int base) {
    (void)now;
    return base;
}

static int nothing_ftime(struct timeb *now) {
    (void)now;
    return 0;
}

static int nothing_ntp_gettime(struct ntptimeval *now) {
    (void)now;
    return 0;
}

enum shape {
    time_shape,
    clock_gettime_shape,
    gettimeofday_shape,
    timespec_get_shape,
    ftime_shape,
    ntp_gettime_shape,
    clock_gettime64_shape
};
enum variant { nothing, platform, floor_variant, library, variants };

struct read {
    const char *name;   /* as READ names it */
    const char *symbol; /* the function, in libc and in the library */
    enum shape shape;
    clockid_t clock;    /* which clock_gettime() asks for */
    int shifted;        /* whether the library shifts it when the variable is set */
    any_function function[variants];
};

static struct read reads[] = {
    {"time", "time", time_shape, 0, 1, {(any_function)nothing_time, NULL, (any_function)floor_time, NULL}},
    {"clock_gettime", "clock_gettime", clock_gettime_shape, CLOCK_REALTIME, 1,
     {(any_function)nothing_clock_gettime, NULL, (any_function)floor_clock_gettime, NULL}},
    {"clock_gettime_monotonic", "clock_gettime", clock_gettime_shape, CLOCK_MONOTONIC, 0,
     {(any_function)nothing_clock_gettime, NULL, NULL, NULL}},
    {"gettimeofday", "gettimeofday", gettimeofday_shape, 0, 1,
     {(any_function)nothing_gettimeofday, NULL, (any_function)floor_gettimeofday, NULL}},
    {"timespec_get", "timespec_get", timespec_get_shape, 0, 1,
     {(any_function)nothing_timespec_get, NULL, (any_function)floor_timespec_get, NULL}},
    {"ftime", "ftime", ftime_shape, 0, 1, {(any_function)nothing_ftime, NULL, (any_function)floor_ftime, NULL}},
    {"ntp_gettime", "ntp_gettimex", ntp_gettime_shape, 0, 1,
     {(any_function)nothing_ntp_gettime, NULL, (any_function)floor_ntp_gettime, NULL}},
#ifdef CLOCK_GETTIME64
    /* Its nothing takes the same registers and stack as clock_gettime()'s. */
    {"__clock_gettime64", "__clock_gettime64", clock_gettime64_shape, CLOCK_REALTIME, 1,
     {(any_function)nothing_clock_gettime, NULL, (any_function)floor_clock_gettime64, NULL}},
#endif
};

/* One loop for each shape, named measured_loop_SHAPE. The result is left
 * unused: the call goes through a pointer, so the compiler must make it
 * anyway, and a store would add to every count. */
__attribute__((noinline)) static void measured_loop_time(any_function function, long calls) {
    time_function read = (time_function)function;
    for (long i = 0; i < calls; ++i)
        read(NULL);
}

__attribute__((noinline)) static void measured_loop_clock_gettime(any_function function, clockid_t clock,
                                                                  long calls) {
    clock_gettime_function read = (clock_gettime_function)function;
    struct timespec now;
    for (long i = 0; i < calls; ++i)
        read(clock, &now);
}

__attribute__((noinline)) static void measured_loop_gettimeofday(any_function function, long calls) {
    gettimeofday_function read = (gettimeofday_function)function;
    struct timeval now;
    for (long i = 0; i < calls; ++i)
        read(&now, NULL);
}

__attribute__((noinline)) static void measured_loop_timespec_get(any_function function, long calls) {
    timespec_get_function read = (timespec_get_function)function;
    struct timespec now;
    for (long i = 0; i < calls; ++i)
        read(&now, TIME_UTC);
}

__attribute__((noinline)) static void measured_loop_ftime(any_function function, long calls) {
    ftime_function read = (ftime_function)function;
    struct timeb now;
    for (long i = 0; i < calls; ++i)
        read(&now);
}

__attribute__((noinline)) static void measured_loop_ntp_gettime(any_function function, long calls) {
    ntp_gettime_function read = (ntp_gettime_function)function;
    struct ntptimeval now;
    for (long i = 0; i < calls; ++i)
        read(&now);
}

#ifdef CLOCK_GETTIME64
__attribute__((noinline)) static void measured_loop_clock_gettime64(any_function function, clockid_t clock,
                                                                    long calls) {
    clock_gettime64_function read = (clock_gettime64_function)function;
    struct timespec64 now;
    for (long i = 0; i < calls; ++i)
        read(clock, &now);
}
#endif

static void call_in_loop(const struct read *read, any_function function, long calls) {
    switch (read->shape) {
    case time_shape:
        measured_loop_time(function, calls);
        break;
    case clock_gettime_shape:
        measured_loop_clock_gettime(function, read->clock, calls);
        break;
    case gettimeofday_shape:
        measured_loop_gettimeofday(function, calls);
        break;
    case timespec_get_shape:
        measured_loop_timespec_get(function, calls);
        break;
    case ftime_shape:
        measured_loop_ftime(function, calls);
        break;
    case ntp_gettime_shape:
        measured_loop_ntp_gettime(function, calls);
        break;
    case clock_gettime64_shape:
#ifdef CLOCK_GETTIME64
        measured_loop_clock_gettime64(function, read->clock, calls);
#endif
        break;
    }
}

/* One call of a variant: the seconds it read, or -1 when it failed. */
static int64_t seconds_read(const struct read *read, any_function function) {
    struct timespec spec;
    struct timeval val;
    struct timeb timeb;
    struct ntptimeval ntp;
#ifdef CLOCK_GETTIME64
    struct timespec64 spec64;
#endif
    switch (read->shape) {
    case time_shape:
        return (int64_t)((time_function)function)(NULL);
    case clock_gettime_shape:
        return ((clock_gettime_function)function)(read->clock, &spec) == 0 ? (int64_t)spec.tv_sec : -1;
    case gettimeofday_shape:
        return ((gettimeofday_function)function)(&val, NULL) == 0 ? (int64_t)val.tv_sec : -1;
    case timespec_get_shape:
        return ((timespec_get_function)function)(&spec, TIME_UTC) == TIME_UTC ? (int64_t)spec.tv_sec : -1;
    case ftime_shape:
        return ((ftime_function)function)(&timeb) == 0 ? (int64_t)timeb.time : -1;
    case ntp_gettime_shape:
        return ((ntp_gettime_function)function)(&ntp) != -1 ? (int64_t)ntp.time.tv_sec : -1;
    case clock_gettime64_shape:
#ifdef CLOCK_GETTIME64
        return ((clock_gettime64_function)function)(read->clock, &spec64) == 0 ? spec64.tv_sec : -1;
#endif
        break;
    }
    return -1;
}

/* Fillers named like a real environment's entries, so that some begin as
 * the variable's name does: one in six with an S, or, in an S-heavy
 * environment, every other one. */
static void build_environment(long size, int with_variable, int s_heavy) {
    static const char *const names[] = {"HOME", "PATH", "SHELL", "LANG", "TERM", "USER",
                                        "XDG_DATA_DIRS", "LC_ALL", "SSH_CLIENT", "PWD", "CC", "OLDPWD"};
    static const char *const s_names[] = {"SHELL", "HOME", "SSH_CLIENT", "PATH", "SESSION_MANAGER", "LANG",
                                          "SHLVL", "TERM", "SSH_AUTH_SOCK", "USER", "SYSTEMD_EXEC_PID", "PWD"};
    const char *const *list = s_heavy ? s_names : names;
    const long count = s_heavy ? (long)(sizeof s_names / sizeof s_names[0]) : (long)(sizeof names / sizeof names[0]);
    clearenv();
    long fillers = with_variable ? size - 1 : size;
    for (long i = 0; i < fillers; ++i) {
        char name[32];
        snprintf(name, sizeof name, "%s_%ld", list[i % count], i);
        setenv(name, "/usr/local/bin:/usr/bin:/bin", 1);
    }
    if (with_variable)
        setenv("SLEWTICK_OFFSET", "86400", 1);
}

static double nanoseconds(const struct read *read, any_function function, long calls) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    call_in_loop(read, function, calls);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return ((double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec)) / (double)calls;
}

static struct read *read_named(const char *name) {
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
        if (strcmp(reads[i].name, name) == 0)
            return &reads[i];
    }
    return NULL;
}

static int variant_named(const char *name) {
    static const char *const names[variants] = {"nothing", "platform", "floor", "library"};
    for (int i = 0; i < variants; ++i) {
        if (strcmp(names[i], name) == 0)
            return i;
    }
    return -1;
}

/* Returns whether PATH sets the variable, or -1 for an unknown path. */
static int path_named(const char *name) {
    if (strcmp(name, "unshifted") == 0)
        return 0;
    if (strcmp(name, "shifted") == 0)
        return 1;
    return -1;
}

/* Takes libc's function and the one the program binds, which is the
 * preloaded library's when it defines the read; 0 when they are the same,
 * since then there is no library to measure. */
static int find_functions(struct read *read) {
    void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void *platform_function = libc != NULL ? dlsym(libc, read->symbol) : NULL;
    void *library_function = dlsym(RTLD_DEFAULT, read->symbol);
    if (platform_function == NULL || library_function == platform_function)
        return 0;
    read->function[platform] = (any_function)platform_function;
    read->function[library] = (any_function)library_function;
    if (read->function[floor_variant] == NULL)
        read->function[floor_variant] = read->function[platform];
    switch (read->shape) {
    case time_shape:
        platform_time = (time_function)platform_function;
        break;
    case clock_gettime_shape:
        platform_clock_gettime = (clock_gettime_function)platform_function;
        break;
    case gettimeofday_shape:
        platform_gettimeofday = (gettimeofday_function)platform_function;
        break;
    case timespec_get_shape:
        platform_timespec_get = (timespec_get_function)platform_function;
        break;
    case ftime_shape:
        platform_ftime = (ftime_function)platform_function;
        break;
    case ntp_gettime_shape:
        platform_ntp_gettime = (ntp_gettime_function)platform_function;
        break;
    case clock_gettime64_shape:
#ifdef CLOCK_GETTIME64
        platform_clock_gettime64 = (clock_gettime64_function)platform_function;
#endif
        break;
    }
    return 1;
}

/* A benchmark of a library that shifts nothing would measure a path no user
 * takes; so each variant must read what the path says (a day ahead of libc's
 * reading when shifted, libc's own when not), or nothing is measured. */
static int reads_as_expected(const struct read *read, int with_variable) {
    int64_t expected = with_variable && read->shifted ? 86400 : 0;
    for (int i = floor_variant; i <= library; ++i) {
        int64_t before = seconds_read(read, read->function[platform]);
        int64_t read_now = seconds_read(read, read->function[i]);
        int64_t after = seconds_read(read, read->function[platform]);
        if (before < 0 || read_now < 0 || read_now - expected < before || read_now - expected > after) {
            fprintf(stderr, "time_calls: the %s %s() read %lld, libc %lld; expected %lld more\n",
                    i == library ? "library's" : "floor's", read->name, (long long)read_now,
                    (long long)before, (long long)expected);
            return 0;
        }
    }
    return 1;
}

static int usage(void) {
    fprintf(stderr, "usage: time_calls time READ PATH SIZE | count READ VARIANT PATH SIZE CALLS | start\n");
    return 2;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "start") == 0)
        return 0;
    int timing = argc == 5 && strcmp(argv[1], "time") == 0;
    int counting = argc == 7 && strcmp(argv[1], "count") == 0;
    if (!timing && !counting)
        return usage();
    struct read *read = read_named(argv[2]);
    if (read == NULL) {
        fprintf(stderr, "time_calls: unknown read '%s'\n", argv[2]);
        return 2;
    }
    if (!find_functions(read)) {
        fprintf(stderr, "time_calls: run me with a library that defines %s() preloaded\n", read->symbol);
        return 2;
    }
    const char *path = argv[timing ? 3 : 4];
    int with_variable = path_named(path);
    if (with_variable < 0) {
        fprintf(stderr, "time_calls: unknown path '%s'\n", path);
        return 2;
    }
    char *size_end;
    long size = strtol(argv[timing ? 4 : 5], &size_end, 10);
    int s_heavy = *size_end == 's';
    build_environment(size, with_variable, s_heavy);
    /* The library's one-time lookup is not what is measured. */
    if (!reads_as_expected(read, with_variable))
        return 1;

    if (counting) {
        int variant = variant_named(argv[3]);
        if (variant < 0) {
            fprintf(stderr, "time_calls: unknown variant '%s'\n", argv[3]);
            return 2;
        }
        call_in_loop(read, read->function[variant], strtol(argv[6], NULL, 10));
        return 0;
    }

    double best[variants] = {1e30, 1e30, 1e30, 1e30};
    long calls = size >= 500 ? 20000 : 200000;
    for (int round = 0; round < 41; ++round) {
        for (int i = 0; i < variants; ++i) {
            double ns = nanoseconds(read, read->function[i], calls);
            if (ns < best[i])
                best[i] = ns;
        }
    }
    printf("%.2f %.2f %.2f\n", best[platform] - best[nothing], best[floor_variant] - best[nothing],
           best[library] - best[nothing]);
    return 0;
}
