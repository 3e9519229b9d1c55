// What each OFFSET form means, against a fixed "now", and how bad ones are
// turned away; calendar units and local times as date -d reads them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "offset.h"

// localtime_r as the OFFSET reader calls it, made on request to fail with
// errno untouched, or to succeed and leave errno set: the reader must judge
// by the result alone.
enum class localtime_fault { none, fails_leaving_errno, succeeds_setting_errno };
static localtime_fault planted = localtime_fault::none;

extern "C" struct tm *localtime_r(const time_t *timer, struct tm *result) noexcept {
    using function = struct tm *(*)(const time_t *, struct tm *);
    static const function real = reinterpret_cast<function>(dlsym(RTLD_NEXT, "localtime_r"));
    if (planted == localtime_fault::fails_leaving_errno)
        return nullptr;
    struct tm *reading = real(timer, result);
    if (planted == localtime_fault::succeeds_setting_errno)
        errno = EOVERFLOW;
    return reading;
}

namespace {

constexpr int64_t now = 1700000000;           // 2023-11-14T22:13:20Z
constexpr int64_t new_year_2030 = 1893456000;  // 2030-01-01T00:00:00Z
const char not_an_offset[] = "not seconds, a duration, @SECONDS or a date-time";
const char no_such_time[] = "no such time of day: hours are 00 to 23, minutes and seconds 00 to 59";
const char bad_unit[] = "': the units are s, m, h, d, w, mo and y";
const char eastern[] = "EST5EDT,M3.2.0,M11.1.0";
const char no_such_local_time[] = "no such local time in this time zone";

class Offset : public testing::Test {
protected:
    // The zone is left for read_offset to load, as in a command that has not
    // read it yet: loading it may leave errno set (a zone named by rules
    // rather than a file is first looked for as a file), which a reader that
    // took errno for a verdict would trip on. errno starts set too.
    slewtick::offset_reading read(const char *zone, const char *text, int64_t at = now) {
        setenv("TZ", "NONE0", 1);
        tzset();
        setenv("TZ", zone, 1);
        errno = ENOENT;
        return slewtick::read_offset(text, at);
    }
    void TearDown() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

TEST_F(Offset, FormsMeanTheseSeconds) {
    struct {
        const char *zone;
        const char *text;
        int64_t seconds;
        int64_t at = now;
    } rows[] = {
        {"UTC0", "3600", 3600},
        {"UTC0", "+90", 90},
        {"UTC0", "-60", -60},
        {"UTC0", "0", 0},
        {"UTC0", "010", 10},  // not octal
        {"UTC0", "09m", 540},
        {"UTC0", "10s", 10},
        {"UTC0", "+1d12h", 129600},
        {"UTC0", "-90m", -5400},
        {"UTC0", "2w3d", 17 * 86400},
        {"UTC0", "1h30m15s", 5415},
        {"UTC0", "-1w1s", -(7 * 86400 + 1)},
        // Calendar units count on from 2023-11-14 22:13:20; 2024 is a leap year.
        {"UTC0", "1y", 366 * 86400},
        {"UTC0", "1mo", 30 * 86400},
        {"UTC0", "+1y1mo1d1h", (366 + 30 + 1) * 86400 + 3600},
        {"UTC0", "-1y", -365 * 86400},
        {"UTC0", "12mo", 366 * 86400},
        {"UTC0", "0y", 0},
        // Back past year 0, months count on the proleptic calendar: to
        // -0001-02-14, not to a month that a remainder toward zero names.
        {"UTC0", "-24297mo", -62194873600LL - now},
        // Eight digits that are no date, or that carry a sign or a unit, are seconds.
        {"UTC0", "+20300101", 20300101},
        {"UTC0", "-20300101", -20300101},
        {"UTC0", "20300101s", 20300101},
        {"UTC0", "20301301", 20301301},
        {"UTC0", "20290229", 20290229},
        {"UTC0", "2030010", 2030010},
        {"UTC0", "203001010", 203001010},
        {"UTC0", "@2000000000", 2000000000 - now},
        {"UTC0", "@+2000000000", 2000000000 - now},
        {"UTC0", "@0", -now},
        {"UTC0", "@-86400", -86400 - now},
        // A fraction names a moment within a second, which a clock counted in
        // whole seconds reads as that second: the one that holds it.
        {"UTC0", "@1893456000.5", new_year_2030 - now},
        {"UTC0", "@1893456000,999999999999", new_year_2030 - now},
        {"UTC0", "@1893456000.000", new_year_2030 - now},
        {"UTC0", "@0.25", -now},
        {"UTC0", "@-1.5", -2 - now},
        {"UTC0", "@-0.5", -1 - now},
        {"UTC0", "@-1.0", -1 - now},
        {"UTC0", "2038-01-19T03:14:08Z", 2147483648LL - now},
        {"UTC0", "2038-01-19t03:14:08z", 2147483648LL - now},
        {"UTC0", "2038-01-19T03:14:08.75Z", 2147483648LL - now},
        {"UTC0", "2030-01-01T00:00:00+02:00", new_year_2030 - 7200 - now},
        {"UTC0", "2030-01-01T00:00:00-0130", new_year_2030 + 5400 - now},
        {"UTC0", "2030-01-01 00:00Z", new_year_2030 - now},
        // A date alone may end in Z, as date -d takes it: midnight UTC.
        {"XST-9", "2030-10-06Z", new_year_2030 + 278 * 86400 - now},
        {"UTC0", "2028-02-29", 1835395200LL - now},
        {"UTC0", "2000-02-29", 951782400LL - now},
        {"UTC0", "0000-01-01T00:00:00Z", -62167219200LL - now},
        {"UTC0", "9999-12-31T23:59:59Z", 253402300799LL - now},
        {"UTC0", "1969-12-31T23:59:59Z", -1 - now},
        // mktime's answer is -1 here, a moment like any other.
        {"UTC0", "1969-12-31 23:59:59", -1 - now},
        {"XST-9", "1970-01-01 08:59:59", -1 - now},
        // The last offset whose moment still fits in a 64-bit time_t.
        {"UTC0", "9223372035154775807", INT64_MAX - now},
        {"UTC0", "-9223372036854775807", -INT64_MAX},
        // The most negative offset and moment, whose magnitude no int64_t holds.
        {"UTC0", "-9223372036854775808", INT64_MIN},
        {"UTC0", "-15250284452471w3d15h30m8s", INT64_MIN},
        {"UTC0", "@-9223372036854775808", INT64_MIN, 0},
        // Local forms, nine hours ahead of UTC, with no daylight saving.
        {"XST-9", "2030-01-01 12:00", new_year_2030 + 3 * 3600 - now},
        {"XST-9", "2030-01-01T12:00:00", new_year_2030 + 3 * 3600 - now},
        {"XST-9", "2030-01-01", new_year_2030 - 9 * 3600 - now},
        {"XST-9", "2030-01-01T00:00:00Z", new_year_2030 - now},
        // Summer time in a zone with daylight saving.
        {eastern, "2030-07-01 00:00", new_year_2030 + 181 * 86400 + 4 * 3600 - now},
        // 01:30 comes twice when the clocks go back on 2030-11-03; date -d
        // reads the first, still on summer time.
        {eastern, "2030-11-03 01:30", 1919914200 - now},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + row.text);
        slewtick::offset_reading reading = read(row.zone, row.text, row.at);
        ASSERT_TRUE(reading.ok) << reading.error;
        EXPECT_EQ(reading.seconds, row.seconds);
    }
}

TEST_F(Offset, BadOffsetsAreRejectedWithTheReason) {
    struct {
        const char *zone;
        const char *text;
        std::string reason;
    } rows[] = {
        {"UTC0", "", not_an_offset},
        {"UTC0", "tomorrow", not_an_offset},
        {"UTC0", "+", not_an_offset},
        {"UTC0", "--5", not_an_offset},
        {"UTC0", "1.5", not_an_offset},
        {"UTC0", "d", not_an_offset},
        {"UTC0", " 5", not_an_offset},
        {"UTC0", "1d 2h", not_an_offset},
        {"UTC0", "1x", std::string("unknown unit 'x") + bad_unit},
        {"UTC0", "5min", std::string("unknown unit 'min") + bad_unit},
        {"UTC0", "1M", std::string("unknown unit 'M") + bad_unit},
        {"UTC0", "2h30ms", std::string("unknown unit 'ms") + bad_unit},
        {"UTC0", "1d12", "'12' has no unit: the units are s, m, h, d, w, mo and y"},
        // Most who write eight digits that make a date mean the day.
        {"UTC0", "20300101", "ambiguous: write 2030-01-01 for the date or +20300101 for seconds"},
        {"UTC0", "20280229", "ambiguous: write 2028-02-29 for the date or +20280229 for seconds"},
        {"UTC0", "@", not_an_offset},
        {"UTC0", "@soon", not_an_offset},
        {"UTC0", "@12abc", not_an_offset},
        {"UTC0", "@1d", not_an_offset},
        {"UTC0", "@99999999999999999999", "out of range"},
        {"UTC0", "@.5", not_an_offset},
        {"UTC0", "@5.", not_an_offset},
        {"UTC0", "@1.5e3", not_an_offset},
        {"UTC0", "@1.5.5", not_an_offset},
        {"UTC0", "@1.5s", not_an_offset},
        {"UTC0", "2030-1-1", not_an_offset},
        {"UTC0", "10000-01-01", not_an_offset},
        {"UTC0", "2030-01-01 12", not_an_offset},
        {"UTC0", "2030-01-01T12:00:00 UTC", not_an_offset},
        {"UTC0", "99999999999999999999", "out of range"},
        {"UTC0", "99999999999999w", "out of range"},
        // Each unit fits; their sum does not.
        {"UTC0", "106751991167300d106751991167300d", "out of range"},
        {"UTC0", "9999999999y", "out of range"},
        {"UTC0", "-99999999999999999mo", "out of range"},
        {"UTC0", "9223372036854775807mo9223372036854775797mo", "out of range"},
        // Now plus these passes a 64-bit time_t: every time() call would fail.
        {"UTC0", "9223372036854775807", "out of range"},
        {"UTC0", "9223372035154775808", "out of range"},
        {"UTC0", "106751991167300d", "out of range"},
        {"UTC0", "9223372036854775000", "out of range"},
        // The month moves the start on; the seconds then pass the range.
        {"UTC0", "1mo9223372036854775800s", "out of range"},
        {"UTC0", "@-9223372036854775807", "out of range"},
        {"UTC0", "9223372036854775808", "out of range"},
        {"UTC0", "-9223372036854775809", "out of range"},
        {"UTC0", "2030-02-30", "no such date: the days of 2030-02 are 01 to 28"},
        {"UTC0", "2029-02-29", "no such date: the days of 2029-02 are 01 to 28"},
        {"UTC0", "2100-02-29", "no such date: the days of 2100-02 are 01 to 28"},
        {"UTC0", "2030-04-31", "no such date: the days of 2030-04 are 01 to 30"},
        {"UTC0", "2030-01-00", "no such date: the days of 2030-01 are 01 to 31"},
        {"UTC0", "2030-04-31T12:00Z", "no such date: the days of 2030-04 are 01 to 30"},
        {"UTC0", "2030-13-01", "no such date: the months are 01 to 12"},
        {"UTC0", "2030-00-10", "no such date: the months are 01 to 12"},
        {"UTC0", "2030-01-01T24:00", no_such_time},
        {"UTC0", "2030-01-01T12:60", no_such_time},
        // The clock the library shifts counts no leap seconds.
        {"UTC0", "2016-12-31T23:59:60Z", no_such_time},
        {"UTC0", "2016-12-31 23:59:60", no_such_time},
        {"UTC0", "2030-01-01T00:00:00+24:00", "no such time zone offset"},
        {"UTC0", "2030-01-01T00:00:00+01:60", "no such time zone offset"},
        {"UTC0", "2030-01-01T00:00:00+02", "a time zone offset is +HH:MM or +HHMM"},
        // No form has an offset after a bare date; the first of these looks
        // like a local time mistyped.
        {"UTC0", "2030-10-06-02:15",
         "a zone offset follows a time of day, as in 2030-10-06T00:00-02:15; a date alone is 2030-10-06 (local "
         "midnight) or 2030-10-06Z"},
        {"UTC0", "2030-03-10+02:30",
         "a zone offset follows a time of day, as in 2030-03-10T00:00+02:30; a date alone is 2030-03-10 (local "
         "midnight) or 2030-03-10Z"},
        {"UTC0", "2030-02-04-0700",
         "a zone offset follows a time of day, as in 2030-02-04T00:00-0700; a date alone is 2030-02-04 (local "
         "midnight) or 2030-02-04Z"},
        // Times skipped when the clocks go forward: 02:00 to 03:00 in New
        // York, 01:00 to 02:00 in London, 02:00 to 02:30 at Lord Howe Island.
        {eastern, "2030-03-10 02:30", no_such_local_time},
        {"GMT0BST,M3.5.0/1,M10.5.0", "2030-03-31 01:00", no_such_local_time},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "2030-10-06 02:15", no_such_local_time},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " '" + row.text + "'");
        slewtick::offset_reading reading = read(row.zone, row.text);
        EXPECT_FALSE(reading.ok) << reading.seconds;
        EXPECT_EQ(reading.error, row.reason);
    }
}

