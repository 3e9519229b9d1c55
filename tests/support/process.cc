// Runs a child process with pipes on its standard output and error.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace slewtick_test {

namespace {

std::vector<std::string> child_environment(const std::vector<std::string> &environment) {
    std::vector<std::string> result = environment;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name))
            result.push_back(std::string(name) + "=" + value);
    }
#if defined(__SANITIZE_ADDRESS__)
    // A preloaded, instrumented library stands ahead of the runtime in the
    // initial library list, which is fine for these tests.
    result.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
#endif
    return result;
}

// The pointers borrow the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged. The closing null marks the end of the list for execve.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

process_result run_process(const std::vector<std::string> &argv,
                           const std::vector<std::string> &environment,
                           const std::string &directory) {
    process_result result;
    // Both lists are built before the fork, which leaves the child only system calls to make
    // before it execs.
    std::vector<std::string> argv_copy = argv;
    std::vector<std::string> env_copy = child_environment(environment);
    std::vector<char *> child_argv = pointers(argv_copy);
    std::vector<char *> child_env = pointers(env_copy);

    int out_pipe[2], err_pipe[2];
    // The close-on-exec flag drops the pipes' original descriptors at execve; the dup2 copies on 1
    // and 2 do not carry it and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(125);
        execve(child_argv[0], child_argv.data(), child_env.data());
        _exit(errno == ENOENT ? 127 : 126);
    }
    // While the parent held a write end, read would never report end of file and the loop below
    // would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    // Both pipes are drained together, so a child that fills one is not blocked while the parent
    // waits on the other. The loop also waits for any descendant that still holds a write end.
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips a negative descriptor and sets its revents to 0.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // "a\n\nb\n" gives "a", "" and "b": the last newline adds no empty line, and empty text gives
    // no lines.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace slewtick_test
