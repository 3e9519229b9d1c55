// Finds what a run starts the way execvp and the kernel will, and decides
// secure execution by the kernel's own rules, so that a warning names the
// program that really runs and is given exactly when the loader will ignore
// LD_PRELOAD.
#include "program.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

namespace slewtick {

namespace {

// execvp's search path when PATH is unset (glibc's _CS_PATH).
const char default_search_path[] = "/bin:/usr/bin";

// The kernel reads this much of a file to decide how to run it, and follows
// at most this many interpreters of interpreters (BINPRM_BUF_SIZE and the
// depth binfmt_script allows).
constexpr size_t header_bytes = 256;
constexpr int max_interpreter_depth = 4;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The first bytes of a regular file, zero-padded as the kernel sees them.
// Opened without blocking, so that a FIFO put in its place cannot hang us.
struct file_start {
    int error = 0;
    bool regular = false;
    char bytes[header_bytes] = {};
    size_t length = 0;
};

file_start read_start(const std::string &path) {
    file_start start;
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        start.error = errno;
        return start;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        start.error = errno;
    } else if (S_ISREG(status.st_mode)) {
        start.regular = true;
        ssize_t got;
        do
            got = pread(descriptor, start.bytes, sizeof start.bytes, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            start.error = errno;
        else
            start.length = static_cast<size_t>(got);
    }
    close(descriptor);
    return start;
}

// The #! line as the kernel's binfmt_script reads it: the interpreter, and
// the rest of the line as one optional argument. False where the kernel
// would not run the file as a script.
bool read_interpreter_line(const file_start &start, std::string &interpreter, std::string &argument) {
    const char *buffer = start.bytes;
    if (start.length < 2 || buffer[0] != '#' || buffer[1] != '!')
        return false;
    const char *end = static_cast<const char *>(std::memchr(buffer, '\n', header_bytes));
    const char *buffer_end = buffer + header_bytes - 1;
    auto terminator = [](const char *from, const char *to) {
        for (; from < to; ++from)
            if (is_blank(*from) || *from == '\0')
                return from;
        return static_cast<const char *>(nullptr);
    };
    auto non_blank = [](const char *from, const char *to) {
        for (; from < to; ++from)
            if (!is_blank(*from))
                return from;
        return static_cast<const char *>(nullptr);
    };
    if (end == nullptr) {
        // A line longer than the buffer: the interpreter must end within it.
        const char *name = non_blank(buffer + 2, buffer_end);
        if (name == nullptr || terminator(name, buffer_end) == nullptr)
            return false;
        end = buffer_end;
    }
    while (end > buffer + 2 && is_blank(end[-1]))
        --end;
    const char *name = non_blank(buffer + 2, end);
    if (name == nullptr || name == end)
        return false;
    const char *separator = terminator(name, end);
    if (separator == nullptr)
        separator = end;
    interpreter.assign(name, separator);
    argument.clear();
    if (separator < end && *separator != '\0') {
        if (const char *from = non_blank(separator, end))
            argument.assign(from, strnlen(from, static_cast<size_t>(end - from)));
    }
    return true;
}

// What execve would answer for 'path', judged without calling it: 0 where
// it would start something (perhaps through execvp's fallback to /bin/sh).
int execute_error(const std::string &path, int depth = 0) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EACCES;
    if (access(path.c_str(), X_OK) != 0)
        return errno;
    // A script whose interpreter is missing fails as if it were missing
    // itself, and execvp then searches on.
    std::string interpreter, argument;
    if (read_interpreter_line(read_start(path), interpreter, argument)) {
        if (depth == max_interpreter_depth)
            return ELOOP;
        return execute_error(interpreter, depth + 1);
    }
    return 0;
}

std::vector<std::string> split(const std::string &list, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(separator, start);
        fields.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

std::vector<std::string> split_blanks(const std::string &text) {
    std::vector<std::string> words;
    size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && is_blank(text[position]))
            ++position;
        size_t start = position;
        while (position < text.size() && !is_blank(text[position]))
            ++position;
        if (position > start)
            words.push_back(text.substr(start, position - start));
    }
    return words;
}

