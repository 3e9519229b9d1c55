// The assessment: COMMAND resolved as execvp resolves it, #! lines and a
// plain env followed to the program that runs, the few credential facts that
// put it in secure-execution mode, and where its clock functions bind, as its
// own loader says in trace mode.
#include "assess.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <cstdlib>
#include <utility>

#include "messages.h"

extern char **environ;

namespace slewtick {

namespace {

// The clock functions a program may read the date through: the clock
// library answers the first two, the wall-clock library the others (their
// wall clocks); under --time-only a program that binds the others reads the
// real time through them, whichever clock it asks for. The adjtimex family
// reads the clock too, in the 'time' field it fills.
const char *const shifted_clocks[] = {"time", "__time64"};
const char *const other_clocks[] = {
    "clock_gettime", "__clock_gettime64", "gettimeofday", "__gettimeofday64", "__gettimeofday",
    "timespec_get",  "__timespec_get64",  "ftime",        "ntp_gettime",      "ntp_gettimex",
    "__ntp_gettime64", "__ntp_gettimex64", "adjtimex",    "__adjtimex",       "ntp_adjtime",
    "___adjtimex64", "clock_adjtime",     "__clock_adjtime64",
};

// The functions that start another program, whose clock reads a program's
// own bindings do not show.
const char *const starting_functions[] = {
    "execve", "execv", "execvp", "execvpe", "execl", "execlp", "execle", "fexecve", "execveat",
    "posix_spawn", "posix_spawnp", "pidfd_spawn", "pidfd_spawnp", "system", "popen",
    // glibc's runs /bin/sh for a $(...) it expands.
    "wordexp",
};

// The functions that load further objects, whose bindings the loader makes
// only then. An object dlmopen() loads into a namespace of its own binds
// without the preloaded libraries, which the loader puts in the first one.
const char *const loading_functions[] = {"dlopen", "dlmopen"};

// The functions that find a function by name, as a program may find
// clock_gettime: with RTLD_DEFAULT they find the preloaded definitions, in
// one library's own handle that library's.
const char *const finding_functions[] = {"dlsym", "dlvsym"};

// A clock read through syscall() goes to the kernel past every library.
const char *const system_call_functions[] = {"syscall"};

template <size_t N> bool one_of(const std::string &name, const char *const (&names)[N]) {
    return std::find_if(std::begin(names), std::end(names), [&](const char *n) { return name == n; }) !=
           std::end(names);
}

// The first bytes of a file, as much as the kernel reads to decide how to
// run it (BINPRM_BUF_SIZE). Opened without blocking, so that a FIFO put in
// its place cannot hang us. None when the file cannot be read.
std::optional<std::string> read_start(const std::string &path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return std::nullopt;
    char buffer[256];
    ssize_t got = pread(descriptor, buffer, sizeof buffer, 0);
    close(descriptor);
    return got < 0 ? std::nullopt : std::optional<std::string>(std::in_place, buffer, static_cast<size_t>(got));
}

const char blanks[] = " \t";

// The words of 'text', split at blanks.
std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> found;
    for (size_t from = text.find_first_not_of(blanks); from != std::string::npos;) {
        const size_t to = std::min(text.find_first_of(blanks, from), text.size());
        found.push_back(text.substr(from, to - from));
        from = text.find_first_not_of(blanks, to);
    }
    return found;
}

// The #! line as the kernel reads it from its 256-byte buffer (NUL-padded
// past the file's end): the interpreter, up to the first blank or NUL, and
// the rest of the line, trailing blanks trimmed, as one optional argument,
// which ends at a NUL. Without a newline in the buffer, the line ends before
// the buffer's last byte, and an interpreter's name with no blank or NUL
// after it within the buffer may be cut short, so the kernel refuses the
// file (ENOEXEC), as it does a line with no name: false for those.
bool interpreter_line(const std::string &start, std::string &interpreter, std::optional<std::string> &argument) {
    constexpr size_t buffer_size = 256;
    if (start.compare(0, 2, "#!") != 0)
        return false;
    std::string buffer = start.substr(0, buffer_size);
    buffer.resize(buffer_size, '\0');
    const std::string terminators(" \t\0", 3);
    size_t end = buffer.find('\n');
    if (end == std::string::npos) {
        const size_t first = buffer.find_first_not_of(blanks, 2);
        if (first == std::string::npos || buffer.find_first_of(terminators, first) == std::string::npos)
            return false;
        end = buffer_size - 1;
    }
    while (buffer[end - 1] == ' ' || buffer[end - 1] == '\t')
        --end;
    const size_t name = buffer.find_first_not_of(blanks, 2);
    if (name >= end)
        return false;
    const size_t separator = std::min(buffer.find_first_of(terminators, name), end);
    interpreter = buffer.substr(name, separator - name);
    argument.reset();
    if (separator < end && buffer[separator] != '\0') {
        const size_t rest = buffer.find_first_not_of(blanks, separator);
        if (rest < end)
            argument = buffer.substr(rest, std::min(buffer.find('\0', rest), end) - rest);
    }
    return true;
}

// What execve would answer for the file itself (0 where it would start),
// judged from its type and mode without calling it.
int predicted_error(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EACCES;
    return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string interpreter_of(const std::string &path) {
    std::string interpreter;
    std::optional<std::string> argument;
    if (interpreter_line(read_start(path).value_or(""), interpreter, argument))
        return interpreter;
    elf_file elf = read_elf_file(path.c_str());
    return elf.status == elf_status::ok ? elf.interpreter : "";
}

// A small file of /proc, whole; empty when it cannot be read.
std::string proc_file(const char *path) {
    std::string text;
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    ssize_t got;
    while (descriptor >= 0 && (got = read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    if (descriptor >= 0)
        close(descriptor);
    return text;
}

// Whether 'id' is mapped in this user namespace, as /proc/self/uid_map or
// gid_map says; execve takes on no unmapped owner of a file.
bool mapped(const char *map, unsigned long id) {
    const std::string text = proc_file(map);
    for (const char *line = text.c_str(); *line != '\0';) {
        char *end;
        const unsigned long inside = std::strtoul(line, &end, 10);
        std::strtoul(end, &end, 10);
        const unsigned long count = std::strtoul(end, &end, 10);
        if (end == line)
            break;
        if (id >= inside && id - inside < count)
            return true;
        line = end;
    }
    return text.empty();  // cannot read the map: take it as mapped
}

// What a file's capability attribute says about secure execution for a
// caller whose real user ID is not root: with the effective bit the kernel
// starts it so, whatever no_new_privs or the caller's own capabilities make
// of what it grants; without that bit, only if it grants the process a
// capability, which depends on those: cannot tell.
enum class file_capabilities { none, effective, not_effective };

file_capabilities capabilities_of(const std::string &path) {
    unsigned char data[64];
    const ssize_t size = getxattr(path.c_str(), "security.capability", data, sizeof data);
    if (size < 0)
        return errno == ERANGE ? file_capabilities::not_effective : file_capabilities::none;
    if (size < 4)
        return file_capabilities::not_effective;
    // Little-endian on disk; a namespaced attribute (revision 3) counts for
    // this namespace when its root, as the attribute is read here, is 0.
    auto word = [&](size_t at) {
        return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    };
    const uint32_t revision = word(0) & VFS_CAP_REVISION_MASK;
    const bool known = (revision == VFS_CAP_REVISION_2 && size == XATTR_CAPS_SZ_2) ||
                       (revision == VFS_CAP_REVISION_3 && size == XATTR_CAPS_SZ_3 && word(XATTR_CAPS_SZ_2) == 0);
    return known && (word(0) & VFS_CAP_FLAGS_EFFECTIVE) ? file_capabilities::effective
                                                        : file_capabilities::not_effective;
}

enum class execution { normal, secure, maybe_secure };

// Secure execution, from the facts the kernel decides it by: the caller's
// own IDs, a set-ID bit that names someone else, file capabilities.
execution execution_mode(const std::string &path, std::string &why) {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    getresuid(&ruid, &euid, &suid);
    getresgid(&rgid, &egid, &sgid);
    if (euid != ruid || egid != rgid) {
        why = euid != ruid ? "your effective user ID " + std::to_string(euid) + " is not your real one, " + std::to_string(ruid)
                           : "your effective group ID " + std::to_string(egid) + " is not your real one, " + std::to_string(rgid);
        return execution::secure;
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return execution::normal;
    const bool set_user = (status.st_mode & S_ISUID) && status.st_uid != ruid && mapped("/proc/self/uid_map", status.st_uid);
    // Set-group-ID without group execute is a locking mark, not a set-ID.
    const bool set_group = (status.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP) && status.st_gid != rgid &&
                           mapped("/proc/self/gid_map", status.st_gid);
    // The kernel never starts a file in secure execution for its
    // capabilities when the caller's real user ID is root's (0 in this
    // user namespace).
    const file_capabilities capabilities = ruid == 0 ? file_capabilities::none : capabilities_of(path);
    // A nosuid mount voids set-ID bits and file capabilities alike.
    struct statvfs mount;
    if (!(set_user || set_group || capabilities != file_capabilities::none) ||
        (statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID)))
        return execution::normal;
    // no_new_privs keeps execve from taking on the file's owner or group,
    // not from granting its capabilities.
    if ((set_user || set_group) && prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
        why = set_user ? "set-user-ID to uid " + std::to_string(status.st_uid)
                       : "set-group-ID to gid " + std::to_string(status.st_gid);
        return execution::secure;
    }
    if (capabilities == file_capabilities::none)
        return execution::normal;
    if (capabilities == file_capabilities::effective) {
        why = "it has file capabilities with the effective bit, and your real user ID is not 0";
        return execution::secure;
    }
    why = "it has file capabilities without the effective bit, and your real user ID is not 0: whether the kernel "
          "grants it a capability, and so starts it so, depends on those you hold";
    return execution::maybe_secure;
}

struct binding {
    std::string from, to, symbol, version;
};

struct loader_answer {
    bool answered = false;
    std::string why_not;
    std::vector<binding> bindings;  // clock functions and those that start programs or load objects
};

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

// The file 'path' names, symlinks resolved, when root owns it and its
// directory and neither is writable by group or others; else empty. A
// program may name any file as its loader, and asking one runs it.
std::string system_file(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return "";
    const std::string file = resolved;
    std::free(resolved);
    auto owned_by_root = [](const std::string &name) {
        struct stat status;
        return stat(name.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    const std::string directory = file.substr(0, std::max<size_t>(file.rfind('/'), 1));
    return owned_by_root(file) && owned_by_root(directory) ? file : "";
}

// Asks the program's own loader, as ldd -r does: --verify says whether it
// is a loader that knows the trace mode; in that mode it maps the program
// and its libraries, binds every symbol now and prints where each went,
// running none of their code (glibc 2.36 calls no IFUNC resolver there).
loader_answer ask_loader(const std::string &interpreter, const elf_file &program_elf, const std::string &program,
                         const std::string &preload) {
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
        if (one_of(found.symbol, shifted_clocks) || one_of(found.symbol, other_clocks) ||
            one_of(found.symbol, starting_functions) || one_of(found.symbol, loading_functions) ||
            one_of(found.symbol, finding_functions) || one_of(found.symbol, system_call_functions))
            answer.bindings.push_back(found);
    }
    if (!any)
        answer.why_not = escaped(interpreter) + " in trace mode printed no binding of its process";
    answer.answered = any;
    return answer;
}

// Whether env giving its command 'name' set or unset leaves the run to env:
// LD_PRELOAD and SLEWTICK_* may take the shift away ('options'); PATH
// changes which program runs, and the loader's other variables which
// libraries it loads, so the loader asked with ours would answer for another.
bool env_changes(const std::string &name, const char *what, std::string &why, bool &options) {
    const bool shift = name == "LD_PRELOAD" || name.rfind("SLEWTICK_", 0) == 0;
    if (!shift && name != "PATH" && name.rfind("LD_", 0) != 0)
        return false;
    why = std::string("env ") + what + " " + escaped(name) + " for its command";
    options = shift;
    return true;
}

// env's command line, where env is used as a plain prefix: the options
// -u NAME, -- and a plain -S, then NAME=VALUE assignments. Anything else is
// env's to decide: 'why' says what, 'options' whether env was given options
// (or LD_PRELOAD or SLEWTICK_*), which may take the shift away, and nothing
// is returned.
std::vector<std::string> env_command(std::vector<std::string> words, std::string &why, bool &options) {
    options = true;
    bool split = false, options_ended = false;
    size_t i = 0;
    while (i < words.size()) {
        const std::string &word = words[i];
        size_t equals = word.find('=');
        if (word[0] != '-' && equals != std::string::npos && equals > 0) {
            if (env_changes(word.substr(0, equals), "sets", why, options))
                return {};
            // env reads its options up to the first operand.
            options_ended = true;
            ++i;
            continue;
        }
        if (options_ended)
            return std::vector<std::string>(words.begin() + static_cast<long>(i), words.end());
        if (word == "--") {
            options_ended = true;
            ++i;
            continue;
        }
        if (!split && word.rfind("-S", 0) == 0 && (word.size() > 2 || i + 1 < words.size())) {
            std::string text = word.size() > 2 ? word.substr(2) : words[i + 1];
            if (text.find_first_of("\"'\\$#") != std::string::npos) {
                why = "env -S reads quotes, escapes or variables in '" + escaped(text) + "'";
                options = text.find_first_not_of(blanks) != std::string::npos && text[text.find_first_not_of(blanks)] == '-';
                return {};
            }
            const std::vector<std::string> parts = split_words(text);
            words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + (word.size() > 2 ? 1 : 2)));
            words.insert(words.begin() + static_cast<long>(i), parts.begin(), parts.end());
            split = true;
            continue;
        }
        // -u NAME, -uNAME, --unset NAME or --unset=NAME; a NAME with '=' env refuses.
        std::string name;
        size_t used = 0;
        if ((word == "-u" || word == "--unset") && i + 1 < words.size()) {
            name = words[i + 1];
            used = 2;
        } else if (word.rfind("--unset=", 0) == 0 || (word.rfind("-u", 0) == 0 && word.size() > 2)) {
            name = word.substr(word[1] == 'u' ? 2 : 8);
            used = 1;
        }
        if (used != 0 && !name.empty() && name.find('=') == std::string::npos) {
            if (env_changes(name, "unsets", why, options))
                return {};
            i += used;
            continue;
        }
        if (word[0] == '-') {
            why = "env is given the option '" + escaped(word) + "'";
            return {};
        }
        return std::vector<std::string>(words.begin() + static_cast<long>(i), words.end());
    }
    why = "env is given no command; it prints the environment";
    options = false;
    return {};
}

std::string joined(const std::vector<std::string> &items, const char *last = " and ") {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return text;
}

// The verdict with both libraries, where every clock function binds to them.
// A program it starts inherits the environment and a plugin binds to the
// preloaded definitions, so neither is a reason to doubt the run; what is
// said is what a run cannot reach. Only an object loaded into a namespace of
// its own, which no preload enters, leaves the program's own reads unknown.
void wall_clock_verdict(const std::string &name, const std::vector<std::string> &shifted,
                        const std::vector<std::string> &starters, const std::vector<std::string> &loaders,
                        const std::vector<std::string> &finders, const std::vector<std::string> &system_calls,
                        assessment &a) {
    std::vector<std::string> unreached;
    if (!starters.empty())
        unreached.push_back("a program it starts (" + joined(starters) + ") that is static, starts in "
                            "secure-execution mode or is not given LD_PRELOAD and SLEWTICK_OFFSET");
    if (std::find(loaders.begin(), loaders.end(), "dlopen()") != loaders.end())
        unreached.push_back("an object it loads with dlopen() and RTLD_DEEPBIND, which binds to its own libc first");
    if (!finders.empty())
        unreached.push_back("a clock function it finds by name (" + joined(finders) + ") in one library's own "
                            "handle, which is that library's");
    if (!system_calls.empty())
        unreached.push_back("a clock it reads through syscall()");
    std::string out_of_reach;
    for (const std::string &item : unreached)
        out_of_reach += (out_of_reach.empty() ? "; out of a run's reach: " : "; ") + item;
    if (std::find(loaders.begin(), loaders.end(), "dlmopen()") != loaders.end()) {
        a.why = name + " binds dlmopen(), and an object it loads into a namespace of its own binds its clock "
                       "functions without the libraries, which the loader preloads into the first namespace only";
        return;
    }
    a.result = verdict::shifted;
    if (shifted.empty())
        a.why = name + " and its libraries bind no clock function, so it reads no clock through them that stays "
                       "real (the loader cannot show one it reads by a system call of its own)" + out_of_reach;
    else
        a.why = joined(shifted) + " in " + name + (shifted.size() == 1 ? " binds" : " bind") +
                " to the libraries, and no clock function binds elsewhere in it or its libraries; " +
                (shifted.size() == 1 ? "it answers" : "they answer") + " from the moment above on" + out_of_reach;
}

// Where a run in preload mode leaves a program's own clock reads real:
// what a program it starts through a loader reads is shifted all the same.
std::string own_reads_stay_real(const preload_libraries &ours) {
    return std::string(", so its own clock reads stay real, though a program it starts through a loader is shifted "
                       "(syscall mode, which would reach them, ") +
           (ours.time_only ? "is not used with -t)" : "is not available here)");
}

// The verdict for a program whose runtime reads the clock itself ('runtime'
// says which): that reading stays real, and what its C code or its
// libraries bind to the libraries ('shifted') is shifted.
void runtime_verdict(const std::string &name, const std::string &runtime, const std::vector<std::string> &shifted,
                     const preload_libraries &ours, assessment &a) {
    const char *libraries = ours.time_only ? "the library" : "the libraries";
    if (shifted.empty()) {
        a.why = name + " is " + runtime + "; no clock function binds to " + libraries + " in it or its libraries" +
                own_reads_stay_real(ours);
        return;
    }
    a.result = verdict::partly;
    a.why = joined(shifted) + " in " + name + " or its libraries " + (shifted.size() == 1 ? "binds" : "bind") +
            " to " + libraries + ", shifted; but it is " + runtime + ", not shifted; which one the output uses shows "
            "only in a run";
}

// Why a program reads the clock by system calls of its own, which no preload
// reaches and the tracer does: empty for a program that reads it through libc.
std::string reads_by_system_calls(const std::string &name, const elf_file &elf) {
    if (!elf.go_mark.empty())
        return name + " is a Go program (" + elf.go_mark + "), whose runtime reads the clock itself";
    if (!elf.pascal_mark.empty())
        return name + " is a Free Pascal program (" + elf.pascal_mark + "), whose runtime reads the clock itself";
    if (!elf.has_interpreter && elf.static_pie)
        return name + " is a static-pie executable, which no loader starts";
    if (!elf.has_interpreter && elf.type == ET_EXEC)
        return name + " is a static executable, which no loader starts";
    return "";
}

// The verdict in syscall mode, chosen for 'reason': the tracer answers every
// clock system call of the program and of all it starts. A set-ID program
// runs without its privileges there (the kernel grants none under
// no_new_privs or to a traced program), so its run is not the one asked about.
void syscall_verdict(const std::string &name, execution mode, const std::string &why_secure, bool noting,
                     const std::string &reason, assessment &a) {
    const bool requested = reason.empty();
    a.mode = run_mode::syscalls;
    if (noting)
        a.facts.push_back({"mode", "syscalls: " + (requested ? "--syscalls runs every program under the tracer"
                                                             : reason + "; the tracer answers its clock system calls")});
    if (mode != execution::normal) {
        a.result = verdict::cannot_tell;
        const std::string without = name + (mode == execution::secure ? " would start" : " may start") +
                                    " in secure-execution mode (" + why_secure + "); in syscall mode it runs without "
                                    "those privileges, under no_new_privs and traced";
        a.why = without + ", so what it does then is not what it does with them; its clock reads are shifted";
        a.warning = without + ", as the kernel starts such a program for a tracer";
        return;
    }
    a.result = verdict::shifted;
    a.why = name + " is shifted through its system calls: in syscall mode the tracer answers every wall-clock "
                   "read of it and of what it starts; out of a run's reach: io_uring timeouts, and times the kernel "
                   "supplies (file times, timestamps of packets and events); a set-ID program it starts runs "
                   "without its privileges";
    if (!requested)
        a.warning = reason + ": syscall mode, its clock system calls shifted by a tracer";
}

// The program at the end of the chain: an ELF file the kernel will start.
void assess_program(const assess_request &request, const std::string &path, assessment &a) {
    // Facts are for --explain: a run pays only for its decision.
    const bool noting = request.explain;
    const std::string name = escaped(path);
    std::string why_secure;
    const execution mode = execution_mode(path, why_secure);
    const elf_file elf = read_elf_file(path.c_str());
    if (elf.status != elf_status::ok) {
        if (noting)
            a.facts.push_back({"program", name + ": unreadable: " + escaped(elf.reason)});
        // Only for a kind of ours: the kernel may hand another machine's
        // program to an emulator before reading its program headers.
        if (elf.exec_error != 0 && request.ours.clock_for(elf) != nullptr) {
            a.failure = exit_status_for(elf.exec_error);
            a.failure_message = "cannot run '" + name + "': " + why_execve_failed(path, elf.exec_error);
            return;
        }
        if (mode != execution::secure) {
            a.why = "cannot read " + name + " (" + escaped(elf.reason) + ")";
            return;
        }
    } else {
        if (noting)
            a.facts.push_back({"program", name + ": " + describe_elf_kind(elf) +
                                          (elf.has_interpreter ? ", PT_INTERP " + escaped(elf.interpreter)
                                           : elf.static_pie    ? ", no PT_INTERP, DF_1_PIE in DT_FLAGS_1"
                                                               : ", no PT_INTERP")});
        if (elf.type != ET_EXEC && elf.type != ET_DYN) {
            a.failure = exit_status_for(ENOEXEC);
            a.failure_message = "cannot run '" + name + "': " + std::strerror(ENOEXEC);
            return;
        }
    }
    if (request.syscalls_requested) {
        syscall_verdict(name, mode, why_secure, noting, "", a);
        return;
    }
    if (mode != execution::normal) {
        const bool certain = mode == execution::secure;
        if (noting)
            a.facts.push_back({"execution", (certain ? "secure-execution mode: " : "may be secure-execution mode: ") + why_secure});
        a.result = certain ? verdict::not_shifted : verdict::cannot_tell;
        const std::string starts = name + (certain ? " starts" : " may start") + " in secure-execution mode (" + why_secure + ")";
        a.why = starts + ", where the loader ignores LD_PRELOAD";
        a.warning = starts + (certain ? "; the loader will not preload the library, so its clock is not shifted"
                                      : ", so its clock may not be shifted");
        return;
    }
    if (noting)
        a.facts.push_back({"execution", "normal: no set-ID bit or file capability raises your credentials"});
    // A program whose own code reads the clock, not libc's, runs under the
    // tracer where it can: no preload would reach its reads.
    const std::string own_reads = elf.status == elf_status::ok ? reads_by_system_calls(name, elf) : "";
    if (!own_reads.empty() && request.syscalls_available && !request.ours.time_only) {
        syscall_verdict(name, mode, why_secure, noting, own_reads, a);
        return;
    }
    if (!elf.has_interpreter) {
        if (elf.type == ET_EXEC || elf.static_pie) {
            const std::string kind = elf.static_pie ? " is a static-pie executable" : " is a static executable";
            a.why = name + kind + "; no loader starts it to preload the library" + own_reads_stay_real(request.ours);
            a.warning = name + kind + "; the loader will not preload the library, so its clock is not shifted";
        } else {
            a.why = name + " has no PT_INTERP and no DF_1_PIE: a shared object or a loader run as a command, "
                           "whose preloading its headers do not tell";
            a.warning = name + " has no PT_INTERP and no DF_1_PIE: cannot tell whether a loader preloads the "
                               "library, so its clock may not be shifted";
        }
        return;
    }
    const std::string *library = request.ours.clock_for(elf);
    if (library == nullptr) {
        if (noting)
            a.facts.push_back({"library", "none for " + describe_elf_kind(elf) + ": the library is " + request.ours.kinds()});
        a.result = verdict::not_shifted;
        a.why = "no library for " + describe_elf_kind(elf) + " programs such as " + name + "; a run refuses it (exit 125)";
        a.refusal = "cannot preload the library into " + name + ": it is an " + describe_elf_kind(elf) +
                    " program and the library is " + request.ours.kinds();
        return;
    }
    const std::string *wallclock = request.ours.wallclock_for(elf);
    if (noting) {
        a.facts.push_back({"library", escaped(*library)});
        if (wallclock != nullptr)
            a.facts.push_back({"library", escaped(*wallclock)});
    }
    // Go's and Free Pascal's runtimes read the clock themselves, never
    // through libc, so no preloaded library reaches Go's time.Now() or
    // Pascal's Now; a run says so whatever its C code binds, which only the
    // loader shows.
    const bool go = !elf.go_mark.empty(), pascal = !go && !elf.pascal_mark.empty();
    const std::string runtime =
        go ? "a Go program, and Go's time.Now() reads the clock through the vDSO, not through libc"
           : "a Free Pascal program, and Free Pascal's Now reads the clock by a system call of its own, not through libc";
    if (go && noting)
        a.facts.push_back({"program", name + ": Go program: " + elf.go_mark +
                                      "; Go reads the clock through the vDSO, not through libc"});
    if (pascal && noting)
        a.facts.push_back({"program", name + ": Free Pascal program: " + elf.pascal_mark +
                                      "; Free Pascal reads the clock by system calls of its own, not through libc"});
    if (go)
        a.warning = name + " is a Go program: Go reads the clock through the vDSO, not through libc, so its "
                           "time.Now() is not shifted";
    if (pascal)
        a.warning = name + " is a Free Pascal program: Free Pascal reads the clock by system calls of its own, not "
                           "through libc, so its Now is not shifted";
    const bool past_32bit = request.moment > INT32_MAX || request.moment < INT32_MIN;
    const bool narrow = elf.elf_class == ELFCLASS32 && past_32bit;
    if (!request.explain && (go || pascal || !narrow))
        return;
    if (int error = predicted_error(elf.interpreter)) {
        a.failure = exit_status_for(error);
        a.failure_message = "cannot run '" + name + "': " + why_execve_failed(path, error);
        return;
    }
    const loader_answer answer = ask_loader(elf.interpreter, elf, path, request.preload);
    if (!answer.answered) {
        if (noting)
            a.facts.push_back({"bindings", "cannot tell: " + answer.why_not});
        a.why = "where " + name + " binds its clock functions cannot be asked: " + answer.why_not;
        if (narrow)
            a.warning = "cannot tell whether " + name + " has a 32-bit time_t (" + answer.why_not + "); if it has, "
                        "its time() fails with EOVERFLOW past 2038-01-19T03:14:07Z, returning -1 (1969-12-31T23:59:59Z) where a "
                        "shifted date was due";
        return;
    }
    const bool time_only = request.ours.time_only;
    std::vector<std::string> shifted, others, overflowing, starters, loaders, finders, system_calls;
    for (const binding &b : answer.bindings) {
        if (request.ours.is_ours(b.from))
            continue;
        const bool starts = one_of(b.symbol, starting_functions);
        const bool loads = one_of(b.symbol, loading_functions);
        const bool finds = one_of(b.symbol, finding_functions);
        if (starts || loads || finds || one_of(b.symbol, system_call_functions)) {
            if (noting)
                a.facts.push_back({"binds", escaped(b.from) + ": " + escaped(b.symbol) +
                                            (b.version.empty() ? "" : "@" + escaped(b.version)) + " to " +
                                            escaped(b.to) + (starts  ? " (starts programs)"
                                                             : loads ? " (loads objects)"
                                                             : finds ? " (finds functions by name)"
                                                                     : " (makes system calls)")});
            std::vector<std::string> &list = starts ? starters : loads ? loaders : finds ? finders : system_calls;
            if (std::find(list.begin(), list.end(), b.symbol + "()") == list.end())
                list.push_back(b.symbol + "()");
            continue;
        }
        // The clock library defines time and __time64, the wall-clock
        // library the others; the report library hands every call on.
        const bool answers = request.ours.shifts(b.to) && (!time_only || one_of(b.symbol, shifted_clocks));
        // A 32-bit time_t name (every one but the __*64 forms) fails past 2038.
        const bool overflows = answers && narrow && b.symbol.rfind("__", 0) != 0;
        if (noting)
            a.facts.push_back({"binds", escaped(b.from) + ": " + escaped(b.symbol) +
                                        (b.version.empty() ? "" : "@" + escaped(b.version)) + " to " + escaped(b.to) +
                                        (overflows ? " (32-bit time_t: EOVERFLOW at this moment)"
                                         : answers ? " (shifted)" : " (not shifted)")});
        std::vector<std::string> &list = overflows ? overflowing : answers ? shifted : others;
        if (std::find(list.begin(), list.end(), b.symbol + "()") == list.end())
            list.push_back(b.symbol + "()");
    }
    if (!overflowing.empty()) {
        a.warning = name + " has a 32-bit time_t; its " + joined(overflowing) +
                    (overflowing.size() == 1 ? " fails" : " fail") +
                    " with EOVERFLOW past 2038-01-19T03:14:07Z, returning -1 (1969-12-31T23:59:59Z) where a "
                    "shifted date was due";
        for (auto f = overflowing.rbegin(); f != overflowing.rend(); ++f)
            others.insert(others.begin(), *f + " with a 32-bit time_t");
    }
    if (go || pascal) {
        runtime_verdict(name, runtime, shifted, request.ours, a);
        return;
    }
    if (!time_only && others.empty()) {
        wall_clock_verdict(name, shifted, starters, loaders, finders, system_calls, a);
        return;
    }
    // The promise of "shifted" or "not shifted" covers every clock read of
    // the run, and a program started or an object loaded later binds its
    // own. With the clock library alone, a clock function found by name is
    // libc's, which the bindings do not show either.
    std::vector<std::string> later = starters;
    later.insert(later.end(), loaders.begin(), loaders.end());
    if (time_only)
        later.insert(later.end(), finders.begin(), finders.end());
    std::vector<std::string> ways;
    if (!starters.empty())
        ways.push_back("start programs");
    if (!loaders.empty())
        ways.push_back("load objects");
    if (time_only && !finders.empty())
        ways.push_back("find a clock function by name");
    const std::string unseen = "; but it binds " + joined(later) + ", so it may " + joined(ways, " or ") +
                               (time_only && !finders.empty() ? ", whose clock reads" : " whose clock functions") +
                               " its bindings do not show";
    if (!shifted.empty() && others.empty() && !later.empty()) {
        a.why = joined(shifted) + " in " + name + " binds to the library, and no other clock function binds in it or "
                "its libraries" + unseen;
    } else if (shifted.empty() && !others.empty() && !later.empty()) {
        a.why = name + " reads the clock through " + joined(others) + " only, which the library does not shift" +
                unseen;
    } else if (!shifted.empty() && others.empty()) {
        a.result = verdict::shifted;
        a.why = joined(shifted) + " in " + name + " binds to the library, and no other clock function binds in it or "
                                                  "its libraries; it answers from the moment above on";
    } else if (!shifted.empty()) {
        a.result = verdict::partly;
        a.why = joined(shifted) + " shifted; " + joined(others) +
                " bound too, not shifted; which one the output uses shows only in a run "
                "(--report counts the calls of each, not which one a printed date came from)" +
                (starters.empty() ? ""
                                  : "; it binds " + joined(starters) +
                                        " too, and a static program it starts is neither shifted nor reported");
    } else if (!others.empty()) {
        a.result = verdict::not_shifted;
        a.why = name + " reads the clock through " + joined(others) + " only, which the library does not shift";
    } else {
        a.why = name + " and its libraries bind no clock function" +
                (later.empty() ? ", nor a function that starts programs or loads objects; the loader cannot show a "
                                 "clock it reads by a system call of its own"
                               : unseen);
    }
}

} // namespace

int exit_status_for(int error) { return error == ENOENT ? exit_not_found : exit_cannot_execute; }

std::string resolve_command(const std::string &command, const char *path_variable, int &error) {
    error = 0;
    if (command.empty()) {
        error = ENOENT;
        return "";
    }
    if (command.find('/') != std::string::npos)
        return command;
    // execvp's search path when PATH is unset (glibc's).
    const std::string list = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
    bool denied = false;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string directory = list.substr(start, end - start);
        // glibc's execvp skips an entry too long for its buffer and tries
        // the current directory in its place; a last one ends the search.
        if (directory.size() >= PATH_MAX) {
            if (end == list.size())
                break;
            directory.clear();
        }
        const std::string candidate = directory.empty() ? command : directory + "/" + command;
        int found = predicted_error(candidate);
        if (found == 0)
            return candidate;
        // execvp searches on past only these; any other error (a symbolic
        // link loop, a name too long) is its answer.
        if (found != EACCES && found != ENOENT && found != ENOTDIR && found != ESTALE && found != ENODEV &&
            found != ETIMEDOUT) {
            error = found;
            return "";
        }
        denied = denied || found == EACCES;
        start = end + 1;
    }
    error = denied ? EACCES : ENOENT;
    return "";
}

std::string why_execve_failed(const std::string &path, int error) {
    std::string cause = std::strerror(error);
    // A file that is there and "not found": its interpreter is not, or that
    // interpreter's own.
    std::string current = path;
    for (int step = 0; error == ENOENT && step < 64 && access(current.c_str(), F_OK) == 0; ++step) {
        std::string interpreter = interpreter_of(current);
        if (interpreter.empty())
            break;
        if (access(interpreter.c_str(), F_OK) != 0)
            return "its interpreter " + escaped(interpreter) + (current == path ? "" : " (of " + escaped(current) + ")") +
                   " does not exist";
        current = interpreter;
    }
    // execve's EACCES for a file of another type reads as a missing right.
    struct stat found;
    if (error == EACCES && stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
        return cause + (S_ISDIR(found.st_mode) ? " (a directory)" : " (not a regular file)");
    // An ELF file the kernel refuses: the damage the reader found.
    if (error == ENOEXEC || error == EIO) {
        const elf_file elf = read_elf_file(path.c_str());
        if (elf.exec_error == error)
            return cause + " (" + escaped(elf.reason) + ")";
    }
    // A path that does not resolve is a loop of symbolic links, not of #! lines.
    struct stat status;
    if (error == ELOOP && stat(path.c_str(), &status) == 0)
        return cause + " (the #! interpreters of interpreters are nested too deep, or loop)";
    return cause;
}

assessment assess(const assess_request &request) {
    assessment a;
    if (request.syscalls_requested)
        a.mode = run_mode::syscalls;
    const bool noting = request.explain;
    a.path = resolve_command(request.command, request.path_variable, a.resolve_error);
    if (a.resolve_error != 0)
        return a;
    const bool searched = request.command.find('/') == std::string::npos;
    if (noting)
        a.facts.push_back({"runs", escaped(a.path) + " (COMMAND" +
                               (searched ? std::string(" ") + escaped(request.command) + ", found in " +
                                               (request.path_variable ? "PATH" : "/bin:/usr/bin, execvp's path when PATH is unset")
                                         : "") +
                               ")"});
    std::string current = a.path;
    std::vector<std::string> arguments = request.arguments;
    std::vector<std::pair<dev_t, ino_t>> seen;
    // The scripts seen before env last ran its command, and the #! lines the
    // kernel is following in the current execve.
    size_t seen_before_env = 0;
    int nested = 0;
    for (;;) {
        const std::string name = escaped(current);
        if (int error = predicted_error(current)) {
            a.failure = exit_status_for(error);
            a.failure_message = "cannot run '" + escaped(a.path) + "': " + why_execve_failed(a.path, error);
            return a;
        }
        const std::optional<std::string> start = read_start(current);
        std::string interpreter;
        std::optional<std::string> argument;
        if (start && interpreter_line(*start, interpreter, argument)) {
            // Only scripts can make a loop; the kernel ends one with ELOOP.
            struct stat status;
            const auto again = stat(current.c_str(), &status) != 0 ? seen.end()
                               : std::find(seen.begin(), seen.end(), std::make_pair(status.st_dev, status.st_ino));
            if (again != seen.end() && static_cast<size_t>(again - seen.begin()) < seen_before_env) {
                // Through env each start is an execve of its own: no ELOOP ends it.
                a.why = "#! lines and env lead from " + escaped(a.path) + " back to " + name +
                        ", which a run would start again and again";
                return a;
            }
            if (again != seen.end()) {
                a.failure = exit_status_for(ELOOP);
                a.failure_message = "cannot run '" + escaped(a.path) + "': its #! lines loop back to " + name;
                return a;
            }
            // Linux follows five #! lines in one execve, and fails a sixth
            // with ELOOP; a limit of the kernel's, so not taken as certain.
            if (++nested > 5) {
                a.why = "the #! lines from " + escaped(a.path) + " are nested more than five deep, as far as "
                        "Linux is known to follow them; a run may fail with ELOOP";
                return a;
            }
            seen.emplace_back(status.st_dev, status.st_ino);
            if (noting)
                a.facts.push_back({"script", name + ": #!" + escaped(interpreter) + (argument ? " " + escaped(*argument) : "")});
            arguments.insert(arguments.begin(), current);
            if (argument)
                arguments.insert(arguments.begin(), *argument);
            if (noting)
                a.facts.push_back({"runs", escaped(interpreter) + " (the interpreter of " + name + ")"});
            current = interpreter;
            continue;
        }
        const bool elf = start && start->compare(0, SELFMAG, ELFMAG) == 0;
        if (start && !elf) {
            if (noting)
                a.facts.push_back({"script", name + (start->compare(0, 2, "#!") == 0
                                                         ? ": a #! line the kernel refuses (no interpreter, or one whose "
                                                           "name does not end in its first 256 bytes)"
                                                         : ": neither ELF nor #!") +
                                                 ", so execvp hands it to /bin/sh"});
            a.why = "a shell runs " + name + ", and what it starts inherits the environment";
            return a;
        }
        // Only the system's env is taken at its word: a program of any other
        // owner can take the name.
        if (elf && base_name(current) == "env" && !system_file(current).empty()) {
            std::string why;
            bool options;
            std::vector<std::string> command = env_command(arguments, why, options);
            if (command.empty() && request.syscalls_requested) {
                syscall_verdict("what env runs", execution::normal, "", noting, "", a);
                a.why += "; " + why + ", and what it runs then is env's to decide";
                return a;
            }
            if (command.empty()) {
                a.why = why + "; what it runs then is env's to decide";
                if (options)
                    a.warning = "cannot tell whether what env runs keeps LD_PRELOAD and SLEWTICK_OFFSET (" + why +
                                "), so its clock may not be shifted";
                return a;
            }
            int error;
            const std::string found = resolve_command(command[0], request.path_variable, error);
            if (error != 0) {
                a.failure = exit_status_for(error);
                a.failure_message = "env cannot run '" + escaped(command[0]) + "': " + std::strerror(error);
                return a;
            }
            if (noting)
                a.facts.push_back({"runs", escaped(found) + " (the command " + name + " runs)"});
            current = found;
            arguments.assign(command.begin() + 1, command.end());
            seen_before_env = seen.size();
            nested = 0;
            continue;
        }
        assess_program(request, current, a);
        return a;
    }
}

} // namespace slewtick