// Months and years counted from a "now" that a local date-time names, and
// local times that a change of the clocks repeats, each with the moment
// date -d gives: the words it takes for the same count ('date' empty: the
// start alone, read as a date-time; null: a zone whose names date -d cannot
// be told, compared from the real now below).
struct calendar_row {
    const char *zone;
    const char *start;
    const char *offset;
    const char *moment;
    const char *date;
};

const char new_york[] = "America/New_York";
const char london[] = "Europe/London";
const char lord_howe[] = "Australia/Lord_Howe";
const char santiago[] = "America/Santiago";
const char casablanca[] = "Africa/Casablanca";
const char berlin[] = "Europe/Berlin";
const char pyongyang[] = "Asia/Pyongyang";
// The same rules as London's, Lord Howe Island's and Santiago's, with names
// that date -d reads as the local zone where tzdata's are numbers or GMT
// (which it reads as UTC, not as the local zone).
const char london_rules[] = "WET0WEST,M3.5.0/1,M10.5.0";
const char lord_howe_rules[] = "LHST-10:30LHDT-11,M10.1.0,M4.1.0";
const char santiago_rules[] = "CLT4CLST,M9.1.6/24,M4.1.6/24";

const calendar_row calendar_rows[] = {
    // The time of day is read on the side of daylight saving that now is on:
    // across a change, the result moves by the change.
    {new_york, "2026-12-21 00:31", "3mo", "2027-03-21T01:31:00-04:00", "+3 months"},
    {new_york, "2030-01-15 12:00", "6mo", "2030-07-15T13:00:00-04:00", "+6 months"},
    {new_york, "2030-07-15 12:00", "-1y6mo", "2029-01-15T11:00:00-05:00", "-1 year -6 months"},
    {new_york, "2030-01-15 12:00", "1y2mo3h30m", "2031-03-15T16:30:00-04:00", "+1 year +2 months +3 hours +30 minutes"},
    {new_york, "2026-12-21 00:31", "-9mo", "2026-03-21T01:31:00-04:00", "-9 months"},
    {london, "2026-12-21 05:42", "4mo", "2027-04-21T06:42:00+01:00", nullptr},
    {london_rules, "2026-12-21 05:42", "4mo", "2027-04-21T06:42:00+01:00", "+4 months"},
    {london, "2030-07-01 00:30", "6mo", "2030-12-31T23:30:00+00:00", "+6 months"},
    {lord_howe_rules, "2026-12-21 16:42", "4mo", "2027-04-21T16:12:00+10:30", "+4 months"},
    {lord_howe, "2026-12-21 16:42", "4mo", "2027-04-21T16:12:00+10:30", nullptr},
    {lord_howe, "2027-06-21 16:12", "-7mo", "2026-11-21T16:42:00+11:00", nullptr},
    {santiago_rules, "2026-12-21 02:42", "7mo", "2027-07-21T01:42:00-04:00", "+7 months"},
    {santiago, "2026-12-21 02:42", "7mo", "2027-07-21T01:42:00-04:00", nullptr},
    {santiago, "2027-07-21 01:42", "-7mo", "2026-12-21T02:42:00-03:00", nullptr},
    // Morocco's clocks go back an hour for Ramadan, which tzdata counts as
    // the side with daylight saving.
    {casablanca, "2026-12-21 06:42", "-9mo", "2026-03-21T05:42:00+00:00", nullptr},
    {casablanca, "2026-12-21 06:42", "4mo", "2027-04-21T06:42:00+01:00", nullptr},
    // No change between: the time of day stays.
    {new_york, "2030-04-15 12:00", "6mo", "2030-10-15T12:00:00-04:00", "+6 months"},
    {lord_howe_rules, "2030-01-15 12:00", "-1y", "2029-01-15T12:00:00+11:00", "-1 year"},
    // A day past the month's end counts on into the next month.
    {new_york, "2030-01-31 12:00", "1mo", "2030-03-03T12:00:00-05:00", "+1 month"},
    {new_york, "2028-01-31 12:00", "1mo", "2028-03-02T12:00:00-05:00", "+1 month"},
    {new_york, "2030-03-31 12:00", "-1mo", "2030-03-03T11:00:00-05:00", "-1 month"},
    {new_york, "2028-02-29 12:00", "1y", "2029-03-01T12:00:00-05:00", "+1 year"},
    {new_york, "2030-08-31 12:00", "2mo", "2030-10-31T12:00:00-04:00", "+2 months"},
    // A time the clocks skip is read on the side now is on: from winter,
    // 02:30 standard time is 03:30 summer time; from summer, 01:30 summer
    // time is 00:30 winter time.
    {new_york, "2030-02-10 02:30", "1mo", "2030-03-10T03:30:00-04:00", "+1 month"},
    {london_rules, "2030-02-28 01:30", "1mo", "2030-03-28T01:30:00+00:00", "+1 month"},
    {london, "2029-08-31 01:30", "7mo", "2030-03-31T00:30:00+00:00", "+7 months"},
    {london, "2030-01-31 01:30", "2mo", "2030-03-31T02:30:00+01:00", nullptr},
    {london_rules, "2030-01-31 01:30", "2mo", "2030-03-31T02:30:00+01:00", "+2 months"},
    {lord_howe_rules, "2030-09-06 02:15", "1mo", "2030-10-06T02:45:00+11:00", "+1 month"},
    {lord_howe_rules, "2030-04-06 02:15", "6mo", "2030-10-06T01:45:00+10:30", "+6 months"},
    // London kept +01:00 as standard time from 1968 to 1971, then went from
    // 02:00 GMT to 03:00 summer time on 1972-03-19 (date -d's BST is summer
    // time, so it cannot be told this side by name).
    {london, "1970-02-19 02:30", "25mo", "1972-03-19T03:30:00+01:00", nullptr},
    // In 1947 Berlin went from summer time (+02:00) to midsummer time
    // (+03:00) at 03:00 on May 11. From winter, mktime comes back to the
    // summer-time moment first and keeps it.
    {berlin, "1946-04-11 03:59:15", "13mo", "1947-05-11T02:59:15+02:00", "+13 months"},
    // Skips that leave the side of daylight saving as it is: from summer time
    // across Berlin's, and Pyongyang's move from +08:30 to +09:00 at 23:30
    // on 2018-05-04. mktime finds no moment there and date -d says "invalid
    // date"; the time is read moved on by the skip.
    {berlin, "1946-06-11 03:59:15", "11mo", "1947-05-11T04:59:15+03:00", nullptr},
    {pyongyang, "2018-04-04 23:45", "1mo", "2018-05-05T00:15:00+09:00", nullptr},
    // A time the clocks repeat is the one on the side now is on.
    {new_york, "2030-10-03 01:30", "1mo", "2030-11-03T01:30:00-04:00", "+1 month"},
    {new_york, "2030-01-03 01:30", "10mo", "2030-11-03T01:30:00-05:00", "+10 months"},
    {new_york, "2031-11-03 01:30", "-1y", "2030-11-03T01:30:00-05:00", "-1 year"},
    {london, "2029-10-27 01:30", "1y", "2030-10-27T01:30:00+01:00", "+1 year"},
    {london_rules, "2029-12-27 01:30", "10mo", "2030-10-27T01:30:00+00:00", "+10 months"},
    {lord_howe_rules, "2030-03-07 01:45", "1mo", "2030-04-07T01:45:00+11:00", "+1 month"},
    {lord_howe_rules, "2029-04-07 01:45", "1y", "2030-04-07T01:45:00+10:30", "+1 year"},
    // A repeated time given as a date-time is the first in zones behind UTC
    // and the second elsewhere, as date -d reads it.
    {new_york, "2030-11-03 01:30", "0", "2030-11-03T01:30:00-04:00", ""},
    {eastern, "2030-11-03 01:30", "0", "2030-11-03T01:30:00-04:00", ""},
    {london, "2030-10-27 01:30", "0", "2030-10-27T01:30:00+00:00", ""},
    {lord_howe, "2030-04-07 01:45", "0", "2030-04-07T01:45:00+10:30", ""},
};

