/* A host program for the report library: reads every clock function with
 * every kind of clock a known number of times, in some threads, and then
 * forks or execs, so that the lines it leaves can be checked count by count.
 *
 *   report_host reads THREADS [fork|exec|vfork_exec|failed_exec|exit|_exit|
 *                              unset_offset|daemon|broken_pipe|broken_pipe_exec|
 *                              pending_sigpipe_exec|reads_at_exit|
 *                              main_thread_ends|daemon_child_reads|
 *                              atfork_child_reads|clone_child_reads|
 *                              unshifted_reads_at_exit|failed_exec_then_fork|
 *                              exec_through:FUNCTION|lose_the_file|
 *                              fill_standard_error|
 *                              fill_nonblocking_standard_error|
 *                              clone_child_returns|file_size_limit:BYTES]
 *   report_host first_read_after_exit_handlers N
 *                               registers N exit handlers, then makes its first
 *                               clock read; prints how many allocations the
 *                               read made (glibc)
 *   report_host data FILE       opens FILE for appending, which takes fd 2 if
 *                               the host started with it closed (or closes
 *                               fd 2 first if FILE starts with '+'; or closes
 *                               it and opens FILE to read and write, emptied,
 *                               if FILE starts with '='), and reads one round
 *   report_host fork_while_loading PLUGIN fork|_Fork|vfork
 *                               reads time() once, then forks while another
 *                               thread loads PLUGIN, whose constructor holds
 *                               the loader's lock until the child has ended;
 *                               the child calls an exec that fails, and
 *                               _exit(); prints whether the lock was held
 *                               for the child ("loader waited out: yes")
 *   report_host plugin_loop PLUGIN N
 *                               reads time() once, then loads and unloads
 *                               PLUGIN N times; prints whether the heap kept
 *                               its size (glibc)
 *   report_host many_reads THREADS MILLIONS
 *                               MILLIONS million monotonic reads in each of
 *                               THREADS threads
 *   report_host short_lived_threads N
 *                               one round in each of N threads, started one
 *                               after another as the last has ended
 *   report_host environment_changes
 *                               changes SLEWTICK_OFFSET in every way a
 *                               program can (setenv, putenv and a write into
 *                               its buffer, unsetenv of an earlier variable,
 *                               a grown array, an assigned entry or environ,
 *                               unsetenv, clearenv), each between a time()
 *                               and a clock_gettime(CLOCK_REALTIME) before
 *                               an exec that fails, so that each change has
 *                               a line of its own
 *   report_host errno_at_main   prints errno as main() found it
 *   report_host fork_then_threads
 *                               reads time() once, forks; the child reads
 *                               time() once, in the forking thread, then in
 *                               two threads at once, then once more
 *   report_host monotonic_only  one monotonic read
 *   report_host timespec_bases  timespec_get() with a base that reads no date
 *                               and with one that does not exist
 *   report_host signals CALLS   reads CLOCK_REALTIME CALLS times while a timer's
 *                               signal handler reads it too; prints how many
 *                               reads there were in all
 *   report_host none            reads no clock
 *   report_host sigpipe_pending prints whether SIGPIPE is pending, reads no clock
 *   report_host dlopen LIBRARY  loads the report library itself, reads time()
 *                               through it twice and unloads it before exit
 *   report_host ntp             three reads through the NTP interface (glibc),
 *                               one through the plain ntp_gettime()
 *   report_host results NOW     prints what each call returned, for a
 *                               comparison with and without the library;
 *                               NOW is the test's reading of the clock
 *
 * One round of reads, per thread: time() 1, gettimeofday() 2,
 * clock_gettime(CLOCK_REALTIME) 3, _COARSE 4, CLOCK_TAI 5, _ALARM 1,
 * timespec_get(TIME_UTC) 6, ftime() 7; monotonic 5 (MONOTONIC, _RAW,
 * _COARSE, BOOTTIME, BOOTTIME_ALARM), CPU-time 3 (process, thread, another
 * process's) and 1 of a process that does not exist, which fails with
 * EINVAL, and 1 of a clock id no kernel has, which fails with EINVAL.
 * The alarm clocks fail with EINVAL on a machine without an alarm timer. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

#ifdef FORWARDS_CLOCKS
/* Built as report_host_forwarding: the program's own time() and
 * clock_gettime(), which hand each call on to the next definition, as a
 * program that wraps them for a purpose of its own does. */
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define NEXT_TIME "__time64"
#define NEXT_CLOCK_GETTIME "__clock_gettime64"
#else
#define NEXT_TIME "time"
#define NEXT_CLOCK_GETTIME "clock_gettime"
#endif

