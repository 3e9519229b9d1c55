/* A host program that reads the clock only through clock_gettime(), as date
 * and Python do for much of what they show, or only through adjtimex()
 * (READS_ADJTIMEX), whose 'time' field a read fills: time()'s library alone
 * cannot shift either. */
#include <stdio.h>
#include <time.h>
#ifdef READS_ADJTIMEX
#include <sys/timex.h>
#endif

int main(void) {
#ifdef READS_ADJTIMEX
    struct timex reading = {.modes = 0};
    if (adjtimex(&reading) == -1)
        return 1;
    printf("%lld\n", (long long)reading.time.tv_sec);
#else
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("%lld\n", (long long)now.tv_sec);
#endif
    return 0;
}
