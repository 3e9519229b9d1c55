/* Loads and unloads a plugin again and again, for the report library's
 * benchmark: the plugin's constructor registers exit handlers, which its
 * dlclose() runs and frees, as a program's C++ plugins do.
 *
 * Usage: report_plugin_loop PLUGIN CYCLES   prints the seconds the loop took
 *                                           and the process's peak resident
 *                                           size in KiB */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Read by the kernel itself, so that the measure does not pass through what
 * it measures. */
static double seconds(void) {
    struct timespec now;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: report_plugin_loop PLUGIN CYCLES\n");
        return 2;
    }
    long cycles = atol(argv[2]);
    /* One read, so that the report library has a line to write. */
    time(NULL);
    double begun = seconds();
    for (long i = 0; i < cycles; ++i) {
        void *loaded = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (loaded == NULL || dlclose(loaded) != 0) {
            fprintf(stderr, "report_plugin_loop: %s\n", dlerror());
            return 2;
        }
    }
    double elapsed = seconds() - begun;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("%.3f %ld\n", elapsed, usage.ru_maxrss);
    return 0;
}