time_t time(time_t *t) {
    static time_t (*next)(time_t *);
    if (next == NULL)
        next = (time_t (*)(time_t *))dlsym(RTLD_NEXT, NEXT_TIME);
    return next(t);
}

int clock_gettime(clockid_t clock, struct timespec *now) {
    static int (*next)(clockid_t, struct timespec *);
    if (next == NULL)
        next = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, NEXT_CLOCK_GETTIME);
    return next(clock, now);
}
#endif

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
    repeat_clock(CLOCK_BOOTTIME_ALARM, 1);
    repeat_clock(CLOCK_PROCESS_CPUTIME_ID, 1);
    repeat_clock(CLOCK_THREAD_CPUTIME_ID, 1);
    if (clock_getcpuclockid(getppid(), &parent_cpu) == 0)
        repeat_clock(parent_cpu, 1);
    else
        repeat_clock(CLOCK_PROCESS_CPUTIME_ID, 1);
    /* The kernel's CPU clock id of a process ID past the largest pid_max. */
    repeat_clock((clockid_t)((~4194305u << 3) | 2u), 1);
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


/* As an exit handler: reads that no clock library shifts. */
static void read_gettimeofday_twice(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    gettimeofday(&tv, NULL);
}

static int child_reads_twice(void *unused) {
    (void)unused;
    read_twice();
    exit(0);
}

static int child_reads_twice_and_returns(void *unused) {
    (void)unused;
    read_twice();
    return 0;
}

/* Every descriptor this process may have is taken, so that the report's
 * file cannot be opened at exit. */
static void take_every_descriptor(void) {
    struct rlimit few = {64, 64};
    setrlimit(RLIMIT_NOFILE, &few);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
}

