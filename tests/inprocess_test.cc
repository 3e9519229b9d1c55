// The library linked into this test binary, ahead of a fixture clock, for
// cases that change the environment between calls within one process and for
// running under the sanitizers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" void *get_libc(void);
extern "C" void init_slewtick(void);

namespace {

constexpr time_t fixture_now = 1700000000;
constexpr int errno_marker = 1234;

class InProcess : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("SLEWTICK_OFFSET");
        setenv("FIXTURE_CLOCK", "1700000000", 1);
    }
    void TearDown() override {
        unsetenv("SLEWTICK_OFFSET");
        unsetenv("FIXTURE_CLOCK");
    }
};

// Each step changes the environment the way programs do; the next call must
// see the change, because nothing of the environment is cached.
TEST_F(InProcess, EveryWayOfChangingTheEnvironmentTakesEffectAtTheNextCall) {
    static char in_place[] = "SLEWTICK_OFFSET=10";
    struct {
        const char *name;
        std::function<void()> change;
        time_t shift;
    } steps[] = {
        {"setenv", [] { setenv("SLEWTICK_OFFSET", "120", 1); }, 120},
        {"setenv_again", [] { setenv("SLEWTICK_OFFSET", "-7", 1); }, -7},
        {"unsetenv", [] { unsetenv("SLEWTICK_OFFSET"); }, 0},
        {"putenv", [] { putenv(in_place); }, 10},
        {"putenv_string_changed_in_place", [] { std::memcpy(in_place + 16, "20", 2); }, 20},
        {"clearenv",
         [] {
             clearenv();
             setenv("FIXTURE_CLOCK", "1700000000", 1);
         },
         0},
        {"setenv_after_clearenv", [] { setenv("SLEWTICK_OFFSET", "+3600", 1); }, 3600},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        time_t stored = 0;
        EXPECT_EQ(time(nullptr), fixture_now + step.shift);
        EXPECT_EQ(time(&stored), fixture_now + step.shift);
        EXPECT_EQ(stored, fixture_now + step.shift);
    }
}

// The library looks for the variable itself rather than through getenv(), and
// must find what getenv() finds. Each row is an environment set as environ
// itself, so that shapes setenv() never makes (an entry without '=', two
// entries of one name) are met too. With no FIXTURE_CLOCK in it the fixture
// reads the platform clock, so the result is bracketed by two readings of it.
TEST_F(InProcess, FindsTheVariableWhereGetenvFindsIt) {
    struct {
        const char *name;
        bool null_environment;
        std::vector<std::string> entries;
        time_t shift;
    } rows[] = {
        {"null_environment", true, {}, 0},
        {"empty_environment", false, {}, 0},
        {"only_entry", false, {"SLEWTICK_OFFSET=5"}, 5},
        {"last_of_several", false, {"HOME=/root", "SHELL=/bin/sh", "SLEWTICK_OFFSET=5"}, 5},
        {"first_of_two_wins", false, {"SLEWTICK_OFFSET=5", "SLEWTICK_OFFSET=7"}, 5},
        {"longer_name", false, {"SLEWTICK_OFFSETS=5"}, 0},
        {"longer_name_first", false, {"SLEWTICK_OFFSET_=9", "SLEWTICK_OFFSET=5"}, 5},
        {"prefixes_of_the_name", false, {"SLEWTICK_OFFSE=9", "SLEWTICK=9", "S=9", "S"}, 0},
        {"name_without_equals", false, {"SLEWTICK_OFFSET"}, 0},
        {"name_without_equals_first", false, {"SLEWTICK_OFFSET", "SLEWTICK_OFFSET=5"}, 5},
        {"empty_entry_first", false, {"", "SLEWTICK_OFFSET=5"}, 5},
        {"other_case", false, {"slewtick_offset=9", "Slewtick_OFFSET=9"}, 0},
        {"name_inside_a_value", false, {"X=SLEWTICK_OFFSET=9"}, 0},
        {"empty_value_first", false, {"SLEWTICK_OFFSET=", "SLEWTICK_OFFSET=9"}, 0},
        {"equals_sign_starts_the_value", false, {"SLEWTICK_OFFSET==9"}, 0},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<char *> environment;
        for (std::string &entry : row.entries)
            environment.push_back(entry.data());
        environment.push_back(nullptr);

        char **saved = environ;
        environ = row.null_environment ? nullptr : environment.data();
        const char *found = getenv("SLEWTICK_OFFSET");
        const time_t getenv_shift = found != nullptr ? std::atoi(found) : 0;
        timespec before, after;
        clock_gettime(CLOCK_REALTIME, &before);
        const time_t result = time(nullptr);
        clock_gettime(CLOCK_REALTIME, &after);
        environ = saved;

        EXPECT_EQ(getenv_shift, row.shift) << "the row disagrees with getenv()";
        EXPECT_GE(result, before.tv_sec + row.shift);
        EXPECT_LE(result, after.tv_sec + row.shift);
    }
}

TEST_F(InProcess, ErrnoIsKeptBySuccessAndSetByFailure) {
    struct {
        const char *name;
        const char *offset;  // nullptr: absent
        const char *clock;
        time_t result;
        int error;
    } rows[] = {
        {"unshifted", nullptr, "1700000000", fixture_now, errno_marker},
        {"zero", "0", "1700000000", fixture_now, errno_marker},
        {"shifted", "60", "1700000000", fixture_now + 60, errno_marker},
        {"overflow", "9223372036854775807", "1700000000", -1, EOVERFLOW},
        {"offset_too_wide", "-99999999999999999999", "1700000000", -1, EOVERFLOW},
        {"clock_fails_unshifted", nullptr, "fail 5", -1, 5},
        {"clock_fails_shifted", "60", "fail 5", -1, 5},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.offset != nullptr)
            setenv("SLEWTICK_OFFSET", row.offset, 1);
        else
            unsetenv("SLEWTICK_OFFSET");
        setenv("FIXTURE_CLOCK", row.clock, 1);
        errno = errno_marker;
        EXPECT_EQ(time(nullptr), row.result);
        EXPECT_EQ(errno, row.error);
    }
}

TEST_F(InProcess, LookupCanBeCalledDirectlyAndRepeatedly) {
    EXPECT_EQ(get_libc(), RTLD_NEXT);
    errno = errno_marker;
    init_slewtick();
    init_slewtick();
    EXPECT_EQ(errno, errno_marker);
    EXPECT_EQ(get_libc(), RTLD_NEXT);
    setenv("SLEWTICK_OFFSET", "5", 1);
    EXPECT_EQ(time(nullptr), fixture_now + 5);
}

} // namespace
