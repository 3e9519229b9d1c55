// A program that reads the clock every way a program can: through libc, by
// raw system calls and straight from the vDSO when the auxiliary vector
// shows one; printed one "name seconds" line each, for the syscall-mode rows.
// Given "threads", it reads in four threads too; given "tracer", it prints
// the process that traces it.
#define _GNU_SOURCE
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

// The vDSO's clock_gettime, found in its dynamic symbols, or null when the
// auxiliary vector names no vDSO.
typedef int (*clock_function)(clockid_t, struct timespec *);
static clock_function vdso_clock_gettime(void) {
    const char *base = (const char *)getauxval(AT_SYSINFO_EHDR);
    if (base == NULL)
        return NULL;
    const ElfW(Ehdr) *header = (const ElfW(Ehdr) *)base;
    const ElfW(Shdr) *sections = (const ElfW(Shdr) *)(base + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        const ElfW(Sym) *symbols = (const ElfW(Sym) *)(base + sections[i].sh_offset);
        const char *names = base + sections[sections[i].sh_link].sh_offset;
        for (size_t s = 0; s < sections[i].sh_size / sizeof *symbols; ++s)
            if (strcmp(names + symbols[s].st_name, "__vdso_clock_gettime") == 0 ||
                strcmp(names + symbols[s].st_name, "__vdso_clock_gettime64") == 0)
                return (clock_function)(base + symbols[s].st_value);
    }
    return NULL;
}

static void *read_in_thread(void *unused) {
    (void)unused;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (void *)(long)(now.tv_sec & 0x7fffffff);
}

int main(int argc, char **argv) {
    struct timespec now;
    struct timeval tv;
    struct timex tx = {0};
    printf("time %lld\n", (long long)time(NULL));
    gettimeofday(&tv, NULL);
    printf("gettimeofday %lld\n", (long long)tv.tv_sec);
    const clockid_t clocks[] = {CLOCK_REALTIME, CLOCK_REALTIME_COARSE, CLOCK_TAI};
    const char *const names[] = {"realtime", "realtime_coarse", "tai"};
    for (int i = 0; i < 3; ++i) {
        clock_gettime(clocks[i], &now);
        printf("%s %lld\n", names[i], (long long)now.tv_sec);
    }
#ifdef SYS_clock_gettime64
    struct { long long seconds, nanoseconds; } now64;
    syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now64);
    printf("syscall %lld\n", now64.seconds);
#else
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
    printf("syscall %lld\n", (long long)now.tv_sec);
#endif
    adjtimex(&tx);
    printf("adjtimex %lld\n", (long long)tx.time.tv_sec);
    clock_function vdso = vdso_clock_gettime();
    if (vdso != NULL && vdso(CLOCK_REALTIME, &now) == 0)
        printf("vdso %lld\n", (long long)now.tv_sec);
    else
        printf("vdso hidden\n");
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("monotonic %lld\n", (long long)now.tv_sec);
    // A bad pointer fails as the kernel fails it.
    printf("bad_pointer %ld\n", syscall(SYS_gettimeofday, (void *)8, NULL) == 0 ? 0L : -1L);
    for (int a = 1; a < argc; ++a) {
        if (strcmp(argv[a], "threads") == 0) {
            pthread_t threads[4];
            for (int t = 0; t < 4; ++t)
                pthread_create(&threads[t], NULL, read_in_thread, NULL);
            for (int t = 0; t < 4; ++t) {
                void *seconds;
                pthread_join(threads[t], &seconds);
                printf("thread %ld\n", (long)seconds);
            }
        } else if (strcmp(argv[a], "tracer") == 0) {
            char line[256];
            FILE *status = fopen("/proc/self/status", "r");
            while (status != NULL && fgets(line, sizeof line, status) != NULL)
                if (strncmp(line, "TracerPid:", 10) == 0)
                    printf("tracer %ld\n", strtol(line + 10, NULL, 10));
            fflush(stdout);
#if defined(__x86_64__)
        } else if (strcmp(argv[a], "int80") == 0) {
            // An i386 clock_gettime (265) made by x86_64 code: its arguments
            // are in ebx and ecx, a 32-bit timespec in static storage (below
            // 4 GiB in a program that is not position-independent), while
            // rsi points to a bystander that the call must leave alone.
            static int32_t narrow[2];
            static char bystander[16] = "untouched";
            long result;
            __asm__ volatile("mov %[bystander], %%rsi\n\tint $0x80"
                             : "=a"(result)
                             : "a"(265L), "b"((long)CLOCK_REALTIME), "c"((long)(uintptr_t)narrow),
                               [bystander] "r"((long)(uintptr_t)bystander)
                             : "rsi", "memory");
            printf("int80 %ld %ld\n", result, (long)narrow[0]);
            printf("bystander %s\n", bystander);
#endif
        } else if (strcmp(argv[a], "wait") == 0) {
            // Until standard input ends: a program to stop, continue or kill.
            char byte;
            fflush(stdout);
            while (read(0, &byte, 1) > 0) {
            }
        }
    }
    return 0;
}
