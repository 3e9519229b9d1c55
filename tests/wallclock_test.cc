// The wall-clock library as users meet it: preloaded into host programs of
// each ABI, with a fixture behind it for exact reads and for settings that
// set nothing, on the real platform for waits, and into real programs found
// on the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "abi_table.h"
#include "process.h"
#include "wait_cases.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using slewtick_test::abi;
using slewtick_test::all_abis;
using slewtick_test::errno_numbers_of;
using slewtick_test::wait_case;
using slewtick_test::wait_cases;
using slewtick_test::run_process;
using slewtick_test::split_lines;

constexpr long long fixture_now = 1700000000;  // 2023-11-14T22:13:20Z
constexpr long fixture_nanoseconds = 123456789;
constexpr int errno_marker = 1234;  // what the hosts prime errno with
constexpr long long sentinel = 42;  // what they prime every field with
constexpr long long year = 31536000;
constexpr int fixture_error = 5;  // EIO, the same number on every ABI

// The wall-clock library, its fixture and its hosts are built beside the
// clock library, its fixture and time_host of each ABI, under names of
// their own.
std::string beside(const std::string &path, const std::string &from, const std::string &to) {
    std::filesystem::path file = path;
    std::string name = file.filename().string();
    auto at = name.find(from);
    if (at == std::string::npos)
        return "";
    return file.replace_filename(name.replace(at, from.size(), to)).string();
}

std::string wallclock_library(const abi &a) { return beside(a.library, "libslewtick.so", "libslewtick-wallclock.so"); }
std::string wallclock_fixture(const abi &a) { return beside(a.fixture, "fixture_clock", "fixture_wallclock"); }
std::string wallclock_host(const abi &a) { return beside(a.host, "time_host", "wallclock_host"); }
std::string wait_host(const abi &a) { return beside(a.host, "time_host", "wait_host"); }

// One line of a host: a call's result, what it stored and errno, or what
// the fixture was asked to set.
struct line {
    std::string step;
    bool unavailable = false;
    std::map<std::string, std::string> fields;

    long long number(const std::string &key) const {
        auto found = fields.find(key);
        return found == fields.end() ? LLONG_MIN : std::stoll(found->second);
    }
    std::string word(const std::string &key) const {
        auto found = fields.find(key);
        return found == fields.end() ? "" : found->second;
    }
};

