/* Many threads make the process's first time() calls at once, racing on the
 * library's one-time lookup; each must see the shifted fixture time. Run under
 * ThreadSanitizer, it also shows the lookup's result is published safely. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { thread_count = 32 };
static atomic_int ready;
static atomic_int go;

static void *first_call(void *result) {
    atomic_fetch_add(&ready, 1);
    while (!atomic_load(&go)) {
    }
    *(time_t *)result = time(NULL);
    return NULL;
}

int main(void) {
    setenv("FIXTURE_CLOCK", "1700000000", 1);
    setenv("SLEWTICK_OFFSET", "-86400", 1);
    pthread_t threads[thread_count];
    time_t results[thread_count];
    for (int i = 0; i < thread_count; ++i) {
        if (pthread_create(&threads[i], NULL, first_call, &results[i]) != 0) {
            perror("pthread_create");
            return 1;
        }
    }
    while (atomic_load(&ready) < thread_count) {
    }
    atomic_store(&go, 1);
    int failures = 0;
    for (int i = 0; i < thread_count; ++i) {
        pthread_join(threads[i], NULL);
        if (results[i] != 1700000000 - 86400) {
            fprintf(stderr, "thread %d: time() = %lld\n", i, (long long)results[i]);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