program_step examine(const std::string &path, std::string role, elf_detail detail) {
    program_step step;
    step.path = path;
    step.role = std::move(role);
    file_start start = read_start(path);
    if (start.error != 0 || !start.regular) {
        step.problem = start.error != 0 ? std::strerror(start.error) : "not a regular file";
        // A set-user-ID program may be executable and not readable; the
        // kernel's decision needs only its mode and owner.
        if (start.regular || start.error == EACCES)
            step.secure_because = secure_execution_of(path);
        return step;
    }
    if (read_interpreter_line(start, step.interpreter, step.argument)) {
        step.kind = program_step::kind::script;
        return step;
    }
    if (start.length < SELFMAG || std::memcmp(start.bytes, ELFMAG, SELFMAG) != 0) {
        step.kind = program_step::kind::other;
        return step;
    }
    step.elf = read_elf_file(path.c_str(), detail);
    if (step.elf.status != elf_status::ok) {
        step.problem = step.elf.reason;
        return step;
    }
    // An object file or a core dump is no program: the kernel answers
    // ENOEXEC, as for text.
    if (step.elf.type != ET_EXEC && step.elf.type != ET_DYN) {
        step.kind = program_step::kind::other;
        return step;
    }
    step.kind = program_step::kind::elf;
    step.secure_because = secure_execution_of(path);
    // A loader is a shared object with no interpreter of its own, as a
    // static-pie program is too; glibc's names itself ld-*, musl's is its
    // libc, which a program does not export. Read further only for these.
    if (!step.elf.has_interpreter && step.elf.type == ET_DYN) {
        const char *system = loader_for(step.elf);
        step.system_loader = system != nullptr && same_file(path, system);
        elf_file symbols = step.system_loader ? elf_file{} : read_elf_file(path.c_str(), elf_detail::symbols);
        step.loader = step.system_loader ||
                      (symbols.status == elf_status::ok &&
                       (symbols.soname.rfind("ld-", 0) == 0 || symbols.soname.rfind("ld64.", 0) == 0 ||
                        symbols.exports("__libc_start_main")));
    }
    return step;
}

// The program that the system's loader, run as a command, starts: the first
// operand after its options. False, with 'operand' saying why, when it
// starts none (--list, --verify, --help) or names it without a slash, which
// the loader looks up as it looks up libraries.
bool loader_operand(const std::vector<std::string> &arguments, size_t &next, std::string &operand) {
    static const char *const with_value[] = {"--library-path", "--inhibit-rpath", "--audit", "--preload",
                                             "--argv0", "--glibc-hwcaps-prepend", "--glibc-hwcaps-mask"};
    for (; next < arguments.size(); ++next) {
        const std::string &word = arguments[next];
        if (word.rfind("--", 0) != 0) {
            if (word.find('/') == std::string::npos) {
                operand = "the loader's program " + word + " is looked up as a library is, and not followed";
                return false;
            }
            operand = word;
            return true;
        }
        if (word == "--list" || word == "--verify" || word == "--help" || word == "--version" ||
            word.rfind("--list-", 0) == 0) {
            operand = "the loader's " + word + " runs no program";
            return false;
        }
        for (const char *option : with_value)
            if (word == option)
                ++next;
    }
    operand = "the loader is given no program";
    return false;
}

// What env runs, from its arguments: assignments, then the command. Its
// options are not followed, except that those which take the run's
// variables away (-i, -, -u NAME) are told.
struct env_command {
    std::string command;
    std::vector<std::string> arguments;
    std::string path_variable;
    bool path_set = false;
    std::string not_followed;  // set when the command cannot be told
    std::string cleared;       // set when env takes LD_PRELOAD or SLEWTICK_OFFSET away
};

bool is_run_variable(const std::string &name) { return name == "LD_PRELOAD" || name == "SLEWTICK_OFFSET"; }

