// What each OFFSET form means, against a fixed "now", and how bad ones are
// turned away.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "offset.h"

namespace {

constexpr int64_t now = 1700000000;           // 2023-11-14T22:13:20Z
constexpr int64_t new_year_2030 = 1893456000;  // 2030-01-01T00:00:00Z
const char not_an_offset[] = "not seconds, a duration, @SECONDS or a date-time";

class Offset : public testing::Test {
protected:
    void use_zone(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override { use_zone("UTC0"); }
};

TEST_F(Offset, FormsMeanTheseSeconds) {
    struct {
        const char *zone;
        const char *text;
        int64_t seconds;
    } rows[] = {
        {"UTC0", "3600", 3600},
        {"UTC0", "+90", 90},
        {"UTC0", "-60", -60},
        {"UTC0", "0", 0},
        {"UTC0", "10s", 10},
        {"UTC0", "+1d12h", 129600},
        {"UTC0", "-90m", -5400},
        {"UTC0", "2w3d", 17 * 86400},
        {"UTC0", "1h30m15s", 5415},
        {"UTC0", "-1w1s", -(7 * 86400 + 1)},
        {"UTC0", "@2000000000", 2000000000 - now},
        {"UTC0", "@0", -now},
        {"UTC0", "@-86400", -86400 - now},
        {"UTC0", "2038-01-19T03:14:08Z", 2147483648LL - now},
        {"UTC0", "2038-01-19t03:14:08z", 2147483648LL - now},
        {"UTC0", "2038-01-19T03:14:08.75Z", 2147483648LL - now},
        {"UTC0", "2030-01-01T00:00:00+02:00", new_year_2030 - 7200 - now},
        {"UTC0", "2030-01-01T00:00:00-0130", new_year_2030 + 5400 - now},
        {"UTC0", "2030-01-01 00:00Z", new_year_2030 - now},
        {"UTC0", "2028-02-29", 1835395200LL - now},
        {"UTC0", "1969-12-31T23:59:59Z", -1 - now},
        // mktime's answer is -1 here, a moment like any other.
        {"UTC0", "1969-12-31 23:59:59", -1 - now},
        {"XST-9", "1970-01-01 08:59:59", -1 - now},
        // The last offset whose moment still fits in a 64-bit time_t.
        {"UTC0", "9223372035154775807", INT64_MAX - now},
        {"UTC0", "-9223372036854775807", -INT64_MAX},
        // Local forms, nine hours ahead of UTC, with no daylight saving.
        {"XST-9", "2030-01-01 12:00", new_year_2030 + 3 * 3600 - now},
        {"XST-9", "2030-01-01T12:00:00", new_year_2030 + 3 * 3600 - now},
        {"XST-9", "2030-01-01", new_year_2030 - 9 * 3600 - now},
        {"XST-9", "2030-01-01T00:00:00Z", new_year_2030 - now},
        // Summer time in a zone with daylight saving.
        {"EST5EDT,M3.2.0,M11.1.0", "2030-07-01 00:00", new_year_2030 + 181 * 86400 + 4 * 3600 - now},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + row.text);
        use_zone(row.zone);
        slewtick::offset_reading reading = slewtick::read_offset(row.text, now);
        ASSERT_TRUE(reading.ok) << reading.error;
        EXPECT_EQ(reading.seconds, row.seconds);
    }
}

TEST_F(Offset, BadOffsetsAreRejectedWithTheReason) {
    struct {
        const char *zone;
        const char *text;
        const char *reason;
    } rows[] = {
        {"UTC0", "", not_an_offset},
        {"UTC0", "tomorrow", not_an_offset},
        {"UTC0", "+", not_an_offset},
        {"UTC0", "--5", not_an_offset},
        {"UTC0", "1.5", not_an_offset},
        {"UTC0", "1x", not_an_offset},
        {"UTC0", "1d12", not_an_offset},
        {"UTC0", "d", not_an_offset},
        {"UTC0", " 5", not_an_offset},
        {"UTC0", "@", not_an_offset},
        {"UTC0", "@soon", not_an_offset},
        {"UTC0", "2030-1-1", not_an_offset},
        {"UTC0", "2030-01-01 12", not_an_offset},
        {"UTC0", "2030-01-01T12:00:00 UTC", not_an_offset},
        {"UTC0", "99999999999999999999", "out of range"},
        {"UTC0", "99999999999999w", "out of range"},
        // Now plus these passes a 64-bit time_t: every time() call would fail.
        {"UTC0", "9223372036854775807", "out of range"},
        {"UTC0", "9223372035154775808", "out of range"},
        {"UTC0", "106751991167300d", "out of range"},
        {"UTC0", "@-9223372036854775807", "out of range"},
        {"UTC0", "2030-02-30", "no such date or time"},
        {"UTC0", "2029-02-29", "no such date or time"},
        {"UTC0", "2030-13-01", "no such date or time"},
        {"UTC0", "2030-00-10", "no such date or time"},
        {"UTC0", "2030-01-01T24:00", "no such date or time"},
        {"UTC0", "2030-01-01T12:60", "no such date or time"},
        {"UTC0", "2030-01-01T00:00:00+24:00", "no such time zone offset"},
        {"UTC0", "2030-01-01T00:00:00+02", "a time zone offset is +HH:MM or +HHMM"},
        // 02:30 is skipped when the clocks go forward on 2030-03-10.
        {"EST5EDT,M3.2.0,M11.1.0", "2030-03-10 02:30", "no such local time in this time zone"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " '" + row.text + "'");
        use_zone(row.zone);
        slewtick::offset_reading reading = slewtick::read_offset(row.text, now);
        EXPECT_FALSE(reading.ok) << reading.seconds;
        EXPECT_EQ(reading.error, row.reason);
    }
}

} // namespace
