// The library as users meet it: preloaded into separate host programs of each
// ABI, with a fixture clock behind it so that every answer is exact.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "abi_table.h"
#include "process.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using slewtick_test::abi;
using slewtick_test::all_abis;
using slewtick_test::errno_numbers_of;
using slewtick_test::run_process;
using slewtick_test::split_lines;

constexpr long long fixture_now = 1700000000;  // 2023-11-14T22:13:20Z
constexpr int errno_marker = 1234;              // what time_host primes errno with
constexpr long long sentinel = 42;              // what time_host primes *t with

struct call {
    std::string step;
    long long result = 0;
    long long stored = sentinel;
    int error = 0;
    std::string text;  // the rest of a line that reports no call (dlerror)
};

// What a call should give: the shifted or unshifted time, or the overflow
// report, with errno and *t as the contract has them.
struct expected_call {
    long long result;
    long long stored;
    int error;
};

expected_call unshifted(long long now) { return {now, now, errno_marker}; }

expected_call shifted(long long now, __int128 offset, int time_bits) {
    __int128 sum = static_cast<__int128>(now) + offset;
    __int128 max = (static_cast<__int128>(1) << (time_bits - 1)) - 1;
    if (sum > max || sum < -max - 1)
        return {-1, sentinel, EOVERFLOW};
    return {static_cast<long long>(sum), static_cast<long long>(sum), errno_marker};
}

expected_call failed(int error) { return {-1, sentinel, error}; }

call parse_call(const std::string &line) {
    call c;
    std::istringstream words(line);
    words >> c.step;
    if (c.step == "dlerror") {
        std::getline(words >> std::ws, c.text);
        return c;
    }
    for (std::string word; words >> word;) {
        auto equals = word.find('=');
        std::string key = word.substr(0, equals);
        long long value = std::stoll(word.substr(equals + 1));
        if (key == "result")
            c.result = value;
        else if (key == "stored")
            c.stored = value;
        else if (key == "errno")
            c.error = static_cast<int>(value);
    }
    return c;
}

std::vector<call> run_host(const std::string &host, const std::vector<std::string> &steps,
                           const std::vector<std::string> &environment,
                           const std::vector<std::string> &launcher = {}) {
    std::vector<std::string> argv = launcher;
    argv.push_back(host);
    argv.insert(argv.end(), steps.begin(), steps.end());
    auto result = run_process(argv, environment);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<call> calls;
    for (const std::string &line : split_lines(result.out))
        calls.push_back(parse_call(line));
    return calls;
}

void expect_call(const call &actual, const expected_call &expected) {
    EXPECT_EQ(actual.result, expected.result) << actual.step;
    EXPECT_EQ(actual.error, expected.error) << actual.step;
    if (actual.step == "store")
        EXPECT_EQ(actual.stored, expected.stored) << actual.step;
}

class Preload : public testing::TestWithParam<abi> {
protected:
    void SetUp() override {
        if (!GetParam().skipped.empty()) {
            // Said on the terminal too: ctest keeps a skip's message in its log only.
            std::printf("skipping %s: %s\n", GetParam().name.c_str(), GetParam().skipped.c_str());
            GTEST_SKIP() << GetParam().skipped;
        }
        // The cases name errors as this machine's <errno.h> numbers them; the
        // ABI's programs report the numbers of its own (MIPS has others).
        const auto here = errno_numbers_of(ERRNO_NUMBERS, {});
        ASSERT_FALSE(here.empty()) << ERRNO_NUMBERS << " printed no errno numbers";
        const auto there = errno_numbers_of(GetParam().errno_numbers, GetParam().launcher);
        for (const auto &[name, number] : here) {
            auto found = there.find(name);
            ASSERT_NE(found, there.end()) << GetParam().errno_numbers << " does not print " << name;
            abi_errno_[number] = found->second;
        }
    }

    // Stands in for the free expect_call within these tests: the expected
    // errno is this machine's number, the result carries the ABI's.
    void expect_call(const call &actual, expected_call expected) const {
        if (auto found = abi_errno_.find(expected.error); found != abi_errno_.end())
            expected.error = found->second;
        ::expect_call(actual, expected);
    }

    std::string preload() const { return "LD_PRELOAD=" + GetParam().library + " " + GetParam().fixture; }

