/* A host program for the wall-clock library's reads and settings. Its
 * arguments are a script of steps, each making one call and printing one
 * line: the call's result, what it stored and errno, as
 *   NAME result=R sec=S frac=F errno=E [tz=MINUTES,DST]
 * The structure is primed with a sentinel (42 in every field) and errno with
 * a marker (1234) before each call, so a test sees what a call wrote and
 * whether it touched errno. frac is the structure's own unit (nanoseconds,
 * microseconds, or ftime's milliseconds).
 *
 * Reads:
 *   clock_gettime CLOCK      CLOCK: realtime realtime_coarse tai realtime_alarm
 *                            monotonic monotonic_raw monotonic_coarse boottime
 *                            boottime_alarm process_cputime thread_cputime
 *                            parent_cputime (another process's) dynamic (a
 *                            descriptor's, as a PTP clock is)
 *   gettimeofday TV TZ       TV, TZ: "tv"/"null", "tz"/"null"
 *   timespec_get BASE        BASE: a number (TIME_UTC is 1)
 *   ftime
 *   ntp_gettime | ntp_gettimex | ntp_gettime_symbol (the old ntp_gettime
 *                            itself, which glibc's header renames)   (glibc)
 *   adjtimex | ntp_adjtime (glibc) | clock_adjtime CLOCK      with modes 0
 * Settings (the fixture behind the library prints what it was asked):
 *   clock_settime CLOCK SEC NSEC | settimeofday SEC USEC | settimeofday_tz
 *   (the time zone alone) | stime SEC | adjtimex_setoffset SEC NSEC |
 *   clock_adjtime_setoffset SEC NSEC
 * Others:
 *   set VALUE | unset        change SLEWTICK_OFFSET (setenv, unsetenv)
 *   putenv VALUE             putenv() of a buffer of the host's own
 *   write_putenv VALUE       the value written into that buffer in place
 *   unset_earlier            unsetenv() of the variable before SLEWTICK_OFFSET
 *   grow N                   N new variables, so that the array grows
 *   assign_environ           environ assigned a copy of itself
 *   assign_entry VALUE       SLEWTICK_OFFSET's entry replaced by a new string
 *   clearenv                 clearenv(), then the fixture's FIXTURE_WALLCLOCK set again
 *   dlerror_pending          a failed dlopen(), which leaves an error for dlerror()
 *   dlerror                  "dlerror pending=1" while that error is still there, else 0
 *   signal_read              clock_gettime(CLOCK_REALTIME) in a signal handler,
 *                            printed as "signal_read result=R sec=S errno=E"
 *   describe                 "describe long_bits=N time_bits=N libc=glibc|other"
 * A call this target has no way to make prints "NAME unavailable". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/timeb.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

enum { errno_marker = 1234, sentinel = 42 };

/* glibc's 32-bit names, which a program built with a 64-bit time_t does not
 * reach through the headers. */
#if defined(__GLIBC__) && __TIMESIZE == 32 && defined(__USE_TIME_BITS64)
#define HOST_TIME64 1
#endif

/* The buffer the putenv step hands to putenv(), which the environment then
 * holds itself. */
static char putenv_buffer[64];

/* The slot of SLEWTICK_OFFSET in environ, or -1. */
static int offset_slot(void) {
    for (int slot = 0; environ[slot] != NULL; ++slot)
        if (strncmp(environ[slot], "SLEWTICK_OFFSET=", 16) == 0)
            return slot;
    return -1;
}

/* What the signal_read step's handler read. */
static struct timespec handler_time = {sentinel, sentinel};
static volatile int handler_result, handler_errno;
static void read_in_handler(int signal_number) {
    (void)signal_number;
    errno = errno_marker;
    handler_result = clock_gettime(CLOCK_REALTIME, &handler_time);
    handler_errno = errno;
}

