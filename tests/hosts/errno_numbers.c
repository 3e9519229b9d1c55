/* Prints the numbers that this target's <errno.h> gives the errors the
 * preload tests expect, "NAME NUMBER" a line: the tests run on another
 * machine, whose numbers may differ (EOVERFLOW is 79 on MIPS, 75 on x86). */
#include <errno.h>
#include <stdio.h>

int main(void) {
    printf("EOVERFLOW %d\n", EOVERFLOW);
    return 0;
}