// Whether env's options take a variable of the run away; 'cleared' says
// how. 'operand' is left at env's first operand (its first assignment or its
// command). Options that take a value skip it; -S's value is split and read
// as options too, as env reads it.
bool env_options_clear(const std::vector<std::string> &arguments, std::string &cleared, size_t &operand) {
    // The first that takes a variable away is the one said.
    auto take_away = [&](const std::string &how) {
        if (cleared.empty())
            cleared = how;
    };
    for (operand = 0; operand < arguments.size(); ++operand) {
        const std::string &word = arguments[operand];
        if (word == "--") {
            ++operand;
            break;
        }
        if (word.empty() || word[0] != '-')
            break;
        if (word == "-") {
            take_away("env - clears the environment");
            continue;
        }
        std::string split;  // the value of -S, when given
        if (word[1] == '-') {
            size_t equals = word.find('=');
            std::string name = word.substr(0, equals);
            // getopt takes any unambiguous abbreviation of a long option;
            // env's --ignore-environment and --ignore-signal part at the e.
            auto is = [&](const char *option, size_t shortest) {
                return name.size() >= shortest && std::string(option).rfind(name, 0) == 0;
            };
            if (is("--ignore-environment", 10)) {
                take_away("env " + word + " clears the environment");
            }
            bool takes_value = is("--unset", 3) || is("--chdir", 3) || is("--split-string", 3) || is("--argv0", 3);
            std::string value = equals != std::string::npos                        ? word.substr(equals + 1)
                                : takes_value && operand + 1 < arguments.size() ? arguments[++operand]
                                                                                : "";
            if (is("--unset", 3) && is_run_variable(value)) {
                take_away("env removes " + value);
            }
            if (is("--split-string", 3))
                split = value;
        } else {
            for (size_t j = 1; j < word.size(); ++j) {
                char option = word[j];
                if (option == 'i')
                    take_away("env " + word + " clears the environment");
                if (option == 'u' || option == 'C' || option == 'S' || option == 'a') {
                    std::string value = j + 1 < word.size()                 ? word.substr(j + 1)
                                        : operand + 1 < arguments.size() ? arguments[++operand]
                                                                         : "";
                    if (option == 'u' && is_run_variable(value))
                        take_away("env removes " + value);
                    if (option == 'S')
                        split = value;
                    break;
                }
            }
        }
        if (!split.empty()) {
            std::string split_cleared;
            size_t ignored;
            if (env_options_clear(split_blanks(split), split_cleared, ignored))
                take_away(split_cleared);
        }
    }
    return !cleared.empty();
}

env_command read_env_arguments(const std::vector<std::string> &arguments) {
    env_command result;
    size_t operand = 0;
    if (env_options_clear(arguments, result.cleared, operand)) {
        // Set again after being taken away, the variables are env's own.
        for (size_t i = operand; i < arguments.size() && arguments[i].find('=') != std::string::npos; ++i) {
            std::string name = arguments[i].substr(0, arguments[i].find('='));
            if (is_run_variable(name)) {
                result.cleared.clear();
                result.not_followed = "env sets " + name + " itself";
                break;
            }
        }
        return result;
    }
    size_t i = 0;
    if (i < arguments.size() && arguments[i] == "--")
        ++i;
    for (; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (!word.empty() && word[0] == '-') {
            result.not_followed = "env's option " + word + " is not followed";
            return result;
        }
        size_t equals = word.find('=');
        if (equals == std::string::npos)
            break;
        std::string name = word.substr(0, equals);
        if (name == "LD_PRELOAD" || name == "SLEWTICK_OFFSET") {
            result.not_followed = "env sets " + name + " itself";
            return result;
        }
        if (name == "PATH") {
            result.path_variable = word.substr(equals + 1);
            result.path_set = true;
        }
    }
    if (i == arguments.size()) {
        result.not_followed = "env runs no command";
        return result;
    }
    result.command = arguments[i];
    result.arguments.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
    return result;
}

} // namespace