static int parse_clock(const char *name, clockid_t *clock) {
    static const struct {
        const char *name;
        clockid_t clock;
    } clocks[] = {
        {"realtime", CLOCK_REALTIME},
        {"realtime_coarse", CLOCK_REALTIME_COARSE},
        {"tai", CLOCK_TAI},
        {"realtime_alarm", CLOCK_REALTIME_ALARM},
        {"monotonic", CLOCK_MONOTONIC},
        {"monotonic_raw", CLOCK_MONOTONIC_RAW},
        {"monotonic_coarse", CLOCK_MONOTONIC_COARSE},
        {"boottime", CLOCK_BOOTTIME},
        {"boottime_alarm", CLOCK_BOOTTIME_ALARM},
        {"process_cputime", CLOCK_PROCESS_CPUTIME_ID},
        {"thread_cputime", CLOCK_THREAD_CPUTIME_ID},
        /* The kernel's encoding of a descriptor's clock (FD_TO_CLOCKID). */
        {"dynamic", (clockid_t)((~(unsigned)3 << 3) | 3)},
    };
    for (size_t i = 0; i < sizeof clocks / sizeof clocks[0]; ++i) {
        if (strcmp(name, clocks[i].name) == 0) {
            *clock = clocks[i].clock;
            return 0;
        }
    }
    if (strcmp(name, "parent_cputime") == 0)
        return clock_getcpuclockid(getppid(), clock) == 0 ? 0 : -1;
    return -1;
}

static void show(const char *name, long long result, int error, long long seconds, long long fraction) {
    printf("%s result=%lld sec=%lld frac=%lld errno=%d\n", name, result, seconds, fraction, error);
}

static void show_zone(const char *name, long long result, int error, long long seconds, long long fraction,
                      const struct timezone *tz) {
    printf("%s result=%lld sec=%lld frac=%lld errno=%d tz=%d,%d\n", name, result, seconds, fraction, error,
           tz->tz_minuteswest, tz->tz_dsttime);
}

static void unavailable(const char *name) { printf("%s unavailable\n", name); }

static int read_timex(const char *name, int (*call)(struct timex *)) {
    struct timex tx;
    memset(&tx, 0, sizeof tx);
    tx.modes = 0;
    tx.time.tv_sec = sentinel;
    tx.time.tv_usec = sentinel;
    errno = errno_marker;
    int result = call(&tx);
    int error = errno;
    show(name, result, error, (long long)tx.time.tv_sec, (long long)tx.time.tv_usec);
    return 0;
}

static int set_offset(const char *name, long long seconds, long nanoseconds, clockid_t clock, int by_clock) {
    struct timex tx;
    memset(&tx, 0, sizeof tx);
    tx.modes = ADJ_SETOFFSET | ADJ_NANO;
    tx.time.tv_sec = (time_t)seconds;
    tx.time.tv_usec = nanoseconds;
    errno = errno_marker;
    int result = by_clock ? clock_adjtime(clock, &tx) : adjtimex(&tx);
    int error = errno;
    printf("%s result=%d errno=%d\n", name, result, error);
    return 0;
}

#ifdef __GLIBC__
static int read_ntp(const char *name, int (*call)(struct ntptimeval *)) {
    struct ntptimeval ntv;
    memset(&ntv, 0, sizeof ntv);
    ntv.time.tv_sec = sentinel;
    ntv.time.tv_usec = sentinel;
    /* Past the old function's short structure (the time and the two error
     * fields): a guard it must leave alone. */
    ntv.tai = sentinel;
    errno = errno_marker;
    int result = call(&ntv);
    int error = errno;
    if (strcmp(name, "ntp_gettime_symbol") == 0)
        printf("%s result=%d sec=%lld frac=%lld errno=%d guard=%ld\n", name, result, (long long)ntv.time.tv_sec,
               (long long)ntv.time.tv_usec, error, (long)ntv.tai);
    else
        show(name, result, error, (long long)ntv.time.tv_sec, (long long)ntv.time.tv_usec);
    return 0;
}

static int call_ntp_gettime(struct ntptimeval *ntv) { return ntp_gettime(ntv); }
static int call_ntp_gettimex(struct ntptimeval *ntv) { return ntp_gettimex(ntv); }
static int call_ntp_adjtime(struct timex *tx) { return ntp_adjtime(tx); }
#endif
static int call_adjtimex(struct timex *tx) { return adjtimex(tx); }
static clockid_t adjtime_clock;
static int call_clock_adjtime(struct timex *tx) { return clock_adjtime(adjtime_clock, tx); }

/* Runs the step at argv[*i], taking its arguments from the words after it;
 * returns 0, or 2 on a step it does not know. */
