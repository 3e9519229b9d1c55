// The slewtick command end to end: real programs and test hosts run under it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_paths.h"

namespace {

using slewtick_test::process_result;
using slewtick_test::run_process;
using slewtick_test::split_lines;

const std::string path_variable = "PATH=/usr/local/bin:/usr/bin:/bin";
const std::string fixture_preload = std::string("LD_PRELOAD=") + FIXTURE_CLOCK;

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

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char name[] = "/tmp/slewtick-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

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
    const std::vector<std::string> env{path_variable, fixture_preload, "FIXTURE_CLOCK=1700000000"};
    struct {
        const char *name;
        std::vector<std::string> arguments;
        std::string time_host_output;
    } rows[] = {
        {"alone", {"+60"}, "now result=1700000060 errno=1234\n"},
        {"nested", {"+60", SLEWTICK_COMMAND, "-90m"}, "now result=1699994600 errno=1234\n"},
        {"nested_twice", {"1d", SLEWTICK_COMMAND, "2d", SLEWTICK_COMMAND, "3d"},
         "now result=1700259200 errno=1234\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto with_host = row.arguments;
        with_host.insert(with_host.end(), {TIME_HOST, "now"});
        auto result = slewtick(with_host, env);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, row.time_host_output);

        auto with_env = row.arguments;
        with_env.push_back("/usr/bin/env");
        auto environment = slewtick(with_env, env);
        std::string preload = variable(environment, "LD_PRELOAD");
        EXPECT_EQ(preload.find("libslewtick.so"), preload.rfind("libslewtick.so")) << preload;
        EXPECT_EQ(preload.front(), '/') << preload;
        EXPECT_NE(preload.find(std::string("/libslewtick.so:") + FIXTURE_CLOCK), std::string::npos) << preload;
    }
}

TEST(Wrapper, ExitStatusesFollowTheExecWrappers) {
    TemporaryDirectory directory;
    const std::filesystem::path not_executable = directory.path() / "script";
    { std::ofstream(not_executable) << "#!/bin/sh\n"; }
    const std::filesystem::path colon_directory = directory.path() / "odd:name";
    std::filesystem::create_directory(colon_directory);
    std::filesystem::copy_file(SLEWTICK_LIBRARY, colon_directory / "libslewtick.so");

    struct {
        const char *name;
        std::vector<std::string> arguments;
        int status;
        std::string in_stderr;
    } rows[] = {
        {"command_status", {"5", "sh", "-c", "exit 3"}, 3, ""},
        {"command_success", {"5", "true"}, 0, ""},
        {"not_found_in_path", {"5", "no-such-command-here"}, 127, "slewtick: cannot run 'no-such-command-here'"},
        {"not_found_by_path", {"5", "/no/such/program"}, 127, "No such file or directory"},
        {"not_executable", {"5", not_executable.string()}, 126, "Permission denied"},
        {"directory", {"5", "/"}, 126, "slewtick: cannot run '/'"},
        {"bad_offset", {"tomorrow", "true"}, 125, "slewtick: invalid offset 'tomorrow': not an offset; expected"},
        {"no_such_date", {"2030-02-30", "true"}, 125, "invalid offset '2030-02-30': no such date or time"},
        {"missing_offset", {}, 125, "slewtick: missing OFFSET"},
        {"unknown_option", {"--tomorrow", "5", "true"}, 125, "unrecognized option '--tomorrow'"},
        {"unknown_short_option", {"-x", "5", "true"}, 125, "invalid option -- 'x'"},
        {"library_without_path", {"-l"}, 125, "requires an argument"},
        {"missing_library", {"-l", "/no/such/libslewtick.so", "5", "true"}, 125, "library not found"},
        {"library_path_with_colon", {"-l", (colon_directory / "libslewtick.so").string(), "5", "true"}, 125,
         "LD_PRELOAD cannot carry"},
        {"print_with_command", {"-p", "5", "true"}, 125, "--print takes no COMMAND"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto result = slewtick(row.arguments);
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
    auto help = slewtick({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind("Usage: slewtick [OPTION]... OFFSET [COMMAND [ARG]...]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

TEST(Wrapper, OutputThatCannotBeWrittenIsAFailure) {
    for (const char *option : {"--print 5", "--version", "--help"}) {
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
    TemporaryDirectory directory;
    const std::filesystem::path set_user_id = directory.path() / "time_host";
    std::filesystem::copy_file(TIME_HOST, set_user_id);
    ASSERT_EQ(chmod(set_user_id.c_str(), 04755), 0);
    const std::filesystem::path with_capabilities = directory.path() / "time_host_capabilities";
    std::filesystem::copy_file(TIME_HOST, with_capabilities);
    const bool can_set_capabilities =
        geteuid() == 0 &&
        run_process({"/usr/sbin/setcap", "cap_net_bind_service+ep", with_capabilities.string()}, {}).exit_status == 0;
    struct {
        const char *name;
        std::vector<std::string> arguments;
        std::string err;
    } rows[] = {
        {"static", {"+1d", TIME_HOST_STATIC},
         std::string("slewtick: warning: ") + TIME_HOST_STATIC +
             " is a static executable; the loader will not preload the library, so its clock is not shifted\n"},
        {"static_quiet", {"-q", "+1d", TIME_HOST_STATIC}, ""},
        {"set_user_id", {"+1d", set_user_id.string(), "now"},
         "slewtick: warning: " + set_user_id.string() +
             " is set-user-ID; the loader will not preload the library, so its clock is not shifted\n"},
        {"dynamic", {"+1d", TIME_HOST, "now"}, ""},
        {"file_capabilities", {"+1d", with_capabilities.string(), "now"},
         "slewtick: warning: " + with_capabilities.string() +
             " is given file capabilities; the loader will not preload the library, so its clock is not shifted\n"},
        {"script", {"+1d", "sh", "-c", "true"}, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "file_capabilities" && !can_set_capabilities) {
            std::printf("skipping file_capabilities: needs root and setcap (libcap2-bin)\n");
            continue;
        }
        auto result = slewtick(row.arguments);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, row.err);
    }
}

} // namespace
