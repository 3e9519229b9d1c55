/* A library the report host is linked against, whose destructor reads the
 * wall clock three times: glibc runs it after the destructors of objects
 * preloaded ahead of it, and its reads belong in the line at exit. */
#include <time.h>

__attribute__((destructor)) static void read_at_unload(void) {
    struct timespec now;
    for (int i = 0; i < 3; ++i)
        clock_gettime(CLOCK_REALTIME, &now);
}
