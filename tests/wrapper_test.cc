// The slewtick command end to end: real programs and test hosts run under it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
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
const std::string fixture_preload = std::string("LD_PRELOAD=") + FIXTURE_CLOCK;
const std::vector<std::string> fixture_environment{path_variable, fixture_preload, "FIXTURE_CLOCK=1700000000"};
const std::string try_help = "Try 'slewtick --help' for more information.\n";

process_result slewtick(std::vector<std::string> arguments,
                        std::vector<std::string> environment = {path_variable}) {
    arguments.insert(arguments.begin(), SLEWTICK_COMMAND);
    return run_process(arguments, environment);
}

std::string variable(const process_result &env_output, const std::string &name) {
    for (const std::string &line : split_lines(env_output.out)) {
        if (line.rfind(name + "=", 0) == 0)
            return line.substr(name.size() + 1);
    }
    return "(unset)";
}

std::string shifted_by(long long seconds) {
    return "now result=" + std::to_string(1700000000 + seconds) + " errno=1234\n";
}

// Runs a command line as user nobody, or with no new privileges too.
std::vector<std::string> as_nobody(std::vector<std::string> command, bool no_new_privileges = false) {
    std::vector<std::string> line{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (no_new_privileges)
        line.push_back("--no-new-privs");
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

TEST(Wrapper, RealProgramReadsTheShiftedTime) {
    long long before = static_cast<long long>(::time(nullptr));
    auto result = slewtick({"+1d", "perl", "-e", "print time"});
    long long after = static_cast<long long>(::time(nullptr));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    long long shifted = std::stoll(result.out);
    EXPECT_GE(shifted, before + 86400);
    EXPECT_LE(shifted, after + 86400);
}

TEST(Wrapper, AbsoluteMomentStartsTheClockThere) {
    auto result = slewtick({"@2000000000", "perl", "-e", "print time"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    long long shifted = std::stoll(result.out);
    EXPECT_GE(shifted, 2000000000);
    EXPECT_LE(shifted, 2000000002);
}

TEST(Wrapper, ThirtyTwoBitProgramFindsItsLibraryToo) {
    if (TIME_HOST32[0] == '\0')
        GTEST_SKIP() << "no 32-bit library in this build (see the configure summary)";
    for (const char *host : {TIME_HOST, TIME_HOST32, TIME_HOST32_TIME64}) {
        SCOPED_TRACE(host);
        auto result = slewtick({"+1h", host, "now"},
                               {path_variable, std::string("LD_PRELOAD=") + FIXTURE_CLOCK + ":" + FIXTURE_CLOCK32,
                                "FIXTURE_CLOCK=1700000000"});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, "now result=1700003600 errno=1234\n");
    }
}

// The user's LD_PRELOAD entries come after ours, so a fixture clock there
// makes the shift exact; nested, the inner offset replaces the outer one.
TEST(Wrapper, ComposesLdPreloadWithOursFirstAndNoSecondCopy) {
    struct {
        const char *name;
        std::vector<std::string> arguments;
        std::string time_host_output;
    } rows[] = {
        {"alone", {"+60"}, shifted_by(60)},
        {"nested", {"+60", SLEWTICK_COMMAND, "-90m"}, shifted_by(-5400)},
        {"nested_twice", {"1d", SLEWTICK_COMMAND, "2d", SLEWTICK_COMMAND, "3d"}, shifted_by(3 * 86400)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto with_host = row.arguments;
        with_host.insert(with_host.end(), {TIME_HOST, "now"});
        auto result = slewtick(with_host, fixture_environment);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, row.time_host_output);

        auto with_env = row.arguments;
        with_env.push_back("/usr/bin/env");
        auto environment = slewtick(with_env, fixture_environment);
        std::string preload = variable(environment, "LD_PRELOAD");
        EXPECT_EQ(preload.find("libslewtick.so"), preload.rfind("libslewtick.so")) << preload;
        EXPECT_EQ(preload.front(), '/') << preload;
        EXPECT_NE(preload.find(std::string("/libslewtick.so:") + FIXTURE_CLOCK), std::string::npos) << preload;
    }
}

// Each row is a case the first version of the command got wrong: a program
// run unshifted with exit 0, a warning that was false, a hang, or a message
// that did not say what was wrong.
TEST(Wrapper, CasesThatOnceWentWrong) {
    scratch_directory scratch;
    const bool root = geteuid() == 0;
    const bool have_32bit = SLEWTICK_LIBRARY32[0] != '\0';

    // A tree laid out as -DCMAKE_INSTALL_LIBDIR=lib lays it out, where the
    // loader's $LIB (lib/x86_64-linux-gnu here) names no library of ours.
    const std::string lib_tree = scratch / "lib-tree";
    scratch.copy(SLEWTICK_COMMAND_LIB_LAYOUT, "lib-tree/bin/slewtick");
    scratch.copy(SLEWTICK_LIBRARY, "lib-tree/lib/slewtick/libslewtick.so", 0644);
    if (have_32bit)
        scratch.copy(SLEWTICK_LIBRARY32, "lib-tree/lib32/slewtick/libslewtick.so", 0644);
    // The usual layout with no 32-bit library installed.
    const std::string native_tree = scratch / "native-tree";
    const std::string libdir = std::filesystem::path(SLEWTICK_LIBRARY).parent_path().parent_path().filename();
    const std::string multiarch = std::filesystem::path(SLEWTICK_LIBRARY).parent_path().parent_path().parent_path().filename();
    scratch.copy(SLEWTICK_COMMAND, "native-tree/bin/slewtick");
    scratch.copy(SLEWTICK_LIBRARY, "native-tree/" + multiarch + "/" + libdir + "/slewtick/libslewtick.so", 0644);

    const std::string fifo = scratch / "fifo";
    mkfifo(fifo.c_str(), 0755);
    chmod(fifo.c_str(), 0755);
    const std::string renamed_copy = scratch.copy(SLEWTICK_LIBRARY, "other/libtick.so", 0644);
    const std::string dollar_library = scratch.copy(SLEWTICK_LIBRARY, "dollar$LIB/libslewtick.so", 0644);

    // Copies of the host with set-ID bits and capabilities, made as root.
    std::string setuid_root, setuid_nobody, setgid_without_group_execute, setgid_other_group, capabilities,
        inheritable_capability;
    bool have_capabilities = false;
    if (root) {
        auto special = [&](const char *name, uid_t owner, gid_t group, mode_t mode) {
            std::string path = scratch.copy(TIME_HOST, name);
            EXPECT_EQ(chown(path.c_str(), owner, group), 0);
            EXPECT_EQ(chmod(path.c_str(), mode), 0);
            return path;
        };
        setuid_root = special("setuid-root", 0, 0, 04755);
        setuid_nobody = special("setuid-nobody", 65534, 65534, 04755);
        setgid_without_group_execute = special("setgid-no-group-x", 0, 65534, 02745);
        setgid_other_group = special("setgid-nogroup", 0, 65534, 02755);
        capabilities = scratch.copy(TIME_HOST, "capabilities");
        inheritable_capability = scratch.copy(TIME_HOST, "inheritable-capability");
        have_capabilities =
            run_process({"/usr/sbin/setcap", "cap_net_bind_service+ep", capabilities}, {}).exit_status == 0 &&
            run_process({"/usr/sbin/setcap", "cap_net_bind_service+i", inheritable_capability}, {}).exit_status == 0;
    }
    std::string nobody_cannot;
    if (!root)
        nobody_cannot = "needs root, to make set-ID copies and run them as nobody";
    else if (run_process(as_nobody({"/usr/bin/test", "-x", SLEWTICK_COMMAND, "-a", "-r", SLEWTICK_LIBRARY, "-a",
                                    "-r", FIXTURE_CLOCK}),
                         {})
                 .exit_status != 0)
        nobody_cannot = "user nobody cannot run the command from the build tree";
    const std::string needs_root = root ? "" : "needs root, to make set-ID copies of a program";
    // A set-user-ID copy on a nosuid mount, in a mount namespace of its own.
    const std::string nosuid_mount = scratch / "nosuid";
    std::filesystem::create_directory(nosuid_mount);
    const std::string mount_nosuid = "mount -t tmpfs -o nosuid none " + nosuid_mount;
    const std::string on_nosuid_mount = mount_nosuid + " && cp " + TIME_HOST + " " + nosuid_mount +
                                        "/h && chown 65534 " + nosuid_mount + "/h && chmod 4755 " + nosuid_mount +
                                        "/h && exec " + SLEWTICK_COMMAND + " +1d " + nosuid_mount + "/h now";
    const std::string needs_mount =
        run_process({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", mount_nosuid}, {path_variable}).exit_status == 0
            ? ""
            : "cannot mount a nosuid tmpfs in a mount namespace of its own (needs root and unshare)";
    const std::string needs_capabilities =
        !nobody_cannot.empty() ? nobody_cannot : have_capabilities ? "" : "needs setcap (libcap2-bin)";
    const std::string needs_32bit = have_32bit ? "" : "no 32-bit library in this build";
    const std::string bin_perl = access("/bin/perl", X_OK) == 0 ? "/bin/perl" : "/usr/bin/perl";
    const std::string bin_perl_missing = access(bin_perl.c_str(), X_OK) == 0 ? "" : "perl is not installed";
    const std::string secure_warning =
        "; the loader will not preload the library, so its clock is not shifted\n";
    const std::string not_checked = "*";
    const std::string needs_musl = MUSL_TIME_HOST[0] != '\0' ? "" : "no musl build (see the configure summary)";
    const std::string native_loader = "/lib64/ld-linux-x86-64.so.2";
    const std::string needs_native_loader =
        access(native_loader.c_str(), X_OK) == 0 ? "" : "no " + native_loader + " on this system";
    // A loader in a tree of its own, as a glibc built apart is run.
    const std::string own_loader =
        needs_native_loader.empty() ? scratch.copy(native_loader, "glibc/ld-linux-x86-64.so.2") : "";
    const long long no_moment = LLONG_MIN;

    struct {
        const char *name;
        std::vector<std::string> command;
        std::vector<std::string> environment;
        int status;
        std::string out;  // exact, or not_checked
        std::string err;  // exact
        std::string skip_because;
        long long printed_moment = no_moment;  // out is the offset to this moment from now
        bool out_is_a_line = false;            // out is one line of what is printed
    } rows[] = {
        // 1: the $LIB entry only where the loader expands it to our files.
        {"lib_layout_preloads_the_native_path",
         {lib_tree + "/bin/slewtick", "+1d", TIME_HOST, "now"}, fixture_environment, 0, shifted_by(86400), ""},
        {"lib_layout_refuses_a_32bit_program",
         {lib_tree + "/bin/slewtick", "+1d", TIME_HOST32, "now"}, fixture_environment, 125, "",
         "slewtick: cannot preload the library into " + std::string(TIME_HOST32) +
             ": it is an ELF 32-bit i386 program and the 32-bit library " + lib_tree +
             "/lib32/slewtick/libslewtick.so cannot be reached: this system's loader does not expand " + lib_tree +
             "/$LIB/slewtick/libslewtick.so to " + lib_tree + "/lib/slewtick/libslewtick.so\n",
         needs_32bit},
        // 2
        {"fifo_fails_at_once", {"/usr/bin/timeout", "10", SLEWTICK_COMMAND, "5", fifo}, {path_variable}, 126, "",
         "slewtick: cannot run '" + fifo + "': Permission denied\n"},
        // 3: warn exactly when the kernel starts the program in secure-execution mode.
        {"root_runs_a_root_set_user_id_program", {SLEWTICK_COMMAND, "+1d", setuid_root, "now"},
         fixture_environment, 0, shifted_by(86400), "", needs_root},
        {"user_runs_their_own_set_user_id_program", as_nobody({SLEWTICK_COMMAND, "+1d", setuid_nobody, "now"}),
         fixture_environment, 0, shifted_by(86400), "", nobody_cannot},
        {"user_runs_a_root_set_user_id_program", as_nobody({SLEWTICK_COMMAND, "+1d", setuid_root, "now"}),
         fixture_environment, 0, not_checked,
         "slewtick: warning: " + setuid_root + " starts in secure-execution mode (set-user-ID to uid 0)" +
             secure_warning,
         nobody_cannot},
        {"set_user_id_is_void_without_new_privileges",
         as_nobody({SLEWTICK_COMMAND, "+1d", setuid_root, "now"}, true), fixture_environment, 0, shifted_by(86400),
         "", nobody_cannot},
        {"set_user_id_is_void_on_a_nosuid_mount", {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", on_nosuid_mount},
         fixture_environment, 0, shifted_by(86400), "", needs_mount},
        {"set_group_id_without_group_execute_is_a_lock_bit", {SLEWTICK_COMMAND, "+1d", setgid_without_group_execute, "now"},
         fixture_environment, 0, shifted_by(86400), "", needs_root},
        {"set_group_id_to_another_group", {SLEWTICK_COMMAND, "+1d", setgid_other_group, "now"}, fixture_environment,
         0, not_checked,
         "slewtick: warning: " + setgid_other_group +
             " starts in secure-execution mode (set-group-ID to gid 65534)" + secure_warning,
         needs_root},
        {"root_runs_a_program_with_file_capabilities", {SLEWTICK_COMMAND, "+1d", capabilities, "now"},
         fixture_environment, 0, shifted_by(86400), "", needs_capabilities},
        {"user_runs_a_program_with_file_capabilities", as_nobody({SLEWTICK_COMMAND, "+1d", capabilities, "now"}),
         fixture_environment, 0, not_checked,
         "slewtick: warning: " + capabilities +
             " starts in secure-execution mode (file capabilities that raise yours)" + secure_warning,
         needs_capabilities},
        {"inheritable_capabilities_raise_nothing_alone",
         as_nobody({SLEWTICK_COMMAND, "+1d", inheritable_capability, "now"}), fixture_environment, 0,
         shifted_by(86400), "", needs_capabilities},
        // 4: the moment must fit in a 64-bit time_t.
        {"offset_past_time_t", {SLEWTICK_COMMAND, "9223372036854775807", "true"}, {path_variable}, 125, "",
         "slewtick: invalid offset '9223372036854775807': out of range\n" + try_help},
        {"days_past_time_t", {SLEWTICK_COMMAND, "106751991167300d", "true"}, {path_variable}, 125, "",
         "slewtick: invalid offset '106751991167300d': out of range\n" + try_help},
        // 5: a renamed copy of the library in LD_PRELOAD is dropped.
        {"nested_run_with_a_renamed_copy",
         {SLEWTICK_COMMAND, "-l", renamed_copy, "100", SLEWTICK_COMMAND, "10", TIME_HOST, "now"},
         fixture_environment, 0, shifted_by(10), ""},
        // 6
        {"dollar_in_the_library_path", {SLEWTICK_COMMAND, "-l", dollar_library, "5", "true"}, {path_variable}, 125,
         "",
         "slewtick: cannot preload " + dollar_library +
             ": LD_PRELOAD cannot carry a path with a blank, a colon or a '$'\n"},
        // 7: a library that cannot load into the program is refused.
        {"library_that_is_not_elf", {SLEWTICK_COMMAND, "-l", "/etc/passwd", "5", "true"}, {path_variable}, 125, "",
         "slewtick: cannot preload /etc/passwd: not an ELF shared object\n"},
        {"library_without_time", {SLEWTICK_COMMAND, "-l", EMPTY_PRELOAD, "5", "true"}, {path_variable}, 125, "",
         "slewtick: cannot preload " + std::string(EMPTY_PRELOAD) + ": it defines no time() to shift\n"},
        {"library_of_another_class", {SLEWTICK_COMMAND, "-l", SLEWTICK_LIBRARY32, "5", TIME_HOST, "now"},
         {path_variable}, 125, "",
         "slewtick: cannot preload the library into " + std::string(TIME_HOST) +
             ": it is an ELF 64-bit x86-64 program and the library is ELF 32-bit i386\n",
         needs_32bit},
        {"no_library_for_a_32bit_program", {native_tree + "/bin/slewtick", "5", TIME_HOST32, "now"},
         {path_variable}, 125, "",
         "slewtick: cannot preload the library into " + std::string(TIME_HOST32) +
             ": it is an ELF 32-bit i386 program and no 32-bit library is installed at " + native_tree +
             "/lib32/slewtick/libslewtick.so\n",
         needs_32bit},
        // 8: mktime's -1 is a moment like any other.
        {"local_moment_one_second_before_the_epoch", {SLEWTICK_COMMAND, "-p", "1969-12-31 23:59:59"},
         {path_variable, "TZ=UTC0"}, 0, not_checked, "", "", -1},
        // 9: the program is found as execvp finds it, in /bin:/usr/bin when
        // PATH is unset.
        {"path_unset_searches_as_execvp_does", {SLEWTICK_COMMAND, "--explain", "5", "perl", "-e", "print time"}, {},
         0, "runs: " + bin_perl + " (COMMAND perl, found in /bin:/usr/bin, execvp's path when PATH is unset)\n",
         "", bin_perl_missing, no_moment, true},
        // Found since: programs that another loader starts, the loader run
        // as a command, and an env that takes the run's variables away.
        {"musl_program_gets_the_librarys_own_path", {SLEWTICK_COMMAND, "+1d", MUSL_TIME_HOST, "now"},
         fixture_environment, 0, shifted_by(86400), "", needs_musl},
        {"loader_run_as_a_command", {SLEWTICK_COMMAND, "+1d", native_loader, TIME_HOST, "now"},
         fixture_environment, 0, shifted_by(86400), "", needs_native_loader},
        {"env_that_clears_the_environment", {SLEWTICK_COMMAND, "+1d", "/usr/bin/env", "-i", TIME_HOST, "now"},
         fixture_environment, 0, not_checked,
         "slewtick: warning: env -i clears the environment before it runs its command, so that command's clock "
         "is not shifted\n"},
        {"env_that_removes_ld_preload",
         {SLEWTICK_COMMAND, "+1d", "/usr/bin/env", "--unset=LD_PRELOAD", TIME_HOST, "now"}, fixture_environment, 0,
         not_checked,
         "slewtick: warning: env removes LD_PRELOAD before it runs its command, so that command's clock is not "
         "shifted\n"},
        {"env_with_an_option_that_keeps_the_variables", {SLEWTICK_COMMAND, "+1d", "/usr/bin/env", "-u", "HOME",
                                                         TIME_HOST, "now"},
         fixture_environment, 0, shifted_by(86400), ""},
        {"env_that_clears_the_environment_in_a_split_string",
         {SLEWTICK_COMMAND, "+1d", "/usr/bin/env", "-S", std::string("-i ") + TIME_HOST + " now"},
         fixture_environment, 0, not_checked,
         "slewtick: warning: env -i clears the environment before it runs its command, so that command's clock "
         "is not shifted\n"},
        {"env_that_clears_the_environment_and_sets_the_variables_again",
         {SLEWTICK_COMMAND, "+1d", "/usr/bin/env", "-i", "LD_PRELOAD=" + std::string(FIXTURE_CLOCK),
          "FIXTURE_CLOCK=1700000000", TIME_HOST, "now"},
         fixture_environment, 0, not_checked, ""},
        {"loader_of_its_own_run_as_a_command", {SLEWTICK_COMMAND, "+1d", own_loader, TIME_HOST, "now"},
         fixture_environment, 0, shifted_by(86400), "", needs_native_loader},
        {"loader_run_as_a_command_on_a_set_user_id_program",
         {SLEWTICK_COMMAND, "+1d", native_loader, setuid_nobody, "now"}, fixture_environment, 0, shifted_by(86400), "",
         needs_root.empty() ? needs_native_loader : needs_root},
        // 10: one precise line, then where to read more.
        {"option_that_takes_no_argument", {SLEWTICK_COMMAND, "--quiet=1", "5", "true"}, {path_variable}, 125, "",
         "slewtick: option '--quiet' doesn't allow an argument\n" + try_help},
        {"bundled_option_without_its_argument", {SLEWTICK_COMMAND, "-ql"}, {path_variable}, 125, "",
         "slewtick: option requires an argument -- 'l'\n" + try_help},
        {"offset_of_no_known_form", {SLEWTICK_COMMAND, "tomorrow", "true"}, {path_variable}, 125, "",
         "slewtick: invalid offset 'tomorrow': not seconds, a duration, @SECONDS or a date-time\n" + try_help},
        {"zone_offset_without_minutes", {SLEWTICK_COMMAND, "2030-01-01T00:00:00+02", "true"}, {path_variable}, 125,
         "", "slewtick: invalid offset '2030-01-01T00:00:00+02': a time zone offset is +HH:MM or +HHMM\n" + try_help},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.skip_because.empty()) {
            std::printf("skipping %s: %s\n", row.name, row.skip_because.c_str());
            continue;
        }
        long long before = static_cast<long long>(::time(nullptr));
        auto result = run_process(row.command, row.environment);
        long long after = static_cast<long long>(::time(nullptr));
        EXPECT_EQ(result.exit_status, row.status) << result.err;
        if (row.printed_moment != no_moment) {
            char *end = nullptr;
            long long offset = std::strtoll(result.out.c_str(), &end, 10);
            EXPECT_EQ(std::string(end), "\n") << result.out;
            EXPECT_GE(offset, row.printed_moment - after);
            EXPECT_LE(offset, row.printed_moment - before);
        } else if (row.out_is_a_line) {
            EXPECT_NE(("\n" + result.out).find("\n" + row.out), std::string::npos) << result.out;
        } else if (row.out != not_checked) {
            EXPECT_EQ(result.out, row.out);
        }
        EXPECT_EQ(result.err, row.err);
    }
}

TEST(Wrapper, ExitStatusesFollowTheExecWrappers) {
    scratch_directory scratch;
    const std::string not_executable = scratch.write("script", "#!/bin/sh\n", 0644);
    const std::string missing_interpreter = scratch.write("orphan", "#!/no/such/interpreter\n");
    const std::string colon_library = scratch.copy(SLEWTICK_LIBRARY, "odd:name/libslewtick.so", 0644);

    struct {
        const char *name;
        std::vector<std::string> arguments;
        int status;
        std::string in_stderr;
        // Started by the shell: memcheck cannot follow an execve that the
        // kernel fails after its own checks passed.
        bool through_shell = false;
    } rows[] = {
        {"command_status", {"5", "sh", "-c", "exit 3"}, 3, ""},
        {"command_success", {"5", "true"}, 0, ""},
        {"not_found_in_path", {"5", "no-such-command-here"}, 127, "slewtick: cannot run 'no-such-command-here'"},
        {"not_found_by_path", {"5", "/no/such/program"}, 127, "No such file or directory"},
        {"interpreter_not_found", {"5", missing_interpreter}, 127, "No such file or directory", true},
        {"not_executable", {"5", not_executable}, 126, "Permission denied"},
        {"directory", {"5", "/"}, 126, "slewtick: cannot run '/'"},
        {"bad_offset", {"tomorrow", "true"}, 125, "slewtick: invalid offset 'tomorrow': "},
        {"no_such_date", {"2030-02-30", "true"}, 125, "invalid offset '2030-02-30': no such date: the days of 2030-02 are 01 to 28"},
        {"missing_offset", {}, 125, "slewtick: missing OFFSET\n" + try_help},
        {"unknown_option", {"--tomorrow", "5", "true"}, 125, "slewtick: unrecognized option '--tomorrow'\n" + try_help},
        {"unknown_short_option", {"-x", "5", "true"}, 125, "slewtick: invalid option -- 'x'\n" + try_help},
        {"ambiguous_option", {"--ex", "5"}, 125, "slewtick: option '--ex' is ambiguous"},
        {"library_without_path", {"--library"}, 125, "slewtick: option '--library' requires an argument\n"},
        {"missing_library", {"-l", "/no/such/libslewtick.so", "5", "true"}, 125, "library not found"},
        {"library_path_with_colon", {"-l", colon_library, "5", "true"}, 125, "LD_PRELOAD cannot carry"},
        {"print_with_command", {"-p", "5", "true"}, 125, "slewtick: --print takes no COMMAND\n" + try_help},
        {"env_with_command", {"--env", "5", "true"}, 125, "slewtick: --env takes no COMMAND\n" + try_help},
        {"two_modes", {"--env", "--explain", "5"}, 125, "slewtick: --env and --explain cannot be combined\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> shell_line{"/bin/sh", "-c", "exec \"$0\" \"$@\"", SLEWTICK_COMMAND};
        shell_line.insert(shell_line.end(), row.arguments.begin(), row.arguments.end());
        auto result = row.through_shell ? run_process(shell_line, {path_variable}) : slewtick(row.arguments);
        EXPECT_EQ(result.exit_status, row.status) << result.err;
        EXPECT_NE(result.err.find(row.in_stderr), std::string::npos) << result.err;
        if (row.in_stderr.empty())
            EXPECT_EQ(result.err, "");
    }
}

TEST(Wrapper, OptionsAndNegativeOffsets) {
    struct {
        const char *name;
        std::vector<std::string> arguments;
        std::string out;
    } rows[] = {
        {"print", {"-p", "+1h"}, "3600\n"},
        {"print_long", {"--print", "2w"}, "1209600\n"},
        {"negative_offset_without_double_dash", {"-p", "-90m"}, "-5400\n"},
        {"negative_offset_after_double_dash", {"-p", "--", "-60"}, "-60\n"},
        {"bundled_options", {"-qp", "-1d"}, "-86400\n"},
        {"version", {"--version"}, "slewtick " SLEWTICK_VERSION "\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto result = slewtick(row.arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(Wrapper, HelpFitsEightyColumnsAndNamesEveryOption) {
    auto help = slewtick({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: slewtick [OPTION]... [--] OFFSET [COMMAND [ARG]...]\n", 0), 0u) << help.out;
    for (const std::string &line : split_lines(help.out))
        EXPECT_LE(line.size(), 80u) << line;
    for (const char *option : {"-l, --library=PATH", "-n, --explain", "    --env", "    --export", "-p, --print",
                               "-q, --quiet", "-h, --help", "-V, --version", "\n      --  "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(Wrapper, OutputThatCannotBeWrittenIsAFailure) {
    for (const char *option : {"--print 5", "--version", "--help", "--env 5", "--export 5", "--explain 5 true"}) {
        SCOPED_TRACE(option);
        auto result = run_process({"/bin/sh", "-c", std::string(SLEWTICK_COMMAND) + " " + option + " >/dev/full"},
                                  {path_variable});
        EXPECT_EQ(result.exit_status, 125);
        EXPECT_EQ(result.err, "slewtick: write error: No space left on device\n");
    }
}

TEST(Wrapper, NegativeOffsetRunsTheCommandWithIt) {
    auto result = slewtick({"-90m", "/usr/bin/env"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(variable(result, "SLEWTICK_OFFSET"), "-5400");
}

TEST(Wrapper, NoCommandRunsTheUsersShell) {
    auto result = slewtick({"+2h"}, {path_variable, "SHELL=/usr/bin/env"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(variable(result, "SLEWTICK_OFFSET"), "7200");
}

TEST(Wrapper, WarnsAboutProgramsTheLoaderWillNotPreloadInto) {
    scratch_directory scratch;
    const std::string static_script = scratch.write("static-script", std::string("#!") + TIME_HOST_STATIC + "\n");
    const std::string unreachable =
        " is a static executable; the loader will not preload the library, so its clock is not shifted\n";
    struct {
        const char *name;
        std::vector<std::string> arguments;
        std::string err;
    } rows[] = {
        {"static", {"+1d", TIME_HOST_STATIC}, std::string("slewtick: warning: ") + TIME_HOST_STATIC + unreachable},
        {"static_quiet", {"-q", "+1d", TIME_HOST_STATIC}, ""},
        {"static_interpreter_of_a_script", {"+1d", static_script},
         std::string("slewtick: warning: ") + TIME_HOST_STATIC + " (the interpreter of " + static_script + ")" +
             unreachable},
        {"dynamic", {"+1d", TIME_HOST, "now"}, ""},
        {"script", {"+1d", "sh", "-c", "true"}, ""},
        {"32bit_time_t_past_2038", {"@2200000000", TIME_HOST32, "now"},
         std::string("slewtick: warning: ") + TIME_HOST32 +
             " has a 32-bit time_t; its time() fails with EOVERFLOW past 2038-01-19T03:14:07Z, so its clock is "
             "not shifted\n"},
        {"32bit_time_t_before_2038", {"@2100000000", TIME_HOST32, "now"}, ""},
        {"32bit_program_with_a_64bit_time_t", {"@2200000000", TIME_HOST32_TIME64, "now"}, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name).rfind("32bit", 0) == 0 && TIME_HOST32[0] == '\0') {
            std::printf("skipping %s: no 32-bit build (see the configure summary)\n", row.name);
            continue;
        }
        auto result = slewtick(row.arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, row.err);
    }
}

// --env and --export print what a run sets, for a user to hand to env, to
// eval, or to an env file; the $LIB token must reach the loader as it is.
TEST(Wrapper, EnvAndExportCarryTheEnvironmentOfARun) {
    const std::string command = SLEWTICK_COMMAND;
    // Each through the shell, as a user runs them, and so that both see the
    // same LD_PRELOAD under memcheck, whose own entries there it drops for
    // the programs it does not follow.
    auto run = run_process({"/bin/sh", "-c", command + " +1d /usr/bin/env"}, fixture_environment);
    const std::string run_preload = variable(run, "LD_PRELOAD");
    if (SLEWTICK_LIBRARY32[0] != '\0')
        EXPECT_NE(run_preload.find("/$LIB/"), std::string::npos) << run_preload;

    auto env_lines = run_process({"/bin/sh", "-c", command + " --env +1d"}, fixture_environment);
    EXPECT_EQ(env_lines.exit_status, 0) << env_lines.err;
    EXPECT_EQ(env_lines.out, "LD_PRELOAD=" + run_preload + "\nSLEWTICK_OFFSET=86400\n");

    struct {
        const char *name;
        std::string shell_line;
        std::string out;
    } rows[] = {
        {"env_of_env_lines", "env $(" + command + " --env +1d) " + TIME_HOST + " now", shifted_by(86400)},
        {"eval_of_export_lines", "eval \"$(" + command + " --export +1d)\"; " + TIME_HOST + " now",
         shifted_by(86400)},
        {"export_keeps_the_token", "eval \"$(" + command + " --export +1d)\"; printf '%s\\n' \"$LD_PRELOAD\"",
         run_preload + "\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto result = run_process({"/bin/sh", "-c", row.shell_line}, fixture_environment);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "");
    }

    // Quotes in an entry of the user's survive --export.
    scratch_directory scratch;
    const std::string quoted = scratch.copy(FIXTURE_CLOCK, "it's/libfixture.so", 0644);
    auto result = run_process({"/bin/sh", "-c", "eval \"$(" + command + " --export 5)\"; " + TIME_HOST + " now"},
                              {path_variable, "LD_PRELOAD=" + quoted, "FIXTURE_CLOCK=1700000000"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, shifted_by(5));
}

} // namespace
