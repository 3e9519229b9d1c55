// slewtick: runs a command with libslewtick and libslewtick-wallclock preloaded
// and SLEWTICK_OFFSET set, so that every wall clock the command reads shows
// the time of another day (time() alone with --time-only).
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assess.h"
#include "messages.h"
#include "offset.h"
#include "preload.h"
#include "syscall_mode.h"

using namespace slewtick;

// Reads the options, turns OFFSET into seconds against one reading of the kernel's clock, and then
// either prints something about the run or becomes COMMAND through execve(). Control goes straight
// down main(): each printing mode returns early, and what is left is a run. One composed preload
// list goes both to the assessment and into the environment, so what is judged is what is set.
// Errors end the process where they are found, so each later step can rely on the values before
// it.
extern char **environ;

namespace {

void print_help() {
    std::printf(
        "Usage: %s [OPTION]... [--] OFFSET [COMMAND [ARG]...]\n"
        "Run COMMAND (or $SHELL) with every wall clock it reads shifted by OFFSET:\n"
        "seconds (+90, -60), a duration (+1d12h, -90m, 2w), @SECONDS, or a date-time\n"
        "(2030-01-01, 2030-01-01T12:00:00Z) from which the clock runs on.\n"
        "\n"
        "  -n, --explain         do not run COMMAND: say whether a run shifts its clock\n"
        "  -r, --report[=FILE]   run, and have each process report the clocks it read\n"
        "                          (to stderr, or appended to FILE)\n"
        "      --env             print the environment a run sets, as NAME=VALUE lines\n"
        "      --export          print it as shell commands, for eval\n"
        "  -p, --print           print the offset in seconds that OFFSET means now\n"
        "  -l, --library=PATH    preload PATH and the wall-clock library beside it, not\n"
        "                          the libraries installed with %s\n"
        "  -t, --time-only       shift time() alone: preload libslewtick alone\n"
        "  -s, --syscalls        answer the clock's system calls of COMMAND from a tracer\n"
        "  -q, --quiet           do not warn about programs the library cannot reach\n"
        "  -h, --help            display this help and exit\n"
        "  -V, --version         output version information and exit\n"
        "\n"
        "Exit status: COMMAND's; 125 if %s fails, 126 if COMMAND cannot run, 127 if\n"
        "it is not found. --explain: 0 shifted, 1 not shifted, 2 partly, 3 cannot tell.\n"
        "Full documentation: man %s\n",
        program_name, program_name, program_name, program_name);
}

// The real time, even when slewtick itself runs under the libraries (nested),
// whose shift reaches every wall clock libc answers: the kernel is asked. The
// coarse clock, which glibc's time() reads and which lags the exact one by
// up to a tick: measured against it, a moment is where every clock of the
// program starts, and none reads the second before it.
int64_t real_now() {
#ifdef SYS_clock_gettime64
    struct {
        int64_t seconds, nanoseconds;
    } now{};
    if (syscall(SYS_clock_gettime64, CLOCK_REALTIME_COARSE, &now) == 0)
        return now.seconds;
#else
    struct timespec now{};
    if (syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now) == 0)
        return static_cast<int64_t>(now.tv_sec);
#endif
    fail(exit_failure, std::string("cannot read the real time: ") + std::strerror(errno));
}

// getopt would read a negative OFFSET such as -90m as options; an argument
// that starts with '-' and a digit is never an option here.
bool looks_like_negative_offset(const char *argument) {
    // The tests stop at the first that fails, so neither an empty argument nor a lone "-" is read
    // past its null byte. "-90m" matches; "-n" and "--" do not.
    return argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
}

