/* A host program for the report library: reads every clock function with
 * every kind of clock a known number of times, in some threads, and then
 * forks or execs, so that the lines it leaves can be checked count by count.
 *
 *   report_host reads THREADS [fork|exec|vfork_exec|failed_exec|exit|_exit|
 *                              unset_offset|daemon|broken_pipe|broken_pipe_exec|
 *                              pending_sigpipe_exec|reads_at_exit|
 *                              main_thread_ends|daemon_child_reads|
 *                              atfork_child_reads]
 *   report_host signals CALLS   reads CLOCK_REALTIME CALLS times while a timer's
 *                               signal handler reads it too; prints how many
 *                               reads there were in all
 *   report_host none            reads no clock
 *   report_host sigpipe_pending prints whether SIGPIPE is pending, reads no clock
 *   report_host dlopen LIBRARY  loads the report library itself, reads time()
 *                               through it twice and unloads it before exit
 *   report_host ntp             two reads through the NTP interface (glibc)
 *   report_host results NOW     prints what each call returned, for a
 *                               comparison with and without the library;
 *                               NOW is the test's reading of the clock
 *
 * One round of reads, per thread: time() 1, gettimeofday() 2,
 * clock_gettime(CLOCK_REALTIME) 3, _COARSE 4, CLOCK_TAI 5, _ALARM 1,
 * timespec_get(TIME_UTC) 6, ftime() 7; monotonic 4 (MONOTONIC, _RAW,
 * _COARSE, BOOTTIME), CPU-time 3 (process, thread, another process's), and
 * 1 of a clock id no kernel has. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/timeb.h>
#ifdef __GLIBC__
#include <sys/timex.h>
#endif
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static void repeat_clock(clockid_t clock, int times) {
    struct timespec now;
    for (int i = 0; i < times; ++i)
        clock_gettime(clock, &now);
}

static void *one_round(void *unused) {
    (void)unused;
    struct timeval tv;
    struct timespec ts;
    struct timeb tb;
    clockid_t parent_cpu;
    time(NULL);
    for (int i = 0; i < 2; ++i)
        gettimeofday(&tv, NULL);
    repeat_clock(CLOCK_REALTIME, 3);
    repeat_clock(CLOCK_REALTIME_COARSE, 4);
    repeat_clock(CLOCK_TAI, 5);
    repeat_clock(CLOCK_REALTIME_ALARM, 1);
    for (int i = 0; i < 6; ++i)
        timespec_get(&ts, TIME_UTC);
    for (int i = 0; i < 7; ++i)
        ftime(&tb);
    repeat_clock(CLOCK_MONOTONIC, 1);
    repeat_clock(CLOCK_MONOTONIC_RAW, 1);
    repeat_clock(CLOCK_MONOTONIC_COARSE, 1);
    repeat_clock(CLOCK_BOOTTIME, 1);
    repeat_clock(CLOCK_PROCESS_CPUTIME_ID, 1);
    repeat_clock(CLOCK_THREAD_CPUTIME_ID, 1);
    if (clock_getcpuclockid(getppid(), &parent_cpu) == 0)
        repeat_clock(parent_cpu, 1);
    else
        repeat_clock(CLOCK_PROCESS_CPUTIME_ID, 1);
    repeat_clock(1000, 1);
    return NULL;
}

/* Descriptors open before the first clock read, up to this many. */
#define DESCRIPTORS 1024
static char open_before[DESCRIPTORS];

static void note_open_descriptors(void) {
    for (int fd = 0; fd < DESCRIPTORS; ++fd)
        open_before[fd] = fcntl(fd, F_GETFD) != -1;
}

static int descriptors_opened_since(void) {
    int opened = 0;
    for (int fd = 0; fd < DESCRIPTORS; ++fd)
        opened += fcntl(fd, F_GETFD) != -1 && !open_before[fd];
    return opened;
}

/* Standard error made a pipe whose reader has gone, before the first read,
 * so that a line written to it raises SIGPIPE. */
static void break_standard_error(void) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], 2) != 2)
        exit(2);
    close(ends[0]);
    close(ends[1]);
}

static int sigpipe_pending(void) {
    sigset_t pending;
    sigpending(&pending);
    printf("SIGPIPE %s\n", sigismember(&pending, SIGPIPE) ? "pending" : "not pending");
    return 0;
}

/* The exit handler the library registers at the first read must leave with
 * it: one left behind would be called at exit in an unmapped object. */
static int load_and_unload(const char *library) {
    void *loaded = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (loaded == NULL) {
        fprintf(stderr, "report_host: %s\n", dlerror());
        return 2;
    }
    time_t (*library_time)(time_t *) = (time_t (*)(time_t *))dlsym(loaded, "time");
    if (library_time == NULL)
        return 2;
    printf("pid %ld\n", (long)getpid());
    fflush(stdout);
    library_time(NULL);
    library_time(NULL);
    return dlclose(loaded) == 0 ? 0 : 2;
}