    std::vector<call> run(const std::vector<std::string> &steps, const std::vector<std::string> &environment) const {
        return run_host(GetParam().host, steps, environment, GetParam().launcher);
    }

    std::vector<std::string> environment(const char *offset, const std::string &clock) const {
        std::vector<std::string> env{preload(), "FIXTURE_CLOCK=" + clock};
        if (offset != nullptr)
            env.push_back(std::string("SLEWTICK_OFFSET=") + offset);
        return env;
    }

private:
    std::map<int, int> abi_errno_;  // this machine's errno number to the ABI's
};

struct offset_case {
    const char *name;
    const char *value;  // nullptr: the variable is absent
    std::optional<__int128> seconds;  // nullopt: beyond 64 bits
};

const offset_case offset_cases[] = {
    {"absent", nullptr, 0},
    {"zero", "0", 0},
    {"negative_zero", "-0", 0},
    {"empty", "", 0},
    {"letters", "tomorrow", 0},
    {"hexadecimal_reads_its_leading_zero", "0x10", 0},
    {"sign_alone", "-", 0},
    {"two_minutes_ahead", "120", 120},
    {"one_minute_behind", "-60", -60},
    {"plus_sign", "+5", 5},
    {"leading_blank", " 5", 5},
    {"leading_tab_and_newline", "\t\n5", 5},
    {"every_kind_of_leading_blank", "\v\f\r 5", 5},
    {"two_signs", "+-5", 0},
    {"blank_after_the_sign", "- 5", 0},
    {"trailing_unit_ends_the_number", "5s", 5},
    {"decimal_point_ends_the_number", "1.9", 1},
    {"blank_inside_ends_the_number", "1 2", 1},
    {"leading_zeros", "000120", 120},
    {"int_max", "2147483647", INT_MAX},
    {"int_min", "-2147483648", INT_MIN},
    {"beyond_int", "3000000000", 3000000000LL},
    {"beyond_int_negative", "-3000000000", -3000000000LL},
    {"int64_max", "9223372036854775807", INT64_MAX},
    {"int64_min", "-9223372036854775808", INT64_MIN},
    {"beyond_int64", "9223372036854775808", std::nullopt},
    {"beyond_int64_negative", "-9223372036854775809", std::nullopt},
    {"twenty_digits", "99999999999999999999", std::nullopt},
    // Beyond 64 bits, a value that wraps to a small one is still too wide.
    {"wraps_past_2_to_the_64", "18446744073709551620", std::nullopt},
    {"ten_times_int64_max_and_more", "92233720368547758080", std::nullopt},
    {"eighteen_digits", "999999999999999999", 999999999999999999LL},
    {"nineteen_digits", "-1000000000000000000", -1000000000000000000LL},
    {"leading_zeros_beyond_eighteen_digits", "000000000000000000120", 120},
    {"int64_min_after_leading_zeros", "-00000000009223372036854775808", INT64_MIN},
    {"beyond_int64_after_leading_zeros", "00000000009223372036854775808", std::nullopt},
};

TEST_P(Preload, ReadsTheOffsetAsSignedDecimalSeconds) {
    for (const offset_case &row : offset_cases) {
        SCOPED_TRACE(row.name);
        auto calls = run({"now", "store"}, environment(row.value, std::to_string(fixture_now)));
        ASSERT_EQ(calls.size(), 2u);
        expected_call expected = !row.seconds      ? failed(EOVERFLOW)
                                 : *row.seconds == 0 ? unshifted(fixture_now)
                                                     : shifted(fixture_now, *row.seconds, GetParam().time_bits);
        for (const call &c : calls)
            expect_call(c, expected);
    }
}

