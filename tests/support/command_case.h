// Rows of command lines for the tables that run the slewtick command end to
// end: what each runs, what it must print and end with, and what the machine
// must have for the row to mean anything (a row that cannot run here is
// skipped with the reason).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"
#include "scratch.h"
#include "test_paths.h"

namespace slewtick_test {

const std::string path_variable = "PATH=/usr/local/bin:/usr/bin:/bin";
const std::string fixture_preload = std::string("LD_PRELOAD=") + FIXTURE_CLOCK;
const std::vector<std::string> fixture_environment{path_variable, fixture_preload, "FIXTURE_CLOCK=1700000000"};
const std::string try_help = "Try 'slewtick --help' for more information.\n";
const std::string any_output = "\x01(any)";
constexpr long long no_shift = LLONG_MIN;

// What time_host prints for "now" under the fixture clock, shifted.
inline std::string shifted_by(long long seconds) {
    return "now result=" + std::to_string(1700000000 + seconds) + " errno=1234\n";
}

// What a row needs of the machine, any of them together.
enum needs : unsigned {
    needs_nothing = 0,
    needs_root = 1,        // to make set-ID copies and run them as another user
    needs_32bit = 2,       // the i386 library and hosts
    needs_musl = 4,        // the musl build of the hosts
    needs_perl = 8,
    needs_mount = 16,      // a tmpfs in a mount namespace of its own
    needs_setcap = 32,
    needs_user_namespace = 64,
    needs_static = 128,    // a static host (not in a sanitizer build)
    needs_report = 256,    // the report library built beside the library
};

// Why this machine cannot run a row with these needs, or empty.
inline std::string missing(unsigned wanted) {
    auto runs = [](std::vector<std::string> line) { return run_process(line, {path_variable}).exit_status == 0; };
    if ((wanted & needs_root) && geteuid() != 0)
        return "needs root, to make set-ID copies of a program and run them as another user";
    if ((wanted & needs_32bit) && TIME_HOST32[0] == '\0')
        return "no 32-bit library in this build: " SLEWTICK_32BIT_SUMMARY;
    if ((wanted & needs_musl) && MUSL_TIME_HOST[0] == '\0')
        return "no musl build (see the configure summary)";
    if ((wanted & needs_perl) && access("/usr/bin/perl", X_OK) != 0)
        return "perl is not installed";
    if ((wanted & needs_static) && TIME_HOST_STATIC[0] == '\0')
        return "no static host in a sanitizer build";
    if ((wanted & needs_mount) && !runs({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", "mount -t tmpfs none /mnt"}))
        return "cannot mount a tmpfs in a mount namespace of its own (needs root and unshare)";
    if ((wanted & needs_setcap) && access("/usr/sbin/setcap", X_OK) != 0)
        return "needs setcap (libcap2-bin)";
    const std::string library = SLEWTICK_LIBRARY;
    if ((wanted & needs_report) &&
        access((library.substr(0, library.rfind('/')) + "/libslewtick-report.so").c_str(), R_OK) != 0)
        return "no report library in this build";
    if ((wanted & needs_user_namespace) && !runs({"/usr/bin/unshare", "-Ur", "/bin/true"}))
        return "cannot make a user namespace here (unshare -Ur)";
    return "";
}

// The command and its library copied to 'tree' below the scratch directory,
// in the installed layout; returns the command's path. A row that runs as
// another user runs this copy: the build tree may lie below a directory only
// its owner can enter (a checkout in /root, in a home of mode 0700, in a
// mktemp -d directory).
inline std::string installed_copy(const scratch_directory &scratch, const std::string &tree) {
    const std::filesystem::path library(SLEWTICK_LIBRARY);
    const std::string libdir = library.parent_path().parent_path().filename();
    const std::string multiarch = library.parent_path().parent_path().parent_path().filename();
    scratch.copy(SLEWTICK_LIBRARY, tree + "/" + multiarch + "/" + libdir + "/slewtick/libslewtick.so", 0644);
    scratch.copy((library.parent_path() / "libslewtick-wallclock.so").string(),
                 tree + "/" + multiarch + "/" + libdir + "/slewtick/libslewtick-wallclock.so", 0644);
    return scratch.copy(SLEWTICK_COMMAND, tree + "/bin/slewtick");
}

struct command_case {
    const char *name;
    std::vector<std::string> line;  // the whole command line; "@/" is the scratch directory
    int status = 0;
    std::string out = any_output;   // exact, unless any_output
    std::string err;                // exact, unless any_output
    std::vector<std::string> environment = fixture_environment;
    unsigned needs = needs_nothing;  // an 'or' of the needs above
    // The first number printed is the real time plus this, give or take
    // the seconds the run took.
    long long shifted = no_shift;
    std::function<void(const process_result &)> check = nullptr;  // anything else to hold the output to
};

// For the test's name in gtest's messages, in place of the row's bytes.
inline void PrintTo(const command_case &row, std::ostream *out) { *out << row.name; }

inline std::string placed(std::string text, const std::string &scratch) {
    for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + scratch.size()))
        text.replace(at, 2, scratch + "/");
    return text;
}

inline long long first_number(const std::string &text) {
    size_t at = text.find_first_of("-0123456789");
    return at == std::string::npos ? LLONG_MIN : std::strtoll(text.c_str() + at, nullptr, 10);
}

// Runs the row and holds it to what it says.
inline void expect_row(const command_case &row, const std::string &scratch) {
    if (std::string why = missing(row.needs); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::string> line;
    for (const std::string &word : row.line)
        line.push_back(placed(word, scratch));
    std::vector<std::string> environment;
    for (const std::string &variable : row.environment)
        environment.push_back(placed(variable, scratch));
    long long before = static_cast<long long>(::time(nullptr));
    process_result result = run_process(line, environment);
    long long after = static_cast<long long>(::time(nullptr));
    EXPECT_EQ(result.exit_status, row.status) << result.out << result.err;
    if (row.out != any_output)
        EXPECT_EQ(result.out, placed(row.out, scratch));
    if (row.err != any_output)
        EXPECT_EQ(result.err, placed(row.err, scratch));
    if (row.shifted != no_shift) {
        long long printed = first_number(result.out);
        EXPECT_GE(printed, before + row.shifted) << result.out;
        EXPECT_LE(printed, after + row.shifted + 1) << result.out;
    }
    if (row.check)
        row.check(result);
}

inline std::string row_name(const testing::TestParamInfo<command_case> &info) { return info.param.name; }

} // namespace slewtick_test