/* As an exit handler, registered before the first read, so that libc runs
 * it after the report library's; as a fork handler of the child. */
static void read_twice(void) {
    time(NULL);
    time(NULL);
}

/* Started after the main thread's reads, and ends the process after the
 * main thread has ended. */
static void *read_and_exit(void *main_thread) {
    pthread_join(*(pthread_t *)main_thread, NULL);
    time(NULL);
    exit(0);
}

static volatile sig_atomic_t handler_reads;

static void read_in_handler(int signal_number) {
    (void)signal_number;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    ++handler_reads;
}

/* The handler interrupts the loop's reads at random points, some of them
 * inside the library's counting of the same kind of read. */
static int reads_with_signals(long calls) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = read_in_handler;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, NULL);
    struct itimerval often = {{0, 20}, {0, 20}}, never = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &often, NULL);
    repeat_clock(CLOCK_REALTIME, (int)calls);
    setitimer(ITIMER_REAL, &never, NULL);
    /* A signal still pending, which valgrind delivers late, stays so. */
    sigset_t alarm_signal;
    sigemptyset(&alarm_signal);
    sigaddset(&alarm_signal, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm_signal, NULL);
    printf("reads %ld\n", calls + (long)handler_reads);
    return 0;
}

static int reads(int threads, const char *then, const char *self) {
    static pthread_t thread[512];
    if (threads < 1 || threads > 512)
        return 2;
    /* For the test to tell the lines of this process from its children's. */
    printf("pid %ld\n", (long)getpid());
    fflush(stdout);
    note_open_descriptors();
    if (strncmp(then, "broken_pipe", 11) == 0)
        break_standard_error();
    if (strcmp(then, "pending_sigpipe_exec") == 0) {
        /* The program's own SIGPIPE, blocked and pending, which an exec
         * keeps: the line's write must leave it so. */
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        sigprocmask(SIG_BLOCK, &pipe_signal, NULL);
        raise(SIGPIPE);
        break_standard_error();
    }
    if (strcmp(then, "reads_at_exit") == 0)
        atexit(read_twice);
    /* The threads run at once, so that each claims a slot of its own. */
    for (int i = 1; i < threads; ++i)
        pthread_create(&thread[i], NULL, one_round, NULL);
    one_round(NULL);
    for (int i = 1; i < threads; ++i)
        pthread_join(thread[i], NULL);
    if (strcmp(then, "fork") == 0) {
        /* The child reads time() twice and exits: its line says 2. */
        pid_t child = fork();
        if (child == 0) {
            time(NULL);
            time(NULL);
            exit(0);
        }
        int status;
        waitpid(child, &status, 0);
    } else if (strcmp(then, "exec") == 0) {
        /* The new image reads one round in one thread. */
        execl(self, self, "reads", "1", "exit", (char *)NULL);
        return 1;
    } else if (strcmp(then, "vfork_exec") == 0) {
        /* The child shares the parent's counts until its exec, and must not
         * report them as its own; the new image reads nothing. */
        pid_t child = vfork();
        if (child == 0) {
            execl(self, self, "none", (char *)NULL);
            _exit(1);
        }
        int status;
        waitpid(child, &status, 0);
    } else if (strcmp(then, "failed_exec") == 0) {
        /* What was reported before the exec failed is not reported again:
         * the line at exit counts the one read after it. */
        execl("/nonexistent/program", "program", (char *)NULL);
        time(NULL);
    } else if (strcmp(then, "daemon_child_reads") == 0) {
        /* A child becomes a daemon, through libc's own fork, and reads time()
         * twice; the host waits for it to end by the pipe it holds. */
        int ends[2];
        if (pipe(ends) != 0)
            return 2;
        pid_t child = fork();
        if (child == 0) {
            close(ends[0]);
            if (daemon(1, 1) == 0) {
                time(NULL);
                time(NULL);
                exit(0);
            }
            _exit(1);
        }
        close(ends[1]);
        char byte;
        while (read(ends[0], &byte, 1) > 0) {
        }
        waitpid(child, NULL, 0);
    } else if (strcmp(then, "atfork_child_reads") == 0) {
        /* A fork handler registered after the first read reads time() twice
         * in the child, after the library's own handler has run there. */
        pthread_atfork(NULL, NULL, read_twice);
        pid_t child = fork();
        if (child == 0)
            exit(0);
        waitpid(child, NULL, 0);
    } else if (strcmp(then, "main_thread_ends") == 0) {
        static pthread_t main_thread, last;
        main_thread = pthread_self();
        pthread_create(&last, NULL, read_and_exit, &main_thread);
        pthread_exit(NULL);
    } else if (strcmp(then, "_exit") == 0) {
        _exit(0);
    } else if (strcmp(then, "unset_offset") == 0) {
        /* The program removes the offset: its next time() is not shifted. */
        unsetenv("SLEWTICK_OFFSET");
        time(NULL);
    } else if (strcmp(then, "daemon") == 0) {
        /* A daemon's child closes the standard descriptors and lives on; one
         * still open that the library made would keep the reader of a pipe
         * waiting for it. The child's exit status says how many. */
        pid_t child = fork();
        if (child == 0) {
            close(0);
            close(1);
            close(2);
            _exit(descriptors_opened_since());
        }
        int status;
        waitpid(child, &status, 0);
        printf("daemon child kept %d descriptors\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else if (strcmp(then, "broken_pipe") == 0) {
        /* A status of its own, which a SIGPIPE at exit would turn into 141. */
        return 3;
    } else if (strcmp(then, "broken_pipe_exec") == 0) {
        /* The line is written before the exec, into the broken pipe. */
        execl(self, self, "none", (char *)NULL);
        return 1;
    } else if (strcmp(then, "pending_sigpipe_exec") == 0) {
        execl(self, self, "sigpipe_pending", (char *)NULL);
        return 1;
    }
    return 0;
}

/* A call's result and errno, with errno primed to a marker that a call
 * which succeeds must leave in place, and whether what it stored is today:
 * within ten minutes of NOW, which a slow emulator under load can be
 * seconds behind, and a wrong store (nothing, or other bytes) is not. */
static void show(const char *name, long long result, int error, long long stored, long long today) {
    long long apart = stored - today;
    printf("%s result=%lld errno=%d stored=%s\n", name, result, error,
           apart >= -600 && apart <= 600 ? "today" : "other");
}

#define MARKER 1234

/* What a program asks for as ntp_gettime() and ntp_gettimex(): glibc's
 * header makes both the latter. */
static int ntp_reads(void) {
#ifdef __GLIBC__
    struct ntptimeval now;
    printf("pid %ld\n", (long)getpid());
    ntp_gettime(&now);
    ntp_gettimex(&now);
    return 0;
#else
    return 2;
#endif
}

static int results(long long today) {
    struct timeval tv = {0, 0};
    struct timespec ts = {0, 0};
    struct timeb tb;
    memset(&tb, 0, sizeof tb);
    time_t t = 0;
    long long r;

    errno = MARKER;
    r = time(&t);
    show("time", r == (long long)t ? 0 : -1, errno, t, today);
    errno = MARKER;
    r = gettimeofday(&tv, NULL);
    show("gettimeofday", r, errno, tv.tv_sec, today);
    errno = MARKER;
    r = clock_gettime(CLOCK_REALTIME, &ts);
    show("clock_gettime(CLOCK_REALTIME)", r, errno, ts.tv_sec, today);
#ifdef __GLIBC__
    struct ntptimeval ntp;
    memset(&ntp, 0, sizeof ntp);
    errno = MARKER;
    r = ntp_gettime(&ntp);
    show("ntp_gettime", r, errno, ntp.time.tv_sec, today);
#endif
    errno = MARKER;
    ts.tv_sec = 0;
    r = clock_gettime(CLOCK_MONOTONIC, &ts);
    show("clock_gettime(CLOCK_MONOTONIC)", r, errno, today, today);
    errno = MARKER;
    ts.tv_sec = 7;
    r = clock_gettime(1000, &ts);
    show("clock_gettime(1000)", r, errno, ts.tv_sec == 7 ? today : 0, today);
    errno = MARKER;
    ts.tv_sec = 0;
    r = timespec_get(&ts, TIME_UTC);
    show("timespec_get(TIME_UTC)", r, errno, ts.tv_sec, today);
    errno = MARKER;
    ts.tv_sec = 7;
    r = timespec_get(&ts, 0);
    show("timespec_get(0)", r, errno, ts.tv_sec == 7 ? today : 0, today);
    errno = MARKER;
    r = ftime(&tb);
    show("ftime", r, errno, tb.time, today);
    errno = MARKER;
    char *const no_argv[] = {"nowhere", NULL};
    r = execv("/nonexistent/program", no_argv);
    show("execv(missing)", r, errno, today, today);
    errno = MARKER;
    r = execlp("slewtick-no-such-program", "slewtick-no-such-program", (char *)NULL);
    show("execlp(missing)", r, errno, today, today);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "reads") == 0)
        return reads(atoi(argv[2]), argc >= 4 ? argv[3] : "exit", argv[0]);
    if (argc == 3 && strcmp(argv[1], "signals") == 0)
        return reads_with_signals(atol(argv[2]));
    if (argc == 2 && strcmp(argv[1], "none") == 0)
        return 0;
    if (argc == 2 && strcmp(argv[1], "sigpipe_pending") == 0)
        return sigpipe_pending();
    if (argc == 3 && strcmp(argv[1], "dlopen") == 0)
        return load_and_unload(argv[2]);
    if (argc == 2 && strcmp(argv[1], "ntp") == 0)
        return ntp_reads();
    if (argc == 3 && strcmp(argv[1], "results") == 0)
        return results(atoll(argv[2]));
    fprintf(stderr, "usage: report_host reads THREADS [THEN] | signals CALLS | none | sigpipe_pending | dlopen LIBRARY | "
                    "ntp | results NOW\n");
    return 2;
}