line parse_line(const std::string &text) {
    line l;
    std::istringstream words(text);
    words >> l.step;
    for (std::string word; words >> word;) {
        if (word == "unavailable") {
            l.unavailable = true;
            continue;
        }
        auto equals = word.find('=');
        if (equals != std::string::npos)
            l.fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return l;
}

std::vector<line> run_lines(const std::vector<std::string> &argv, const std::vector<std::string> &environment) {
    auto result = run_process(argv, environment);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<line> lines;
    for (const std::string &text : split_lines(result.out))
        lines.push_back(parse_line(text));
    return lines;
}

std::string as_text(const line &l) {
    std::string text = l.step;
    for (const auto &[key, value] : l.fields)
        text += " " + key + "=" + value;
    return text;
}

// What a read should give, by the same model as the preload tests': the
// shifted or unshifted time, or a failure that stores nothing.
struct expected_read {
    long long result;
    long long seconds;
    long long fraction;
    int error;
    std::optional<long long> real_seconds = std::nullopt;  // an overflowing sum: the platform's answer
};

bool fits(__int128 seconds, int time_bits) {
    const __int128 max = (static_cast<__int128>(1) << (time_bits - 1)) - 1;
    return seconds <= max && seconds >= -max - 1;
}

expected_read failed(long long result, int error) { return {result, sentinel, sentinel, error}; }

expected_read unshifted(long long now, long long fraction, long long success, long long failure, int time_bits) {
    if (!fits(now, time_bits))
        return failed(failure, EOVERFLOW);
    return {success, now, fraction, errno_marker};
}

expected_read shifted(long long now, __int128 offset, long long fraction, long long success, long long failure,
                      int time_bits) {
    const __int128 sum = static_cast<__int128>(now) + offset;
    if (!fits(sum, time_bits)) {
        expected_read overflow = failed(failure, EOVERFLOW);
        if (fits(now, time_bits))
            overflow.real_seconds = now;
        return overflow;
    }
    return {success, static_cast<long long>(sum), fraction, errno_marker};
}

// What the host says of the ABI it was built for.
struct host_description {
    int long_bits = 0;
    int time_bits = 0;
    bool glibc = false;
};

// Where a read exists: some only in glibc, and 32-bit glibc with a 64-bit
// time_t has no ftime and no old ntp_gettime of its width; only a 64-bit
// libc lets gettimeofday() be given no timeval (32-bit glibc writes
// through it).
enum class where { everywhere, glibc, not_glibc_time64, glibc_not_time64, word_64 };

struct read_case {
    const char *name;
    std::vector<std::string> step;
    bool wall;          // a wall clock: shifted
    long long success;  // what a successful call returns
    long long failure;  // what a failed one returns
    long divisor;       // from the fixture's nanoseconds to the structure's unit
    where available = where::everywhere;
    bool stores = true;        // false: it is given no structure to fill
    bool fills_zone = false;  // the fixture's time zone must come through
};

// The state the fixture's NTP-interface calls return (TIME_ERROR).
constexpr long long ntp_state = 5;

const read_case read_cases[] = {
    {"clock_gettime_realtime", {"clock_gettime", "realtime"}, true, 0, -1, 1},
    {"clock_gettime_realtime_coarse", {"clock_gettime", "realtime_coarse"}, true, 0, -1, 1},
    {"clock_gettime_tai", {"clock_gettime", "tai"}, true, 0, -1, 1},
    {"clock_gettime_realtime_alarm", {"clock_gettime", "realtime_alarm"}, true, 0, -1, 1},
    {"clock_gettime_monotonic", {"clock_gettime", "monotonic"}, false, 0, -1, 1},
    {"clock_gettime_monotonic_raw", {"clock_gettime", "monotonic_raw"}, false, 0, -1, 1},
    {"clock_gettime_monotonic_coarse", {"clock_gettime", "monotonic_coarse"}, false, 0, -1, 1},
    {"clock_gettime_boottime", {"clock_gettime", "boottime"}, false, 0, -1, 1},
    {"clock_gettime_boottime_alarm", {"clock_gettime", "boottime_alarm"}, false, 0, -1, 1},
    {"clock_gettime_process_cputime", {"clock_gettime", "process_cputime"}, false, 0, -1, 1},
    {"clock_gettime_thread_cputime", {"clock_gettime", "thread_cputime"}, false, 0, -1, 1},
    {"clock_gettime_another_process_cputime", {"clock_gettime", "parent_cputime"}, false, 0, -1, 1},
    {"clock_gettime_dynamic_clock", {"clock_gettime", "dynamic"}, false, 0, -1, 1},
    {"gettimeofday_with_zone", {"gettimeofday", "tv", "tz"}, true, 0, -1, 1000, where::everywhere, true, true},
    {"gettimeofday_without_zone", {"gettimeofday", "tv", "null"}, true, 0, -1, 1000},
    {"gettimeofday_zone_alone", {"gettimeofday", "null", "tz"}, true, 0, -1, 1000, where::word_64, false, true},
    {"gettimeofday_neither", {"gettimeofday", "null", "null"}, true, 0, -1, 1000, where::word_64, false},
    {"timespec_get_utc", {"timespec_get", "1"}, true, 1, 0, 1},
    {"timespec_get_monotonic_base", {"timespec_get", "2"}, false, 2, 0, 1},
    {"ftime", {"ftime"}, true, 0, -1, 1000000, where::not_glibc_time64, true, true},
    {"ntp_gettime", {"ntp_gettime"}, true, ntp_state, -1, 1000, where::glibc},
    {"ntp_gettimex", {"ntp_gettimex"}, true, ntp_state, -1, 1000, where::glibc},
    {"ntp_gettime_old_symbol", {"ntp_gettime_symbol"}, true, ntp_state, -1, 1000, where::glibc_not_time64},
    {"adjtimex", {"adjtimex"}, true, ntp_state, -1, 1000, where::everywhere},
    {"ntp_adjtime", {"ntp_adjtime"}, true, ntp_state, -1, 1000, where::glibc},
    {"clock_adjtime_realtime", {"clock_adjtime", "realtime"}, true, ntp_state, -1, 1000, where::everywhere},
    {"clock_adjtime_monotonic", {"clock_adjtime", "monotonic"}, false, ntp_state, -1, 1000, where::everywhere},
    {"clock_adjtime_dynamic_clock", {"clock_adjtime", "dynamic"}, false, ntp_state, -1, 1000, where::everywhere},
};

const read_case &read_row(const std::string &name) {
    for (const read_case &row : read_cases)
        if (row.name == name)
            return row;
    throw std::invalid_argument(name);
}

class WallClockHost : public testing::TestWithParam<abi> {
protected:
    void SetUp() override {
        if (!GetParam().skipped.empty()) {
            std::printf("skipping %s: %s\n", GetParam().name.c_str(), GetParam().skipped.c_str());
            GTEST_SKIP() << GetParam().skipped;
        }
        ASSERT_TRUE(std::filesystem::exists(wallclock_library(GetParam()))) << wallclock_library(GetParam());
        // The cases name errors as this machine's <errno.h> numbers them;
        // the ABI's programs report the numbers of its own (MIPS has others).
        const auto here = errno_numbers_of(ERRNO_NUMBERS, {});
        const auto there = errno_numbers_of(GetParam().errno_numbers, GetParam().launcher);
        for (const auto &[name, number] : here) {
            auto found = there.find(name);
            ASSERT_NE(found, there.end()) << GetParam().errno_numbers << " does not print " << name;
            abi_errno_[number] = found->second;
        }
        auto described = run({"describe"}, {});
        ASSERT_EQ(described.size(), 1u);
        description_.long_bits = static_cast<int>(described[0].number("long_bits"));
        description_.time_bits = static_cast<int>(described[0].number("time_bits"));
        description_.glibc = described[0].word("libc") == "glibc";
        ASSERT_EQ(description_.time_bits, GetParam().time_bits);
    }

    int abi_errno(int error) const {
        auto found = abi_errno_.find(error);
        return found != abi_errno_.end() ? found->second : error;
    }

    bool available(where w) const {
        const bool glibc_time64 = description_.glibc && description_.long_bits == 32 && description_.time_bits == 64;
        switch (w) {
        case where::everywhere: return true;
        case where::glibc: return description_.glibc;
        case where::not_glibc_time64: return !glibc_time64;
        case where::glibc_not_time64: return description_.glibc && !glibc_time64;
        case where::word_64: return description_.long_bits == 64;
        }
        return false;
    }

    // The library, then the fixture in place of the platform.
    std::vector<std::string> environment(const std::string &clock, std::optional<std::string> offset) const {
        std::vector<std::string> env{
            "LD_PRELOAD=" + wallclock_library(GetParam()) + " " + wallclock_fixture(GetParam()),
            "FIXTURE_WALLCLOCK=" + clock};
        if (offset)
            env.push_back("SLEWTICK_OFFSET=" + *offset);
        return env;
    }

    std::vector<line> run(const std::vector<std::string> &steps, const std::vector<std::string> &env) const {
        std::vector<std::string> argv = GetParam().launcher;
        argv.push_back(wallclock_host(GetParam()));
        argv.insert(argv.end(), steps.begin(), steps.end());
        return run_lines(argv, env);
    }

    void expect_read(const read_case &row, const line &actual, expected_read expected) const {
        SCOPED_TRACE(std::string(row.name) + ": " + as_text(actual));
        if (!available(row.available)) {
            // A call the ABI lacks is "unavailable"; a null timeval its libc
            // does not take is not tried, a stand-in step in its place.
            if (row.available != where::word_64)
                EXPECT_TRUE(actual.unavailable);
            return;
        }
        ASSERT_FALSE(actual.unavailable);
        if (!row.stores) {
            // Given no timeval, there is no sum to overflow.
            if (expected.error == EOVERFLOW && expected.real_seconds)
                expected = {row.success, sentinel, sentinel, errno_marker};
            if (expected.error == errno_marker)
                expected.seconds = expected.fraction = sentinel;
        }
        EXPECT_EQ(actual.number("result"), expected.result);
        EXPECT_EQ(actual.number("errno"), abi_errno(expected.error));
        EXPECT_EQ(actual.number("sec"), expected.seconds);
        EXPECT_EQ(actual.number("frac"), expected.fraction);
        // The old ntp_gettime() fills a shorter structure than today's: what
        // lies past it stays as the caller left it.
        if (row.step[0] == "ntp_gettime_symbol")
            EXPECT_EQ(actual.number("guard"), sentinel);
        // The time zone is the platform's, filled before a sum can overflow.
        if (row.fills_zone && expected.error == errno_marker)
            EXPECT_EQ(actual.word("tz"), "-60,1");
        else if (row.fills_zone && !expected.real_seconds)
            EXPECT_EQ(actual.word("tz"), "42,42");
    }

    // Every read of the table in one run, each its own step.
    std::vector<line> run_every_read(const std::vector<std::string> &env) const {
        std::vector<std::string> steps;
        for (const read_case &row : read_cases) {
            if (!available(row.available) && row.available == where::word_64)
                steps.insert(steps.end(), {"clock_gettime", "realtime"});  // a stand-in, not checked
            else
                steps.insert(steps.end(), row.step.begin(), row.step.end());
        }
        return run(steps, env);
    }

    host_description description_;

private:
    std::map<int, int> abi_errno_;  // this machine's errno number to the ABI's
};

using WallClockReads = WallClockHost;

std::string clock_setting(long long seconds, long nanoseconds = fixture_nanoseconds) {
    return std::to_string(seconds) + " " + std::to_string(nanoseconds);
}

struct offset_case {
    const char *name;
    std::optional<std::string> value;  // nullopt: the variable is absent
    long long seconds;
};

const offset_case offsets[] = {
    {"absent", std::nullopt, 0},       {"zero", "0", 0},        {"ninety_seconds_ahead", "90", 90},
    {"a_year_ahead", "+31536000", year}, {"a_year_behind", "-31536000", -year},
};

TEST_P(WallClockReads, ShiftsTheWallClocksAndNoOther) {
    for (const offset_case &offset : offsets) {
        SCOPED_TRACE(offset.name);
        auto lines = run_every_read(environment(clock_setting(fixture_now), offset.value));
        ASSERT_EQ(lines.size(), std::size(read_cases));
        for (size_t i = 0; i < lines.size(); ++i) {
            const read_case &row = read_cases[i];
            const long long fraction = fixture_nanoseconds / row.divisor;
            expect_read(row, lines[i],
                        row.wall && offset.seconds != 0
                            ? shifted(fixture_now, offset.seconds, fraction, row.success, row.failure,
                                      GetParam().time_bits)
                            : unshifted(fixture_now, fraction, row.success, row.failure, GetParam().time_bits));
        }
    }
}

// A sum past either end of the caller's time_t fails with EOVERFLOW and
// stores nothing; a 32-bit name computes through the 64-bit one, so a time
// past 2038 that the offset brings back is answered, and one it does not
// fails as glibc's own 32-bit names fail.
TEST_P(WallClockReads, ReportsOverflowOnEachTimeTWidth) {
    const int bits = GetParam().time_bits;
    const long long max = bits == 64 ? INT64_MAX : INT32_MAX;
    const long long min = bits == 64 ? INT64_MIN : INT32_MIN;
    struct {
        const char *name;
        long long now;
        long long offset;
    } rows[] = {
        {"reaches_the_maximum", max - 10, 10},
        {"passes_the_maximum", max - 10, 11},
        {"reaches_the_minimum", min + 10, -10},
        {"passes_the_minimum", min + 10, -11},
        {"from_the_maximum_by_the_widest_offset", max, INT64_MIN},
        {"past_2038_brought_back", static_cast<long long>(INT32_MAX) + 100, -200},
        {"past_2038_unshifted", static_cast<long long>(INT32_MAX) + 100, 0},
        {"before_1902_brought_forward", static_cast<long long>(INT32_MIN) - 100, 200},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto lines = run_every_read(environment(clock_setting(row.now), std::to_string(row.offset)));
        ASSERT_EQ(lines.size(), std::size(read_cases));
        for (size_t i = 0; i < lines.size(); ++i) {
            const read_case &r = read_cases[i];
            const long long fraction = fixture_nanoseconds / r.divisor;
            const bool read_in_32_bits = bits == 32 && r.step[0] == "ftime";
            expect_read(r, lines[i],
                        r.wall && row.offset != 0 && (!read_in_32_bits || fits(row.now, 32))
                            ? shifted(row.now, row.offset, fraction, r.success, r.failure, bits)
                            : unshifted(row.now, fraction, r.success, r.failure, bits));
        }
    }
}

// An offset that no 64-bit time_t can add is not "no shift": every wall
// clock read fails with EOVERFLOW and stores nothing, as time() fails.
TEST_P(WallClockReads, FailsEveryWallClockReadAtAnOffsetPast64Bits) {
    for (const char *offset : {"99999999999999999999", "-9223372036854775809"}) {
        SCOPED_TRACE(offset);
        auto lines = run_every_read(environment(clock_setting(fixture_now), std::string(offset)));
        ASSERT_EQ(lines.size(), std::size(read_cases));
        for (size_t i = 0; i < lines.size(); ++i) {
            const read_case &row = read_cases[i];
            const long long fraction = fixture_nanoseconds / row.divisor;
            expected_read expected =
                row.wall ? failed(row.failure, EOVERFLOW)
                         : unshifted(fixture_now, fraction, row.success, row.failure, GetParam().time_bits);
            if (row.wall)
                expected.real_seconds = fixture_now;
            expect_read(row, lines[i], expected);
        }
    }
}

TEST_P(WallClockReads, PassesAFailureThroughWithItsErrno) {
    for (const char *offset : {static_cast<const char *>(nullptr), "0", "+31536000", "-31536000",
                               "99999999999999999999"}) {
        SCOPED_TRACE(offset != nullptr ? offset : "(absent)");
        auto lines = run_every_read(environment("fail " + std::to_string(fixture_error),
                                                offset != nullptr ? std::optional<std::string>(offset) : std::nullopt));
        ASSERT_EQ(lines.size(), std::size(read_cases));
        for (size_t i = 0; i < lines.size(); ++i)
            expect_read(read_cases[i], lines[i], failed(read_cases[i].failure, fixture_error));
    }
}

TEST_P(WallClockReads, SeesEachChangeToTheVariableAtTheNextCall) {
    auto lines = run({"clock_gettime", "realtime", "set", "90", "clock_gettime", "realtime", "gettimeofday", "tv",
                      "null", "set", "-60", "timespec_get", "1", "unset", "clock_gettime", "realtime"},
                     environment(clock_setting(fixture_now), std::nullopt));
    const long long shifts[] = {0, 90, 90, -60, 0};
    const read_case *rows[] = {&read_row("clock_gettime_realtime"), &read_row("clock_gettime_realtime"),
                               &read_row("gettimeofday_without_zone"), &read_row("timespec_get_utc"),
                               &read_row("clock_gettime_realtime")};
    ASSERT_EQ(lines.size(), std::size(shifts));
    for (size_t i = 0; i < lines.size(); ++i) {
        const read_case &row = *rows[i];
        const long long fraction = fixture_nanoseconds / row.divisor;
        expect_read(row, lines[i],
                    shifted(fixture_now, shifts[i], fraction, row.success, row.failure, GetParam().time_bits));
    }
}

// A renamed copy of the library in LD_PRELOAD, in any order: the first
// hands each call on to the next copy, and the last shifts it, once.
TEST_P(WallClockReads, ShiftsOnceBesideRenamedCopies) {
    slewtick_test::scratch_directory directory;
    const std::string library = wallclock_library(GetParam());
    const std::string copy = directory / "libclock-copy.so", other = directory / "libother-copy.so";
    std::filesystem::copy_file(library, copy);
    std::filesystem::copy_file(library, other);
    const std::vector<std::vector<std::string>> orders = {
        {library, copy}, {copy, library}, {copy, library, other}, {library, copy, other}};
    for (const auto &order : orders) {
        std::string preload;
        for (const std::string &object : order)
            preload += object + " ";
        SCOPED_TRACE(preload);
        std::vector<std::string> env = environment(clock_setting(fixture_now), "+31536000");
        env[0] = "LD_PRELOAD=" + preload + wallclock_fixture(GetParam());
        auto lines = run_every_read(env);
        ASSERT_EQ(lines.size(), std::size(read_cases));
        for (size_t i = 0; i < lines.size(); ++i) {
            const read_case &row = read_cases[i];
            const long long fraction = fixture_nanoseconds / row.divisor;
            expect_read(row, lines[i],
                        row.wall ? shifted(fixture_now, year, fraction, row.success, row.failure, GetParam().time_bits)
                                 : unshifted(fixture_now, fraction, row.success, row.failure, GetParam().time_bits));
        }
    }
}

// The program's dlerror() is its own: the first call of each function finds
// the next definitions without disturbing an error the program has pending,
// with or without an offset, and from a signal handler, where freeing that
// error's text would free memory inside the handler.
TEST_P(WallClockReads, LeavesAPendingDlerrorAlone) {
    for (const std::optional<std::string> &offset : {std::optional<std::string>(), std::optional<std::string>("90")}) {
        SCOPED_TRACE(offset.value_or("(absent)"));
        for (const std::vector<std::string> &first_calls :
             {std::vector<std::string>{"clock_gettime", "realtime", "gettimeofday", "tv", "null", "timespec_get", "1",
                                       "adjtimex"},
              std::vector<std::string>{"signal_read"}}) {
            std::vector<std::string> steps{"dlerror_pending"};
            steps.insert(steps.end(), first_calls.begin(), first_calls.end());
            steps.push_back("dlerror");
            auto lines = run(steps, environment(clock_setting(fixture_now), offset));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().step, "dlerror");
            EXPECT_EQ(lines.back().number("pending"), 1) << "the first calls cleared the program's dlerror()";
            if (first_calls[0] == "signal_read") {
                EXPECT_EQ(lines[0].number("result"), 0);
                EXPECT_EQ(lines[0].number("sec"), fixture_now + (offset ? 90 : 0));
            }
        }
    }
}

