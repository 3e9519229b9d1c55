// The loader's trace: glibc's loader run on the program with
// LD_TRACE_LOADED_OBJECTS and LD_DEBUG=bindings, its lines read where they
// read in exactly one way, and a time limit on a loader that blocks.
#include "loader_trace.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

// Runs 'argv' with 'environment', its stderr (and with 'with_stdout' its
// stdout) collected and nothing else open; 'child' is its process ID. It dies
// with the command (PR_SET_PDEATHSIG), and past trace_seconds what it started
// (its own process group) is killed, and the answer is trace_expired.
int run_collecting_output(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                          bool with_stdout, std::string &err, pid_t &child) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> args, env;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    env.push_back(nullptr);
    const pid_t parent = getpid();
    child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to execve.
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        const int null_in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
        if (null_in < 0 || null_out < 0 || dup2(null_in, 0) < 0 || dup2(with_stdout ? pipe_ends[1] : null_out, 1) < 0 ||
            dup2(pipe_ends[1], 2) < 0)
            _exit(127);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    if (child < 0) {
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
    // The program by its resolved path, as the kernel's /proc/self/exe names
    // it for $ORIGIN: the loader run on a symbolic link would take the link's
    // directory. The trace names the program so: a name holding its
    // delimiters could read as a binding it is not.
    char *resolved = realpath(program.c_str(), nullptr);
    const std::string operand = resolved != nullptr               ? resolved
                                : program.find('/') == std::string::npos ? "./" + program
                                                                         : program;
    std::free(resolved);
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
    const int verified = run_collecting_output({loader_path, "--verify", operand}, {}, false, ignored, child);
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
    const int traced = run_collecting_output({loader_path, operand}, environment, true, trace, child);
    if (traced == trace_expired) {
        answer.why_not = expired;
        return answer;
    }
    // The list of objects, on stdout: "\tNAME => not found" for a DT_NEEDED
    // library the loader cannot find; a run fails with 127 before main.
    const std::string not_found = " => not found";
    for (size_t start = 0; start < trace.size();) {
        const size_t end = std::min(trace.find('\n', start), trace.size());
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        if (line.size() > 1 + not_found.size() && line[0] == '\t' &&
            line.compare(line.size() - not_found.size(), not_found.size(), not_found) == 0)
            answer.missing.push_back(line.substr(1, line.size() - 1 - not_found.size()));
    }
    if (!answer.missing.empty())
        return answer;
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
