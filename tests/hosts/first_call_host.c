/* A host that counts the allocations the process's first time() call makes,
 * for glibc, whose malloc a program may replace. Usage:
 *   first_call_host main     the first call made from main()
 *   first_call_host signal   made from a one-shot SIGALRM handler while
 *                            main() allocates and frees in a loop
 * Prints "<mode> result=R errno=E allocations=N". Allocations made inside the
 * call are served from a pool of the host's own, so that a fault shows as a
 * count rather than as a heap corrupted at random. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void __libc_free(void *);

enum { errno_marker = 1234 };

static volatile sig_atomic_t in_first_call;
static volatile int allocations;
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
    if (in_first_call) {
        ++allocations;
        return from_pool(size);
    }
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    if (in_first_call) {
        ++allocations;
        return from_pool(count * size); /* the pool is zero and never reused */
    }
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
    if (in_first_call || in_pool(block)) {
        ++allocations;
        void *moved = from_pool(size);
        if (moved != NULL && block != NULL)
            memcpy(moved, block, size); /* the pool outlasts any read past the old block */
        return moved;
    }
    return __libc_realloc(block, size);
}

void free(void *block) {
    if (!in_pool(block))
        __libc_free(block);
}

static long long result;
static int error;
static volatile sig_atomic_t called;

static void first_call(void) {
    in_first_call = 1;
    errno = errno_marker;
    result = (long long)time(NULL);
    error = errno;
    in_first_call = 0;
}

static void on_alarm(int signal_number) {
    (void)signal_number;
    int saved_errno = errno;
    first_call();
    called = 1;
    errno = saved_errno;
}

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    if (strcmp(argv[1], "main") == 0) {
        first_call();
    } else if (strcmp(argv[1], "signal") == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = on_alarm;
        sigaction(SIGALRM, &action, NULL);
        struct itimerval after_2ms = {{0, 0}, {0, 2000}};
        setitimer(ITIMER_REAL, &after_2ms, NULL);
        /* Bounded, in case the signal never comes. */
        for (long i = 0; i < 200000000 && !called; ++i) {
            void *block = __libc_malloc((size_t)(i % 512) + 1);
            __libc_free(block);
        }
        if (!called) {
            fprintf(stderr, "first_call_host: no SIGALRM came\n");
            return 1;
        }
    } else {
        return 2;
    }
    printf("%s result=%lld errno=%d allocations=%d\n", argv[1], result, error, allocations);
    return 0;
}
