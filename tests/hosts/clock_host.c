/* A host program that reads the clock only through clock_gettime(), as date
 * and Python do for much of what they show: the library cannot shift it. */
#include <stdio.h>
#include <time.h>

int main(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("%lld\n", (long long)now.tv_sec);
    return 0;
}
