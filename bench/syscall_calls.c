/* Syscall mode's costs: "calls" times a shifted read (clock_gettime on the
 * real-time clock, by a raw system call), a system call that reads no clock
 * (getppid) and a monotonic read, each in nanoseconds per call, best of 11
 * rounds; "starts N COMMAND..." times N starts of COMMAND, in microseconds
 * per start, best of 5 rounds. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now_ns(void) {
    struct timespec t;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

static double per_call(long number, long argument, int count) {
    double best = 1e18;
    for (int round = 0; round < 11; ++round) {
        struct timespec scratch;
        double started = now_ns();
        for (int i = 0; i < count; ++i)
            syscall(number, argument, &scratch);
        double taken = (now_ns() - started) / count;
        if (taken < best)
            best = taken;
    }
    return best;
}

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "calls") == 0) {
        const int count = 20000;
        printf("shifted_read_ns %.0f\n", per_call(SYS_clock_gettime, CLOCK_REALTIME, count));
        printf("other_call_ns %.0f\n", per_call(SYS_getppid, 0, count));
        printf("monotonic_read_ns %.0f\n", per_call(SYS_clock_gettime, CLOCK_MONOTONIC, count));
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "starts") == 0) {
        const int count = atoi(argv[2]);
        double best = 1e18;
        for (int round = 0; round < 5; ++round) {
            double started = now_ns();
            for (int i = 0; i < count; ++i) {
                pid_t child;
                int status;
                if (posix_spawn(&child, argv[3], NULL, NULL, argv + 3, environ) != 0 ||
                    waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    fprintf(stderr, "syscall_calls: %s failed\n", argv[3]);
                    return 1;
                }
            }
            double taken = (now_ns() - started) / count / 1000;
            if (taken < best)
                best = taken;
        }
        printf("start_us %.0f\n", best);
        return 0;
    }
    fprintf(stderr, "usage: syscall_calls calls | starts N COMMAND [ARG]...\n");
    return 2;
}
