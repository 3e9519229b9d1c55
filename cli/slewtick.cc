// slewtick: runs a command with libslewtick preloaded and SLEWTICK_OFFSET set,
// so that the command reads the time of another day through time().
#include <elf.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "explain.h"
#include "messages.h"
#include "offset.h"
#include "preload.h"
#include "program.h"

using namespace slewtick;

namespace {

void print_help() {
    std::printf(
        "Usage: %s [OPTION]... [--] OFFSET [COMMAND [ARG]...]\n"
        "Run COMMAND with the time it reads through time() shifted by OFFSET.\n"
        "With no COMMAND, run $SHELL (or /bin/sh).\n"
        "\n"
        "OFFSET is one of:\n"
        "  seconds           3600, +90, -60\n"
        "  a duration        +1d12h, -90m, 2w3d (units s m h d w, one sign for all)\n"
        "  @SECONDS          a moment in seconds since the epoch: @2000000000\n"
        "  a date-time       2038-01-19T03:14:08Z, 2030-01-01T00:00:00+02:00,\n"
        "                    or local by TZ: 2030-01-01 12:00, 2030-01-01T12:00:00,\n"
        "                    2030-01-01 (midnight)\n"
        "A moment is turned into an offset against the real time as the command\n"
        "starts; the command's clock then runs on from that moment.\n"
        "\n"
        "  -l, --library=PATH  preload PATH, not the library installed with %s\n"
        "  -n, --explain       run nothing: say what a run would do and whether it\n"
        "                        shifts COMMAND's clock (exit 0 if so, 1 if not)\n"
        "      --env           print the environment a run sets, as NAME=VALUE lines\n"
        "      --export        print it as shell commands, for eval\n"
        "  -p, --print         print the offset in seconds that OFFSET means now\n"
        "  -q, --quiet         do not warn about programs the library cannot reach\n"
        "  -h, --help          display this help and exit\n"
        "  -V, --version       output version information and exit\n"
        "      --              end the options (a negative OFFSET needs none)\n"
        "\n"
        "Only time() is shifted: clock_gettime(), gettimeofday(), static executables,\n"
        "set-user-ID programs and direct system calls see the real time.\n"
        "\n"
        "Examples:\n"
        "  %s +30d openssl verify -CAfile ca.pem server.pem\n"
        "  env $(%s --env 2030-01-01) ./job\n"
        "  eval \"$(%s --export 1w)\"\n"
        "\n"
        "Exit status is that of COMMAND; 125 if %s itself fails, 126 if COMMAND\n"
        "is found but cannot be run, 127 if COMMAND is not found. With --explain:\n"
        "0 if the run shifts the clock, 1 if nothing it runs can be shifted.\n",
        program_name, program_name, program_name, program_name, program_name, program_name);
}

// The real time, even when slewtick itself runs under the library (nested),
// whose shift reaches only time().
int64_t real_now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

// getopt would read a negative OFFSET such as -90m as options; an argument
// that starts with '-' and a digit is never an option here.
bool looks_like_negative_offset(const char *argument) {
    return argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
}

std::string describe(const program_step &step) {
    return step.role == "COMMAND" ? step.path : step.path + " (" + step.role + ")";
}

// What a run says before it execs: one warning where the loader will not
// preload the library, or where the program's time() cannot answer the
// moment; nothing where all is well; a refusal where the library in
// LD_PRELOAD cannot load into the program at all.
void check_run(const program_chain &chain, const library_entry &ours, int64_t moment, bool quiet) {
    for (const program_step &step : chain.steps) {
        if ((step.kind == program_step::kind::elf || step.kind == program_step::kind::unreadable) &&
            !step.secure_because.empty()) {
            if (!quiet)
                warn(describe(step) + " starts in secure-execution mode (" + step.secure_because +
                     "); the loader will not preload the library, so its clock is not shifted");
            return;
        }
        if (step.kind == program_step::kind::unreadable) {
            if (!quiet)
                warn("cannot read " + describe(step) + ": " + step.problem +
                     "; cannot tell whether its clock will be shifted");
            return;
        }
    }
    if (!chain.environment_cleared.empty()) {
        if (!quiet)
            warn(chain.environment_cleared + " before it runs its command, so that command's clock is not shifted");
        return;
    }
    const program_step *program = chain.program();
    if (program == nullptr)
        return;
    if (!program->elf.has_interpreter) {
        if (!quiet)
            warn(describe(*program) +
                 " is a static executable; the loader will not preload the library, so its clock is not shifted");
        return;
    }
    if (library_for(ours, program->elf) == nullptr)
        fail(exit_failure,
             "cannot preload the library into " + describe(*program) + ": " + why_no_library_for(ours, program->elf));
    // Only a 32-bit program's symbols are read, and only for a moment that
    // a 32-bit time_t cannot hold, so that other runs pay nothing for it.
    if (!quiet && program->elf.elf_class == ELFCLASS32 && (moment > INT32_MAX || moment < INT32_MIN)) {
        elf_file symbols = read_elf_file(program->path.c_str(), elf_detail::symbols);
        if (symbols.status == elf_status::ok && has_32bit_time(symbols) && !symbols.imports("__time64"))
            warn(describe(*program) + " has a 32-bit time_t; its time() fails with EOVERFLOW past "
                                      "2038-01-19T03:14:07Z, so its clock is not shifted");
    }
}

enum mode { mode_run, mode_print, mode_explain, mode_env, mode_export };

const char *mode_option(mode chosen) {
    switch (chosen) {
    case mode_print: return "--print";
    case mode_explain: return "--explain";
    case mode_env: return "--env";
    case mode_export: return "--export";
    default: return "";
    }
}

} // namespace

