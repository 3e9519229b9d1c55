/* time() where programs call it in unusual places: a signal handler that
 * interrupts a call in progress, a fork()ed child and a vfork()ed child
 * before exec. In each child the call is the process's first, so the
 * library's lookup runs there. The library is linked in ahead of the
 * fixture clock. Usage: odd_contexts signal|fork|vfork */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const time_t expected = 1700000000 + 3600;
static volatile sig_atomic_t handled;
static volatile sig_atomic_t handler_failures;

static void interrupt(int signal_number) {
    (void)signal_number;
    int saved_errno = errno;
    errno = 4321;
    if (time(NULL) != expected || errno != 4321)
        ++handler_failures;
    ++handled;
    errno = saved_errno;
}

/* Calls time() in a loop while a timer interrupts it with a handler that
 * calls time() too, until enough interruptions have landed. */
static int in_signal_handler(void) {
    if (time(NULL) != expected)
        return 1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = interrupt;
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, NULL);
    struct itimerval every_100us = {{0, 100}, {0, 100}};
    setitimer(ITIMER_PROF, &every_100us, NULL);
    long wrong = 0;
    for (long i = 0; i < 50000000 && handled < 100; ++i) {
        errno = 1234;
        if (time(NULL) != expected || errno != 1234)
            ++wrong;
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_PROF, &off, NULL);
    printf("signal: %d handled, %d wrong in the handler, %ld wrong in the loop\n", (int)handled,
           (int)handler_failures, wrong);
    return handled > 0 && handler_failures == 0 && wrong == 0 ? 0 : 1;
}

/* The parent's half of a child test: the child exits 0 when its first call
 * was shifted, and the parent's own call afterwards must be right too. */
static int child_and_parent_shifted(pid_t child, const char *how) {
    if (child < 0)
        return 1;
    int status;
    waitpid(child, &status, 0);
    int child_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    printf("%s: child %s\n", how, child_ok ? "shifted" : "wrong");
    return child_ok && time(NULL) == expected ? 0 : 1;
}

static int in_fork_child(void) {
    pid_t child = fork();
    if (child == 0)
        _exit(time(NULL) == expected ? 0 : 1);
    return child_and_parent_shifted(child, "fork");
}

/* A vfork()ed child shares the parent's memory until it exits, so the lookup
 * its first call makes is the parent's too. */
static int in_vfork_child(void) {
    pid_t child = vfork();
    if (child == 0)
        _exit(time(NULL) == expected ? 0 : 1);
    return child_and_parent_shifted(child, "vfork");
}

int main(int argc, char **argv) {
    setenv("FIXTURE_CLOCK", "1700000000", 1);
    setenv("SLEWTICK_OFFSET", "3600", 1);
    if (argc == 2 && strcmp(argv[1], "signal") == 0)
        return in_signal_handler();
    if (argc == 2 && strcmp(argv[1], "fork") == 0)
        return in_fork_child();
    if (argc == 2 && strcmp(argv[1], "vfork") == 0)
        return in_vfork_child();
    fprintf(stderr, "usage: odd_contexts signal|fork|vfork\n");
    return 2;
}