/* The new image reads nothing: the line before the exec is the only one. */
static int exec_through(const char *function, const char *self) {
    char *const argv[] = {(char *)self, "none", NULL};
    extern char **environ;
    if (strcmp(function, "execl") == 0)
        execl(self, self, "none", (char *)NULL);
    else if (strcmp(function, "execlp") == 0)
        execlp(self, self, "none", (char *)NULL);
    else if (strcmp(function, "execle") == 0)
        execle(self, self, "none", (char *)NULL, environ);
    else if (strcmp(function, "execv") == 0)
        execv(self, argv);
    else if (strcmp(function, "execvp") == 0)
        execvp(self, argv);
    else if (strcmp(function, "execvpe") == 0)
        execvpe(self, argv, environ);
    else if (strcmp(function, "execve") == 0)
        execve(self, argv, environ);
    else if (strcmp(function, "fexecve") == 0)
        fexecve(open(self, O_RDONLY | O_CLOEXEC), argv, environ);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    else if (strcmp(function, "execveat") == 0)
        execveat(AT_FDCWD, self, argv, environ, 0);
#endif
    return 1;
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

/* Standard error, a FIFO that the host holds open for reading on fd 3 and
 * its parent reads only after the host has ended, is filled to within 36
 * bytes of its end: no line fits. */
static void fill_standard_error(void) {
    int capacity = fcntl(2, F_GETPIPE_SZ);
    int queued = 0;
    if (capacity <= 0)
        capacity = 65536;
    if (ioctl(2, FIONREAD, &queued) != 0)
        queued = 0;
    static char filling[1 << 20];
    memset(filling, '.', sizeof filling);
    size_t size = (size_t)(capacity - queued - 36);
    if (size > sizeof filling || write(2, filling, size) != (ssize_t)size)
        exit(2);
}

/* The same FIFO made non-blocking and filled to its end; the line of a
 * failed exec cannot be written, the FIFO is emptied, and the line of a
 * second one carries its counts. The lines that reached the FIFO are copied
 * to standard output. */
static void fill_nonblocking_standard_error_then_empty_it(void) {
    fcntl(2, F_SETFL, fcntl(2, F_GETFL) | O_NONBLOCK);
    fcntl(3, F_SETFL, fcntl(3, F_GETFL) | O_NONBLOCK);
    static char filling[4096];
    memset(filling, '.', sizeof filling);
    while (write(2, filling, sizeof filling) > 0 || write(2, filling, 1) > 0) {
    }
    execl("/nonexistent/program", "program", (char *)NULL);
    while (read(3, filling, sizeof filling) > 0) {
    }
    execl("/nonexistent/program", "program", (char *)NULL);
    ssize_t got;
    fflush(stdout);
    while ((got = read(3, filling, sizeof filling)) > 0)
        fwrite(filling, 1, (size_t)got, stdout);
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
    if (strcmp(then, "unshifted_reads_at_exit") == 0)
        atexit(read_gettimeofday_twice);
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
    } else if (strcmp(then, "clone_child_reads") == 0) {
        /* A child process made by clone() without CLONE_VM reads time()
         * twice and exits: its line says 2, as a fork() child's does. */
        static char stack[65536];
        pid_t child = clone(child_reads_twice, stack + sizeof stack, SIGCHLD, NULL);
        if (child < 0)
            return 2;
        waitpid(child, NULL, 0);
    } else if (strcmp(then, "clone_child_returns") == 0) {
        /* The same child, whose function returns: it ends through no exit
         * handler. */
        static char stack[65536];
        pid_t child = clone(child_reads_twice_and_returns, stack + sizeof stack, SIGCHLD, NULL);
        if (child < 0)
            return 2;
        waitpid(child, NULL, 0);
    } else if (strcmp(then, "failed_exec_then_fork") == 0) {
        /* The child of a process whose counts were written before an exec
         * that failed has nothing written yet: its line says its own 2. */
        execl("/nonexistent/program", "program", (char *)NULL);
        pid_t child = fork();
        if (child == 0) {
            read_twice();
            exit(0);
        }
        waitpid(child, NULL, 0);
        time(NULL);
    } else if (strncmp(then, "exec_through:", 13) == 0) {
        return exec_through(then + 13, self);
    } else if (strcmp(then, "lose_the_file") == 0) {
        take_every_descriptor();
    } else if (strncmp(then, "file_size_limit:", 16) == 0) {
        /* The report's file may grow by BYTES more: the line is cut short
         * there, or, at 0, its write fails with EFBIG and raises SIGXFSZ. */
        struct stat report;
        const char *path = getenv("SLEWTICK_REPORT");
        off_t size = path != NULL && stat(path, &report) == 0 ? report.st_size : 0;
        struct rlimit limit = {(rlim_t)(size + atol(then + 16)), (rlim_t)(size + atol(then + 16))};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    } else if (strcmp(then, "fill_standard_error") == 0) {
        /* Killed, with a status not its own, if its line waits for ever. */
        alarm(60);
        fill_standard_error();
    } else if (strcmp(then, "fill_nonblocking_standard_error") == 0) {
        fill_nonblocking_standard_error_then_empty_it();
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
#if defined(__GLIBC__) && !defined(__USE_TIME_BITS64)
/* The plain entry point, which programs built before ntp_gettimex() call
 * and the header sends to ntp_gettimex(). */
extern int plain_ntp_gettime(struct ntptimeval *) __asm__("ntp_gettime");
#elif defined(__GLIBC__)
#define plain_ntp_gettime ntp_gettime
#endif

static int ntp_reads(void) {
#ifdef __GLIBC__
    struct ntptimeval now;
    printf("pid %ld\n", (long)getpid());
    ntp_gettime(&now);
    ntp_gettimex(&now);
    plain_ntp_gettime(&now);
    return 0;
#else
    return 2;
#endif
}

/* What ftime() writes. 32-bit glibc has no ftime() for a 64-bit time_t: the
 * header's struct timeb then has a 64-bit field, but the one ftime() writes
 * the 32-bit structure, whose milliseconds land in the upper half of that
 * field. Read as 64 bits, its seconds were "today" only in a run whose call
 * fell in the first millisecond of a second: one run in a thousand, which
 * made a comparison of two runs fail at random. */
#if defined(__GLIBC__) && defined(__USE_TIME_BITS64) && __TIMESIZE == 32
struct written_timeb {
    int time;
    unsigned short millitm;
    short timezone;
    short dstflag;
};
#else
#define written_timeb timeb
#endif

static int results(long long today) {
    struct timeval tv = {0, 0};
    struct timespec ts = {0, 0};
    struct written_timeb tb;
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
    r = ftime((struct timeb *)&tb);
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


#ifdef __GLIBC__
/* The allocations made while 'counting_allocations' is set, served from a
 * pool of the host's own, so that a fault shows as a count rather than as a
 * heap corrupted at random. */
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void __libc_free(void *);
static volatile int counting_allocations, allocations;
static _Alignas(16) char pool[65536];
static size_t pool_used;

static void *from_pool(size_t size) {
    size = (size + 15) & ~(size_t)15;
    if (pool_used + size > sizeof pool)
        return NULL;
    void *block = pool + pool_used;
    pool_used += size;
    return block;
}

static int in_pool(const void *block) {
    return (const char *)block >= pool && (const char *)block < pool + sizeof pool;
}

void *malloc(size_t size) {
    if (!counting_allocations)
        return __libc_malloc(size);
    ++allocations;
    return from_pool(size);
}

void *calloc(size_t count, size_t size) {
    if (!counting_allocations)
        return __libc_calloc(count, size);
    ++allocations;
    return from_pool(count * size); /* the pool is zero and never reused */
}

void *realloc(void *block, size_t size) {
    if (!counting_allocations && !in_pool(block))
        return __libc_realloc(block, size);
    ++allocations;
    void *moved = from_pool(size);
    if (moved != NULL && block != NULL)
        memcpy(moved, block, size);
    return moved;
}

void free(void *block) {
    if (!in_pool(block))
        __libc_free(block);
}

static void do_nothing(void) {}

/* A first read that may come from a signal handler must not allocate, as
 * malloc() may be what the handler interrupted: libc's list of exit
 * handlers is past its static block here. */
static int first_read_after_exit_handlers(int handlers) {
    for (int i = 0; i < handlers; ++i)
        atexit(do_nothing);
    printf("pid %ld\n", (long)getpid());
    struct timespec now;
    counting_allocations = 1;
    clock_gettime(CLOCK_MONOTONIC, &now);
    counting_allocations = 0;
    printf("first read allocations=%d\n", allocations);
    return 0;
}
#else
static int first_read_after_exit_handlers(int handlers) {
    (void)handlers;
    return 2;
}
#endif

/* A data file of the program's own, on fd 2 where that was closed. */
static int reads_into_data(const char *file) {
    int flags = O_WRONLY | O_CREAT | O_APPEND;
    if (*file == '+' || *file == '=') {
        close(2);
        if (*file == '=')
            flags = O_RDWR | O_CREAT | O_TRUNC;
        ++file;
    }
    if (open(file, flags, 0600) < 0)
        return 2;
    printf("pid %ld\n", (long)getpid());
    one_round(NULL);
    return 0;
}

static long million_reads;

static void *many_monotonic_reads(void *unused) {
    (void)unused;
    struct timespec now;
    for (long i = 0; i < million_reads; ++i) {
        for (int j = 0; j < 1000000; ++j)
            clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    }
    return NULL;
}

static int many_reads(int threads, long millions) {
    static pthread_t thread[64];
    if (threads < 1 || threads > 64)
        return 2;
    printf("pid %ld\n", (long)getpid());
    million_reads = millions;
    for (int i = 0; i < threads; ++i)
        pthread_create(&thread[i], NULL, many_monotonic_reads, NULL);
    for (int i = 0; i < threads; ++i)
        pthread_join(thread[i], NULL);
    return 0;
}

static volatile int plugin_loaded;

static void *load_plugin(void *plugin) {
    void *loaded = dlopen((const char *)plugin, RTLD_NOW | RTLD_LOCAL);
    plugin_loaded = 1;
    return loaded;
}

/* Forks while another thread is inside dlopen(), in the plugin's
 * constructor, which holds the loader's lock until the child has ended: a
 * child that asks the loader anything waits for it, for a minute, or for
 * ever after _Fork(), which leaves it no thread to release the lock. */
static int fork_while_loading(const char *plugin, const char *how) {
    int told[2], release[2];
    if (pipe(told) != 0 || pipe(release) != 0)
        return 2;
    char hold[32];
    snprintf(hold, sizeof hold, "%d,%d", told[1], release[0]);
    setenv("REPORT_PLUGIN_HOLD", hold, 1);
    printf("pid %ld\n", (long)getpid());
    fflush(stdout);
    time(NULL);
    pthread_t loader;
    if (pthread_create(&loader, NULL, load_plugin, (void *)plugin) != 0)
        return 2;
    char byte;
    if (read(told[0], &byte, 1) != 1)
        return 2;
    pid_t child;
    if (strcmp(how, "fork") == 0)
        child = fork();
    else if (strcmp(how, "vfork") == 0)
        child = vfork();
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    else if (strcmp(how, "_Fork") == 0)
        child = _Fork();
#endif
    else
        return 2;
    if (child == 0) {
        execl("/nonexistent/program", "program", (char *)NULL);
        _exit(0);
    }
    int status;
    pid_t ended;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
        /* The plugin's wait ran out and the child is still stuck. */
        if (plugin_loaded) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        usleep(1000);
    }
    if (write(release[1], "x", 1) != 1)
        return 2;
    void *loaded;
    pthread_join(loader, &loaded);
    int *waited_out = loaded != NULL ? (int *)dlsym(loaded, "report_plugin_waited_out") : NULL;
    if (waited_out == NULL)
        return 2;
    printf("loader waited out: %s\n", *waited_out ? "yes" : "no");
    return 0;
}

/* A plugin that registers five exit handlers, loaded and unloaded N times:
 * libc frees its handlers' slots at each dlclose() and reuses them. */
static int plugin_loop(const char *plugin, long cycles) {
    printf("pid %ld\n", (long)getpid());
    time(NULL);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    size_t before = mallinfo2().uordblks;
    for (long i = 0; i < cycles; ++i) {
        void *loaded = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
        if (loaded == NULL || dlclose(loaded) != 0)
            return 2;
    }
    size_t after = mallinfo2().uordblks;
    /* A block of libc's list of exit handlers holds 32. */
    if (after <= before + 16384)
        printf("heap kept its size\n");
    else
        printf("heap grew by %zu bytes\n", after - before);
    return 0;
#else
    (void)plugin;
    (void)cycles;
    return 2;
#endif
}

/* More threads than the report library has slots, each ended before the
 * next starts: the slots of ended threads are claimed again, and what their
 * threads counted is kept. */
static int short_lived_threads(int threads) {
    printf("pid %ld\n", (long)getpid());
    fflush(stdout);
    for (int i = 0; i < threads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, one_round, NULL) != 0 || pthread_join(thread, NULL) != 0)
            return 2;
    }
    return 0;
}