// Every change a program can make to its environment takes effect at the
// very next read, of every read function, in an environment of hundreds of
// variables (where the library keeps where it found the variable rather
// than search for it at every call).
TEST_P(WallClockReads, SeesEveryChangeToTheEnvironmentAtTheNextRead) {
    struct change {
        const char *name;
        std::vector<std::string> steps;
        long long shift;  // in force after it
    };
    const change changes[] = {
        {"setenv", {"set", "90"}, 90},
        {"setenv_again", {"set", "-60"}, -60},
        {"putenv", {"putenv", "120"}, 120},
        {"write_into_the_putenv_buffer", {"write_putenv", "-30"}, -30},
        {"unsetenv_of_an_earlier_variable", {"unset_earlier"}, -30},
        {"grown_array", {"grow", "300"}, -30},
        {"setenv_after_growing", {"set", "45"}, 45},
        {"assigned_environ", {"assign_environ"}, 45},
        {"assigned_entry", {"assign_entry", "75"}, 75},
        {"unsetenv", {"unset"}, 0},
        {"setenv_once_more", {"set", "15"}, 15},
        {"clearenv", {"clearenv"}, 0},
    };
    std::vector<std::string> env = environment(clock_setting(fixture_now), std::nullopt);
    for (int i = 0; i < 400; ++i)
        env.push_back("FILLER_" + std::to_string(i) + "=value");
    std::vector<std::string> steps;
    for (const change &c : changes) {
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        for (const read_case &row : read_cases) {
            if (!available(row.available) && row.available == where::word_64)
                steps.insert(steps.end(), {"clock_gettime", "realtime"});
            else
                steps.insert(steps.end(), row.step.begin(), row.step.end());
        }
    }
    auto lines = run(steps, env);
    ASSERT_EQ(lines.size(), std::size(changes) * std::size(read_cases));
    for (size_t c = 0; c < std::size(changes); ++c) {
        SCOPED_TRACE(changes[c].name);
        for (size_t i = 0; i < std::size(read_cases); ++i) {
            const read_case &row = read_cases[i];
            const long long fraction = fixture_nanoseconds / row.divisor;
            const line &actual = lines[c * std::size(read_cases) + i];
            expect_read(row, actual,
                        row.wall ? shifted(fixture_now, changes[c].shift, fraction, row.success, row.failure,
                                           GetParam().time_bits)
                                 : unshifted(fixture_now, fraction, row.success, row.failure, GetParam().time_bits));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Abi, WallClockReads, testing::ValuesIn(all_abis()),
                         [](const testing::TestParamInfo<abi> &info) { return info.param.name; });

// A set-user-ID program's wall clocks stay real: in secure execution the
// variable is ignored, so that the user who runs it cannot move the clock it
// checks expiry dates against. A plain copy run the same way is shifted.
TEST(WallClockSecureExecution, SetUserIdProgramReadsTheRealTime) {
    if (WALLCLOCK_HOST_LINKED[0] == '\0')
        GTEST_SKIP() << "no wall-clock library in this build";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a set-user-ID copy of a host and run it as another user";
    const std::vector<std::string> nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> can_read = nobody;
    can_read.insert(can_read.end(), {"/usr/bin/test", "-r", WALLCLOCK_HOST_LINKED});
    if (run_process(can_read, {}).exit_status != 0)
        GTEST_SKIP() << "user nobody cannot read the build tree, from which the copy loads the library";
    char directory_template[] = "/tmp/slewtick-wallclock-secure-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::filesystem::path directory = directory_template;
    const std::filesystem::path host = directory / "wallclock_host";
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    std::filesystem::copy_file(WALLCLOCK_HOST_LINKED, host);
    std::vector<std::string> as_nobody = nobody;
    as_nobody.insert(as_nobody.end(), {host.string(), "clock_gettime", "realtime", "gettimeofday", "tv", "null"});
    const std::vector<std::string> env{"SLEWTICK_OFFSET=3600", "FIXTURE_WALLCLOCK=" + clock_setting(fixture_now)};
    for (const auto &[name, mode, shift] :
         {std::tuple<const char *, mode_t, long long>{"plain_copy_is_shifted", 0755, 3600},
          {"set_user_id_copy_is_not", 04755, 0}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(chown(host.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(host.c_str(), mode), 0);
        auto result = run_process(as_nobody, env);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        auto lines = split_lines(result.out);
        ASSERT_EQ(lines.size(), 2u) << result.out;
        for (const std::string &text : lines) {
            SCOPED_TRACE(text);
            line l = parse_line(text);
            EXPECT_EQ(l.number("result"), 0);
            EXPECT_EQ(l.number("sec"), fixture_now + shift);
        }
    }
    std::filesystem::remove_all(directory);
}

// Setting the clock: a program that writes back the (shifted) time it read
// must not move the system clock by the offset, so the value handed to the
// platform is the one asked for minus the offset, for the wall clock only;
// a relative adjustment, a time zone alone, and other clocks pass unchanged.
using WallClockSettings = WallClockHost;

struct setting_case {
    const char *name;
    std::vector<std::string> step;
    long long asked;  // the seconds the step asks for
    bool translated;
    long long fraction;  // what the fixture records beside the seconds
    long long result;    // what the call returns
    where available = where::everywhere;
    bool has_time = true;  // false: it sets the time zone alone
};

constexpr long long set_to = 1800000000;  // 2027-01-15T08:00:00Z
const std::string set_to_text = std::to_string(set_to);

const setting_case setting_cases[] = {
    {"clock_settime_realtime", {"clock_settime", "realtime", set_to_text, "5"}, set_to, true, 5, 0},
    {"clock_settime_monotonic", {"clock_settime", "monotonic", set_to_text, "5"}, set_to, false, 5, 0},
    {"clock_settime_dynamic_clock", {"clock_settime", "dynamic", set_to_text, "5"}, set_to, false, 5, 0},
    {"settimeofday", {"settimeofday", set_to_text, "6"}, set_to, true, 6, 0},
    {"settimeofday_zone_alone", {"settimeofday_tz"}, 0, false, 0, 0, where::everywhere, false},
    {"stime", {"stime", set_to_text}, set_to, true, 0, 0, where::not_glibc_time64},
    // ADJ_SETOFFSET moves the clock by an amount, not to a time.
    {"adjtimex_relative_offset", {"adjtimex_setoffset", "5", "6"}, 5, false, 6, ntp_state},
    {"clock_adjtime_relative_offset", {"clock_adjtime_setoffset", "5", "6"}, 5, false, 6, ntp_state},
};

TEST_P(WallClockSettings, HandsOnTheValueMinusTheOffset) {
    for (const offset_case &offset : offsets) {
        SCOPED_TRACE(offset.name);
        for (const setting_case &row : setting_cases) {
            SCOPED_TRACE(row.name);
            auto lines = run(row.step, environment(clock_setting(fixture_now), offset.value));
            if (!available(row.available)) {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_TRUE(lines[0].unavailable);
                continue;
            }
            // The fixture's record of what it was asked, then the call's line.
            ASSERT_EQ(lines.size(), 2u);
            const line &set = lines[0], &call = lines[1];
            SCOPED_TRACE(as_text(set) + " / " + as_text(call));
            ASSERT_EQ(set.step, "set");
            EXPECT_EQ(call.number("result"), row.result);
            EXPECT_EQ(call.number("errno"), errno_marker);
            if (!row.has_time) {
                EXPECT_EQ(set.word("time"), "null");
                continue;
            }
            EXPECT_EQ(set.number("sec"), row.translated ? row.asked - offset.seconds : row.asked);
            EXPECT_EQ(set.number("frac"), row.fraction);
        }
    }
}

// A time the caller's time_t holds whose real time it does not, on either
// side: a 32-bit name hands it to the 64-bit one, which takes it as it is;
// past a 64-bit time_t it is one the platform could not set from any
// program: refused (EINVAL), never handed on wrapped into another year.
TEST_P(WallClockSettings, SetsARealTimePastTheCallersTimeTOnlyThroughAWiderOne) {
    const int bits = GetParam().time_bits;
    const long long max = bits == 64 ? INT64_MAX : INT32_MAX;
    const long long min = bits == 64 ? INT64_MIN : INT32_MIN;
    for (const auto &[value, offset] : {std::pair<long long, long long>{max, -1000}, {min, 1000}}) {
        SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(offset));
        auto lines = run({"clock_settime", "realtime", std::to_string(value), "0", "settimeofday",
                          std::to_string(value), "0"},
                         environment(clock_setting(fixture_now), std::to_string(offset)));
        if (bits == 64) {
            ASSERT_EQ(lines.size(), 2u);
            for (const line &l : lines) {
                SCOPED_TRACE(as_text(l));
                EXPECT_NE(l.step, "set");
                EXPECT_EQ(l.number("result"), -1);
                EXPECT_EQ(l.number("errno"), abi_errno(EINVAL));
            }
            continue;
        }
        // The fixture's record, then the call's line, for each of the two.
        ASSERT_EQ(lines.size(), 4u);
        for (size_t i = 0; i < lines.size(); i += 2) {
            SCOPED_TRACE(as_text(lines[i]) + " / " + as_text(lines[i + 1]));
            ASSERT_EQ(lines[i].step, "set");
            EXPECT_EQ(lines[i].number("sec"), value - offset);
            EXPECT_EQ(lines[i + 1].number("result"), 0);
            EXPECT_EQ(lines[i + 1].number("errno"), errno_marker);
        }
    }
}

TEST_P(WallClockSettings, PassesAFailureThroughWithItsErrno) {
    constexpr int not_permitted = 1;  // EPERM, the same number on every ABI
    for (const char *offset : {static_cast<const char *>(nullptr), "+31536000"}) {
        SCOPED_TRACE(offset != nullptr ? offset : "(absent)");
        auto lines = run({"clock_settime", "realtime", std::to_string(set_to), "0", "settimeofday",
                          std::to_string(set_to), "0"},
                         environment("fail " + std::to_string(not_permitted),
                                     offset != nullptr ? std::optional<std::string>(offset) : std::nullopt));
        ASSERT_EQ(lines.size(), 2u);
        for (const line &l : lines) {
            SCOPED_TRACE(as_text(l));
            EXPECT_EQ(l.number("result"), -1);
            EXPECT_EQ(l.number("errno"), not_permitted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Abi, WallClockSettings, testing::ValuesIn(all_abis()),
                         [](const testing::TestParamInfo<abi> &info) { return info.param.name; });

// The waits, on the real platform: each API at a year ahead and a year
// behind, with its deadline 300 ms after the (shifted) time on its clock,
// returns after about that long and spends little CPU; {0,0} returns at
// once (and disarms a timer), a deadline in 1970 returns (or fires) at once,
// an invalid tv_nsec gets its EINVAL, and "forever" is still waiting when
// the host looks. A deadline on a monotonic clock, or a relative time,
// is not the library's to translate and must come through as the program
// gave it.

void PrintTo(const wait_case &row, std::ostream *os) { *os << row.api; }

using wait_row = std::tuple<abi, wait_case>;

// The wait host's eight cases of one API, with 'preload' as LD_PRELOAD.
void expect_waits(const abi &a, const wait_case &row, const std::string &preload) {
    std::vector<std::string> argv = a.launcher;
    argv.insert(argv.end(), {wait_host(a), row.api});
    auto lines = run_lines(argv, {"LD_PRELOAD=" + preload});
    ASSERT_FALSE(lines.empty());
    if (lines[0].step == row.api && lines[0].unavailable)
        GTEST_SKIP() << row.api << ": not in " << a.name << "'s libc";
    if (lines[0].word("outcome") == "unavailable")
        GTEST_SKIP() << row.api << ": its objects cannot be made here (errno " << lines[0].word("errno") << " of "
                     << a.name << ")";
    const std::map<std::string, std::string> expected = {
        {"ahead", "timeout"},          {"behind", "timeout"},         {"whole_second", "timeout"},
        {"zero_ahead", row.zero_outcome},
        {"zero_behind", row.zero_outcome}, {"past_ahead", "timeout"}, {"invalid", "invalid"},
        {"forever_ahead", "waiting"},      {"forever_behind", "waiting"},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (const line &l : lines) {
        SCOPED_TRACE(as_text(l));
        auto wanted = expected.find(l.step);
        ASSERT_NE(wanted, expected.end());
        const std::string outcome = l.word("outcome");
        // glibc's joins do not check tv_nsec, and wait on; the host does not try.
        if (l.step == "invalid" && outcome == "unchecked" && std::string(row.api).find("join") != std::string::npos)
            continue;
        EXPECT_EQ(outcome, wanted->second);
        const long long elapsed = l.number("elapsed_ms"), cpu = l.number("cpu_ms");
        if (l.step == "ahead" || l.step == "behind" || l.step == "whole_second") {
            // Loose bounds: qemu and valgrind on a loaded 2-core machine. A
            // deadline left a year away hangs (the host's alarm ends it at
            // 10 s); one a year back returns at once.
            EXPECT_GE(elapsed, 200);
            EXPECT_LE(elapsed, 5000);
            // A wait that spins burns about as much CPU as time passes.
            EXPECT_LT(cpu * 3, elapsed) << "spent " << cpu << " ms of CPU";
        } else if (outcome != "waiting") {
            EXPECT_LE(elapsed, 5000);
        }
    }
}

class WallClockWaits : public testing::TestWithParam<wait_row> {};

TEST_P(WallClockWaits, ReturnsAtItsDeadlineAtBothSigns) {
    const abi &a = std::get<0>(GetParam());
    const wait_case &row = std::get<1>(GetParam());
    if (!a.skipped.empty()) {
        std::printf("skipping %s: %s\n", a.name.c_str(), a.skipped.c_str());
        GTEST_SKIP() << a.skipped;
    }
    ASSERT_TRUE(std::filesystem::exists(wallclock_library(a))) << wallclock_library(a);
    std::string preload = wallclock_library(a);
    if (row.behind != nullptr)
        preload += " " + beside(a.fixture, "fixture_clock", row.behind);
    expect_waits(a, row, preload);
    if (HasFatalFailure() || IsSkipped())
        return;
    // A deadline already below zero reaches the platform as it came, a year
    // behind as with no offset at all: the platform's answer is its own.
    std::vector<std::string> argv = a.launcher;
    argv.insert(argv.end(), {wait_host(a), row.api, "below_zero"});
    auto shifted_lines = run_lines(argv, {"LD_PRELOAD=" + preload});
    argv.back() = "below_zero_unshifted";
    auto platform_lines = run_lines(argv, {"LD_PRELOAD=" + preload});
    ASSERT_EQ(shifted_lines.size(), 1u);
    ASSERT_EQ(platform_lines.size(), 1u);
    SCOPED_TRACE(as_text(shifted_lines[0]) + " / the platform's: " + as_text(platform_lines[0]));
    for (const char *field : {"outcome", "result", "errno"})
        EXPECT_EQ(shifted_lines[0].word(field), platform_lines[0].word(field)) << field;
}

INSTANTIATE_TEST_SUITE_P(Abi, WallClockWaits, testing::Combine(testing::ValuesIn(all_abis()),
                                                              testing::ValuesIn(wait_cases)),
                         [](const testing::TestParamInfo<wait_row> &info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).api;
                         });

// A musl program run by the command: its LD_PRELOAD names the glibc build
// first, which musl's loader (expanding no $LIB) loads, so the library must
// read a condition variable's clock as the C library that runs keeps it.
class WallClockWaitsOfAMuslProgram : public testing::TestWithParam<wait_case> {};

TEST_P(WallClockWaitsOfAMuslProgram, ThroughTheCommandsOwnPreload) {
    const auto abis = all_abis();
    auto musl = std::find_if(abis.begin(), abis.end(), [](const abi &a) { return a.name == "musl_x86_64"; });
    if (musl == abis.end() || !musl->skipped.empty())
        GTEST_SKIP() << "no musl row here" << (musl != abis.end() ? ": " + musl->skipped : "");
    auto composed = run_process({SLEWTICK_COMMAND, "--env", "+0"}, {});
    ASSERT_EQ(composed.exit_status, 0) << composed.err;
    std::string preload;
    for (const std::string &variable : split_lines(composed.out))
        if (variable.rfind("LD_PRELOAD=", 0) == 0)
            preload = variable.substr(sizeof "LD_PRELOAD=" - 1);
    ASSERT_NE(preload.find("libslewtick-wallclock.so"), std::string::npos) << composed.out;
    expect_waits(*musl, GetParam(), preload);
}

const wait_case musl_condition_variables[] = {
    {"pthread_cond_timedwait", "timeout"},
    {"pthread_cond_timedwait_monotonic", "timeout"},
    {"cnd_timedwait", "timeout"},
};

INSTANTIATE_TEST_SUITE_P(Command, WallClockWaitsOfAMuslProgram, testing::ValuesIn(musl_condition_variables),
                         [](const testing::TestParamInfo<wait_case> &info) { return std::string(info.param.api); });

// Real programs found on the machine, run in the command's default mode,
// both libraries preloaded (the clock library for time(), the wall-clock
// library for the rest), each checked against the real date.
enum class measures { date, seconds_waited, recent_file };

struct program_case {
    const char *name;
    const char *program;  // an absolute path, or a name looked up in /usr/bin and /bin
    const char *package;  // what installs it
    std::vector<std::string> arguments;
    measures what;
    double wait = 0;      // seconds_waited: how long the program waits
    const char *script = nullptr;  // written to {script}, for programs that read one
};

const program_case program_cases[] = {
    {"date", "date", "coreutils", {"+%s"}, measures::date},
    {"ls_long_listing_of_an_old_file", "ls", "coreutils", {"-l", "{file}"}, measures::recent_file},
    {"python3_time_time", "python3", "python3", {"-c", "import time; print(time.time())"}, measures::date},
    {"python3_datetime_now", "python3", "python3",
     {"-c", "import datetime; print(datetime.datetime.now().timestamp())"}, measures::date},
    {"python3_event_wait", "python3", "python3",
     {"-c", "import threading, time; t = time.monotonic(); threading.Event().wait(1); print(time.monotonic() - t)"},
     measures::seconds_waited, 1},
    {"sqlite3_now", "sqlite3", "sqlite3", {":memory:", "select strftime('%s', 'now');"}, measures::date},
    {"tclsh_clock_seconds", "tclsh", "tcl", {"{script}"}, measures::date, 0, "puts [clock seconds]\n"},
    {"tclsh_after_vwait", "tclsh", "tcl", {"{script}"}, measures::seconds_waited, 0.3,
     "set started [clock milliseconds]\n"
     "after 300 {set done 1}\n"
     "vwait done\n"
     "puts [expr {([clock milliseconds] - $started) / 1000.0}]\n"},
    {"perl_time", "perl", "perl-base", {"-le", "print time"}, measures::date},
    {"perl_time_hires", "perl", "perl", {"-MTime::HiRes=time", "-le", "print time"}, measures::date},
    {"gawk_systime", "gawk", "gawk", {"BEGIN { print systime() }"}, measures::date},
    {"cxx_system_clock_now", SYSTEM_CLOCK_HOST, "", {"now"}, measures::date},
    {"cxx_condition_variable_wait_until", SYSTEM_CLOCK_HOST, "", {"wait_until"}, measures::seconds_waited, 0.3},
    {"cxx_timed_mutex_try_lock_until", SYSTEM_CLOCK_HOST, "", {"try_lock_until"}, measures::seconds_waited, 0.3},
    {"cxx_this_thread_sleep_until", SYSTEM_CLOCK_HOST, "", {"sleep_until"}, measures::seconds_waited, 0.3},
    {"ruby_time_now", "ruby", "ruby", {"-e", "puts Time.now.to_f"}, measures::date},
    {"node_date_now", "node", "nodejs", {"-e", "console.log(Date.now() / 1000)"}, measures::date},
    {"php_microtime", "php", "php-cli", {"-r", "echo microtime(true), \"\\n\";"}, measures::date},
};

void PrintTo(const program_case &row, std::ostream *os) { *os << row.name; }

std::string find_program(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return std::filesystem::exists(name) ? name : "";
    for (const char *directory : {"/usr/bin", "/bin"}) {
        const std::string path = std::string(directory) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

long long real_now() { return static_cast<long long>(std::time(nullptr)); }

// The real time in seconds on 'clock'. A program may read the coarse clock
// (time(), CLOCK_REALTIME_COARSE) or the fine one, and the coarse one lags
// the fine one by up to a tick, more on a loaded machine: a reading is
// bracketed by the coarse clock before it and the fine clock after it.
double real_seconds_on(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The environment a run in the default mode gives a program, as the
// command's --env prints it, once the command preloads the wall-clock
// library; until then both libraries, the clock library first, as the
// default mode is to preload them.
std::vector<std::string> shifted_environment(long long offset, const std::string &home) {
    const std::string offset_text = (offset < 0 ? "" : "+") + std::to_string(offset);
    std::vector<std::string> env;
    auto composed = run_process({SLEWTICK_COMMAND, "--env", offset_text}, {});
    EXPECT_EQ(composed.exit_status, 0) << composed.err;
    for (const std::string &line : split_lines(composed.out))
        env.push_back(line);
    const bool both = std::any_of(env.begin(), env.end(), [](const std::string &variable) {
        return variable.rfind("LD_PRELOAD=", 0) == 0 && variable.find("libslewtick-wallclock.so") != std::string::npos;
    });
    if (!both) {
        const std::string wallclock = beside(SLEWTICK_LIBRARY, "libslewtick.so", "libslewtick-wallclock.so");
        env = {"LD_PRELOAD=" + std::string(SLEWTICK_LIBRARY) + " " + wallclock, "SLEWTICK_OFFSET=" + offset_text};
    }
    env.insert(env.end(), {"PATH=/usr/bin:/bin", "HOME=" + home, "LC_ALL=C", "TZ=UTC"});
    return env;
}

// ls -l writes a file's date with its time of day when the file is less
// than six months old by the clock ls reads, and with its year otherwise.
std::string listed_date(long long modified, bool recent) {
    const time_t t = static_cast<time_t>(modified);
    struct tm broken;
    gmtime_r(&t, &broken);
    char text[64];
    std::strftime(text, sizeof text, recent ? "%b %e %H:%M" : "%b %e  %Y", &broken);
    return text;
}

class WallClockPrograms : public testing::TestWithParam<program_case> {};

TEST_P(WallClockPrograms, AgreeWithTheRealDateShifted) {
    const program_case &row = GetParam();
    if (SYSTEM_CLOCK_HOST[0] == '\0')
        GTEST_SKIP() << "sanitizer build: its libraries need its runtime, which the machine's programs lack";
    const std::string program = find_program(row.program);
    if (program.empty())
        GTEST_SKIP() << row.program << " is not installed here (package " << row.package << ")";
    slewtick_test::scratch_directory directory;
    // An old file: a year and a day old by the real date.
    const long long file_time = real_now() - year - 86400;
    const std::string file = directory / "old-file";
    std::ofstream(file) << "old\n";
    struct timespec times[2] = {{static_cast<time_t>(file_time), 0}, {static_cast<time_t>(file_time), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const std::string script = directory / "script";
    if (row.script != nullptr)
        std::ofstream(script) << row.script;

    std::vector<std::string> argv{program};
    for (std::string argument : row.arguments) {
        if (argument == "{file}")
            argument = file;
        else if (argument == "{script}")
            argument = script;
        argv.push_back(argument);
    }
    for (long long offset : {year, -year}) {
        SCOPED_TRACE(offset);
        auto environment = shifted_environment(offset, directory.path().string());
        const double before = real_seconds_on(CLOCK_REALTIME_COARSE);
        auto result = run_process(argv, environment);
        const double after = real_seconds_on(CLOCK_REALTIME);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        auto lines = split_lines(result.out);
        ASSERT_FALSE(lines.empty()) << result.err;
        switch (row.what) {
        case measures::date: {
            // A program that prints whole seconds truncates, and one that
            // prints a fraction may round its last digit up (php prints four).
            const double shown = std::stod(lines[0]);
            EXPECT_GE(shown, std::floor(before) + static_cast<double>(offset)) << lines[0];
            EXPECT_LE(shown, after + static_cast<double>(offset) + 0.001) << lines[0];
            break;
        }
        case measures::seconds_waited: {
            const double waited = std::stod(lines[0]);
            EXPECT_GE(waited, row.wait * 0.9) << lines[0];
            EXPECT_LE(waited, row.wait + 4) << lines[0];
            break;
        }
        case measures::recent_file:
            // A year behind, the file is a day old: recent. A year ahead,
            // two years old.
            EXPECT_NE(lines[0].find(listed_date(file_time, offset < 0)), std::string::npos) << lines[0];
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OnThisMachine, WallClockPrograms, testing::ValuesIn(program_cases),
                         [](const testing::TestParamInfo<program_case> &info) { return info.param.name; });

} // namespace
