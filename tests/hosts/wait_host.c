/* A host program for the waits of the wall-clock library, run on the real
 * platform. "wait_host API" makes the wait API names with each deadline of
 * the table below, each in a child process of its own, all at once, and
 * prints a line per case:
 *   CASE outcome=WORD result=R errno=E elapsed_ms=T cpu_ms=C
 * WORD is the API's own answer put in common words: timeout (the deadline
 * passed: ETIMEDOUT, thrd_timedout, a sleep that ended, a timer that fired),
 * invalid (EINVAL, thrd_error), disarmed (a timer given {0,0}, which disarms
 * it), waiting (still waiting when the host looked, and then ended), killed
 * (its ten-second alarm ended it), unavailable (the target cannot make the
 * call; errno says why), unchecked (an invalid tv_nsec that the platform
 * itself does not check, not tried), or other.
 *
 *   ahead           SLEWTICK_OFFSET one year ahead; the deadline is the
 *                   (shifted) time on the API's clock plus 300 ms
 *   behind          one year behind, the same deadline
 *   zero_ahead      {0, 0}, a year ahead
 *   zero_behind     {0, 0}, a year behind
 *   whole_second    a year ahead, the first whole second (tv_nsec 0) at least
 *                   300 ms after the shifted time: a valid deadline
 *   past_ahead      {1, 0}, a year ahead: past on either clock, so that a
 *                   timer fires at once (clamped to {0,0} it would disarm)
 *   invalid         tv_nsec 1000000000, a year ahead
 *   forever_ahead   the largest time_t and 999999999 nanoseconds: still
 *   forever_behind  waiting after 400 ms
 * An API whose time is relative takes 300 ms, {0,0}, {0,1}, {0, 1000000000}
 * and the largest time_t instead. *
 * "wait_host API below_zero" makes one case alone, {-1, 0} a year behind,
 * which must reach the platform as it came: "below_zero_unshifted" makes it
 * with no offset set, for the platform's own answer to compare with.
 * "wait_host API ahead" (or "behind") makes only the cases of that offset
 * and sets no SLEWTICK_OFFSET: the run's own serves, as in syscall mode,
 * whose tracer takes the offset from the environment a program starts with. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

/* Each wait API is tried against a table of deadlines, every case in its own process, and one line
   is printed per case. main finds the API's row in one table, then forks a child for each row of
   the case table with a pipe back to the parent. The child runs prepare, deadline_for, call and
   classify in that order and sends its finished line through the pipe. main first reaps the cases
   that should end, then looks once at those that should still be waiting, and prints in table
   order. The waited-on objects are statics, which become private to each child at the fork. */
static const char year_ahead[] = "31536000";
/* 365 days of 86400 seconds are 31536000. The offsets are kept as text because run_case hands them
   straight to setenv. */
static const char year_behind[] = "-31536000";
/* The look comes later than the ordinary wait, so a deadline treated like a 300 ms one would have
   had time to end before 400 ms. */
enum { wait_ms = 300, look_after_ms = 400 };

/* The largest time_t, whatever its width. */
#define TIME_T_MAX ((time_t)((((time_t)1 << (sizeof(time_t) * 8 - 2)) - 1) * 2 + 1))

enum deadline_kind { timed, whole_second, zero, past, invalid, forever, below_zero };

struct wait_case {
    const char *name;
    const char *offset;
    enum deadline_kind kind;
};

static const struct wait_case cases[] = {
    {"ahead", year_ahead, timed},          {"behind", year_behind, timed},
    {"whole_second", year_ahead, whole_second},
    {"zero_ahead", year_ahead, zero},      {"zero_behind", year_behind, zero},
    {"past_ahead", year_ahead, past},      {"invalid", year_ahead, invalid},
    {"forever_ahead", year_ahead, forever},
    {"forever_behind", year_behind, forever},
};
/* An enum constant rather than a variable, so the arrays sized by it in main have a fixed length.
   It follows the table when a row is added. */
enum { case_count = sizeof cases / sizeof cases[0] };

/* How an API gives its answer. */
enum answer {
    returns_error,  /* the error number is the result (pthread_*) */
    sets_errno,     /* -1 and errno (sem_*, mq_*) */
    returns_thrd,   /* thrd_timedout or thrd_error (C11) */
    sleeps,         /* 0 after the sleep, or an error number */
    arms_timer,     /* timer_settime; the signal says it fired */
    arms_timerfd,   /* timerfd_settime; the descriptor says it fired */
    arms_thread_timer, /* timer_settime on a SIGEV_THREAD timer; its thread writes to a pipe */
};

/* The word is the common reading; result and error keep the raw answer for the printed line. The
   word points at string literals, so nothing is freed. */
struct outcome {
    const char *word;
    long long result;
    int error;
};

/* The objects a wait needs, made in the child before the clock starts. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond;
static pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
/* sem is never posted, so only its deadline can end a wait on it. held carries the signal from
   hold to hold_lock that the lock is taken. */
static sem_t sem, held;
static pthread_t endless;
static mqd_t queue;
static cnd_t c11_cond;
static mtx_t c11_mutex;
static timer_t timer;
static int timer_fd = -1;
static clockid_t timer_clock;

/* Keeps a thread alive until its process ends. It is both the thread that the join cases try to
   join and the last stage of hold, which must not return while it owns a lock. */
static void *wait_forever(void *unused) {
    (void)unused;
    /* pause returns after a signal handler has run, so it is called again each time. */
    for (;;)
        pause();
    return NULL;
}