TEST_P(Preload, ReportsOverflowAtBothEndsOfTimeT) {
    const int bits = GetParam().time_bits;
    const long long max = bits == 64 ? INT64_MAX : INT32_MAX;
    const long long min = bits == 64 ? INT64_MIN : INT32_MIN;
    struct {
        const char *name;
        long long now;
        const char *value;
        expected_call expected;
    } rows[] = {
        {"reaches_the_maximum", max - 10, "10", {max, max, errno_marker}},
        {"passes_the_maximum", max - 10, "11", failed(EOVERFLOW)},
        {"reaches_the_minimum", min + 10, "-10", {min, min, errno_marker}},
        {"passes_the_minimum", min + 10, "-11", failed(EOVERFLOW)},
        {"widest_offset_from_the_maximum", max, "-9223372036854775808",
         bits == 64 ? expected_call{-1, -1, errno_marker} : failed(EOVERFLOW)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto calls = run({"now", "store"}, environment(row.value, std::to_string(row.now)));
        ASSERT_EQ(calls.size(), 2u);
        for (const call &c : calls)
            expect_call(c, row.expected);
    }
}

// Where the last digit decides whether the offset fits: the magnitude
// 2^63/10 followed by each digit, both signs. Each sign is set in one
// process with now at the end of time_t that the sign moves away from, so
// that every offset that fits in 64 bits is a moment of a 64-bit time_t, and
// in one with now at 0, where an offset read wrapped would be one too.
TEST_P(Preload, TheLastDigitDecidesOverflowAtTheEdgeOf64Bits) {
    const int bits = GetParam().time_bits;
    for (const bool negative : {false, true})
    for (const bool far_end : {true, false}) {
        const long long end = bits == 64 ? (negative ? INT64_MAX : INT64_MIN) : (negative ? INT32_MAX : INT32_MIN);
        const long long now = far_end ? end : 0;
        std::vector<std::string> steps;
        std::vector<expected_call> expected;
        for (int digit = 0; digit <= 9; ++digit) {
            const std::string value = (negative ? "-" : "") + std::string("922337203685477580") + char('0' + digit);
            const __int128 offset = (negative ? -1 : 1) * (static_cast<__int128>(922337203685477580LL) * 10 + digit);
            const bool fits = offset >= INT64_MIN && offset <= INT64_MAX;
            steps.insert(steps.end(), {"set", value, "store"});
            expected.push_back(fits ? shifted(now, offset, bits) : failed(EOVERFLOW));
        }
        SCOPED_TRACE(std::string(negative ? "negative" : "positive") + " from " + std::to_string(now));
        auto calls = run(steps, environment(nullptr, std::to_string(now)));
        ASSERT_EQ(calls.size(), expected.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(steps[3 * i + 1]);
            expect_call(calls[i], expected[i]);
        }
    }
}

// Only space and \t to \r are leading blanks; any other control byte ends
// the reading before a digit, as atoi() reads it.
TEST_P(Preload, OnlyTheSixBlanksLeadTheDigits) {
    std::vector<std::string> steps;
    std::vector<long long> shifts;
    for (int byte = 1; byte < 0x20; ++byte) {
        steps.insert(steps.end(), {"set", std::string(1, static_cast<char>(byte)) + "5", "store"});
        shifts.push_back(byte >= '\t' && byte <= '\r' ? 5 : 0);
    }
    for (const char *other : {" 5", "\x7f" "5", "\xa0" "5"}) {
        steps.insert(steps.end(), {"set", other, "store"});
        shifts.push_back(other[0] == ' ' ? 5 : 0);
    }
    auto calls = run(steps, environment(nullptr, std::to_string(fixture_now)));
    ASSERT_EQ(calls.size(), shifts.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("byte " + std::to_string(static_cast<unsigned char>(steps[3 * i + 1][0])));
        expect_call(calls[i], shifts[i] == 0 ? unshifted(fixture_now)
                                             : shifted(fixture_now, shifts[i], GetParam().time_bits));
    }
}

TEST_P(Preload, PassesAFailingClockThroughOnEveryPath) {
    for (const char *value : {static_cast<const char *>(nullptr), "0", "120", "-60",
                              "99999999999999999999"}) {
        SCOPED_TRACE(value != nullptr ? value : "(absent)");
        auto calls = run({"now", "store"}, environment(value, "fail 5"));
        ASSERT_EQ(calls.size(), 2u);
        for (const call &c : calls)
            expect_call(c, failed(5));
    }
}

TEST_P(Preload, SeesEachChangeToTheVariableAtTheNextCall) {
    auto calls = run({"now", "set", "120", "now", "store", "set", "-60", "store", "set", "0", "now", "set", "junk",
                      "now", "unset", "store"},
                     environment(nullptr, std::to_string(fixture_now)));
    const long long shifts[] = {0, 120, 120, -60, 0, 0, 0};
    ASSERT_EQ(calls.size(), std::size(shifts));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        expect_call(calls[i], shifts[i] == 0 ? unshifted(fixture_now)
                                             : shifted(fixture_now, shifts[i], GetParam().time_bits));
    }
}

