// The loader's trace: glibc's loader run on the program with
// LD_TRACE_LOADED_OBJECTS and LD_DEBUG=bindings, its lines read where they
// read in exactly one way, and a time limit on a loader that blocks.
#include "loader_trace.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "exec_file.h"
#include "messages.h"

namespace slewtick {

namespace {

// How long a loader is given to answer: a program whose libraries include
// a FIFO or a device that blocks would hold its trace for ever.
constexpr int trace_seconds = 10;
constexpr int trace_expired = -2;

// Runs 'argv' with 'environment', its stderr collected and nothing else open;
// 'child' is its process ID. Past trace_seconds, what it started (its own
// process group) is killed, and the answer is trace_expired.
int run_collecting_stderr(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                          std::string &err, pid_t &child) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char *> args, env;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    env.push_back(nullptr);
    int error = posix_spawn(&child, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_ends[1]);
    if (error != 0) {
        close(pipe_ends[0]);
        return -1;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + trace_seconds * 1000LL;
    auto milliseconds_left = [&] {
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int>(std::max(0LL, deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000)));
    };
    // Its stderr to the end, then its exit, each within the time left: a
    // child may close stderr and go on.
    char buffer[65536];
    bool reading = true;
    int status = 0;
    for (;;) {
        if (reading) {
            pollfd ready = {pipe_ends[0], POLLIN, 0};
            const int polled = poll(&ready, 1, milliseconds_left());
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                break;
            const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                reading = false;
            else
                err.append(buffer, static_cast<size_t>(got));
            continue;
        }
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            close(pipe_ends[0]);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (ended < 0 && errno != EINTR)
            break;
        if (milliseconds_left() == 0)
            break;
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    close(pipe_ends[0]);
    kill(-child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return trace_expired;
}

// The number of ways 'line' reads as "binding file FROM [N] to TO [N]: normal
// symbol `NAME' [VERSION]" (glibc's loader with LD_DEBUG=bindings, "protected"
// for "normal", the version optional), the last of them in 'found'. A path
// may hold those delimiters itself; only a line of one reading is read.
int read_binding(const std::string &line, binding &found) {
    const std::string head = "binding file ";
    if (line.compare(0, head.size(), head) != 0)
        return 0;
    constexpr size_t none = std::string::npos;
    // Past " [N]" and 'then' at 'at', or none.
    auto past_number = [&](size_t at, const std::string &then) {
        const size_t digits = line.find_first_not_of("0123456789", at + 2);
        return digits == at + 2 || digits == none || line.compare(digits, then.size(), then) != 0 ? none
                                                                                                  : digits + then.size();
    };
    int ways = 0;
    for (size_t from_end = line.find(" [", head.size()); from_end != none; from_end = line.find(" [", from_end + 1)) {
        const size_t to = past_number(from_end, "] to ");
        for (size_t to_end = to == none ? none : line.find(" [", to); to_end != none; to_end = line.find(" [", to_end + 1)) {
            const size_t kind = past_number(to_end, "]: ");
            for (const std::string symbol : {"normal symbol `", "protected symbol `"}) {
                if (kind == none || line.compare(kind, symbol.size(), symbol) != 0)
                    continue;
                const size_t name = kind + symbol.size();
                auto read = [&](size_t name_end, std::string version) {
                    ++ways;
                    found = {line.substr(head.size(), from_end - head.size()), line.substr(to, to_end - to),
                             line.substr(name, name_end - name), std::move(version)};
                };
                if (line.size() > name && line.back() == '\'')
                    read(line.size() - 1, "");
                for (size_t quote = line.find("' [", name); line.back() == ']' && quote != none;
                     quote = line.find("' [", quote + 1))
                    read(quote, line.substr(quote + 3, line.size() - 1 - quote - 3));
            }
        }
    }
    return ways;
}

} // namespace

// Asks the program's own loader, as ldd -r does: --verify says whether it
// is a loader that knows the trace mode; in that mode it maps the program
// and its libraries, binds every symbol now and prints where each went,
// running none of their code (glibc 2.36 calls no IFUNC resolver there).
loader_answer ask_loader(const std::string &interpreter, const elf_file &program_elf, const std::string &program,
                         const std::string &preload, const std::function<bool(const std::string &)> &wanted) {
    loader_answer answer;
    const std::string loader_path = system_file(interpreter);
    if (loader_path.empty()) {
        answer.why_not = "its loader " + escaped(interpreter) +
                         " is not a root-owned system file, and slewtick asks only those";
        return answer;
    }
    const elf_file loader = read_elf_file(loader_path.c_str());
    if (loader.status != elf_status::ok || loader.type != ET_DYN || loader.has_interpreter ||
        !same_elf_kind(loader, program_elf)) {
        answer.why_not = escaped(interpreter) + " is not a loader of the program's kind that can be run on its own";
        return answer;
    }
    const std::string operand = program.find('/') == std::string::npos ? "./" + program : program;
    // The trace names the program as given: a name holding its delimiters
    // could read as a binding it is not.
    for (const char *delimiter : {" to ", " [", "`", "'"})
        if (operand.find(delimiter) != std::string::npos) {
            answer.why_not = "its path holds '" + std::string(delimiter) + "', which the loader's trace uses to "
                             "delimit its fields, so the trace cannot be read in one way";
            return answer;
        }
    if (std::any_of(operand.begin(), operand.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        answer.why_not = "its path holds a control character, which would break the loader's trace into lines";
        return answer;
    }
    std::string ignored;
    pid_t child;
    const std::string expired = escaped(interpreter) + " gave no answer within " + std::to_string(trace_seconds) +
                                " seconds (a library it opens may be a FIFO or a device that blocks), and was stopped";
    const int verified = run_collecting_stderr({loader_path, "--verify", operand}, {}, ignored, child);
    if (verified == trace_expired) {
        answer.why_not = expired;
        return answer;
    }
    if (verified != 0) {
        answer.why_not = escaped(interpreter) + " does not answer --verify as glibc's loader does, so it gives no "
                                                "trace of where symbols bind";
        return answer;
    }
    std::vector<std::string> environment = {"LD_TRACE_LOADED_OBJECTS=1", "LD_WARN=1", "LD_BIND_NOW=1",
                                            "LD_DEBUG=bindings", "LD_PRELOAD=" + preload};
    if (const char *library_path = getenv("LD_LIBRARY_PATH"))
        environment.push_back(std::string("LD_LIBRARY_PATH=") + library_path);
    std::string trace;
    const int traced = run_collecting_stderr({loader_path, operand}, environment, trace, child);
    if (traced == trace_expired) {
        answer.why_not = expired;
        return answer;
    }
    if (traced != 0) {
        answer.why_not = escaped(interpreter) + " in trace mode failed: " + escaped(trace.substr(trace.rfind('\n', trace.size() - 2) + 1));
        return answer;
    }
    // Each line of the loader's own starts with its process ID, a colon and
    // a tab; the other lines are not read.
    const std::string prefix = std::to_string(child) + ":\t";
    bool any = false;
    for (size_t start = 0; start < trace.size();) {
        const size_t end = std::min(trace.find('\n', start), trace.size());
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, prefix.size(), prefix) != 0)
            continue;
        binding found;
        if (read_binding(line.substr(at + prefix.size()), found) != 1) {
            answer.why_not = "a line of its trace does not read in exactly one way as a binding: " +
                             escaped(line.substr(at + prefix.size()));
            return answer;
        }
        any = true;
        if (wanted(found.symbol))
            answer.bindings.push_back(found);
    }
    if (!any)
        answer.why_not = escaped(interpreter) + " in trace mode printed no binding of its process";
    answer.answered = any;
    return answer;
}


} // namespace slewtick