static int timespec_bases(void) {
    struct timespec now;
    printf("pid %ld\n", (long)getpid());
#ifdef TIME_MONOTONIC
    timespec_get(&now, TIME_MONOTONIC);
#else
    timespec_get(&now, 2);
#endif
    timespec_get(&now, 0);
    return 0;
}

static void *read_time_once(void *unused) {
    (void)unused;
    time(NULL);
    return NULL;
}

/* The child's forking thread keeps its slot: the threads it starts claim
 * others. */
static int fork_then_threads(void) {
    printf("pid %ld\n", (long)getpid());
    fflush(stdout);
    time(NULL);
    pid_t child = fork();
    if (child == 0) {
        time(NULL);
        pthread_t thread[2];
        for (int i = 0; i < 2; ++i)
            pthread_create(&thread[i], NULL, read_time_once, NULL);
        for (int i = 0; i < 2; ++i)
            pthread_join(thread[i], NULL);
        time(NULL);
        exit(0);
    }
    waitpid(child, NULL, 0);
    return 0;
}

/* The slot of SLEWTICK_OFFSET in environ, or -1. */
static int offset_slot(void) {
    for (int slot = 0; environ[slot] != NULL; ++slot)
        if (strncmp(environ[slot], "SLEWTICK_OFFSET=", 16) == 0)
            return slot;
    return -1;
}