const char *const database_zones[] = {new_york, london, lord_howe, santiago, casablanca, berlin, pyongyang};

// Zones named by a file need the time zone database.
bool zones_installed() {
    const char *directory = std::getenv("TZDIR");
    std::string base = directory != nullptr ? directory : "/usr/share/zoneinfo";
    for (const char *zone : database_zones)
        if (access((base + "/" + zone).c_str(), R_OK) != 0)
            return false;
    return true;
}

// The local forms read the local clock through localtime_r, whose result
// alone says whether it answered.
TEST_F(Offset, LocalClockIsJudgedByLocaltimeResultNotErrno) {
    struct {
        const char *text;
        localtime_fault fault;
        bool ok;
        int64_t seconds;
    } rows[] = {
        {"2030-01-01", localtime_fault::succeeds_setting_errno, true, new_year_2030 - 9 * 3600 - now},
        {"1mo", localtime_fault::succeeds_setting_errno, true, 30 * 86400},
        {"2030-01-01", localtime_fault::fails_leaving_errno, false, 0},
        {"1mo", localtime_fault::fails_leaving_errno, false, 0},
    };
    setenv("TZ", "XST-9", 1);
    tzset();
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.text) + (row.ok ? " (errno set)" : " (fails)"));
        planted = row.fault;
        errno = 0;
        slewtick::offset_reading reading = slewtick::read_offset(row.text, now);
        planted = localtime_fault::none;
        EXPECT_EQ(reading.ok, row.ok) << reading.error;
        if (row.ok)
            EXPECT_EQ(reading.seconds, row.seconds);
        else
            EXPECT_EQ(reading.error, "out of range");
    }
}

