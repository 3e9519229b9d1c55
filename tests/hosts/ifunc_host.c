// A program whose own IFUNC resolver leaves "<its path>.ran" beside it when
// the loader relocates it, so a test sees whether binding it in trace mode
// runs its code; run, it prints time() as time_host's "now" does.
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static long long read_clock(void) { return (long long)time(NULL); }

// The loader relocates libc before the program, so its functions serve here.
static long long (*choose_clock(void))(void) {
    char path[4096], marker[4200];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        snprintf(marker, sizeof marker, "%s.ran", path);
        const int descriptor = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor >= 0)
            close(descriptor);
    }
    return read_clock;
}

long long chosen_clock(void) __attribute__((ifunc("choose_clock")));

int main(void) {
    printf("%lld\n", chosen_clock());
    return 0;
}