TEST_P(Preload, ShiftsCallsBeforeMainAndThroughATakenAddress) {
    auto env = environment("120", std::to_string(fixture_now));
    env.push_back("TIME_HOST_CONSTRUCTOR=1");
    auto calls = run({"address"}, env);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].step, "constructor");
    for (const call &c : calls)
        expect_call(c, shifted(fixture_now, 120, GetParam().time_bits));
}

TEST_P(Preload, ShiftsThePlatformClock) {
    const long long day = 86400;
    std::vector<std::string> argv = GetParam().launcher;
    argv.insert(argv.end(), {GetParam().host, "now", "store"});
    long long before = static_cast<long long>(::time(nullptr));
    auto result = run_process(argv, {"LD_PRELOAD=" + GetParam().library, "SLEWTICK_OFFSET=86400"});
    long long after = static_cast<long long>(::time(nullptr));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    for (const std::string &line : split_lines(result.out)) {
        call c = parse_call(line);
        EXPECT_GE(c.result, before + day) << line;
        EXPECT_LE(c.result, after + day) << line;
        EXPECT_EQ(c.error, errno_marker) << line;
    }
}

// A second copy of the library behind the first, under another path or
// another name, must not add the offset a second time; and the lookups that
// find no second copy leave nothing for the host's dlerror(). A copy that
// the program loads itself comes after the fixture clock, which is then the
// next time() and no copy.
TEST_P(Preload, SecondCopyInTheSearchOrderShiftsOnce) {
    slewtick_test::scratch_directory directory;
    const std::string same_name = directory.copy(GetParam().library, "other/libslewtick.so");
    const std::string renamed = directory.copy(GetParam().library, "libtick.so");
    struct {
        const char *name;
        std::string preload;
        std::vector<std::string> first;  // steps before the first call
    } rows[] = {
        {"one_copy", GetParam().library, {}},
        {"same_name_other_path", GetParam().library + " " + same_name, {}},
        {"renamed", GetParam().library + ":" + renamed, {}},
        {"three_copies", GetParam().library + " " + renamed + " " + same_name, {}},
        {"copy_loaded_globally_before_the_first_call", GetParam().library, {"global", renamed}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> steps = row.first;
        steps.insert(steps.end(), {"now", "store", "dlerror"});
        auto calls = run(steps,
                         {"LD_PRELOAD=" + row.preload + " " + GetParam().fixture, "FIXTURE_CLOCK=1700000000",
                          "SLEWTICK_OFFSET=100"});
        ASSERT_EQ(calls.size(), 3u);
        expect_call(calls[0], shifted(fixture_now, 100, GetParam().time_bits));
        expect_call(calls[1], shifted(fixture_now, 100, GetParam().time_bits));
        EXPECT_EQ(calls[2].step + " " + calls[2].text, "dlerror none");
    }
}

// A child forked while another thread walks the loaded objects inherits the
// loader's lock of that walk held, by a thread it does not have; the first
// call's lookup must not need that lock.
TEST_P(Preload, ChildForkedDuringAWalkOfTheLoadedObjectsMakesTheFirstCall) {
    auto calls = run({"fork_during_walk"}, environment("120", std::to_string(fixture_now)));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].step, "fork_during_walk");
    expect_call(calls[0], shifted(fixture_now, 120, GetParam().time_bits));
}