command_search find_command(const std::string &command, const char *path_variable) {
    if (command.empty())
        return {"", ENOENT};
    if (command.find('/') != std::string::npos) {
        int error = execute_error(command);
        return {error == 0 ? command : "", error};
    }
    bool denied = false;
    for (const std::string &directory : split(path_variable != nullptr ? path_variable : default_search_path, ':')) {
        std::string candidate = directory.empty() ? command : directory + "/" + command;
        int error = execute_error(candidate);
        switch (error) {
        case 0: return {candidate, 0};
        case EACCES: denied = true; break;
        case ENOENT: case ESTALE: case ENOTDIR: case ENODEV: case ETIMEDOUT: break;
        default: return {"", error};
        }
    }
    return {"", denied ? EACCES : ENOENT};
}

const program_step *program_chain::program() const {
    if (steps.empty() || steps.back().kind != program_step::kind::elf || steps.back().loader)
        return nullptr;
    return &steps.back();
}

bool program_chain::started_by_system_loader() const {
    const program_step *started = program();
    if (started == nullptr)
        return false;
    if (steps.size() > 1 && steps[steps.size() - 2].loader)
        return steps[steps.size() - 2].system_loader;
    return slewtick::started_by_system_loader(started->elf);
}

program_chain follow_command(const std::string &path, const std::vector<std::string> &arguments,
                             elf_detail detail, const char *path_variable) {
    program_chain chain;
    std::string current = path;
    std::string role = "COMMAND";
    std::vector<std::string> current_arguments = arguments;
    bool named_by_interpreter_line = false;
    std::string search_path = path_variable != nullptr ? path_variable : default_search_path;
    int interpreters = 0;
    // Each turn reads one file; a chain of env and scripts is short, and
    // the bound stops a loop of env scripts naming each other.
    bool started_by_loader = false;
    for (int turn = 0; turn < 16; ++turn) {
        chain.steps.push_back(examine(current, role, detail));
        // The kernel applies set-ID bits and file capabilities to the file
        // it executes, which is the loader, not the program the loader maps.
        if (started_by_loader)
            chain.steps.back().secure_because.clear();
        started_by_loader = false;
        const program_step &step = chain.steps.back();
        switch (step.kind) {
        case program_step::kind::unreadable:
            return chain;
        case program_step::kind::other:
            // The kernel answers ENOEXEC, and execvp runs the file with the
            // shell instead.
            current = "/bin/sh";
            role = "the shell execvp runs " + chain.steps.front().path + " with";
            named_by_interpreter_line = false;
            interpreters = 0;
            continue;
        case program_step::kind::script: {
            if (++interpreters > max_interpreter_depth) {
                chain.stopped = "too many levels of interpreters";
                chain.stopped_status = exit_status_for(ELOOP);
                return chain;
            }
            // The kernel runs: interpreter [argument] script [ARG]...
            std::vector<std::string> interpreter_arguments;
            if (!step.argument.empty())
                interpreter_arguments.push_back(step.argument);
            interpreter_arguments.push_back(step.path);
            interpreter_arguments.insert(interpreter_arguments.end(), current_arguments.begin(),
                                         current_arguments.end());
            role = "the interpreter of " + step.path;
            current = step.interpreter;
            current_arguments = interpreter_arguments;
            named_by_interpreter_line = !step.argument.empty();
            int error = execute_error(current);
            if (error != 0) {
                chain.stopped = "its interpreter " + current + ": " + std::strerror(error);
                chain.stopped_status = exit_status_for(error);
                return chain;
            }
            continue;
        }
        case program_step::kind::elf:
            break;
        }
        if (step.loader) {
            std::string operand;
            size_t next = 0;
            if (!loader_operand(current_arguments, next, operand)) {
                chain.stopped = operand;
                return chain;
            }
            current = operand;
            started_by_loader = true;
            role = "the program " + step.path + " runs";
            current_arguments.assign(current_arguments.begin() + static_cast<long>(next) + 1, current_arguments.end());
            named_by_interpreter_line = false;
            interpreters = 0;
            continue;
        }
        if (base_name(step.path) != "env" || current_arguments.empty())
            return chain;
        // env runs its command with execvp in the environment it is given,
        // which is the run's; a #! line passes env one argument, which -S
        // splits.
        std::vector<std::string> env_arguments = current_arguments;
        if (named_by_interpreter_line) {
            std::string line = current_arguments.front();
            env_arguments = line.rfind("-S", 0) == 0 ? split_blanks(line.substr(2))
                                                     : std::vector<std::string>{line};
            env_arguments.insert(env_arguments.end(), current_arguments.begin() + 1, current_arguments.end());
        }
        env_command next = read_env_arguments(env_arguments);
        if (!next.cleared.empty()) {
            chain.environment_cleared = next.cleared;
            chain.stopped = next.cleared;
            return chain;
        }
        if (!next.not_followed.empty()) {
            chain.stopped = next.not_followed;
            return chain;
        }
        if (next.path_set)
            search_path = next.path_variable;
        command_search found = find_command(next.command, search_path.c_str());
        if (found.error != 0) {
            chain.stopped = "env's command " + next.command + ": " + std::strerror(found.error);
            chain.stopped_status = exit_status_for(found.error);
            return chain;
        }
        current = found.path;
        role = "the command env runs";
        current_arguments = next.arguments;
        named_by_interpreter_line = false;
        interpreters = 0;
    }
    chain.stopped = "too many levels of env and interpreters";
    return chain;
}

