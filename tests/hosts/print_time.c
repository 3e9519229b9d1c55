/* Prints time(NULL); built as a static executable, which the loader starts
 * without preloading anything, as a program that also loads the object its
 * command line names (LOADS_OBJECTS; into a namespace of its own with
 * INTO_A_NAMESPACE), and as one that first prints what
 * clock_gettime(), found by name, reads (FINDS_CLOCK): its bindings show
 * time() alone. */
#define _GNU_SOURCE
#include <stdio.h>
#include <time.h>
#if defined LOADS_OBJECTS || defined FINDS_CLOCK
#include <dlfcn.h>
#include <string.h>
#endif

int main(int argc, char **argv) {
#ifdef LOADS_OBJECTS
#ifdef INTO_A_NAMESPACE
    if (argc > 1 && dlmopen(LM_ID_NEWLM, argv[1], RTLD_NOW) == NULL) {
#else
    if (argc > 1 && dlopen(argv[1], RTLD_NOW) == NULL) {
#endif
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
#else
    (void)argc;
    (void)argv;
#endif
#ifdef FINDS_CLOCK
    typedef int (*clock_function)(clockid_t, struct timespec *);
    void *found = dlsym(RTLD_DEFAULT, "clock_gettime");
    clock_function read_clock;
    struct timespec now;
    memcpy(&read_clock, &found, sizeof read_clock);
    if (found == NULL || read_clock(CLOCK_REALTIME, &now) != 0)
        return 1;
    printf("%lld ", (long long)now.tv_sec);
#endif
    printf("%lld\n", (long long)time(NULL));
    return 0;
}