// The command of each target, run as a user of it would (under the emulator
// too), composes an environment under which that target's programs are
// shifted; --env shows it without running anything of the target's.
TEST_P(Preload, CommandsEnvironmentShiftsThisAbisPrograms) {
    if (GetParam().command.empty())
        GTEST_SKIP() << "no slewtick command for " << GetParam().name << " (the target has no C++ library)";
    std::vector<std::string> argv = GetParam().launcher;
    argv.insert(argv.end(), {GetParam().command, "--env", "+1h"});
    auto composed = run_process(argv, {"LD_PRELOAD=" + GetParam().fixture});
    ASSERT_EQ(composed.exit_status, 0) << composed.err;
    std::vector<std::string> env = split_lines(composed.out);
    ASSERT_EQ(env.size(), 2u) << composed.out;
    env.push_back("FIXTURE_CLOCK=1700000000");
    // One LD_PRELOAD serves every kind of program: a 32-bit loader says that
    // it ignores each native entry (the clock and wall-clock libraries'),
    // and nothing else.
    std::vector<std::string> argv_host = GetParam().launcher;
    argv_host.insert(argv_host.end(), {GetParam().host, "now", "store"});
    auto result = run_process(argv_host, env);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string ignored = "from LD_PRELOAD cannot be preloaded (wrong ELF class: ELFCLASS64): ignored.";
    if (GetParam().name.rfind("i386", 0) == 0 && !result.err.empty()) {
        EXPECT_EQ(split_lines(result.err).size(), 2u) << result.err;
        for (const std::string &line : split_lines(result.err))
            EXPECT_EQ(line.size() - line.find(ignored), ignored.size()) << result.err;
    } else {
        EXPECT_EQ(result.err, "");
    }
    std::vector<call> calls;
    for (const std::string &line : split_lines(result.out))
        calls.push_back(parse_call(line));
    ASSERT_EQ(calls.size(), 2u);
    for (const call &c : calls)
        expect_call(c, shifted(fixture_now, 3600, GetParam().time_bits));
}

INSTANTIATE_TEST_SUITE_P(Abi, Preload, testing::ValuesIn(all_abis()),
                         [](const testing::TestParamInfo<abi> &info) { return info.param.name; });

TEST(LoaderVariants, ProgramBoundAtStartUpIsShifted) {
    auto calls = run_host(TIME_HOST_BINDNOW, {"now", "address"},
                          {std::string("LD_PRELOAD=") + SLEWTICK_LIBRARY + " " + FIXTURE_CLOCK,
                           "FIXTURE_CLOCK=1700000000", "SLEWTICK_OFFSET=-3600"});
    ASSERT_EQ(calls.size(), 2u);
    for (const call &c : calls)
        expect_call(c, shifted(fixture_now, -3600, 64));
}

// With libc ahead of the library there is no time() after it to find; the
// library must still answer, from the platform clock, and shift it, and its
// failed lookup must leave no message for the host's next dlerror().
// In a 32-bit program with a 64-bit time_t, it is __time64() that answers
// so, from the kernel's 64-bit clock.
TEST(NoNextTime, LibraryBehindLibcStillAnswersFromThePlatformClock) {
    std::string left_out;
    for (const char *host : {TIME_HOST_LIBC_FIRST, TIME_HOST32_TIME64_LIBC_FIRST})
    for (long long offset : {0LL, 86400LL, -86400LL}) {
        if (host[0] == '\0') {
            left_out = "the i386 rows: no 32-bit build";
            continue;
        }
        SCOPED_TRACE(std::string(host) + " " + std::to_string(offset));
        // libc's time() reads the coarse clock, which may lag the fine one
        // the library reads by a tick: the bounds are the coarse clock before
        // and the fine clock after, between which both readings fall.
        const auto seconds_on = [](clockid_t clock) {
            struct timespec now;
            clock_gettime(clock, &now);
            return static_cast<long long>(now.tv_sec);
        };
        long long before = seconds_on(CLOCK_REALTIME_COARSE);
        auto calls = run_host(host, {"now", "handle", "libslewtick.so", "dlerror"},
                              {"SLEWTICK_OFFSET=" + std::to_string(offset)});
        long long after = seconds_on(CLOCK_REALTIME);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[2].text, "none");
        // The program's own call binds to libc, proving the order.
        EXPECT_GE(calls[0].result, before);
        EXPECT_LE(calls[0].result, after);
        EXPECT_GE(calls[1].result, before + offset);
        EXPECT_LE(calls[1].result, after + offset);
        EXPECT_EQ(calls[1].error, errno_marker);
    }
    if (!left_out.empty())
        GTEST_SKIP() << left_out;
}