class CalendarOffset : public Offset {
protected:
    void SetUp() override {
        if (!zones_installed())
            GTEST_SKIP() << "the time zone database is not installed (apt-get install tzdata)";
    }
    // The moment a row's start names, and the one its offset leads to when
    // the command starts then.
    void read_row(const calendar_row &row, int64_t &start, int64_t &moment) {
        slewtick::offset_reading reading = read(row.zone, row.start, 0);
        ASSERT_TRUE(reading.ok) << reading.error;
        start = reading.seconds;
        reading = read(row.zone, row.offset, start);
        ASSERT_TRUE(reading.ok) << reading.error;
        moment = start + reading.seconds;
    }
};

TEST_F(CalendarOffset, CountOnTheLocalCalendar) {
    for (const calendar_row &row : calendar_rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + row.start + " " + row.offset);
        int64_t start = 0, moment = 0;
        read_row(row, start, moment);
        slewtick::offset_reading wanted = read("UTC0", row.moment, 0);
        ASSERT_TRUE(wanted.ok) << wanted.error;
        EXPECT_EQ(moment, wanted.seconds);
    }
}

// A zone that counts leap seconds reads 27 seconds behind the same moment in
// UTC (in these years), and counts its calendar on that reading, as date -d
// and mktime do.
TEST_F(Offset, ALeapSecondZoneCountsOnItsOwnReading) {
    const char zone[] = "right/UTC";
    const char *directory = std::getenv("TZDIR");
    if (access(((directory != nullptr ? directory : "/usr/share/zoneinfo") + std::string("/") + zone).c_str(),
               R_OK) != 0)
        GTEST_SKIP() << "no zone that counts leap seconds (Debian: apt-get install tzdata-legacy)";
    const int64_t december_21_at_midnight = 1797811200 + 27;
    struct {
        const char *text;
        int64_t seconds;
    } rows[] = {
        {"1mo", 31 * 86400},
        {"-1y", -365 * 86400},
        {"2027-01-01 00:00", 11 * 86400},
        {"2026-12-21", 0},
        // Around the leap second at the end of 2016: 23:59:60 is not the
        // 00:00 that follows it.
        {"2016-12-31 23:59:59", -314582402},
        {"2017-01-01 00:00", -314582400},
        {"2017-01-01 00:00:01", -314582399},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        slewtick::offset_reading reading = read(zone, row.text, december_21_at_midnight);
        ASSERT_TRUE(reading.ok) << reading.error;
        EXPECT_EQ(reading.seconds, row.seconds);
    }
}