/* A second thread takes the lock and keeps it, so that the wait must wait. */
enum lock_kind { lock_mutex, lock_read, lock_write, lock_c11 };
/* The kind travels inside the pointer argument itself, cast through intptr_t, so no storage has to
   outlive hold_lock. */
static void *hold(void *kind) {
    switch ((enum lock_kind)(intptr_t)kind) {
    case lock_mutex: pthread_mutex_lock(&mutex); break;
    case lock_read: pthread_rwlock_rdlock(&rwlock); break;
    case lock_write: pthread_rwlock_wrlock(&rwlock); break;
    case lock_c11: mtx_lock(&c11_mutex); break;
    }
    /* Posted only after the lock is owned. Posting earlier would let the measured call take the
       free lock itself and return 0 instead of waiting. */
    sem_post(&held);
    return wait_forever(NULL);
}

/* Returns once another thread owns the chosen lock. That thread is never joined and never unlocks;
   it goes away when the child exits. */
static int hold_lock(enum lock_kind kind) {
    pthread_t holder;
    sem_init(&held, 0, 0);
    if (pthread_create(&holder, NULL, hold, (void *)(intptr_t)kind) != 0)
        return -1;
    /* sem_wait can fail when a signal interrupts it, so it is retried until the post has really
       been received. */
    while (sem_wait(&held) != 0) {
    }
    return 0;
}

/* Prepares a condition variable whose own clock is the given one, and returns -1 if the platform
   refuses that clock. Nobody signals it, so the deadline is what should end the wait. */
static int make_cond(clockid_t clock) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    if (pthread_condattr_setclock(&attributes, clock) != 0)
        return -1;
    pthread_cond_init(&cond, &attributes);
    /* A condition wait requires its caller to own the mutex, so this is locked by the thread that
       will wait and not through hold_lock. */
    pthread_mutex_lock(&mutex);
    return 0;
}

/* An empty queue makes a receive wait and a full one makes a send wait; full chooses between them. */
static int make_queue(int full) {
    char name[64];
    /* The process id keeps the children, which run at the same time, from meeting on one name.
       With O_EXCL an existing queue is refused rather than reused. */
    snprintf(name, sizeof name, "/slewtick-wait-%ld", (long)getpid());
    struct mq_attr attributes;
    memset(&attributes, 0, sizeof attributes);
    /* Room for a single message, so the one send below is enough to fill the queue. */
    attributes.mq_maxmsg = 1;
    attributes.mq_msgsize = 8;
    queue = mq_open(name, O_RDWR | O_CREAT | O_EXCL, 0600, &attributes);
    if (queue == (mqd_t)-1)
        return -1;
    /* The open descriptor keeps the queue usable after its name is gone, so nothing stays behind
       even if the child is killed. */
    mq_unlink(name);
    /* Seven letters and the terminating null make 8 bytes, exactly mq_msgsize. The receive buffer
       has the same size, since a smaller one would be refused with EMSGSIZE. */
    return full ? mq_send(queue, "message", 8, 0) : 0;
}

static int make_timer(clockid_t clock) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    /* Blocked before the timer exists: the default action of SIGUSR1 would end the child, whereas
       a blocked signal stays pending until timer_fired collects it, even if it arrives before that
       call. */
    sigprocmask(SIG_BLOCK, &signals, NULL);
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR1;
    timer_clock = clock;
    return timer_create(clock, &event, &timer);
}

/* A SIGEV_THREAD timer, whose id glibc takes from the heap, so that a timer
 * made after one is deleted is given the same id at once. Its thread says it
 * fired through a pipe, which timer_fired() polls as it polls a timerfd. */
static int fired_pipe[2] = {-1, -1};
static void timer_thread_fired(union sigval unused) {
    (void)unused;
    if (write(fired_pipe[1], "x", 1) < 0)
        _exit(3);
}
#if defined(__SANITIZE_THREAD__)
#define HOST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOST_UNDER_TSAN 1
#endif
#endif
static int make_thread_timer(clockid_t clock, timer_t *made) {
#ifdef HOST_UNDER_TSAN
    /* glibc starts a SIGEV_THREAD timer's thread itself, which
     * ThreadSanitizer never sees start, and its runtime faults when that
     * thread runs the host's instrumented function. */
    (void)clock;
    (void)made;
    errno = ENOTSUP;
    return -1;
#endif
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = timer_thread_fired;
    if (fired_pipe[0] < 0) {
        /* qemu-mips64el never starts a SIGEV_THREAD timer's thread: such a
         * target cannot make these timers, as far as the rows can tell. */
        timer_t probe;
        struct itimerspec soon = {{0, 0}, {0, 1}};
        struct pollfd fired = {-1, POLLIN, 0};
        char byte;
        if (pipe(fired_pipe) != 0 || timer_create(CLOCK_MONOTONIC, &event, &probe) != 0 ||
            timer_settime(probe, 0, &soon, NULL) != 0)
            return -1;
        fired.fd = fired_pipe[0];
        if (poll(&fired, 1, 3000) != 1 || read(fired_pipe[0], &byte, 1) != 1) {
            errno = ENOTSUP;
            return -1;
        }
        timer_delete(probe);
    }
    timer_fd = fired_pipe[0];
    return timer_create(clock, &event, made);
}

/* Timers that are never armed, made to fill the library's records. */
static int make_idle_timers(int count, clockid_t clock) {
    for (int i = 0; i < count; ++i) {
        struct sigevent event;
        memset(&event, 0, sizeof event);
        event.sigev_notify = SIGEV_NONE;
        timer_t idle;
        if (timer_create(clock, &event, &idle) != 0)
            return -1;
    }
    return 0;
}

