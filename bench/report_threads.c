/* Reads the clock in a loop in many threads at once, for the report
 * library's benchmark: each thread calls clock_gettime() and time() in turn,
 * through the loader as a program does, so that whatever is preloaded stands
 * in for them.
 *
 * Usage: report_threads THREADS CALLS [ENDED]
 *   prints nanoseconds per call, of the whole run's wall time, over all
 *   calls; with ENDED, after that many threads have each read the clock once
 *   and ended, one after another, as a long-running program's threads do */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long calls;
static pthread_barrier_t start;

static void *read_once(void *unused) {
    (void)unused;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return NULL;
}

static void *loop(void *unused) {
    (void)unused;
    struct timespec now;
    pthread_barrier_wait(&start);
    for (long i = 0; i < calls; ++i) {
        clock_gettime(CLOCK_REALTIME, &now);
        time(NULL);
    }
    return NULL;
}

/* Read by the kernel itself, so that the measure does not pass through what
 * it measures. */
static double seconds(void) {
    struct timespec now;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: report_threads THREADS CALLS [ENDED]\n");
        return 2;
    }
    int threads = atoi(argv[1]);
    calls = atol(argv[2]);
    int ended = argc == 4 ? atoi(argv[3]) : 0;
    if (threads < 1 || threads > 256 || calls < 1 || ended < 0)
        return 2;
    for (int i = 0; i < ended; ++i) {
        pthread_t short_lived;
        if (pthread_create(&short_lived, NULL, read_once, NULL) != 0 || pthread_join(short_lived, NULL) != 0)
            return 2;
    }
    pthread_t thread[256];
    pthread_barrier_init(&start, NULL, (unsigned)threads + 1);
    for (int i = 0; i < threads; ++i)
        pthread_create(&thread[i], NULL, loop, NULL);
    pthread_barrier_wait(&start);
    double begun = seconds();
    for (int i = 0; i < threads; ++i)
        pthread_join(thread[i], NULL);
    double elapsed = seconds() - begun;
    printf("%.2f\n", elapsed * 1e9 / ((double)calls * 2 * threads) * threads);
    return 0;
}
