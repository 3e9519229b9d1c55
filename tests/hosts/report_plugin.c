/* A plugin for report_host: its constructor registers five exit handlers,
 * as a plugin's C++ statics do, and, where REPORT_PLUGIN_HOLD names two
 * descriptors ("TOLD,RELEASE"), writes a byte to the first and waits for one
 * on the second, holding the loader's lock all the while. */
#define _GNU_SOURCE
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Set where the wait ran out before the host released it. */
int report_plugin_waited_out;

static void nothing(void) {}

__attribute__((constructor)) static void start(void) {
    for (int i = 0; i < 5; ++i)
        atexit(nothing);
    const char *hold = getenv("REPORT_PLUGIN_HOLD");
    int told, release;
    if (hold == NULL || sscanf(hold, "%d,%d", &told, &release) != 2)
        return;
    char byte = 1;
    if (write(told, &byte, 1) != 1)
        return;
    /* A minute: the host releases it as soon as its child has ended, which
     * takes milliseconds unless the child waits for this lock. */
    struct pollfd released = {release, POLLIN, 0};
    if (poll(&released, 1, 60000) != 1)
        report_plugin_waited_out = 1;
}