static int make_timerfd(clockid_t clock) {
    timer_clock = clock;
    /* The descriptor is left blocking, which is why timer_fired polls it before reading. */
    timer_fd = timerfd_create(clock, TFD_CLOEXEC);
    return timer_fd >= 0 ? 0 : -1;
}

/* Each API: its name, the clock its deadline is on (-1: a relative time),
 * how it answers, how its objects are made, and the call. */
struct api {
    const char *name;
    clockid_t clock;
    enum answer answer;
    int (*prepare)(void);
    long long (*call)(const struct timespec *);
    /* glibc's joins do not check tv_nsec: given an invalid one they wait
     * on, so the host does not try it. */
    int waits_on_invalid;
    /* Made, set and watched in a thread that has unshared its descriptor
     * table (CLONE_FILES), so that its numbers are not the process's. */
    int own_descriptor_table;
};

static int prepare_realtime_cond(void) { return make_cond(CLOCK_REALTIME); }
static int prepare_monotonic_cond(void) { return make_cond(CLOCK_MONOTONIC); }
static int prepare_held_mutex(void) { return hold_lock(lock_mutex); }
/* Readers share a read-write lock, so a reader is enough to block a writer, but a waiting reader
   needs a writer as the holder. The table therefore pairs each wait with the opposite kind. */
static int prepare_read_held(void) { return hold_lock(lock_read); }
static int prepare_write_held(void) { return hold_lock(lock_write); }
static int prepare_sem(void) { return sem_init(&sem, 0, 0); }
static int prepare_endless(void) { return pthread_create(&endless, NULL, wait_forever, NULL); }
static int prepare_empty_queue(void) { return make_queue(0); }
static int prepare_full_queue(void) { return make_queue(1); }
static int prepare_c11_cond(void) {
    /* mtx_timedlock requires a mutex made with mtx_timed; prepare_c11_held below depends on the
       same type. */
    if (cnd_init(&c11_cond) != thrd_success || mtx_init(&c11_mutex, mtx_timed) != thrd_success)
        return -1;
    return mtx_lock(&c11_mutex) == thrd_success ? 0 : -1;
}
static int prepare_c11_held(void) {
    if (mtx_init(&c11_mutex, mtx_timed) != thrd_success)
        return -1;
    return hold_lock(lock_c11);
}
static int prepare_nothing(void) { return 0; }
static int prepare_realtime_timer(void) { return make_timer(CLOCK_REALTIME); }
static int prepare_monotonic_timer(void) { return make_timer(CLOCK_MONOTONIC); }
static int prepare_realtime_timerfd(void) { return make_timerfd(CLOCK_REALTIME); }
static int prepare_monotonic_timerfd(void) { return make_timerfd(CLOCK_MONOTONIC); }

/* The 301st live wall-clock timer, and the first of 300. */
static int prepare_timer_after_300(void) {
    return make_idle_timers(300, CLOCK_REALTIME) == 0 ? make_timer(CLOCK_REALTIME) : -1;
}
static int prepare_timer_before_300(void) {
    return make_timer(CLOCK_REALTIME) == 0 ? make_idle_timers(299, CLOCK_REALTIME) : -1;
}
/* 300 made and deleted one after another before this one. */
static int prepare_timer_after_300_deleted(void) {
    for (int i = 0; i < 300; ++i) {
        if (make_timer(CLOCK_REALTIME) != 0 || timer_delete(timer) != 0)
            return -1;
    }
    return make_timer(CLOCK_REALTIME);
}
/* A fork child's first timer, the parent having 256 live ones: the child
 * writes the case's line, and the parent ends with the child's status. */