/* One change to the environment, as environment_changes() makes them.
 * Static buffers, so that nothing the environment lets go of is left on
 * the heap for a leak checker. */
static int change_environment(const char *change, const char *value) {
    static char putenv_buffer[64];
    static char entry[64];
    static char *copy[4096];
    if (strcmp(change, "none") == 0)
        return 0;
    if (strcmp(change, "setenv") == 0)
        return setenv("SLEWTICK_OFFSET", value, 1);
    if (strcmp(change, "putenv") == 0) {
        snprintf(putenv_buffer, sizeof putenv_buffer, "SLEWTICK_OFFSET=%s", value);
        return putenv(putenv_buffer);
    }
    if (strcmp(change, "write_putenv") == 0) {
        snprintf(putenv_buffer + 16, sizeof putenv_buffer - 16, "%s", value);
        return 0;
    }
    if (strcmp(change, "unset_earlier") == 0) {
        int slot = offset_slot();
        if (slot <= 0)
            return -1;
        char variable[256];
        snprintf(variable, sizeof variable, "%.*s", (int)(strchr(environ[slot - 1], '=') - environ[slot - 1]),
                 environ[slot - 1]);
        return unsetenv(variable);
    }
    if (strcmp(change, "grow") == 0) {
        for (int k = 0; k < 300; ++k) {
            char variable[32];
            snprintf(variable, sizeof variable, "HOST_GROWN_%d", k);
            if (setenv(variable, "1", 1) != 0)
                return -1;
        }
        return 0;
    }
    if (strcmp(change, "assign_entry") == 0 || strcmp(change, "assign_environ") == 0) {
        int slot = offset_slot();
        if (slot < 0)
            return -1;
        snprintf(entry, sizeof entry, "SLEWTICK_OFFSET=%s", value);
        if (strcmp(change, "assign_entry") == 0) {
            environ[slot] = entry;
            return 0;
        }
        /* A copy of the array, with the variable's entry a new one. */
        size_t count = 0;
        while (environ[count] != NULL && count + 1 < sizeof copy / sizeof copy[0]) {
            copy[count] = environ[count];
            ++count;
        }
        copy[count] = NULL;
        copy[slot] = entry;
        environ = copy;
        return 0;
    }
    if (strcmp(change, "unsetenv") == 0)
        return unsetenv("SLEWTICK_OFFSET");
    if (strcmp(change, "clearenv") == 0)
        return clearenv();
    return -1;
}

