// A file that a crafted program names as its loader: run, it leaves
// "<its path>.ran" beside itself, so a test sees that it was run.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    (void)argc;
    char marker[4096];
    snprintf(marker, sizeof marker, "%s.ran", argv[0]);
    int descriptor = open(marker, O_WRONLY | O_CREAT, 0644);
    return descriptor < 0 ? 1 : close(descriptor);
}