// A moment as "2030-01-01T00:00:00Z", the year in at least four digits and
// its sign apart, as ISO 8601 writes years before 0 ("-0001").
std::string utc_text(int64_t moment) {
    time_t when = static_cast<time_t>(moment);
    struct tm fields;
    // gmtime_r() fails when the year does not fit tm_year's int. The moment is then shown as
    // @SECONDS, a form that OFFSET itself takes.
    if (gmtime_r(&when, &fields) == nullptr)
        return "@" + std::to_string(moment);
    // The addition is made in long long, as tm_year near the top of int would overflow with 1900
    // added.
    const long long year = fields.tm_year + 1900LL;
    char text[64];
    // The width in %04lld counts a minus sign, so -1 printed directly would come out as "-001".
    // With the sign printed apart and the year negated, it is "-0001".
    std::snprintf(text, sizeof text, "%s%04lld-%02d-%02dT%02d:%02d:%02dZ", year < 0 ? "-" : "", year < 0 ? -year : year,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return text;
}

enum { option_env = 256, option_export };
const option long_options[] = {
    {"library", required_argument, nullptr, 'l'}, {"explain", no_argument, nullptr, 'n'},
    {"report", optional_argument, nullptr, 'r'},  {"env", no_argument, nullptr, option_env},
    {"export", no_argument, nullptr, option_export}, {"print", no_argument, nullptr, 'p'},
    {"quiet", no_argument, nullptr, 'q'},         {"time-only", no_argument, nullptr, 't'},
    {"syscalls", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// What to add when COMMAND is not found: a unit word after a bare number
// ("1 day"), or an option of ours given after OFFSET.
std::string hint_for(const std::string &offset, const std::string &command) {
    static const char *const units[][2] = {
        {"second", "s"}, {"seconds", "s"}, {"sec", "s"}, {"minute", "m"}, {"minutes", "m"}, {"min", "m"},
        {"hour", "h"}, {"hours", "h"}, {"day", "d"}, {"days", "d"}, {"week", "w"}, {"weeks", "w"},
        {"month", "mo"}, {"months", "mo"}, {"year", "y"}, {"years", "y"},
    };
    size_t digits = offset.find_first_not_of("+-") == 1 ? 1 : 0;
    if (!offset.empty() && offset.size() > digits && offset.find_first_not_of("0123456789", digits) == std::string::npos)
        for (const auto &unit : units)
            if (command == unit[0])
                return "'" + command + "' is a unit, not a command: write " + (digits ? "" : "+") + offset + unit[1];
    for (const option *o = long_options; o->name != nullptr; ++o) {
        const std::string name = std::string("--") + o->name;
        if (command == name || command.rfind(name + "=", 0) == 0 || (o->val < 256 && command == std::string{'-', char(o->val)}))
            return "'" + command + "' is an option of " + program_name + ": options go before OFFSET";
    }
    if (command == "--")
        return "'--' goes before OFFSET, where it ends the options";
    // A second offset: "+1d -2h", or "+1d-2h" written apart.
    if ((command[0] == '+' || command[0] == '-') && read_offset(command, 0).ok) {
        std::string hint = "'" + escaped(command) + "' is an OFFSET too: one OFFSET takes one sign for all its units, "
                           "and '" + escaped(offset + command) + "' is no form either";
        // With units of fixed length, the sum is one duration.
        auto fixed = [](const std::string &text) {
            return text.find_first_not_of("+-0123456789smhdw", 1) == std::string::npos && text.find("mo") == std::string::npos;
        };
        const offset_reading first = read_offset(offset, 0), second = read_offset(command, 0);
        int64_t sum;
        if (fixed(offset) && fixed(command) && first.ok &&
            !__builtin_add_overflow(first.seconds, second.seconds, &sum) && sum != INT64_MIN) {
            std::string duration = sum < 0 ? "-" : "+";
            int64_t left = sum < 0 ? -sum : sum;
            for (const auto &[unit, length] : {std::pair{"d", 86400}, {"h", 3600}, {"m", 60}, {"s", 1}})
                if (left >= length || (length == 1 && duration.size() == 1)) {
                    duration += std::to_string(left / length) + unit;
                    left %= length;
                }
            hint += ": write " + duration;
        }
        return hint;
    }
    return "";
}

[[noreturn]] void not_run(const std::string &offset, const std::string &command, int error) {
    // A name without a '/' was searched for, and found nowhere.
    const bool searched = error == ENOENT && command.find('/') == std::string::npos && !command.empty();
    const char *path = std::getenv("PATH");
    std::fprintf(stderr, "%s: cannot run '%s': %s\n", program_name, escaped(command).c_str(),
                 !searched      ? std::strerror(error)
                 : path != nullptr ? "not found in PATH"
                                   : "not found in /bin:/usr/bin, execvp's path when PATH is unset");
    std::string hint = error == ENOENT ? hint_for(offset, command) : "";
    struct stat status;
    if (hint.empty() && searched && stat(command.c_str(), &status) == 0)
        hint = "./" + escaped(command) + (S_ISDIR(status.st_mode)
                                              ? " is a directory of the current directory, not a command"
                                              : " is in the current directory, which PATH does not name: write ./" +
                                                    escaped(command));
    if (!hint.empty())
        std::fprintf(stderr, "%s: %s\n", program_name, hint.c_str());
    std::exit(exit_status_for(error));
}

// FILE for --report, made absolute (the program may change directory) and
// opened once for appending, as the report library will open it; only
// checked when nothing is to run (--explain, --env, --export), which must
// leave no file behind.
std::string report_file(const char *file, bool check_only) {
    // --report without a FILE and with an empty one mean the same. The report library likewise
    // takes an empty SLEWTICK_REPORT as standard error.
    if (file == nullptr || *file == '\0')
        return "";
    std::string path = file;
    if (path[0] != '/') {
        // With a null buffer, glibc and musl allocate one of the right size, which is why it is
        // freed below.
        char *directory = getcwd(nullptr, 0);
        if (directory == nullptr)
            fail(exit_failure, std::string("cannot find the current directory: ") + std::strerror(errno));
        path = std::string(directory) + "/" + path;
        std::free(directory);
    }
    // A directory passes access() but not the open a run makes. A FIFO is
    // only checked, in a run too: opening it would wait for a reader, and
    // closing it would end the input of a reader there.
    struct stat status;
    // Any failure of stat() counts as "does not exist" here; the access() or open() that follows
    // finds the reason and reports it.
    const bool exists = stat(path.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode))
        fail(exit_failure, "cannot open " + escaped(path) + " for the report: " + std::strerror(EISDIR));
    if (check_only || (exists && S_ISFIFO(status.st_mode))) {
        // A file that is not there yet passes if its directory can be written and searched: for
        // "/tmp/r.txt" that is "/tmp/". The path is absolute by now, so rfind() finds a slash. Any
        // error other than ENOENT is final.
        if (access(path.c_str(), W_OK) != 0 &&
            (errno != ENOENT || access(path.substr(0, path.rfind('/') + 1).c_str(), W_OK | X_OK) != 0))
            fail(exit_failure, "cannot open " + escaped(path) + " for the report: " + std::strerror(errno));
        return path;
    }
    // A path that cannot be opened stops the run here, before COMMAND starts, rather than costing
    // it its line at exit. Without O_TRUNC, lines from earlier runs stay.
    int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0)
        fail(exit_failure, "cannot open " + escaped(path) + " for the report: " + std::strerror(errno));
    close(descriptor);
    return path;
}

// The variables a run sets; in syscall mode LD_PRELOAD holds none of our
// libraries, and is not set where nothing of the user's is left in it.
std::vector<std::string> traced_assignments(const run_environment &environment, bool traced) {
    if (!traced)
        return assignments(environment);
    run_environment untraced = environment;
    untraced.preload = preload_without_ours(std::getenv("LD_PRELOAD"));
    std::vector<std::string> variables = assignments(untraced);
    if (untraced.preload.empty())
        variables.erase(variables.begin());
    return variables;
}

enum class mode { run, print, explain, env, export_lines };

// Indexed by the value of mode, so the strings must keep the order of the enumerators. run has no
// option, hence the empty string.
const char *mode_option(mode chosen) {
    static const char *const options[] = {"", "--print", "--explain", "--env", "--export"};
    return options[static_cast<int>(chosen)];
}

} // namespace

