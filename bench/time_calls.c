/* Calls time() in a loop, for the benchmark. Run with libslewtick preloaded;
 * each variant calls through a function pointer, so that all pay the same
 * for the call itself:
 *   platform           libc's time() alone
 *   floor_unshifted    libc's time() + getenv() of the absent variable
 *   floor_shifted      libc's time() + getenv() + atoi() of the value + the sum
 *   library_unshifted  the library's time(), variable absent
 *   library_shifted    the library's time(), variable set
 * The environment is rebuilt to SIZE entries, the variable (when set) last,
 * where getenv() finds it last.
 *
 * Usage: time_calls time PATH SIZE         prints nanoseconds per call of
 *                                          platform, floor_PATH, library_PATH,
 *                                          timed in turns so that they share
 *                                          the machine's moods; PATH is
 *                                          unshifted or shifted
 *        time_calls count VARIANT SIZE N   makes N calls in measured_loop(),
 *                                          for callgrind --toggle-collect */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef time_t (*time_function)(time_t *);

static time_function platform_time;
static time_function library_time;
static volatile time_t sink;

static time_t floor_unshifted(time_t *t) {
    time_t now = platform_time(t);
    sink = getenv("SLEWTICK_OFFSET") != NULL;
    return now;
}

static time_t floor_shifted(time_t *t) {
    time_t now = platform_time(NULL);
    const char *value = getenv("SLEWTICK_OFFSET");
    if (value != NULL)
        now += atoi(value);
    if (t != NULL)
        *t = now;
    return now;
}

static void build_environment(long size, int with_variable) {
    clearenv();
    long fillers = with_variable ? size - 1 : size;
    for (long i = 0; i < fillers; ++i) {
        char name[32];
        snprintf(name, sizeof name, "BENCH_FILLER_%ld", i);
        setenv(name, "/usr/local/bin:/usr/bin:/bin", 1);
    }
    if (with_variable)
        setenv("SLEWTICK_OFFSET", "86400", 1);
}

__attribute__((noinline)) static void measured_loop(time_function clock, long calls) {
    for (long i = 0; i < calls; ++i)
        sink = clock(NULL);
}

static double nanoseconds(time_function clock, long calls) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    measured_loop(clock, calls);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return ((double)(end.tv_sec - start.tv_sec) * 1e9 + (double)(end.tv_nsec - start.tv_nsec)) / (double)calls;
}

static int choose(const char *variant, time_function *clock, int *with_variable) {
    if (strcmp(variant, "platform") == 0)
        *clock = platform_time, *with_variable = 0;
    else if (strcmp(variant, "floor_unshifted") == 0)
        *clock = floor_unshifted, *with_variable = 0;
    else if (strcmp(variant, "floor_shifted") == 0)
        *clock = floor_shifted, *with_variable = 1;
    else if (strcmp(variant, "library_unshifted") == 0)
        *clock = library_time, *with_variable = 0;
    else if (strcmp(variant, "library_shifted") == 0)
        *clock = library_time, *with_variable = 1;
    else
        return -1;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: time_calls time PATH SIZE | count VARIANT SIZE CALLS\n");
        return 2;
    }
    void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    platform_time = libc != NULL ? (time_function)dlsym(libc, "time") : NULL;
    library_time = (time_function)dlsym(RTLD_DEFAULT, "time");
    if (platform_time == NULL || library_time == platform_time) {
        fprintf(stderr, "time_calls: run me with libslewtick.so preloaded\n");
        return 2;
    }
    long size = strtol(argv[3], NULL, 10);

    if (strcmp(argv[1], "count") == 0) {
        time_function clock;
        int with_variable;
        if (choose(argv[2], &clock, &with_variable) != 0) {
            fprintf(stderr, "time_calls: unknown variant '%s'\n", argv[2]);
            return 2;
        }
        build_environment(size, with_variable);
        clock(NULL); /* the library's one-time lookup is not what is measured */
        measured_loop(clock, argc > 4 ? strtol(argv[4], NULL, 10) : 1000);
        return 0;
    }

    char floor_name[32], library_name[32];
    snprintf(floor_name, sizeof floor_name, "floor_%s", argv[2]);
    snprintf(library_name, sizeof library_name, "library_%s", argv[2]);
    const char *variants[3] = {"platform", floor_name, library_name};
    time_function clocks[3];
    int with_variable = 0;
    for (int i = 0; i < 3; ++i) {
        if (choose(variants[i], &clocks[i], &with_variable) != 0) {
            fprintf(stderr, "time_calls: unknown path '%s'\n", argv[2]);
            return 2;
        }
    }
    build_environment(size, with_variable);
    for (int i = 0; i < 3; ++i)
        clocks[i](NULL);
    double best[3] = {1e30, 1e30, 1e30};
    long calls = size >= 500 ? 20000 : 200000;
    for (int round = 0; round < 41; ++round) {
        for (int i = 0; i < 3; ++i) {
            double ns = nanoseconds(clocks[i], calls);
            if (ns < best[i])
                best[i] = ns;
        }
    }
    printf("%.2f %.2f %.2f\n", best[0], best[1], best[2]);
    return 0;
}
