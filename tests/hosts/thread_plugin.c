/* A plugin whose constructor reads time() on a thread of its own and waits
 * for it, for plugin_host. */
#include <pthread.h>
#include <stddef.h>
#include <time.h>

static long long seen = -1;

static void *read_time(void *unused) {
    (void)unused;
    seen = (long long)time(NULL);
    return NULL;
}

__attribute__((constructor)) static void start(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, read_time, NULL) == 0)
        pthread_join(thread, NULL);
}

__attribute__((visibility("default"))) long long plugin_time(void) { return seen; }
