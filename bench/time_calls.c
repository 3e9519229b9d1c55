/* Calls time() in a loop, for the benchmark. Run with libslewtick preloaded;
 * each variant is called through a function pointer, so that all pay the same
 * for the call itself:
 *   nothing   returns at once: the loop and the call, taken off the others
 *   platform  libc's time() alone
 *   floor     the least a time() that reads SLEWTICK_OFFSET afresh at every
 *             call can do: libc's time(), one getenv() and, when the
 *             variable is set, a plain 64-bit reading of its value and the
 *             sum
 *   library   the library's time()
 * on one of two paths: unshifted (the variable absent) or shifted (set, last
 * of SIZE entries, where getenv() finds it last). A SIZE such as 500s makes
 * half the other names begin with an S, as the variable's does.
 *
 * Usage: time_calls time PATH SIZE        prints nanoseconds per call of
 *                                         platform, floor and library, less
 *                                         nothing's, timed in turns so that
 *                                         they share the machine's moods
 *        time_calls count VARIANT PATH SIZE N
 *                                         makes N calls in measured_loop(),
 *                                         for callgrind --toggle-collect
 *        time_calls start                 returns at once, for counting the
 *                                         cost of starting a program */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef time_t (*time_function)(time_t *);

static time_function platform_time;
static time_function library_time;

static time_t nothing(time_t *t) {
    (void)t;
    return 0;
}

/* What the library must make of the value (blanks, a sign, decimal digits),
 * read into 64 bits with neither atoi()'s locale machinery nor a test for
 * overflow. */
static int64_t plain_reading(const char *p) {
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

static time_t lean_floor(time_t *t) {
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value == NULL)
        return platform_time(t);
    time_t now = (time_t)(platform_time(NULL) + plain_reading(value));
    if (t != NULL)
        *t = now;
    return now;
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

/* The result is left unused: the call goes through a pointer, so the
 * compiler must make it anyway, and a store would add to every count. */
__attribute__((noinline)) static void measured_loop(time_function clock, long calls) {
    for (long i = 0; i < calls; ++i)
        clock(NULL);
}

static double nanoseconds(time_function clock, long calls) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    measured_loop(clock, calls);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return ((double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec)) / (double)calls;
}

static time_function variant_named(const char *name) {
    if (strcmp(name, "nothing") == 0)
        return nothing;
    if (strcmp(name, "platform") == 0)
        return platform_time;
    if (strcmp(name, "floor") == 0)
        return lean_floor;
    if (strcmp(name, "library") == 0)
        return library_time;
    return NULL;
}

/* Returns whether PATH sets the variable, or -1 for an unknown path. */
static int path_named(const char *name) {
    if (strcmp(name, "unshifted") == 0)
        return 0;
    if (strcmp(name, "shifted") == 0)
        return 1;
    return -1;
}

static int usage(void) {
    fprintf(stderr, "usage: time_calls time PATH SIZE | count VARIANT PATH SIZE CALLS | start\n");
    return 2;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "start") == 0)
        return 0;
    int timing = argc == 4 && strcmp(argv[1], "time") == 0;
    int counting = argc == 6 && strcmp(argv[1], "count") == 0;
    if (!timing && !counting)
        return usage();
    void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    platform_time = libc != NULL ? (time_function)dlsym(libc, "time") : NULL;
    library_time = (time_function)dlsym(RTLD_DEFAULT, "time");
    if (platform_time == NULL || library_time == platform_time) {
        fprintf(stderr, "time_calls: run me with libslewtick.so preloaded\n");
        return 2;
    }
    int with_variable = path_named(argv[timing ? 2 : 3]);
    if (with_variable < 0) {
        fprintf(stderr, "time_calls: unknown path '%s'\n", argv[timing ? 2 : 3]);
        return 2;
    }
    char *size_end;
    long size = strtol(argv[timing ? 3 : 4], &size_end, 10);
    int s_heavy = *size_end == 's';

    if (counting) {
        time_function clock = variant_named(argv[2]);
        if (clock == NULL) {
            fprintf(stderr, "time_calls: unknown variant '%s'\n", argv[2]);
            return 2;
        }
        build_environment(size, with_variable, s_heavy);
        clock(NULL); /* the library's one-time lookup is not what is measured */
        measured_loop(clock, strtol(argv[5], NULL, 10));
        return 0;
    }

    const time_function clocks[4] = {nothing, platform_time, lean_floor, library_time};
    build_environment(size, with_variable, s_heavy);
    for (int i = 0; i < 4; ++i)
        clocks[i](NULL);
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    long calls = size >= 500 ? 20000 : 200000;
    for (int round = 0; round < 41; ++round) {
        for (int i = 0; i < 4; ++i) {
            double ns = nanoseconds(clocks[i], calls);
            if (ns < best[i])
                best[i] = ns;
        }
    }
    printf("%.2f %.2f %.2f\n", best[1] - best[0], best[2] - best[0], best[3] - best[0]);
    return 0;
}