std::optional<std::string> secure_execution_reason(const file_credentials &file, const caller_credentials &caller) {
    // On a nosuid mount, and with no_new_privs, the kernel applies neither
    // the set-ID bits nor the file capabilities' gains.
    bool set_ids_apply = !file.nosuid_mount && !caller.no_new_privileges;
    if (set_ids_apply && (file.mode & S_ISUID) && file.owner != caller.uid)
        return "set-user-ID to uid " + std::to_string(file.owner);
    // Without group execute permission the set-group-ID bit means mandatory
    // locking, not a change of group.
    if (set_ids_apply && (file.mode & S_ISGID) && (file.mode & S_IXGRP) && file.group != caller.gid)
        return "set-group-ID to gid " + std::to_string(file.group);
    // Capabilities raise nothing for a caller whose real user is root, who
    // has them all; for anyone else any permitted capability, or the
    // effective flag, marks the program. File capabilities clear the
    // ambient set, so it adds nothing here.
    if (file.has_capabilities && !file.nosuid_mount && caller.uid != 0) {
        uint64_t permitted = (caller.inheritable & file.capabilities_inheritable) |
                             (file.capabilities_permitted & caller.bounding);
        if (caller.no_new_privileges)
            permitted &= caller.permitted;
        if (file.capabilities_effective || permitted != 0)
            return std::string("file capabilities that raise yours");
    }
    return std::nullopt;
}

bool read_capabilities(const void *value, size_t size, file_credentials &file) {
    const auto *bytes = static_cast<const unsigned char *>(value);
    auto word = [&](size_t index) {
        const unsigned char *at = bytes + 4 * index;
        return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
               static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    };
    if (size < 4)
        return false;
    uint32_t magic = word(0);
    uint32_t revision = magic & VFS_CAP_REVISION_MASK;
    // The kernel shows an entry of this namespace's root as revision 2; one
    // read as revision 3 belongs to another namespace and does not apply.
    if (revision == VFS_CAP_REVISION_1 && size == XATTR_CAPS_SZ_1) {
        file.capabilities_permitted = word(1);
        file.capabilities_inheritable = word(2);
    } else if (revision == VFS_CAP_REVISION_2 && size == XATTR_CAPS_SZ_2) {
        file.capabilities_permitted = word(1) | static_cast<uint64_t>(word(3)) << 32;
        file.capabilities_inheritable = word(2) | static_cast<uint64_t>(word(4)) << 32;
    } else {
        return false;
    }
    file.has_capabilities = true;
    file.capabilities_effective = (magic & VFS_CAP_FLAGS_EFFECTIVE) != 0;
    return true;
}