static int prepare_timer_in_a_fork_child(void) {
    if (make_idle_timers(256, CLOCK_REALTIME) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child > 0) {
        int status;
        while (waitpid(child, &status, 0) < 0) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    alarm(10);
    return make_thread_timer(CLOCK_REALTIME, &timer);
}
/* A monotonic timer given the id of a wall-clock one just deleted. */
static int prepare_monotonic_timer_on_a_reused_id(void) {
    timer_t wall;
    if (make_thread_timer(CLOCK_REALTIME, &wall) != 0 || timer_delete(wall) != 0)
        return -1;
    return make_thread_timer(CLOCK_MONOTONIC, &timer);
}
/* A wall-clock timer made inside another's timer_delete(), after the
 * platform deleted it and before the call returns: the fixture behind the
 * library (fixture/fixture_timer_delete.c) calls this there. */
static void create_during_delete(void) {
    make_thread_timer(CLOCK_REALTIME, &timer);
}
static int prepare_timer_made_during_a_delete(void) {
    void (**hook)(void) = (void (**)(void))dlsym(RTLD_DEFAULT, "fixture_timer_delete_hook");
    timer_t deleted;
    if (hook == NULL || make_thread_timer(CLOCK_REALTIME, &deleted) != 0)
        return -1;
    *hook = create_during_delete;
    return timer_delete(deleted);
}

/* Timer descriptors whose clock the library's record of timerfd_create()
 * does not know, or where the kernel cannot be asked. */
static int prepare_timerfd_after_dup(void) {
    if (make_timerfd(CLOCK_REALTIME) != 0)
        return -1;
    timer_fd = dup(timer_fd);
    return timer_fd >= 0 ? 0 : -1;
}
static int prepare_timerfd_over_a_socket(void) {
    int ends[2];
    if (make_timerfd(CLOCK_REALTIME) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return -1;
    char byte = 'x', control[CMSG_SPACE(sizeof(int))];
    struct iovec data = {&byte, 1};
    struct msghdr message;
    memset(&message, 0, sizeof message);
    memset(control, 0, sizeof control);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &timer_fd, sizeof(int));
    if (sendmsg(ends[0], &message, 0) != 1)
        return -1;
    close(timer_fd);
    if (recvmsg(ends[1], &message, 0) != 1)
        return -1;
    header = CMSG_FIRSTHDR(&message);
    if (header == NULL || header->cmsg_type != SCM_RIGHTS)
        return -1;
    memcpy(&timer_fd, CMSG_DATA(header), sizeof(int));
    return 0;
}
/* A monotonic timerfd put, by dup2(), under the number a wall-clock one had. */
static int prepare_monotonic_timerfd_on_a_reused_number(void) {
    int monotonic = timerfd_create(CLOCK_MONOTONIC, 0);
    if (monotonic < 0 || make_timerfd(CLOCK_REALTIME) != 0)
        return -1;
    int number = timer_fd;
    close(number);
    if (dup2(monotonic, number) != number)
        return -1;
    close(monotonic);
    timer_clock = CLOCK_MONOTONIC;
    return 0;
}
static long long set_timerfd(const struct timespec *d, int flags);

/* Two timer descriptors of different clocks under the numbers 123 and 321
 * (above those the host's pipes take), both put there by dup2(), so that the
 * kernel is asked about each. */
static int prepare_timerfds_at_123_and_321(clockid_t set) {
    int realtime = timerfd_create(CLOCK_REALTIME, 0), monotonic = timerfd_create(CLOCK_MONOTONIC, 0);
    if (realtime < 0 || monotonic < 0 || dup2(realtime, 123) != 123 || dup2(monotonic, 321) != 321)
        return -1;
    close(realtime);
    close(monotonic);
    timer_fd = set == CLOCK_REALTIME ? 123 : 321;
    timer_clock = set;
    return 0;
}
static int prepare_realtime_timerfd_at_123(void) { return prepare_timerfds_at_123_and_321(CLOCK_REALTIME); }
static int prepare_monotonic_timerfd_at_321(void) { return prepare_timerfds_at_123_and_321(CLOCK_MONOTONIC); }
/* 100 settings of a descriptor the kernel is asked about, each of which must
 * leave no descriptor open and errno as it was; one that does not makes
 * the case's own call fail with EBADF, an outcome no case expects. */
static int settings_left_something;
static int count_descriptors(void) {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += fcntl(fd, F_GETFD) >= 0;
    return count;
}
static int prepare_timerfd_after_100_settings(void) {
    if (prepare_timerfd_after_dup() != 0)
        return -1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct itimerspec value;
    memset(&value, 0, sizeof value);
    value.it_value.tv_sec = now.tv_sec + 3600;
    int before = count_descriptors();
    for (int i = 0; i < 100; ++i) {
        errno = 4321;
        if (timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &value, NULL) != 0 || errno != 4321)
            settings_left_something = 1;
    }
    if (count_descriptors() != before)
        settings_left_something = 1;
    return 0;
}
static long long call_timerfd_after_100_settings(const struct timespec *d) {
    if (settings_left_something) {
        errno = EBADF;
        return -1;
    }
    return set_timerfd(d, TFD_TIMER_ABSTIME);
}

/* No descriptor left to open anything with. */
static int prepare_timerfd_at_the_descriptor_limit(void) {
    struct rlimit limit;
    if (make_timerfd(CLOCK_REALTIME) != 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    limit.rlim_cur = (rlim_t)timer_fd + 8;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    while (dup(timer_fd) >= 0) {
    }
    return errno == EMFILE ? 0 : -1;
}
/* No /proc: a mount namespace of its own, /proc covered by an empty tmpfs. */
static int prepare_timerfd_without_proc(void) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || mount("none", "/proc", "tmpfs", 0, NULL) != 0)
        return -1;
    return make_timerfd(CLOCK_REALTIME);
}
/* A deferred cancellation pending when the setting is made, of a descriptor
 * the kernel is asked about: no call of the library's may act on it. */
static int prepare_timerfd_with_a_cancel_pending(void) {
    if (prepare_timerfd_after_dup() != 0)
        return -1;
    return pthread_cancel(pthread_self());
}
static long long call_timerfd_with_a_cancel_pending(const struct timespec *d);

static long long call_cond_timedwait(const struct timespec *d) { return pthread_cond_timedwait(&cond, &mutex, d); }
static long long call_mutex_timedlock(const struct timespec *d) { return pthread_mutex_timedlock(&mutex, d); }
static long long call_rwlock_timedrdlock(const struct timespec *d) { return pthread_rwlock_timedrdlock(&rwlock, d); }
static long long call_rwlock_timedwrlock(const struct timespec *d) { return pthread_rwlock_timedwrlock(&rwlock, d); }
static long long call_sem_timedwait(const struct timespec *d) { return sem_timedwait(&sem, d); }
static long long call_timedjoin(const struct timespec *d) { return pthread_timedjoin_np(endless, NULL, d); }
static long long call_mq_timedreceive(const struct timespec *d) {
    char message[8];
    return mq_timedreceive(queue, message, sizeof message, NULL, d);
}
static long long call_mq_timedsend(const struct timespec *d) { return mq_timedsend(queue, "message", 8, 0, d); }
static long long call_cnd_timedwait(const struct timespec *d) { return cnd_timedwait(&c11_cond, &c11_mutex, d); }
static long long call_mtx_timedlock(const struct timespec *d) { return mtx_timedlock(&c11_mutex, d); }
static long long call_nanosleep_realtime(const struct timespec *d) {
    return clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, d, NULL);
}
static long long call_nanosleep_tai(const struct timespec *d) {
    return clock_nanosleep(CLOCK_TAI, TIMER_ABSTIME, d, NULL);
}
static long long call_nanosleep_monotonic(const struct timespec *d) {
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, d, NULL);
}
static long long call_nanosleep_relative(const struct timespec *d) {
    return clock_nanosleep(CLOCK_REALTIME, 0, d, NULL);
}
static long long set_timer(const struct timespec *d, int flags) {
    struct itimerspec value;
    memset(&value, 0, sizeof value);
    value.it_value = *d;
    return timer_settime(timer, flags, &value, NULL);
}
static long long call_timer_absolute(const struct timespec *d) { return set_timer(d, TIMER_ABSTIME); }
/* A periodic timer, its first expiry absolute: its interval is relative and
 * must come through as it was, so the second expiry follows the first by
 * 200 ms (translated, it would be a year away, or none); one that does not
 * makes the call fail with ETIME, an outcome no case expects. What is left
 * to timer_fired() is the third expiry. */