/* Each change, then one time() and one clock_gettime(CLOCK_REALTIME), whose
 * line the failed exec writes: each line is judged by the variable as that
 * change left it. The values alternate between shifting and not, where the
 * change can make them, so that a judgement by the variable as it was before
 * the change is wrong. */
static int environment_changes(void) {
    static const char *const changes[][2] = {
        {"none", ""},           {"setenv", "0"},       {"setenv", "60"},         {"putenv", "0"},
        {"write_putenv", "60"}, {"unset_earlier", ""}, {"write_putenv", "0"},    {"grow", ""},
        {"setenv", "60"},       {"assign_entry", "0"}, {"assign_environ", "60"}, {"unsetenv", ""},
        {"setenv", "60"},       {"clearenv", ""},      {"setenv", "60"},
    };
    printf("pid %ld\n", (long)getpid());
    fflush(stdout);
    for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        if (change_environment(changes[i][0], changes[i][1]) != 0) {
            fprintf(stderr, "report_host: %s failed\n", changes[i][0]);
            return 2;
        }
        struct timespec now;
        time(NULL);
        clock_gettime(CLOCK_REALTIME, &now);
        execl("/nonexistent/program", "program", (char *)NULL);
    }
    return 0;
}

int main(int argc, char **argv) {
    /* Before anything of main()'s own can set it. */
    int errno_at_main = errno;
    if (argc == 2 && strcmp(argv[1], "errno_at_main") == 0) {
        printf("errno at main %d\n", errno_at_main);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "fork_then_threads") == 0)
        return fork_then_threads();
    if (argc == 2 && strcmp(argv[1], "environment_changes") == 0)
        return environment_changes();
    if (argc >= 3 && strcmp(argv[1], "reads") == 0)
        return reads(atoi(argv[2]), argc >= 4 ? argv[3] : "exit", argv[0]);
    if (argc == 3 && strcmp(argv[1], "signals") == 0)
        return reads_with_signals(atol(argv[2]));
    if (argc == 2 && strcmp(argv[1], "none") == 0)
        return 0;
    if (argc == 3 && strcmp(argv[1], "first_read_after_exit_handlers") == 0)
        return first_read_after_exit_handlers(atoi(argv[2]));
    if (argc == 3 && strcmp(argv[1], "data") == 0)
        return reads_into_data(argv[2]);
    if (argc == 4 && strcmp(argv[1], "many_reads") == 0)
        return many_reads(atoi(argv[2]), atol(argv[3]));
    if (argc == 2 && strcmp(argv[1], "monotonic_only") == 0) {
        struct timespec now;
        printf("pid %ld\n", (long)getpid());
        return clock_gettime(CLOCK_MONOTONIC, &now);
    }
    if (argc == 2 && strcmp(argv[1], "timespec_bases") == 0)
        return timespec_bases();
    if (argc == 2 && strcmp(argv[1], "sigpipe_pending") == 0)
        return sigpipe_pending();
    if (argc == 3 && strcmp(argv[1], "dlopen") == 0)
        return load_and_unload(argv[2]);
    if (argc == 2 && strcmp(argv[1], "ntp") == 0)
        return ntp_reads();
    if (argc == 4 && strcmp(argv[1], "fork_while_loading") == 0)
        return fork_while_loading(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "short_lived_threads") == 0)
        return short_lived_threads(atoi(argv[2]));
    if (argc == 4 && strcmp(argv[1], "plugin_loop") == 0)
        return plugin_loop(argv[2], atol(argv[3]));
    if (argc == 3 && strcmp(argv[1], "results") == 0)
        return results(atoll(argv[2]));
    fprintf(stderr, "usage: report_host reads THREADS [THEN] | signals CALLS | none | sigpipe_pending | dlopen LIBRARY | "
                    "ntp | results NOW\n");
    return 2;
}