// A copy behind the i386 library that stands in for time() alone (as a build
// that hid __time64 did) takes time() off its hands, and leaves __time64()
// to it, or to a full copy further behind: each entry point shifts once.
TEST(SecondCopy, ACopyWithoutTime64LeavesTime64ToTheFirst) {
    if (TIME_ONLY_COPY32[0] == '\0')
        GTEST_SKIP() << "no 32-bit library in this build";
    slewtick_test::scratch_directory directory;
    const std::string full_copy = directory.copy(SLEWTICK_LIBRARY32, "libtick.so");
    const std::string library = SLEWTICK_LIBRARY32;
    const std::string time_only = TIME_ONLY_COPY32;
    struct {
        const char *name;
        std::string preload;
    } rows[] = {
        {"time_only_copy_behind", library + " " + time_only},
        {"full_copy_behind_the_time_only_one", library + " " + time_only + " " + full_copy},
        {"time_only_copy_between_two_full_ones", library + " " + full_copy + " " + time_only},
    };
    for (const auto &row : rows)
    for (const char *host : {TIME_HOST32, TIME_HOST32_TIME64}) {
        SCOPED_TRACE(std::string(row.name) + " " + host);
        auto calls = run_host(host, {"now", "store"},
                              {"LD_PRELOAD=" + row.preload + " " + FIXTURE_CLOCK32, "FIXTURE_CLOCK=1700000000",
                               "SLEWTICK_OFFSET=100"});
        ASSERT_EQ(calls.size(), 2u);
        for (const call &c : calls)
            expect_call(c, shifted(fixture_now, 100, 64));
    }
}

// The copy test reads the symbol table of the object behind the library
// itself. Each object here but the last adds the offset as a copy does, and
// must be taken for one, or the shift is made twice; the last only has names
// that begin as a copy's do and adds nothing, so that taken for a copy it
// would leave the call unshifted. The layouts of the GNU hash table are GNU
// ld's, checked here, since another linker may order the names otherwise.
TEST(SecondCopy, TheCopyTestReadsEveryShapeOfSymbolTable) {
    struct {
        const char *name;
        const char *object;
        const char *last_symbol;  // the name that must end the dynamic symbols, or null
    } rows[] = {
        {"init_slewtick_alone_in_the_highest_gnu_hash_chain", COPY_INIT_SLEWTICK_LAST, "init_slewtick"},
        {"get_libc_second_in_the_highest_gnu_hash_chain", COPY_GET_LIBC_LAST, "get_libc"},
        {"a_sysv_hash_table_alone", COPY_SYSV_HASH, nullptr},
        {"first_segment_away_from_the_load_bias", COPY_OFF_ITS_BIAS, nullptr},
        {"names_that_only_begin_as_a_copys", NAMES_LIKE_A_COPY, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.last_symbol != nullptr) {
            auto symbols = run_process({READELF, "--dyn-syms", "-W", row.object}, {});
            ASSERT_EQ(symbols.exit_status, 0) << "'" << READELF << "' (binutils): " << symbols.err;
            const auto lines = split_lines(symbols.out);
            ASSERT_FALSE(lines.empty());
            const std::string &last = lines.back();
            ASSERT_EQ(last.substr(last.find_last_of(' ') + 1), row.last_symbol)
                << "the linker laid out the hash table otherwise; the row no longer shows its case:\n"
                << symbols.out;
        }
        auto calls = run_host(TIME_HOST, {"now", "store", "dlerror"},
                              {std::string("LD_PRELOAD=") + SLEWTICK_LIBRARY + " " + row.object + " " + FIXTURE_CLOCK,
                               "FIXTURE_CLOCK=1700000000", "SLEWTICK_OFFSET=100"});
        ASSERT_EQ(calls.size(), 3u);
        expect_call(calls[0], shifted(fixture_now, 100, 64));
        expect_call(calls[1], shifted(fixture_now, 100, 64));
        EXPECT_EQ(calls[2].step + " " + calls[2].text, "dlerror none");
    }
}

