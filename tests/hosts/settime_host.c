/* Sets the real-time clock by each system call that can, to the seconds it
 * is given, and prints the errno name each call fails with. Run where the
 * kernel refuses to set the clock (no CAP_SYS_TIME), it sets nothing: the
 * kernel checks the time it is given (EINVAL below zero) before the right to
 * set it (EPERM), so the answer says what time reached it.
 * Usage: settime_host CALL SECONDS; CALL is clock_settime, settimeofday,
 * and on i386 also clock_settime64 and stime. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static const char *errno_name(int error) {
    switch (error) {
    case 0: return "0";
    case EINVAL: return "EINVAL";
    case EPERM: return "EPERM";
    case EOVERFLOW: return "EOVERFLOW";
    case EFAULT: return "EFAULT";
    case ENOSYS: return "ENOSYS";
    default: return "other";
    }
}

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    const long long seconds = strtoll(argv[2], NULL, 10);
    /* The kernel's own layouts: a C long each (time32 on i386), or 64 bits. */
    struct { long seconds, fraction; } native = {(long)seconds, 0};
    struct { int64_t seconds, fraction; } wide = {seconds, 0};
    long result = -1;
    if (strcmp(argv[1], "clock_settime") == 0)
        result = syscall(SYS_clock_settime, CLOCK_REALTIME, &native);
    else if (strcmp(argv[1], "settimeofday") == 0)
        result = syscall(SYS_settimeofday, &native, NULL);
#ifdef SYS_clock_settime64
    else if (strcmp(argv[1], "clock_settime64") == 0)
        result = syscall(SYS_clock_settime64, CLOCK_REALTIME, &wide);
#endif
#ifdef SYS_stime
    else if (strcmp(argv[1], "stime") == 0)
        result = syscall(SYS_stime, &native.seconds);
#endif
    else
        return 2;
    (void)wide;
    printf("%s\n", errno_name(result == 0 ? 0 : errno));
    return 0;
}
