/* Prints time(NULL); built as a static executable, which the loader starts
 * without preloading anything. */
#include <stdio.h>
#include <time.h>

int main(void) {
    printf("%lld\n", (long long)time(NULL));
    return 0;
}
