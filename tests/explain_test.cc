// --explain against real programs of this machine: what it reports, its
// verdict and its exit status, and that it runs nothing of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using slewtick_test::process_result;
using slewtick_test::run_process;
using slewtick_test::scratch_directory;
using slewtick_test::split_lines;

const std::string path_variable = "PATH=/usr/local/bin:/usr/bin:/bin";

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

TEST(Explain, ReportsWhatARunWouldDo) {
    scratch_directory scratch;
    const std::string marker = scratch / "ran";
    const std::string shell_script = scratch.write("touches", "#!/bin/sh\ntouch " + marker + "\n");
    const std::string host_script = scratch.write("host-script", std::string("#!") + TIME_HOST + "\n");
    const std::string env_script = scratch.write("env-script", "#!/usr/bin/env perl\nprint time;\n");
    const std::string no_line = scratch.write("no-line", "touch " + marker + "\n");
    const std::string not_executable = scratch.write("not-executable", "#!/bin/sh\n", 0644);
    const std::string fifo = scratch / "fifo";
    mkfifo(fifo.c_str(), 0755);
    chmod(fifo.c_str(), 0755);
    std::string setuid_root;
    if (geteuid() == 0) {
        setuid_root = scratch.copy(TIME_HOST, "setuid-root", 04755);
        chmod(setuid_root.c_str(), 04755);
    }
    const std::string as_nobody_cannot =
        geteuid() != 0 ? "needs root, to make a set-user-ID copy and run it as another user"
        : run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/test", "-x",
                       SLEWTICK_COMMAND, "-a", "-r", SLEWTICK_LIBRARY},
                      {})
                  .exit_status != 0
            ? "user nobody cannot run the command from the build tree"
            : "";
    const bool have_32bit = TIME_HOST32[0] != '\0';
    const std::string needs_32bit = have_32bit ? "" : "no 32-bit library in this build";
    const std::string perl_missing = access("/usr/bin/perl", X_OK) == 0 ? "" : "perl is not installed";

    struct {
        const char *name;
        std::vector<std::string> command;  // after the command's own name
        int status;
        std::vector<std::string> lines;  // each printed as a whole line
        std::string err;
        std::string skip_because;
        bool as_nobody = false;
    } rows[] = {
        {"calls_time", {"-n", "1d", TIME_HOST, "now"}, 0,
         {"runs: " + std::string(TIME_HOST) + " (COMMAND)",
          "program: " + std::string(TIME_HOST) + ": ELF 64-bit x86-64, dynamic, PT_INTERP /lib64/ld-linux-x86-64.so.2",
          "execution: normal: no set-ID bit or file capability raises your credentials",
          "preloads: " + std::string(SLEWTICK_LIBRARY),
          "imports: " + std::string(TIME_HOST) + ": time (shifted)"},
         ""},
        {"real_program_found_in_path", {"--explain", "2030-01-01T00:00:00Z", "perl", "-e", "print time"}, 0,
         {"moment: 2030-01-01T00:00:00Z (local 2030-01-01 00:00:00 UTC) when the program starts",
          "runs: /usr/bin/perl (COMMAND perl, found in PATH)", "imports: /usr/bin/perl: time (shifted); gettimeofday (not shifted)"},
         "", perl_missing},
        {"reads_only_clock_gettime", {"-n", "1d", CLOCK_HOST}, 1,
         {"imports: " + std::string(CLOCK_HOST) + ": clock_gettime (not shifted)",
          "verdict: not shifted: neither clock_host nor a library it needs imports time() or __time64(); it reads "
          "the clock through clock_gettime; programs it starts inherit the environment and are shifted if they "
          "call time()"},
         ""},
        {"static_program", {"-n", "1d", TIME_HOST_STATIC}, 1,
         {"program: " + std::string(TIME_HOST_STATIC) + ": ELF 64-bit x86-64, static (no PT_INTERP)",
          "verdict: not shifted: time_host_static is a static executable; no loader starts it to preload the "
          "library"},
         ""},
        {"set_user_id_program_of_another_user", {"-n", "1d", setuid_root, "now"}, 1,
         {"execution: secure-execution mode: set-user-ID to uid 0",
          "verdict: not shifted: " + setuid_root +
              " starts in secure-execution mode (set-user-ID to uid 0), where the loader ignores LD_PRELOAD"},
         "", as_nobody_cannot, true},
        {"env_that_clears_the_environment", {"-n", "1d", "/usr/bin/env", "-i", TIME_HOST, "now"}, 1,
         {"verdict: not shifted: env -i clears the environment before it runs its command, which gets neither "
          "LD_PRELOAD nor SLEWTICK_OFFSET"},
         ""},
        {"loader_run_as_a_command", {"-n", "1d", "/lib64/ld-linux-x86-64.so.2", TIME_HOST, "now"}, 0,
         {"program: /lib64/ld-linux-x86-64.so.2: ELF 64-bit x86-64, the system's loader, run as a command",
          "runs: " + std::string(TIME_HOST) + " (the program /lib64/ld-linux-x86-64.so.2 runs)",
          "imports: " + std::string(TIME_HOST) + ": time (shifted)"},
         ""},
        {"musl_program", {"-n", "1d", MUSL_TIME_HOST, "now"}, 0,
         {"loader: /lib/ld-musl-x86_64.so.1 is not the system's loader, so the libraries it needs are not listed; "
          "the entry names the library's own path, since that loader's $LIB is not known",
          "imports: " + std::string(MUSL_TIME_HOST) + ": time (shifted)"},
         "", MUSL_TIME_HOST[0] != '\0' ? "" : "no musl build (see the configure summary)"},
        {"script_runs_nothing", {"-n", "1d", shell_script}, -1,
         {"runs: " + shell_script + " (COMMAND)", "script: " + shell_script + ": #!/bin/sh",
          "runs: /bin/sh (the interpreter of " + shell_script + ")"},
         ""},
        {"script_of_a_program_that_calls_time", {"-n", "1d", host_script}, 0,
         {"runs: " + std::string(TIME_HOST) + " (the interpreter of " + host_script + ")",
          "imports: " + std::string(TIME_HOST) + ": time (shifted)"},
         ""},
        {"script_through_env", {"-n", "1d", env_script}, 0,
         {"runs: /usr/bin/env (the interpreter of " + env_script + ")",
          "runs: /usr/bin/perl (the command env runs)", "imports: /usr/bin/perl: time (shifted); gettimeofday (not shifted)"},
         "", perl_missing},
        {"file_the_shell_runs", {"-n", "1d", no_line}, -1,
         {"script: " + no_line + ": neither ELF nor #!, so execvp hands it to /bin/sh",
          "runs: /bin/sh (the shell execvp runs " + no_line + " with)"},
         ""},
        {"32bit_program", {"-n", "2030-01-01T00:00:00Z", TIME_HOST32, "now"}, 0,
         {"program: " + std::string(TIME_HOST32) + ": ELF 32-bit i386, dynamic, PT_INTERP /lib/ld-linux.so.2",
          "preloads: " + std::string(SLEWTICK_LIBRARY32), "imports: " + std::string(TIME_HOST32) + ": time (shifted)",
          "verdict: shifted: time() in " + base_name(TIME_HOST32) + " answers from 2030-01-01T00:00:00Z on"},
         "", needs_32bit},
        {"32bit_time_t_past_2038", {"-n", "2040-01-01T00:00:00Z", TIME_HOST32, "now"}, 1,
         {"time_t: " + std::string(TIME_HOST32) +
              ": 32 bits (imports time, not __time64); 2040-01-01T00:00:00Z is outside "
              "1901-12-13T20:45:52Z..2038-01-19T03:14:07Z, so time() reports EOVERFLOW",
          "verdict: not shifted: time() in " + base_name(TIME_HOST32) +
              " has a 32-bit time_t, so it fails with EOVERFLOW at 2040-01-01T00:00:00Z instead of answering it"},
         "", needs_32bit},
        {"32bit_program_with_a_64bit_time_t", {"-n", "2040-01-01T00:00:00Z", TIME_HOST32_TIME64, "now"}, 0,
         {"imports: " + std::string(TIME_HOST32_TIME64) + ": __time64 (shifted)",
          "verdict: shifted: time() in " + base_name(TIME_HOST32_TIME64) + " answers from 2040-01-01T00:00:00Z on"},
         "", needs_32bit},
        {"library_of_another_class", {"-l", SLEWTICK_LIBRARY32, "-n", "1d", TIME_HOST}, 1,
         {"library: none for ELF 64-bit x86-64: it is an ELF 64-bit x86-64 program and the library is ELF 32-bit "
          "i386",
          "verdict: not shifted: the loader will not preload the library into time_host; a run refuses it (exit "
          "125)"},
         "", needs_32bit},
        {"not_found", {"-n", "1d", "no-such-command-here"}, 127, {},
         "slewtick: cannot run 'no-such-command-here': No such file or directory\n"},
        {"not_executable", {"-n", "1d", not_executable}, 126, {},
         "slewtick: cannot run '" + not_executable + "': Permission denied\n"},
        {"fifo", {"-n", "1d", fifo}, 126, {}, "slewtick: cannot run '" + fifo + "': Permission denied\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.skip_because.empty()) {
            std::printf("skipping %s: %s\n", row.name, row.skip_because.c_str());
            continue;
        }
        std::vector<std::string> command{SLEWTICK_COMMAND};
        if (row.as_nobody)
            command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SLEWTICK_COMMAND};
        command.insert(command.end(), row.command.begin(), row.command.end());
        auto result = run_process(command, {path_variable, "TZ=UTC0", "TIME_HOST_CONSTRUCTOR=1"});
        if (row.status >= 0)
            EXPECT_EQ(result.exit_status, row.status) << result.out << result.err;
        EXPECT_EQ(result.err, row.err);
        std::vector<std::string> lines = split_lines(result.out);
        for (const std::string &line : row.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n" << result.out;
        if (result.exit_status == 0 || result.exit_status == 1) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("verdict: ", 0), 0u) << result.out;
        }
        // Nothing of the program ran: no constructor, no script.
        EXPECT_EQ(result.out.find("constructor result="), std::string::npos) << result.out;
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << row.name << " ran the script";
    }
}

// The environment --explain reports is the one a run sets. Both go through
// the shell, so that under memcheck they see the same LD_PRELOAD.
TEST(Explain, ShowsTheEnvironmentOfARun) {
    const std::vector<std::string> environment{path_variable, std::string("LD_PRELOAD=") + FIXTURE_CLOCK};
    const std::string command = SLEWTICK_COMMAND;
    auto run = run_process({"/bin/sh", "-c", command + " +1d /usr/bin/env"}, environment);
    auto explained = run_process({"/bin/sh", "-c", command + " -n +1d /usr/bin/env"}, environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(explained.exit_status, 1) << explained.err;  // env itself calls no time()
    std::vector<std::string> lines = split_lines(explained.out);
    int variables = 0;
    for (const std::string &variable : split_lines(run.out)) {
        if (variable.rfind("LD_PRELOAD=", 0) == 0 || variable.rfind("SLEWTICK_OFFSET=", 0) == 0) {
            ++variables;
            EXPECT_NE(std::find(lines.begin(), lines.end(), "set: " + variable), lines.end())
                << variable << "\nin:\n" << explained.out;
        }
    }
    EXPECT_EQ(variables, 2) << run.out;
}

} // namespace