static long long call_timer_periodic(const struct timespec *d) {
    struct itimerspec value;
    memset(&value, 0, sizeof value);
    value.it_value = *d;
    value.it_interval.tv_nsec = 200 * 1000000L;
    if (timer_settime(timer, TIMER_ABSTIME, &value, NULL) != 0)
        return -1;
    if ((d->tv_sec == 0 && d->tv_nsec == 0) || d->tv_sec == TIME_T_MAX)
        return 0;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    struct timespec first = {5, 0}, second = {2, 0};
    if (sigtimedwait(&signals, NULL, &first) != SIGUSR1 || sigtimedwait(&signals, NULL, &second) != SIGUSR1) {
        errno = ETIME;
        return -1;
    }
    return 0;
}
static long long call_timer_relative(const struct timespec *d) { return set_timer(d, 0); }
static long long set_timerfd(const struct timespec *d, int flags) {
    struct itimerspec value;
    memset(&value, 0, sizeof value);
    value.it_value = *d;
    return timerfd_settime(timer_fd, flags, &value, NULL);
}
static long long call_timerfd_absolute(const struct timespec *d) { return set_timerfd(d, TFD_TIMER_ABSTIME); }
static long long call_timerfd_relative(const struct timespec *d) { return set_timerfd(d, 0); }
static long long call_timerfd_with_a_cancel_pending(const struct timespec *d) {
    long long result = set_timerfd(d, TFD_TIMER_ABSTIME);
    /* What follows (poll) is a cancellation point of the host's own. */
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
    return result;
}

#ifdef __GLIBC__
static long long call_cond_clockwait_realtime(const struct timespec *d) {
    return pthread_cond_clockwait(&cond, &mutex, CLOCK_REALTIME, d);
}
static long long call_cond_clockwait_monotonic(const struct timespec *d) {
    return pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, d);
}
static long long call_mutex_clocklock_realtime(const struct timespec *d) {
    return pthread_mutex_clocklock(&mutex, CLOCK_REALTIME, d);
}
static long long call_mutex_clocklock_monotonic(const struct timespec *d) {
    return pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, d);
}
static long long call_rwlock_clockrdlock_realtime(const struct timespec *d) {
    return pthread_rwlock_clockrdlock(&rwlock, CLOCK_REALTIME, d);
}
static long long call_rwlock_clockrdlock_monotonic(const struct timespec *d) {
    return pthread_rwlock_clockrdlock(&rwlock, CLOCK_MONOTONIC, d);
}
static long long call_rwlock_clockwrlock_realtime(const struct timespec *d) {
    return pthread_rwlock_clockwrlock(&rwlock, CLOCK_REALTIME, d);
}
static long long call_rwlock_clockwrlock_monotonic(const struct timespec *d) {
    return pthread_rwlock_clockwrlock(&rwlock, CLOCK_MONOTONIC, d);
}
static long long call_sem_clockwait_realtime(const struct timespec *d) {
    return sem_clockwait(&sem, CLOCK_REALTIME, d);
}
static long long call_sem_clockwait_monotonic(const struct timespec *d) {
    return sem_clockwait(&sem, CLOCK_MONOTONIC, d);
}
static long long call_clockjoin_realtime(const struct timespec *d) {
    return pthread_clockjoin_np(endless, NULL, CLOCK_REALTIME, d);
}
static long long call_clockjoin_monotonic(const struct timespec *d) {
    return pthread_clockjoin_np(endless, NULL, CLOCK_MONOTONIC, d);
}
#endif