static int step(int argc, char **argv, int *i) {
    const char *name = argv[*i];
#define ARGUMENT() (*i + 1 < argc ? argv[++*i] : "")
    if (strcmp(name, "clock_gettime") == 0) {
        clockid_t clock;
        if (parse_clock(ARGUMENT(), &clock) != 0)
            return 2;
        struct timespec ts = {sentinel, sentinel};
        errno = errno_marker;
        int result = clock_gettime(clock, &ts);
        int error = errno;
        show(name, result, error, (long long)ts.tv_sec, ts.tv_nsec);
    } else if (strcmp(name, "gettimeofday") == 0) {
        int with_tv = strcmp(ARGUMENT(), "tv") == 0;
        int with_tz = strcmp(ARGUMENT(), "tz") == 0;
        struct timeval tv = {sentinel, sentinel};
        struct timezone tz = {sentinel, sentinel};
        /* Through a pointer, which carries no non-null attribute for a
         * sanitizer to check the call against. */
        int (*volatile call)(struct timeval *, void *) = gettimeofday;
        errno = errno_marker;
        int result = call(with_tv ? &tv : NULL, with_tz ? &tz : NULL);
        int error = errno;
        show_zone(name, result, error, (long long)tv.tv_sec, (long long)tv.tv_usec, &tz);
    } else if (strcmp(name, "timespec_get") == 0) {
        int base = atoi(ARGUMENT());
        struct timespec ts = {sentinel, sentinel};
        errno = errno_marker;
        int result = timespec_get(&ts, base);
        int error = errno;
        show(name, result, error, (long long)ts.tv_sec, ts.tv_nsec);
    } else if (strcmp(name, "ftime") == 0) {
#ifdef HOST_TIME64
        /* glibc has no ftime for a 64-bit time_t: its one ftime writes the
         * 32-bit structure. */
        unavailable(name);
#else
        struct timeb tb;
        tb.time = sentinel;
        tb.millitm = sentinel;
        tb.timezone = sentinel;
        tb.dstflag = sentinel;
        errno = errno_marker;
        int result = ftime(&tb);
        int error = errno;
        struct timezone zone = {tb.timezone, tb.dstflag};
        show_zone(name, result, error, (long long)tb.time, tb.millitm, &zone);
#endif
    } else if (strcmp(name, "ntp_gettime") == 0 || strcmp(name, "ntp_gettimex") == 0 ||
               strcmp(name, "ntp_gettime_symbol") == 0 || strcmp(name, "ntp_adjtime") == 0) {
#ifdef __GLIBC__
        if (strcmp(name, "ntp_gettime") == 0)
            return read_ntp(name, call_ntp_gettime);
        if (strcmp(name, "ntp_gettimex") == 0)
            return read_ntp(name, call_ntp_gettimex);
        if (strcmp(name, "ntp_adjtime") == 0)
            return read_timex(name, call_ntp_adjtime);
#ifndef HOST_TIME64
        /* The old function of that name, for programs linked before glibc
         * renamed it; its structure is the start of today's. */
        void *found = dlsym(RTLD_DEFAULT, "ntp_gettime");
        if (found != NULL) {
            int (*old)(struct ntptimeval *);
            memcpy(&old, &found, sizeof old);
            return read_ntp(name, old);
        }
#endif
#endif
        unavailable(name);
    } else if (strcmp(name, "adjtimex") == 0) {
        read_timex(name, call_adjtimex);
    } else if (strcmp(name, "clock_adjtime") == 0) {
        if (parse_clock(ARGUMENT(), &adjtime_clock) != 0)
            return 2;
        read_timex(name, call_clock_adjtime);
    } else if (strcmp(name, "clock_settime") == 0) {
        clockid_t clock;
        if (parse_clock(ARGUMENT(), &clock) != 0)
            return 2;
        struct timespec ts;
        ts.tv_sec = (time_t)atoll(ARGUMENT());
        ts.tv_nsec = atol(ARGUMENT());
        errno = errno_marker;
        int result = clock_settime(clock, &ts);
        int error = errno;
        printf("%s result=%d errno=%d\n", name, result, error);
    } else if (strcmp(name, "settimeofday") == 0) {
        struct timeval tv;
        tv.tv_sec = (time_t)atoll(ARGUMENT());
        tv.tv_usec = atol(ARGUMENT());
        errno = errno_marker;
        int result = settimeofday(&tv, NULL);
        int error = errno;
        printf("%s result=%d errno=%d\n", name, result, error);
    } else if (strcmp(name, "settimeofday_tz") == 0) {
        struct timezone tz = {-120, 0};
        errno = errno_marker;
        int result = settimeofday(NULL, &tz);
        int error = errno;
        printf("%s result=%d errno=%d\n", name, result, error);
    } else if (strcmp(name, "stime") == 0) {
        long long seconds = atoll(ARGUMENT());
#ifdef HOST_TIME64
        (void)seconds;
        /* There is no stime for a 64-bit time_t on glibc. */
        unavailable(name);
#else
        /* Kept by glibc for old programs only, so found by name. */
        void *found = dlsym(RTLD_DEFAULT, "stime");
        if (found == NULL) {
            unavailable(name);
            return 0;
        }
        int (*set)(const time_t *);
        memcpy(&set, &found, sizeof set);
        time_t when = (time_t)seconds;
        errno = errno_marker;
        int result = set(&when);
        int error = errno;
        printf("%s result=%d errno=%d\n", name, result, error);
#endif
    } else if (strcmp(name, "adjtimex_setoffset") == 0) {
        long long seconds = atoll(ARGUMENT());
        set_offset(name, seconds, atol(ARGUMENT()), 0, 0);
    } else if (strcmp(name, "clock_adjtime_setoffset") == 0) {
        long long seconds = atoll(ARGUMENT());
        set_offset(name, seconds, atol(ARGUMENT()), CLOCK_REALTIME, 1);
    } else if (strcmp(name, "dlerror_pending") == 0) {
        if (dlopen("/nonexistent/slewtick-host-probe.so", RTLD_NOW) != NULL)
            return 2;
    } else if (strcmp(name, "dlerror") == 0) {
        const char *message = dlerror();
        printf("dlerror pending=%d\n", message != NULL && strstr(message, "slewtick-host-probe") != NULL);
    } else if (strcmp(name, "signal_read") == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = read_in_handler;
        sigaction(SIGUSR1, &action, NULL);
        raise(SIGUSR1);
        printf("%s result=%d sec=%lld errno=%d\n", name, handler_result, (long long)handler_time.tv_sec,
               handler_errno);
    } else if (strcmp(name, "putenv") == 0) {
        snprintf(putenv_buffer, sizeof putenv_buffer, "SLEWTICK_OFFSET=%s", ARGUMENT());
        putenv(putenv_buffer);
    } else if (strcmp(name, "write_putenv") == 0) {
        snprintf(putenv_buffer + sizeof "SLEWTICK_OFFSET=" - 1, sizeof putenv_buffer - sizeof "SLEWTICK_OFFSET=",
                 "%s", ARGUMENT());
    } else if (strcmp(name, "unset_earlier") == 0) {
        int slot = offset_slot();
        if (slot <= 0)
            return 2;
        char variable[256];
        snprintf(variable, sizeof variable, "%.*s", (int)(strchr(environ[slot - 1], '=') - environ[slot - 1]),
                 environ[slot - 1]);
        unsetenv(variable);
    } else if (strcmp(name, "grow") == 0) {
        int count = atoi(ARGUMENT());
        for (int k = 0; k < count; ++k) {
            char variable[32];
            snprintf(variable, sizeof variable, "HOST_GROWN_%d", k);
            setenv(variable, "1", 1);
        }
    } else if (strcmp(name, "assign_environ") == 0) {
        /* Static, as the entry below: nothing the environment lets go of
         * later is left on the heap for a leak checker to find. */
        static char *copy[4096];
        size_t count = 0;
        while (environ[count] != NULL && count + 1 < sizeof copy / sizeof copy[0]) {
            copy[count] = environ[count];
            ++count;
        }
        copy[count] = NULL;
        environ = copy;
    } else if (strcmp(name, "assign_entry") == 0) {
        static char entry[64];
        int slot = offset_slot();
        if (slot < 0)
            return 2;
        snprintf(entry, sizeof entry, "SLEWTICK_OFFSET=%s", ARGUMENT());
        environ[slot] = entry;
    } else if (strcmp(name, "clearenv") == 0) {
        char fixture[128] = "";
        const char *setting = getenv("FIXTURE_WALLCLOCK");
        if (setting != NULL)
            snprintf(fixture, sizeof fixture, "%s", setting);
        clearenv();
        if (setting != NULL)
            setenv("FIXTURE_WALLCLOCK", fixture, 1);
    } else if (strcmp(name, "set") == 0) {
        setenv("SLEWTICK_OFFSET", ARGUMENT(), 1);
    } else if (strcmp(name, "unset") == 0) {
        unsetenv("SLEWTICK_OFFSET");
    } else if (strcmp(name, "describe") == 0) {
#ifdef __GLIBC__
        const char *libc = "glibc";
#else
        const char *libc = "other";
#endif
        printf("describe long_bits=%d time_bits=%d libc=%s\n", (int)(8 * sizeof(long)), (int)(8 * sizeof(time_t)),
               libc);
    } else {
        return 2;
    }
#undef ARGUMENT
    return 0;
}

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (step(argc, argv, &i) != 0) {
            fprintf(stderr, "wallclock_host: unknown step or argument at '%s'\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