int main(int argc, char **argv) {
    enum { option_env = 256, option_export };
    static const option long_options[] = {
        {"library", required_argument, nullptr, 'l'}, {"explain", no_argument, nullptr, 'n'},
        {"env", no_argument, nullptr, option_env},    {"export", no_argument, nullptr, option_export},
        {"print", no_argument, nullptr, 'p'},         {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const char *library = nullptr;
    mode chosen = mode_run;
    bool quiet = false;
    // getopt's own messages are the standard ones; they carry argv[0].
    if (argc > 0)
        argv[0] = const_cast<char *>(program_name);
    while (optind < argc && !looks_like_negative_offset(argv[optind])) {
        int option = getopt_long(argc, argv, "+l:npqhV", long_options, nullptr);
        if (option == -1)
            break;
        mode wanted = mode_run;
        switch (option) {
        case 'l': library = optarg; break;
        case 'n': wanted = mode_explain; break;
        case option_env: wanted = mode_env; break;
        case option_export: wanted = mode_export; break;
        case 'p': wanted = mode_print; break;
        case 'q': quiet = true; break;
        case 'h': print_help(); return flush_output();
        case 'V': std::printf("%s %s\n", program_name, SLEWTICK_VERSION); return flush_output();
        default: usage_error("");
        }
        if (wanted != mode_run) {
            if (chosen != mode_run && chosen != wanted)
                usage_error(std::string(mode_option(chosen)) + " and " + mode_option(wanted) + " cannot be combined");
            chosen = wanted;
        }
    }
    if (optind >= argc)
        usage_error("missing OFFSET");

    const char *offset_argument = argv[optind++];
    int64_t now = real_now();
    offset_reading offset = read_offset(offset_argument, now);
    if (!offset.ok)
        usage_error(std::string("invalid offset '") + offset_argument + "': " + offset.error);
    bool has_command = optind < argc;
    if (chosen == mode_print) {
        if (has_command)
            usage_error("--print takes no COMMAND");
        std::printf("%lld\n", static_cast<long long>(offset.seconds));
        return flush_output();
    }
    if ((chosen == mode_env || chosen == mode_export) && has_command)
        usage_error(std::string(mode_option(chosen)) + " takes no COMMAND");

    library_entry ours = library != nullptr ? chosen_library_entry(library) : default_library_entry();
    // Composed once, for the program the run starts where there is one:
    // checking the user's entries for copies of the library reads each.
    if (chosen == mode_env || chosen == mode_export) {
        std::string preload = compose_preload(ours, std::getenv("LD_PRELOAD"));
        std::fputs(environment_lines(preload, offset.seconds, chosen == mode_export).c_str(), stdout);
        return flush_output();
    }

    std::vector<char *> command(argv + optind, argv + argc);
    if (command.empty()) {
        const char *shell = std::getenv("SHELL");
        command.push_back(const_cast<char *>(shell != nullptr && *shell != '\0' ? shell : "/bin/sh"));
    }
    const char *path_variable = std::getenv("PATH");
    std::vector<std::string> arguments(command.begin() + 1, command.end());

    if (chosen == mode_explain) {
        // The entry a run would use for this program.
        command_search found = find_command(command[0], path_variable);
        if (found.error == 0)
            ours = for_program(ours, follow_command(found.path, arguments, elf_detail::program_headers, path_variable));
        std::string preload = compose_preload(ours, std::getenv("LD_PRELOAD"));
        int status = explain({now, offset.seconds, ours, preload, command[0], arguments, path_variable});
        flush_output();
        return status;
    }

    command_search found = find_command(command[0], path_variable);
    if (found.error == 0) {
        program_chain chain = follow_command(found.path, arguments, elf_detail::program_headers, path_variable);
        check_run(chain, ours, now + offset.seconds, quiet);
        ours = for_program(ours, chain);
    }
    std::string preload = compose_preload(ours, std::getenv("LD_PRELOAD"));

    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0 ||
        setenv("SLEWTICK_OFFSET", std::to_string(offset.seconds).c_str(), 1) != 0)
        fail(exit_failure, std::string("cannot set the environment: ") + std::strerror(errno));
    command.push_back(nullptr);
    execvp(command[0], command.data());
    int error = errno;
    std::fprintf(stderr, "%s: cannot run '%s': %s\n", program_name, command[0], std::strerror(error));
    return exit_status_for(error);
}