static const struct api apis[] = {
    {"pthread_cond_timedwait", CLOCK_REALTIME, returns_error, prepare_realtime_cond, call_cond_timedwait},
    /* A condvar made with a monotonic clock, as JVMs and node make theirs:
     * its deadline is not on a wall clock. */
    {"pthread_cond_timedwait_monotonic", CLOCK_MONOTONIC, returns_error, prepare_monotonic_cond,
     call_cond_timedwait},
    {"pthread_mutex_timedlock", CLOCK_REALTIME, returns_error, prepare_held_mutex, call_mutex_timedlock},
    {"pthread_rwlock_timedrdlock", CLOCK_REALTIME, returns_error, prepare_write_held, call_rwlock_timedrdlock},
    {"pthread_rwlock_timedwrlock", CLOCK_REALTIME, returns_error, prepare_read_held, call_rwlock_timedwrlock},
    {"sem_timedwait", CLOCK_REALTIME, sets_errno, prepare_sem, call_sem_timedwait},
    {"pthread_timedjoin_np", CLOCK_REALTIME, returns_error, prepare_endless, call_timedjoin, 1},
    {"mq_timedreceive", CLOCK_REALTIME, sets_errno, prepare_empty_queue, call_mq_timedreceive},
    {"mq_timedsend", CLOCK_REALTIME, sets_errno, prepare_full_queue, call_mq_timedsend},
    {"cnd_timedwait", CLOCK_REALTIME, returns_thrd, prepare_c11_cond, call_cnd_timedwait},
    {"mtx_timedlock", CLOCK_REALTIME, returns_thrd, prepare_c11_held, call_mtx_timedlock},
    {"clock_nanosleep_realtime", CLOCK_REALTIME, sleeps, prepare_nothing, call_nanosleep_realtime},
    {"clock_nanosleep_tai", CLOCK_TAI, sleeps, prepare_nothing, call_nanosleep_tai},
    {"clock_nanosleep_monotonic", CLOCK_MONOTONIC, sleeps, prepare_nothing, call_nanosleep_monotonic},
    {"clock_nanosleep_relative", -1, sleeps, prepare_nothing, call_nanosleep_relative},
    {"timer_settime_realtime", CLOCK_REALTIME, arms_timer, prepare_realtime_timer, call_timer_absolute},
    {"timer_settime_monotonic", CLOCK_MONOTONIC, arms_timer, prepare_monotonic_timer, call_timer_absolute},
    {"timer_settime_relative", -1, arms_timer, prepare_realtime_timer, call_timer_relative},
    {"timerfd_settime_realtime", CLOCK_REALTIME, arms_timerfd, prepare_realtime_timerfd, call_timerfd_absolute},
    {"timerfd_settime_monotonic", CLOCK_MONOTONIC, arms_timerfd, prepare_monotonic_timerfd, call_timerfd_absolute},
    {"timerfd_settime_relative", -1, arms_timerfd, prepare_realtime_timerfd, call_timerfd_relative},
    {"timer_settime_periodic", CLOCK_REALTIME, arms_timer, prepare_realtime_timer, call_timer_periodic},
    {"timer_settime_after_300_timers", CLOCK_REALTIME, arms_timer, prepare_timer_after_300, call_timer_absolute},
    {"timer_settime_first_of_300_timers", CLOCK_REALTIME, arms_timer, prepare_timer_before_300,
     call_timer_absolute},
    {"timer_settime_after_300_deleted", CLOCK_REALTIME, arms_timer, prepare_timer_after_300_deleted,
     call_timer_absolute},
    {"timer_settime_in_a_fork_child", CLOCK_REALTIME, arms_thread_timer, prepare_timer_in_a_fork_child,
     call_timer_absolute},
    {"timer_settime_monotonic_on_a_reused_id", CLOCK_MONOTONIC, arms_thread_timer,
     prepare_monotonic_timer_on_a_reused_id, call_timer_absolute},
    {"timer_settime_made_during_a_delete", CLOCK_REALTIME, arms_thread_timer, prepare_timer_made_during_a_delete,
     call_timer_absolute},
    {"timerfd_settime_after_dup", CLOCK_REALTIME, arms_timerfd, prepare_timerfd_after_dup, call_timerfd_absolute},
    {"timerfd_settime_over_a_socket", CLOCK_REALTIME, arms_timerfd, prepare_timerfd_over_a_socket,
     call_timerfd_absolute},
    {"timerfd_settime_monotonic_on_a_reused_number", CLOCK_MONOTONIC, arms_timerfd,
     prepare_monotonic_timerfd_on_a_reused_number, call_timerfd_absolute},
    {"timerfd_settime_realtime_at_123_beside_a_monotonic_at_321", CLOCK_REALTIME, arms_timerfd,
     prepare_realtime_timerfd_at_123, call_timerfd_absolute},
    {"timerfd_settime_monotonic_at_321_beside_a_realtime_at_123", CLOCK_MONOTONIC, arms_timerfd,
     prepare_monotonic_timerfd_at_321, call_timerfd_absolute},
    {"timerfd_settime_after_100_settings", CLOCK_REALTIME, arms_timerfd, prepare_timerfd_after_100_settings,
     call_timerfd_after_100_settings},
    {"timerfd_settime_at_the_descriptor_limit", CLOCK_REALTIME, arms_timerfd,
     prepare_timerfd_at_the_descriptor_limit, call_timerfd_absolute},
    {"timerfd_settime_without_proc", CLOCK_REALTIME, arms_timerfd, prepare_timerfd_without_proc,
     call_timerfd_absolute},
    {"timerfd_settime_with_a_cancel_pending", CLOCK_REALTIME, arms_timerfd, prepare_timerfd_with_a_cancel_pending,
     call_timerfd_with_a_cancel_pending},
    {"timerfd_settime_in_a_thread_with_its_own_descriptors", CLOCK_REALTIME, arms_timerfd,
     prepare_realtime_timerfd, call_timerfd_absolute, 0, 1},
#ifdef __GLIBC__
    {"pthread_cond_clockwait_realtime", CLOCK_REALTIME, returns_error, prepare_monotonic_cond,
     call_cond_clockwait_realtime},
    {"pthread_cond_clockwait_monotonic", CLOCK_MONOTONIC, returns_error, prepare_realtime_cond,
     call_cond_clockwait_monotonic},
    {"pthread_mutex_clocklock_realtime", CLOCK_REALTIME, returns_error, prepare_held_mutex,
     call_mutex_clocklock_realtime},
    {"pthread_mutex_clocklock_monotonic", CLOCK_MONOTONIC, returns_error, prepare_held_mutex,
     call_mutex_clocklock_monotonic},
    {"pthread_rwlock_clockrdlock_realtime", CLOCK_REALTIME, returns_error, prepare_write_held,
     call_rwlock_clockrdlock_realtime},
    {"pthread_rwlock_clockrdlock_monotonic", CLOCK_MONOTONIC, returns_error, prepare_write_held,
     call_rwlock_clockrdlock_monotonic},
    {"pthread_rwlock_clockwrlock_realtime", CLOCK_REALTIME, returns_error, prepare_read_held,
     call_rwlock_clockwrlock_realtime},
    {"pthread_rwlock_clockwrlock_monotonic", CLOCK_MONOTONIC, returns_error, prepare_read_held,
     call_rwlock_clockwrlock_monotonic},
    {"sem_clockwait_realtime", CLOCK_REALTIME, sets_errno, prepare_sem, call_sem_clockwait_realtime},
    {"sem_clockwait_monotonic", CLOCK_MONOTONIC, sets_errno, prepare_sem, call_sem_clockwait_monotonic},
    {"pthread_clockjoin_np_realtime", CLOCK_REALTIME, returns_error, prepare_endless, call_clockjoin_realtime, 1},
    {"pthread_clockjoin_np_monotonic", CLOCK_MONOTONIC, returns_error, prepare_endless, call_clockjoin_monotonic,
     1},
#endif
};