std::string secure_execution_of(const std::string &path) {
    file_credentials file;
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return "";
    file.mode = status.st_mode;
    file.owner = status.st_uid;
    file.group = status.st_gid;
    unsigned char capabilities[XATTR_CAPS_SZ_3];
    ssize_t size = getxattr(path.c_str(), "security.capability", capabilities, sizeof capabilities);
    if (size > 0)
        read_capabilities(capabilities, static_cast<size_t>(size), file);
    if (!(file.mode & (S_ISUID | S_ISGID)) && !file.has_capabilities)
        return "";

    struct statvfs mount;
    file.nosuid_mount = statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID);
    caller_credentials caller;
    caller.uid = getuid();
    caller.gid = getgid();
    caller.no_new_privileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    if (file.has_capabilities) {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) == 0) {
            caller.permitted = data[0].permitted | static_cast<uint64_t>(data[1].permitted) << 32;
            caller.inheritable = data[0].inheritable | static_cast<uint64_t>(data[1].inheritable) << 32;
        }
        for (int capability = 0; capability < 64; ++capability) {
            int in_set = prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
            if (in_set < 0)
                break;
            if (in_set == 1)
                caller.bounding |= uint64_t{1} << capability;
        }
    }
    std::optional<std::string> reason = secure_execution_reason(file, caller);
    return reason ? *reason : "";
}

std::string describe_elf_kind(const elf_file &elf) {
    std::string machine;
    switch (elf.machine) {
    case EM_X86_64: machine = "x86-64"; break;
    case EM_386: machine = "i386"; break;
    case EM_AARCH64: machine = "AArch64"; break;
    case EM_ARM: machine = "ARM"; break;
    case EM_RISCV: machine = "RISC-V"; break;
    case EM_PPC64: machine = "PowerPC64"; break;
    case EM_PPC: machine = "PowerPC"; break;
    case EM_S390: machine = "S/390"; break;
    case EM_MIPS: machine = "MIPS"; break;
    default: machine = "machine " + std::to_string(elf.machine); break;
    }
    std::string kind = std::string("ELF ") + (elf.elf_class == ELFCLASS64 ? "64" : "32") + "-bit " + machine;
    if (elf.byte_order == ELFDATA2MSB)
        kind += " big-endian";
    return kind;
}

bool same_elf_kind(const elf_file &a, const elf_file &b) {
    return a.elf_class == b.elf_class && a.byte_order == b.byte_order && a.machine == b.machine;
}

// Only x32 among the 32-bit kinds has a 64-bit time_t; elsewhere an object
// that imports time rather than __time64 was built with 32 bits.
bool has_32bit_time(const elf_file &object) {
    return object.elf_class == ELFCLASS32 && object.machine != EM_X86_64 && object.imports("time");
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

namespace {

struct system_loader {
    int elf_class;
    int byte_order;
    unsigned machine;
    const char *path;
};
const system_loader system_loaders[] = {
    {ELFCLASS64, ELFDATA2LSB, EM_X86_64, "/lib64/ld-linux-x86-64.so.2"},
    {ELFCLASS32, ELFDATA2LSB, EM_386, "/lib/ld-linux.so.2"},
    {ELFCLASS32, ELFDATA2LSB, EM_X86_64, "/libx32/ld-linux-x32.so.2"},
    {ELFCLASS64, ELFDATA2LSB, EM_AARCH64, "/lib/ld-linux-aarch64.so.1"},
    {ELFCLASS32, ELFDATA2LSB, EM_ARM, "/lib/ld-linux-armhf.so.3"},
    {ELFCLASS32, ELFDATA2LSB, EM_ARM, "/lib/ld-linux.so.3"},
};

} // namespace

const char *loader_for(const elf_file &program) {
    for (const system_loader &loader : system_loaders) {
        if (loader.elf_class == program.elf_class && loader.byte_order == program.byte_order &&
            loader.machine == program.machine && access(loader.path, X_OK) == 0)
            return loader.path;
    }
    return nullptr;
}

bool started_by_system_loader(const elf_file &program) {
    const char *loader = loader_for(program);
    return program.has_interpreter && loader != nullptr && same_file(program.interpreter, loader);
}

} // namespace slewtick
