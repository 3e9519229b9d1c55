/* Prints time(NULL); built as a static executable, which the loader starts
 * without preloading anything, and as a program that also loads the object
 * its command line names (LOADS_OBJECTS). */
#include <stdio.h>
#include <time.h>
#ifdef LOADS_OBJECTS
#include <dlfcn.h>
#endif

int main(int argc, char **argv) {
#ifdef LOADS_OBJECTS
    if (argc > 1 && dlopen(argv[1], RTLD_NOW) == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
#else
    (void)argc;
    (void)argv;
#endif
    printf("%lld\n", (long long)time(NULL));
    return 0;
}
