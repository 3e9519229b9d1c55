/* Runs a command just after a second boundary of the real-time clock: sleeps
 * to the next whole second plus half a millisecond, then execs its arguments,
 * so that a clock coarser than the exact one still reads the second before. */
#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: after_second COMMAND [ARG]...\n");
        return 125;
    }
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 125;
    const struct timespec wake = {now.tv_sec + 1, 500000};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, NULL) == EINTR)
        continue;
    execv(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