// date's answer, in seconds since the epoch, for 'words' in the zone TZ
// names; 'ok' false when it gives none.
int64_t date_answer(const std::string &words, bool &ok) {
    std::string command = "date -d '" + words + "' +%s 2>/dev/null";
    FILE *output = popen(command.c_str(), "r");
    long long seconds = 0;
    ok = output != nullptr && std::fscanf(output, "%lld", &seconds) == 1;
    if (output != nullptr)
        ok = pclose(output) == 0 && ok;
    return seconds;
}

bool have_gnu_date() {
    FILE *version = popen("date --version 2>/dev/null", "r");
    char line[128] = "";
    if (version == nullptr || std::fgets(line, sizeof line, version) == nullptr)
        line[0] = '\0';
    if (version != nullptr)
        pclose(version);
    return std::string(line).find("GNU coreutils") != std::string::npos;
}

// The name the local clock gives its time at 'moment' when date -d takes it
// for the local zone (letters), else "".
std::string local_zone_word(int64_t moment) {
    time_t t = static_cast<time_t>(moment);
    std::tm reading{};
    if (localtime_r(&t, &reading) == nullptr || reading.tm_zone == nullptr)
        return {};
    std::string name = reading.tm_zone;
    if (name == "GMT" || name == "UTC" || name == "UT" || name == "Z")
        return {};
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return {};
    return name;
}