/* The nanosecond difference may be negative and then corrects the seconds: from 1.900 s to 2.100 s
   gives 1000 + (-800) = 200. The start must have been read from the same clock. */
static long long milliseconds_since(const struct timespec *start, clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return (long long)(now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

static struct timespec deadline_for(const struct api *api, enum deadline_kind kind) {
    struct timespec deadline = {0, 0};
    switch (kind) {
    case timed:
        if (api->clock != (clockid_t)-1)
            clock_gettime(api->clock, &deadline);
        deadline.tv_nsec += wait_ms * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        break;
    case whole_second:
        if (api->clock == (clockid_t)-1) {
            deadline.tv_sec = 1;
            break;
        }
        clock_gettime(api->clock, &deadline);
        deadline.tv_nsec += wait_ms * 1000000L;
        if (deadline.tv_nsec >= 1000000000L)
            deadline.tv_sec += 1;
        deadline.tv_sec += 1;
        deadline.tv_nsec = 0;
        break;
    case below_zero:
        deadline.tv_sec = -1;
        break;
    case zero: break;
    case past:
        if (api->clock != (clockid_t)-1)
            deadline.tv_sec = 1;
        else
            deadline.tv_nsec = 1;
        break;
    case invalid:
        if (api->clock != (clockid_t)-1)
            clock_gettime(api->clock, &deadline);
        deadline.tv_sec += 1;
        deadline.tv_nsec = 1000000000L;
        break;
    case forever:
        deadline.tv_sec = TIME_T_MAX;
        deadline.tv_nsec = 999999999L;
        break;
    }
    return deadline;
}

/* After a timer was armed: whether it fires, within a few seconds of its
 * deadline, or at once (100 ms) for one that should have disarmed it. */
static const char *timer_fired(const struct api *api, enum deadline_kind kind) {
    int patience_ms = kind == zero ? 100 : 5000;
    if (api->answer == arms_timer) {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGUSR1);
        struct timespec patience = {patience_ms / 1000, (patience_ms % 1000) * 1000000L};
        if (sigtimedwait(&signals, NULL, &patience) == SIGUSR1)
            return "timeout";
    } else {
        struct pollfd ready = {timer_fd, POLLIN, 0};
        uint64_t expirations;
        size_t size = api->answer == arms_thread_timer ? 1 : sizeof expirations;
        if (poll(&ready, 1, patience_ms) == 1 && read(timer_fd, &expirations, size) == (ssize_t)size)
            return "timeout";
    }
    return kind == zero ? "disarmed" : "other";
}

static struct outcome classify(const struct api *api, enum deadline_kind kind, long long result, int error) {
    struct outcome o = {"other", result, error};
    switch (api->answer) {
    case returns_error:
    case sleeps:
        if (result == (api->answer == sleeps ? 0 : ETIMEDOUT))
            o.word = "timeout";
        else if (result == EINVAL)
            o.word = "invalid";
        break;
    case sets_errno:
        if (result == -1 && error == ETIMEDOUT)
            o.word = "timeout";
        else if (result == -1 && error == EINVAL)
            o.word = "invalid";
        break;
    case returns_thrd:
        if (result == thrd_timedout)
            o.word = "timeout";
        else if (result == thrd_error)
            o.word = "invalid";
        break;
    case arms_timer:
    case arms_timerfd:
    case arms_thread_timer:
        if (result == 0)
            o.word = timer_fired(api, kind);
        else if (result == -1 && error == EINVAL)
            o.word = "invalid";
        break;
    }
    return o;
}

/* One case: its line, in 'line'. */
static void measure_case(const struct api *api, const struct wait_case *c, char *line, size_t size) {
    if (c->kind == invalid && api->waits_on_invalid) {
        snprintf(line, size, "%s outcome=unchecked result=0 errno=0 elapsed_ms=0 cpu_ms=0\n", c->name);
    } else if ((api->own_descriptor_table && unshare(CLONE_FILES) != 0) || api->prepare() != 0) {
        snprintf(line, size, "%s outcome=unavailable result=-1 errno=%d elapsed_ms=0 cpu_ms=0\n", c->name, errno);
    } else {
        struct timespec started, cpu_started;
        clock_gettime(CLOCK_MONOTONIC, &started);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_started);
        struct timespec deadline = deadline_for(api, c->kind);
        errno = 0;
        long long result = api->call(&deadline);
        int error = errno;
        struct outcome o = classify(api, c->kind, result, error);
        long long cpu_ms = milliseconds_since(&cpu_started, CLOCK_PROCESS_CPUTIME_ID);
        long long elapsed_ms = milliseconds_since(&started, CLOCK_MONOTONIC);
        snprintf(line, size, "%s outcome=%s result=%lld errno=%d elapsed_ms=%lld cpu_ms=%lld\n", c->name, o.word,
                 o.result, o.error, elapsed_ms, cpu_ms);
    }
}