// The first call asks the loader for the next time() and reads the symbol
// table of the object that defines it; no lookup of it fails, so nothing is
// allocated for an error, not even when the call comes from a signal handler
// that interrupted the program's own malloc().
TEST(FirstCall, AllocatesNothingInMainOrInASignalHandler) {
    if (FIRST_CALL_HOST[0] == '\0')
        GTEST_SKIP() << "sanitizer build: its runtime replaces malloc, as the counting host does";
    slewtick_test::scratch_directory directory;
    struct {
        const char *name;
        std::string host;
        std::string library;
        std::string fixture;
        int time_bits;
    } hosts[] = {
        {"native", FIRST_CALL_HOST, SLEWTICK_LIBRARY, FIXTURE_CLOCK, static_cast<int>(8 * sizeof(time_t))},
        {"i386", FIRST_CALL_HOST32, SLEWTICK_LIBRARY32, FIXTURE_CLOCK32, 32},
        {"i386_time64", FIRST_CALL_HOST32_TIME64, SLEWTICK_LIBRARY32, FIXTURE_CLOCK32, 64},
    };
    std::string left_out;
    for (const auto &host : hosts) {
        if (host.host.empty()) {
            left_out = "the i386 rows: no 32-bit build";
            continue;
        }
        const std::string copy = directory.copy(host.library, host.name + std::string("/libtick.so"));
        struct {
            const char *name;
            std::string preload;
            std::string clock;  // empty: the platform's
        } behind[] = {
            {"libc_next", host.library, ""},
            {"fixture_next", host.library + " " + host.fixture, "1700000000"},
            {"copy_next", host.library + " " + copy + " " + host.fixture, "1700000000"},
        };
        for (const auto &order : behind)
        // A handful of runs, since where the signal lands in the loop varies.
        for (const char *mode : {"main", "signal", "signal", "signal", "signal", "signal"}) {
            SCOPED_TRACE(std::string(host.name) + " " + order.name + " " + mode);
            std::vector<std::string> env{"LD_PRELOAD=" + order.preload, "SLEWTICK_OFFSET=3600"};
            if (!order.clock.empty())
                env.push_back("FIXTURE_CLOCK=" + order.clock);
            long long before = static_cast<long long>(::time(nullptr));
            auto result = run_process({host.host, mode}, env);
            long long after = static_cast<long long>(::time(nullptr));
            ASSERT_EQ(result.exit_status, 0) << result.err;
            std::istringstream line(result.out);
            std::string step, result_word, errno_word, allocations;
            line >> step >> result_word >> errno_word >> allocations;
            EXPECT_EQ(step, mode);
            EXPECT_EQ(allocations, "allocations=0") << result.out;
            call c = parse_call(step + " " + result_word + " " + errno_word);
            if (order.clock.empty()) {
                EXPECT_GE(c.result, before + 3600);
                EXPECT_LE(c.result, after + 3600);
                EXPECT_EQ(c.error, errno_marker);
            } else {
                expect_call(c, shifted(fixture_now, 3600, host.time_bits));
            }
        }
    }
    if (!left_out.empty())
        GTEST_SKIP() << left_out;
}

// The library finds the variable where getenv() does, in libc's environment,
// not in a variable of the program's that goes by one of its names.
TEST(Environment, TheProgramsOwnNamesForItAreNotWhatIsRead) {
    // Sanitizer builds leave the musl row out; the plain build runs it.
    std::vector<abi> abis = all_abis();
    auto musl_row = std::find_if(abis.begin(), abis.end(), [](const abi &a) { return a.name == "musl_x86_64"; });
    const abi musl = musl_row != abis.end() ? *musl_row : abi{"musl_x86_64", "", "", "", "", 64, {}, "", "not built"};
    struct {
        const char *name;
        std::string host;
        std::string library;
        std::string fixture;
    } rows[] = {
        {"glibc_program_defines_environ", TIME_HOST_OWN_ENVIRON, SLEWTICK_LIBRARY, FIXTURE_CLOCK},
        {"musl_program_copies__environ",
         musl.skipped.empty() ? std::filesystem::path(musl.host).replace_filename("time_host_names_environ").string()
                              : "",
         musl.library, musl.fixture},
    };
    std::string left_out;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.host.empty()) {
            left_out = "the musl row: " + musl.skipped;
            continue;
        }
        auto calls = run_host(row.host, {"now", "unset", "now", "set", "-60", "store"},
                              {"LD_PRELOAD=" + row.library + " " + row.fixture, "FIXTURE_CLOCK=1700000000",
                               "SLEWTICK_OFFSET=3600"});
        ASSERT_EQ(calls.size(), 3u);
        expect_call(calls[0], shifted(fixture_now, 3600, 64));
        expect_call(calls[1], unshifted(fixture_now));
        expect_call(calls[2], shifted(fixture_now, -60, 64));
    }
    if (!left_out.empty())
        GTEST_SKIP() << left_out;
}