// date -d counts from its own now, which no option sets. Its start written
// with the local zone's name for that moment ("2026-12-21 00:31 EST") is
// read as now is: on the side of daylight saving the name says, which a
// bare date-time leaves to mktime.
TEST_F(CalendarOffset, AgreeWithDate) {
    if (!have_gnu_date())
        GTEST_SKIP() << "no GNU date to compare with";
    int compared = 0;
    for (const calendar_row &row : calendar_rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + row.start + " " + row.offset);
        int64_t start = 0, moment = 0;
        read_row(row, start, moment);
        bool ok;
        EXPECT_EQ(start, date_answer(row.start, ok));
        EXPECT_TRUE(ok);
        if (row.date == nullptr)
            continue;
        std::string words = row.start;
        if (*row.date) {
            std::string zone = local_zone_word(start);
            ASSERT_FALSE(zone.empty()) << "date -d cannot be told the side of " << row.start;
            words = std::string(row.date) + " " + row.start + " " + zone;
        }
        EXPECT_EQ(moment, date_answer(words, ok)) << "date -d '" << words << "'";
        EXPECT_TRUE(ok);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// From the real now, in zones whose clocks date -d cannot be told the side
// of by name: each count against date -d '+N months' run between two reads
// of the clock that agree, so both count from the same second.
TEST_F(CalendarOffset, AgreeWithDateFromNow) {
    if (!have_gnu_date())
        GTEST_SKIP() << "no GNU date to compare with";
    const int counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 25, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12};
    for (const char *zone : database_zones)
        for (int count : counts) {
            std::string offset = std::to_string(count) + "mo";
            std::string words = (count > 0 ? "+" : "") + std::to_string(count) + " months";
            SCOPED_TRACE(std::string(zone) + " " + offset);
            setenv("TZ", zone, 1);
            int64_t before, after, answer;
            bool ok;
            int tries = 0;
            // The clock date reads: time() may read a coarser clock that
            // has not yet reached the second date sees.
            auto now = [] {
                timespec t;
                clock_gettime(CLOCK_REALTIME, &t);
                return static_cast<int64_t>(t.tv_sec);
            };
            do {
                before = now();
                answer = date_answer(words, ok);
                after = now();
            } while (before != after && ++tries < 5);
            ASSERT_EQ(before, after) << "the clock moved on during every run of date";
            ASSERT_TRUE(ok) << "date -d '" << words << "'";
            slewtick::offset_reading reading = read(zone, offset.c_str(), before);
            ASSERT_TRUE(reading.ok) << reading.error;
            EXPECT_EQ(before + reading.seconds, answer) << "date -d '" << words << "'";
        }
}

TEST(DurationForWords, ANumberAndAUnitWordMakeADuration) {
    struct {
        const char *number;
        const char *word;
        const char *duration;
    } rows[] = {
        {"1", "day", "+1d"},      {"-2", "hours", "-2h"},  {"+3", "weeks", "+3w"},
        {"1", "month", "+1mo"},   {"5", "years", "+5y"},   {"10", "min", "+10m"},
        {"30", "seconds", "+30s"}, {"10", "mins", "+10m"}, {"2", "secs", "+2s"},
        {"3", "hrs", "+3h"},      {"4", "minutes", "+4m"}, {"5", "days", "+5d"},
        {"6", "months", "+6mo"},  {"1", "dayz", ""},       {"1d", "day", ""},
        {"", "day", ""},          {"1.5", "days", ""},     {"1", "perl", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.number) + " " + row.word);
        EXPECT_EQ(slewtick::duration_for_words(row.number, row.word), row.duration);
    }
}

} // namespace
