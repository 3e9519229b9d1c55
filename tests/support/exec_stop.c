/* Preloaded into the command by the damaged-file tests: stops the process
 * where it would start COMMAND, printing what it would start and with which
 * LD_PRELOAD, so that a test sees the command got that far whatever the
 * kernel and the loader would make of the file. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { stopped_status = 99 };

static void stop(const char *call, const char *path, char *const environment[]) {
    const char *preload = "";
    for (char *const *entry = environment; entry != NULL && *entry != NULL; ++entry)
        if (strncmp(*entry, "LD_PRELOAD=", 11) == 0)
            preload = *entry + 11;
    dprintf(2, "exec_stop: %s %s LD_PRELOAD=%s\n", call, path, preload);
    _exit(stopped_status);
}

int execve(const char *path, char *const argv[], char *const envp[]) {
    (void)argv;
    stop("execve", path, envp);
    return -1;
}

int execvpe(const char *file, char *const argv[], char *const envp[]) {
    (void)argv;
    stop("execvpe", file, envp);
    return -1;
}

int execv(const char *path, char *const argv[]) {
    (void)argv;
    stop("execv", path, environ);
    return -1;
}

int execvp(const char *file, char *const argv[]) {
    (void)argv;
    stop("execvp", file, environ);
    return -1;
}
