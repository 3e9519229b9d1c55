/* Many threads make the process's first time() calls at once, racing on the
 * library's one-time lookup, and then keep calling it in a tight loop; every
 * call must see the shifted fixture time. Under ThreadSanitizer this also
 * shows that the lookup's result is published safely. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { thread_count = 32, calls_per_thread = 20000 };
static const time_t expected = 1700000000 - 86400;
/* A barrier, not a spin on a flag, lets the threads go at once: under
 * valgrind, which runs one thread at a time, a spinning thread burns its
 * whole time slice before the next one can arrive. */
static pthread_barrier_t start;

static void *call_time(void *failures) {
    pthread_barrier_wait(&start);
    long wrong = 0;
    for (int i = 0; i < calls_per_thread; ++i) {
        time_t stored = 0;
        if (time(i % 2 == 0 ? NULL : &stored) != expected || (i % 2 == 1 && stored != expected))
            ++wrong;
    }
    *(long *)failures = wrong;
    return NULL;
}

int main(void) {
    setenv("FIXTURE_CLOCK", "1700000000", 1);
    setenv("SLEWTICK_OFFSET", "-86400", 1);
    pthread_t threads[thread_count];
    long failures[thread_count];
    pthread_barrier_init(&start, NULL, thread_count);
    for (int i = 0; i < thread_count; ++i) {
        if (pthread_create(&threads[i], NULL, call_time, &failures[i]) != 0) {
            perror("pthread_create");
            return 1;
        }
    }
    long total = 0;
    for (int i = 0; i < thread_count; ++i) {
        pthread_join(threads[i], NULL);
        if (failures[i] != 0)
            fprintf(stderr, "thread %d: %ld calls did not answer %lld\n", i, failures[i], (long long)expected);
        total += failures[i];
    }
    return total == 0 ? 0 : 1;
}
