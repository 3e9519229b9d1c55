/* A host program for the preload tests. Its arguments are a script of steps,
 * each printing one line, so that a test can compare what time() answers
 * across changes to the environment within one process:
 *   now                 time(NULL)
 *   store               time(&t), t primed with a sentinel
 *   address             time(NULL) through a function pointer taken at run time
 *   handle PATH         time(NULL) of the object PATH, found with dlopen/dlsym
 *                       (its __time64 in a 32-bit program with a 64-bit time_t)
 *   global PATH         dlopen(PATH, RTLD_GLOBAL), printing nothing unless it fails
 *   set VALUE | unset   change SLEWTICK_OFFSET
 *   secure              whether the loader runs the program in secure mode
 *   objects             the path of each object loaded, as its loader names it
 *   dlerror             what dlerror() holds for the program, or "none"
 *   fork_during_walk    time(NULL) in a child forked while another thread
 *                       is inside dl_iterate_phdr(), whose lock the child
 *                       inherits held; the parent adds "signal=N" if that
 *                       call never returned. The program's first call.
 * errno is primed before each call and printed after it, so a test sees
 * whether a call touched it.
 * Built with TIME_HOST_OWN_ENVIRON, the program defines a variable 'environ'
 * of its own, as some old programs do; with TIME_HOST_NAMES_ENVIRON=NAME, it
 * reads libc's environment under that name, which the loader then copies
 * into the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { errno_marker = 1234 };
static const long long sentinel = 42;

typedef time_t (*time_function)(time_t *);

/* The name under which an object defines the time() this program calls. */
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
static const char time_name[] = "__time64";
#else
static const char time_name[] = "time";
#endif

#ifdef TIME_HOST_OWN_ENVIRON
char **environ;
#endif
#ifdef TIME_HOST_NAMES_ENVIRON
extern char **TIME_HOST_NAMES_ENVIRON;
#endif

/* dlopen, found when a step needs it: bound at the start, it would make this
 * a program that may load objects, whose bindings are no longer those of a
 * program that calls time() alone. */
static void *open_object(const char *path, int flags) {
    typedef void *(*dlopen_function)(const char *, int);
    void *found = dlsym(RTLD_DEFAULT, "dlopen");
    dlopen_function open_function;
    memcpy(&open_function, &found, sizeof open_function);
    return found != NULL ? open_function(path, flags) : NULL;
}

static void print_now(const char *step, time_function clock) {
    errno = errno_marker;
    long long result = (long long)clock(NULL);
    int error = errno;
    printf("%s result=%lld errno=%d\n", step, result, error);
}

/* fork_during_walk: a thread stays in a walk of the loaded objects, as an
 * unwinder or a profiler may be, until the child has been forked. The flags
 * are shared through __sync builtins, which ARMv5 has without libatomic. */
static int walking, forked;

static int hold_walk(struct dl_phdr_info *info, size_t size, void *data) {
    (void)info;
    (void)size;
    (void)data;
    __sync_fetch_and_or(&walking, 1);
    for (int i = 0; i < 5000 && !__sync_fetch_and_or(&forked, 0); ++i)
        usleep(1000);
    return 1;
}

static void *walk(void *unused) {
    (void)unused;
    dl_iterate_phdr(hold_walk, NULL);
    return NULL;
}

static int fork_during_walk(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, walk, NULL) != 0)
        return 1;
    while (!__sync_fetch_and_or(&walking, 0))
        usleep(100);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        alarm(10);
        print_now("fork_during_walk", time);
        fflush(stdout);
        _exit(0);
    }
    __sync_fetch_and_or(&forked, 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 1;
    pthread_join(thread, NULL);
    if (WIFSIGNALED(status))
        printf("fork_during_walk signal=%d\n", WTERMSIG(status));
    return 0;
}

static int print_object(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    (void)data;
    if (info->dlpi_name != NULL && info->dlpi_name[0] != '\0')
        printf("object %s\n", info->dlpi_name);
    return 0;
}

/* The program's own constructor runs before main and before anything else
 * in the program has called time(), so the library's lookup happens here. */
__attribute__((constructor)) static void call_in_constructor(void) {
    if (getenv("TIME_HOST_CONSTRUCTOR") != NULL)
        print_now("constructor", time);
}

int main(int argc, char **argv) {
#ifdef TIME_HOST_NAMES_ENVIRON
    if (TIME_HOST_NAMES_ENVIRON == NULL)
        fprintf(stderr, "time_host: no environment\n");
#endif
    for (int i = 1; i < argc; ++i) {
        const char *step = argv[i];
        if (strcmp(step, "now") == 0) {
            print_now(step, time);
        } else if (strcmp(step, "store") == 0) {
            time_t t = (time_t)sentinel;
            errno = errno_marker;
            long long result = (long long)time(&t);
            int error = errno;
            printf("store result=%lld stored=%lld errno=%d\n", result, (long long)t, error);
        } else if (strcmp(step, "address") == 0) {
            time_function volatile clock = &time;
            print_now(step, clock);
        } else if (strcmp(step, "handle") == 0 && i + 1 < argc) {
            const char *path = argv[++i];
            void *object = open_object(path, RTLD_NOW | RTLD_NOLOAD);
            void *symbol = object != NULL ? dlsym(object, time_name) : NULL;
            if (symbol == NULL) {
                printf("handle error=%s\n", dlerror());
                return 1;
            }
            time_function clock;
            memcpy(&clock, &symbol, sizeof clock);
            print_now(step, clock);
        } else if (strcmp(step, "global") == 0 && i + 1 < argc) {
            const char *path = argv[++i];
            if (open_object(path, RTLD_NOW | RTLD_GLOBAL) == NULL) {
                printf("global error=%s\n", dlerror());
                return 1;
            }
        } else if (strcmp(step, "set") == 0 && i + 1 < argc) {
            setenv("SLEWTICK_OFFSET", argv[++i], 1);
        } else if (strcmp(step, "unset") == 0) {
            unsetenv("SLEWTICK_OFFSET");
        } else if (strcmp(step, "dlerror") == 0) {
            const char *error = dlerror();
            printf("dlerror %s\n", error != NULL ? error : "none");
        } else if (strcmp(step, "fork_during_walk") == 0) {
            if (fork_during_walk() != 0) {
                fprintf(stderr, "time_host: fork_during_walk could not start\n");
                return 1;
            }
        } else if (strcmp(step, "objects") == 0) {
            dl_iterate_phdr(print_object, NULL);
        } else if (strcmp(step, "secure") == 0) {
            printf("secure %lu\n", getauxval(AT_SECURE));
        } else {
            fprintf(stderr, "time_host: unknown step '%s'\n", step);
            return 2;
        }
    }
    return 0;
}