struct threaded_case {
    const struct api *api;
    const struct wait_case *c;
    char line[256];
};

static void *measure_in_a_thread(void *data) {
    struct threaded_case *t = data;
    measure_case(t->api, t->c, t->line, sizeof t->line);
    return NULL;
}

/* One case, in a child of its own; its line goes to the parent's pipe. */
static void run_case(const struct api *api, const struct wait_case *c, int out, int offset_set) {
    struct threaded_case t = {api, c, ""};
    alarm(10);
    if (!offset_set)
        setenv("SLEWTICK_OFFSET", c->offset, 1);
    if (api->own_descriptor_table) {
        /* Not the main thread: /proc/self is the main thread's table. */
        pthread_t thread;
        if (pthread_create(&thread, NULL, measure_in_a_thread, &t) != 0 || pthread_join(thread, NULL) != 0)
            _exit(3);
    } else {
        measure_case(api, c, t.line, sizeof t.line);
    }
    if (write(out, t.line, strlen(t.line)) < 0)
        _exit(3);
    _exit(0);
}

int main(int argc, char **argv) {
    const int below_zero_asked =
        argc == 3 && (strcmp(argv[2], "below_zero") == 0 || strcmp(argv[2], "below_zero_unshifted") == 0);
    if (argc != 2 && !below_zero_asked &&
        !(argc == 3 && (strcmp(argv[2], "ahead") == 0 || strcmp(argv[2], "behind") == 0))) {
        fprintf(stderr, "usage: wait_host API [ahead|behind|below_zero|below_zero_unshifted]\n");
        return 2;
    }
    /* The cases of one offset alone, or all. */
    const char *only = argc == 3 ? (strcmp(argv[2], "ahead") == 0 ? year_ahead : year_behind) : NULL;
#define SKIPPED(i) (only != NULL && strcmp(cases[i].offset, only) != 0)
    const struct api *api = NULL;
    for (size_t i = 0; i < sizeof apis / sizeof apis[0]; ++i)
        if (strcmp(apis[i].name, argv[1]) == 0)
            api = &apis[i];
    if (api == NULL) {
        printf("%s unavailable\n", argv[1]);
        return 0;
    }
    if (below_zero_asked) {
        static const struct wait_case below = {"below_zero", year_behind, below_zero};
        int ends[2], status;
        char line[256];
        if (pipe(ends) != 0)
            return 1;
        pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            close(ends[0]);
            run_case(api, &below, ends[1], strcmp(argv[2], "below_zero_unshifted") == 0);
        }
        close(ends[1]);
        waitpid(child, &status, 0);
        ssize_t length = read(ends[0], line, sizeof line - 1);
        if (length <= 0)
            return 1;
        line[length] = '\0';
        fputs(line, stdout);
        return 0;
    }
    pid_t children[case_count];
    int lines[case_count];
    struct timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    fflush(stdout);
    for (int i = 0; i < case_count; ++i) {
        if (SKIPPED(i))
            continue;
        int ends[2];
        if (pipe(ends) != 0)
            return 1;
        children[i] = fork();
        if (children[i] < 0)
            return 1;
        if (children[i] == 0) {
            close(ends[0]);
            run_case(api, &cases[i], ends[1], only != NULL);
        }
        close(ends[1]);
        lines[i] = ends[0];
    }
    int status[case_count];
    for (int i = 0; i < case_count; ++i)
        if (cases[i].kind != forever && !SKIPPED(i))
            waitpid(children[i], &status[i], 0);
    long long left = look_after_ms - milliseconds_since(&started, CLOCK_MONOTONIC);
    if (left > 0) {
        struct timespec pause_for = {left / 1000, (left % 1000) * 1000000L};
        while (nanosleep(&pause_for, &pause_for) != 0) {
        }
    }
    for (int i = 0; i < case_count; ++i) {
        if (SKIPPED(i))
            continue;
        if (cases[i].kind == forever && waitpid(children[i], &status[i], WNOHANG) == 0) {
            kill(children[i], SIGKILL);
            waitpid(children[i], &status[i], 0);
            printf("%s outcome=waiting result=0 errno=0 elapsed_ms=%lld cpu_ms=0\n", cases[i].name,
                   milliseconds_since(&started, CLOCK_MONOTONIC));
            continue;
        }
        char line[256];
        ssize_t length = read(lines[i], line, sizeof line - 1);
        if (length > 0) {
            line[length] = '\0';
            fputs(line, stdout);
        } else if (WIFSIGNALED(status[i])) {
            printf("%s outcome=killed result=%d errno=0 elapsed_ms=0 cpu_ms=0\n", cases[i].name,
                   WTERMSIG(status[i]));
        } else {
            printf("%s outcome=other result=-1 errno=0 elapsed_ms=0 cpu_ms=0\n", cases[i].name);
        }
    }
    return 0;
}
