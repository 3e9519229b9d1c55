/* A host that may run with libslewtick preloaded or without it, built against
   the installed slewtick.h alone: it calls init_slewtick() only when the
   library is there, and prints whether it did and what time() says. Built
   with HEADER_HOST_HIDDEN, it reads the header under a hidden-visibility
   pragma, as a program that hides its own names may. */
#ifdef HEADER_HOST_HIDDEN
#pragma GCC visibility push(hidden)
#endif
#include <slewtick.h>
#ifdef HEADER_HOST_HIDDEN
#pragma GCC visibility pop
#endif

#include <stdio.h>
#include <time.h>

int main(void) {
    const char *library = "absent";
    if (init_slewtick) {
        init_slewtick();
        library = "init_slewtick called";
    }
    printf("%s\n%lld\n", library, (long long)time(NULL));
    return 0;
}
