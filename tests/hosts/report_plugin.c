/* A plugin for report_host: its constructor registers five exit handlers,
 * as a plugin's C++ statics do, and, where REPORT_PLUGIN_HOLD names two
 * descriptors ("TOLD,RELEASE"), writes a byte to the first and waits for one
 * on the second, holding the loader's lock all the while. Preloaded after
 * the report library, whose constructor runs after its own, with
 * REPORT_PLUGIN_NO_PROC_EXE set, it makes every readlink() of the process
 * fail with EACCES, as where /proc/self/exe cannot be read. */
#define _GNU_SOURCE
#include <errno.h>
#if __has_include(<linux/filter.h>)
#include <linux/filter.h>
#include <linux/seccomp.h>
#define HAS_SECCOMP 1
#endif
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Set where the wait ran out before the host released it. */
int report_plugin_waited_out;

static void nothing(void) {}

/* A seccomp filter on the system call's number alone: enough for a test
 * process of one ABI. A tree built without the kernel's headers has none. */
static void refuse_readlink(void) {
#ifndef HAS_SECCOMP
    _exit(3);
#else
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __NR_readlink
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_readlink, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_readlinkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(3);
#endif
}

__attribute__((constructor)) static void start(void) {
    if (getenv("REPORT_PLUGIN_NO_PROC_EXE") != NULL)
        refuse_readlink();
    for (int i = 0; i < 5; ++i)
        atexit(nothing);
    const char *hold = getenv("REPORT_PLUGIN_HOLD");
    int told, release;
    if (hold == NULL || sscanf(hold, "%d,%d", &told, &release) != 2)
        return;
    char byte = 1;
    if (write(told, &byte, 1) != 1)
        return;
    /* A minute: the host releases it as soon as its child has ended, which
     * takes milliseconds unless the child waits for this lock. */
    struct pollfd released = {release, POLLIN, 0};
    if (poll(&released, 1, 60000) != 1)
        report_plugin_waited_out = 1;
}