// dlopen() holds the loader's lock while a plugin's constructor runs; a thread
// that the constructor starts and waits for cannot make the library's
// one-time lookup (dlsym) then. A host that calls init_slewtick() first has
// the lookup done already, and nothing waits: that of every copy of the
// library the calls are handed on to, too.
TEST(LoaderLock, EarlyInitEndsTheWaitOfAPluginsThread) {
    slewtick_test::scratch_directory directory;
    const std::string library = SLEWTICK_LIBRARY;
    const std::string copy = directory.copy(SLEWTICK_LIBRARY, "libtick.so");
    struct {
        const char *name;
        std::string preload;
        const char *when;
        int status;
        std::string out;
    } rows[] = {
        {"init_first", library, "early", 0, "1700003600\n"},
        {"init_first_with_copies_behind", library + " " + copy + " " + directory.copy(library, "other/libslewtick.so"),
         "early", 0, "1700003600\n"},
        {"lookup_under_the_lock", library, "late", 128 + SIGALRM, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto result = run_process({PLUGIN_HOST, THREAD_PLUGIN, row.when},
                                  {"LD_PRELOAD=" + row.preload + " " + FIXTURE_CLOCK,
                                   "FIXTURE_CLOCK=1700000000", "SLEWTICK_OFFSET=3600"});
        EXPECT_EQ(result.exit_status, row.status) << result.err;
        EXPECT_EQ(result.out, row.out);
    }
}

// A set-user-ID program must not take its clock from the user who runs it.
TEST(SecureExecution, SetUserIdProgramIgnoresTheVariable) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a set-user-ID copy of a host and run it as another user";
    const std::vector<std::string> nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> can_read = nobody;
    can_read.insert(can_read.end(), {"/usr/bin/test", "-r", SLEWTICK_LIBRARY, "-a", "-r", FIXTURE_CLOCK});
    if (run_process(can_read, {}).exit_status != 0)
        GTEST_SKIP() << "user nobody cannot read the build tree, from which the set-user-ID copy loads the library";
    // The i386 program with a 64-bit time_t calls __time64(), which must
    // ignore the variable too.
    std::string left_out;
    for (const char *linked : {TIME_HOST_LINKED, TIME_HOST32_TIME64_LINKED}) {
        if (linked[0] == '\0') {
            left_out = "the i386 row: no 32-bit build";
            continue;
        }
        SCOPED_TRACE(linked);
        char directory_template[] = "/tmp/slewtick-secure-XXXXXX";
        ASSERT_NE(mkdtemp(directory_template), nullptr);
        const std::filesystem::path directory = directory_template;
        const std::filesystem::path host = directory / "time_host";
        ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
        std::filesystem::copy_file(linked, host);

        std::vector<std::string> as_nobody = nobody;
        as_nobody.insert(as_nobody.end(), {host.string(), "secure", "now"});
        const std::vector<std::string> env{"SLEWTICK_OFFSET=3600", "FIXTURE_CLOCK=1700000000"};
        struct {
            const char *name;
            mode_t mode;
            const char *secure;
            expected_call expected;
        } rows[] = {
            {"plain_copy_is_shifted", 0755, "secure 0", shifted(fixture_now, 3600, 64)},
            {"set_user_id_copy_is_not", 04755, "secure 1", unshifted(fixture_now)},
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_EQ(chown(host.c_str(), 0, 0), 0);
            ASSERT_EQ(chmod(host.c_str(), row.mode), 0);
            auto result = run_process(as_nobody, env);
            ASSERT_EQ(result.exit_status, 0) << result.err;
            auto lines = split_lines(result.out);
            ASSERT_EQ(lines.size(), 2u) << result.out;
            EXPECT_EQ(lines[0], row.secure);
            expect_call(parse_call(lines[1]), row.expected);
        }
        std::filesystem::remove_all(directory);
    }
    if (!left_out.empty())
        GTEST_SKIP() << left_out;
}

} // namespace
