/* A library report_host_with_a_library links, whose constructor runs before
 * the preloaded report library's: by REPORT_LINKED, it reads time() and
 * clock_gettime(CLOCK_REALTIME) once each ("reads"), or registers two exit
 * handlers that read time() once each, through on_exit() (glibc) and
 * __cxa_atexit() with no object ("exit_handlers"). */
#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>
#include <time.h>

extern int __cxa_atexit(void (*)(void *), void *, void *);

static void read_at_exit(void *unused) {
    (void)unused;
    time(NULL);
}

#ifdef __GLIBC__
static void read_on_exit(int status, void *unused) {
    (void)status;
    (void)unused;
    time(NULL);
}
#endif

__attribute__((constructor)) static void start(void) {
    const char *what = getenv("REPORT_LINKED");
    if (what == NULL)
        return;
    if (strcmp(what, "reads") == 0) {
        struct timespec now;
        time(NULL);
        clock_gettime(CLOCK_REALTIME, &now);
    } else if (strcmp(what, "exit_handlers") == 0) {
#ifdef __GLIBC__
        on_exit(read_on_exit, NULL);
#else
        __cxa_atexit(read_at_exit, NULL, NULL);
#endif
        __cxa_atexit(read_at_exit, NULL, NULL);
    }
}