int main(int argc, char **argv) {
    const char *library = nullptr;
    const char *report = nullptr;
    bool reporting = false, quiet = false, time_only = false, syscalls = false;
    bool bare_report_last = false;  // the last option was -r or --report with no FILE joined to it
    mode chosen = mode::run;
    // getopt's own messages are the standard ones; they carry argv[0].
    if (argc > 0)
        argv[0] = const_cast<char *>(program_name);
    while (optind < argc && !looks_like_negative_offset(argv[optind])) {
        int option = getopt_long(argc, argv, "+l:nr::pqtshV", long_options, nullptr);
        if (option == -1)
            break;
        mode wanted = mode::run;
        bare_report_last = option == 'r' && optarg == nullptr;
        switch (option) {
        case 'l': library = optarg; break;
        case 'n': wanted = mode::explain; break;
        case 'r': reporting = true; report = optarg; break;
        case option_env: wanted = mode::env; break;
        case option_export: wanted = mode::export_lines; break;
        case 'p': wanted = mode::print; break;
        case 'q': quiet = true; break;
        case 't': time_only = true; break;
        case 's': syscalls = true; break;
        case 'h': print_help(); return flush_output();
        case 'V':
            std::printf("%s %s\n%s\nLicence: MIT (see the copyright file or LICENSE).\n"
                        "This is free software: you are free to change and redistribute it.\n"
                        "There is NO WARRANTY, to the extent permitted by law.\n",
                        program_name, SLEWTICK_VERSION, SLEWTICK_COPYRIGHT);
            return flush_output();
        default: usage_error("");
        }
        if (wanted != mode::run) {
            if (chosen != mode::run && chosen != wanted)
                usage_error(std::string(mode_option(chosen)) + " and " + mode_option(wanted) + " cannot be combined");
            chosen = wanted;
        }
    }
    if (optind >= argc)
        usage_error("missing OFFSET");
    if (syscalls && time_only)
        usage_error("--syscalls and --time-only cannot be combined: syscall mode shifts every wall clock");
    if (syscalls && (chosen == mode::env || chosen == mode::export_lines))
        usage_error(std::string(mode_option(chosen)) + " cannot describe a run in syscall mode, which a tracer makes");

    const std::string offset_argument = argv[optind++];
    const int64_t now = real_now();
    const offset_reading offset = read_offset(offset_argument, now);
    if (!offset.ok)
        usage_error("invalid offset '" + escaped(offset_argument) + "': " + offset.error +
                    (bare_report_last ? " (a FILE for --report is joined to it: --report=FILE or -rFILE)" : ""));
    const bool has_command = optind < argc;
    if (chosen == mode::print) {
        if (has_command)
            usage_error("--print takes no COMMAND");
        std::printf("%lld\n", static_cast<long long>(offset.seconds));
        return flush_output();
    }
    if ((chosen == mode::env || chosen == mode::export_lines) && has_command)
        usage_error(std::string(mode_option(chosen)) + " takes no COMMAND");

    static const install_layout layout = {SLEWTICK_BIN_TO_PREFIX, SLEWTICK_LIBDIR, SLEWTICK_LIBDIR32,
                                          SLEWTICK_LIB_TOKEN != 0};
    // An executable passes for a shared object by its type; the loader
    // refuses to preload it, and the run would go on unshifted after one
    // line of its own.
    if (library != nullptr && read_elf_file(library).pie)
        fail(exit_failure, "cannot preload " + escaped(library) +
                               ": it is an executable (DF_1_PIE), which the loader does not load as a library");
    const preload_libraries ours = find_libraries(layout, library, reporting, time_only);
    run_environment environment;
    environment.preload = compose_preload(ours, std::getenv("LD_PRELOAD"));
    environment.offset = offset.seconds;
    if (reporting)
        environment.report = report_file(report, chosen != mode::run);
    if (chosen == mode::env || chosen == mode::export_lines) {
        std::fputs(environment_lines(environment, chosen == mode::export_lines).c_str(), stdout);
        return flush_output();
    }

    std::vector<std::string> command(argv + optind, argv + argc);
    if (command.empty()) {
        const char *shell = std::getenv("SHELL");
        command.push_back(shell != nullptr && *shell != '\0' ? shell : "/bin/sh");
    }
    // Inside a run in syscall mode already, its tracer answers with this
    // run's offset, whatever the environment between the two runs kept.
    const bool nested = inside_syscall_mode();
    // Whether the tracer can run here is asked in full only where the answer
    // matters: for --explain, and once a run would use it.
    assess_request request{command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                           std::getenv("PATH"), ours, environment.preload, now + offset.seconds,
                           chosen == mode::explain};
    request.syscalls_requested = syscalls;
    const std::string unavailable = chosen == mode::explain || syscalls ? syscall_mode_unavailable() : "";
    request.syscalls_available = unavailable.empty() && syscall_mode_built();
    assessment a = assess(request);
    if (a.resolve_error != 0)
        not_run(offset_argument, command[0], a.resolve_error);

    if (chosen == mode::explain) {
        std::printf("offset: %+lld seconds: the program's clock reads %s as it starts\n",
                    static_cast<long long>(offset.seconds), utc_text(now + offset.seconds).c_str());
        for (const fact &f : a.facts)
            std::printf("%s: %s\n", f.label, f.text.c_str());
        // A run that cannot start sets nothing.
        if (a.failure != 0) {
            flush_output();
            fail(a.failure, a.failure_message);
        }
        for (const std::string &variable : traced_assignments(environment, a.mode == run_mode::syscalls || nested))
            std::printf("set: %s\n", escaped(variable).c_str());
        static const char *const names[] = {"shifted", "not shifted", "partly", "cannot tell"};
        std::printf("verdict: %s: %s\n", names[static_cast<int>(a.result)], a.why.c_str());
        flush_output();
        return static_cast<int>(a.result);
    }

    if (!a.refusal.empty())
        fail(exit_failure, a.refusal);
    // Syscall mode: the tracer answers the clock's system calls. A run that
    // chose it by itself and cannot have it runs as it would without it.
    bool traced = nested;
    if (a.mode == run_mode::syscalls && !nested) {
        std::string reason = syscalls ? unavailable : syscall_mode_unavailable();
        if (reason.empty())
            reason = begin_syscall_mode(offset.seconds, reporting, environment.report.value_or(""));
        if (reason.empty())
            traced = true;
        else if (syscalls)
            fail(exit_failure, "cannot run in syscall mode: " + reason);
        else {
            request.syscalls_available = false;
            a = assess(request);
            if (!a.warning.empty())
                a.warning += " (syscall mode cannot run here: " + reason + ")";
        }
    }
    if (!quiet && !a.warning.empty())
        warn(a.warning);
    if (!quiet && traced && !a.notice.empty())
        notice(a.notice);
    // The environment as it is, less the variables a run sets, then them.
    std::vector<std::string> ours_set = traced_assignments(environment, traced);
    auto set_here = [&](std::string_view variable) {
        if (traced && variable.substr(0, 11) == "LD_PRELOAD=")
            return true;
        for (std::string_view mine : ours_set)
            if (variable.substr(0, mine.find('=') + 1) == mine.substr(0, mine.find('=') + 1))
                return true;
        return false;
    };
    std::vector<char *> variables, arguments;
    size_t count = 0;
    while (environ[count] != nullptr)
        ++count;
    // Room for all at once: a vector that grows copies itself.
    variables.reserve(count + ours_set.size() + 1);
    arguments.reserve(command.size() + 2);
    for (char **variable = environ; *variable != nullptr; ++variable)
        if (!set_here(*variable))
            variables.push_back(*variable);
    for (std::string &variable : ours_set)
        variables.push_back(variable.data());
    variables.push_back(nullptr);
    for (std::string &word : command)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    execve(a.path.c_str(), arguments.data(), variables.data());
    int error = errno;
    if (error == ENOEXEC && read_elf_file(a.path.c_str()).status == elf_status::not_elf) {
        // As execvp does: a file the kernel cannot run is a shell script.
        arguments.insert(arguments.begin(), const_cast<char *>("/bin/sh"));
        arguments[1] = const_cast<char *>(a.path.c_str());
        execve("/bin/sh", arguments.data(), variables.data());
        error = errno;
    }
    std::fprintf(stderr, "%s: cannot run '%s': %s\n", program_name, escaped(a.path).c_str(),
                 why_execve_failed(a.path, error).c_str());
    return exit_status_for(error);
}
