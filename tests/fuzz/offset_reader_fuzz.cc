// libFuzzer target: the command's OFFSET reader against properties that a
// second reading of the documented forms can check, in several zones and
// from several "now"s. Input: the first byte picks the zone (its low two
// bits) and the now (the rest: one of a list, or the next 8 bytes, little
// endian); what follows, up to a NUL, is the OFFSET.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "offset.h"

namespace {

const char *const zones[] = {"UTC", "America/New_York", "Australia/Lord_Howe", "Europe/Berlin"};

// Ordinary times, the edges of the range, and moments next to clock changes
// that month counts and local times meet: Berlin in April 1946 (13mo lands
// in its 1947 skip between two summer times), New York on a February 02:30,
// Lord Howe Island on a September 02:15, and 2030's new year.
const int64_t nows[] = {
    1700000000, 0, -1, INT64_MAX, INT64_MIN, INT64_MAX - 1000, INT64_MIN + 1000,
    -748731645, 1896939000, 1914853500, 1893456000,
};
constexpr size_t listed_nows = sizeof nows / sizeof nows[0];

using wide = __int128;
constexpr wide int64_max = INT64_MAX, int64_min = INT64_MIN;

[[noreturn]] void fail(const std::string &text, int64_t now, const char *zone, const std::string &what,
                       const slewtick::offset_reading &reading) {
    std::fprintf(stderr, "offset_reader_fuzz: '%s', now %lld, TZ=%s: %s (read: %s, %lld, '%s')\n", text.c_str(),
                 static_cast<long long>(now), zone, what.c_str(), reading.ok ? "ok" : "refused",
                 static_cast<long long>(reading.seconds), reading.error.c_str());
    std::abort();
}

// Decimal digits as a wide number; 'huge' once it passes anything 64 bits hold.
wide wide_number(const std::string &digits, bool &huge) {
    wide value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > int64_max * 100) {
            huge = true;
            return value;
        }
    }
    return value;
}

// The moment the fields name on a clock with no offset, and whether they
// name one at all: timegm moves fields that are out of range on, so fields
// that come back changed name no day or time of the calendar.
bool utc_moment(int year, int month, int day, int hour, int minute, int second, wide &moment) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    std::tm asked = fields;
    moment = timegm(&fields);
    return fields.tm_year == asked.tm_year && fields.tm_mon == asked.tm_mon && fields.tm_mday == asked.tm_mday &&
           fields.tm_hour == asked.tm_hour && fields.tm_min == asked.tm_min && fields.tm_sec == asked.tm_sec;
}

bool local_reading_is(int64_t moment, int year, int month, int day, int hour, int minute, int second) {
    time_t t = static_cast<time_t>(moment);
    std::tm reading{};
    if (localtime_r(&t, &reading) == nullptr)
        return false;
    return reading.tm_year == year - 1900 && reading.tm_mon == month - 1 && reading.tm_mday == day &&
           reading.tm_hour == hour && reading.tm_min == minute && reading.tm_sec == second;
}

// Whether the local clock reads the fields at some moment: each offset in
// force within 30 hours of them, sampled every 10 minutes, is tried.
bool some_moment_reads(wide as_if_utc, int year, int month, int day, int hour, int minute, int second) {
    for (wide probe = as_if_utc - 30 * 3600; probe <= as_if_utc + 30 * 3600; probe += 600) {
        time_t t = static_cast<time_t>(probe);
        std::tm reading{};
        if (localtime_r(&t, &reading) == nullptr)
            continue;
        wide moment = as_if_utc - reading.tm_gmtoff;
        if (local_reading_is(static_cast<int64_t>(moment), year, month, day, hour, minute, second))
            return true;
    }
    return false;
}

// A local reading's month, as months since year 0, its day and its time of day.
struct calendar_place {
    wide month;
    int day;
    int second_of_day;
};

bool calendar_place_at(int64_t moment, calendar_place &place) {
    time_t t = static_cast<time_t>(moment);
    std::tm reading{};
    if (localtime_r(&t, &reading) == nullptr)
        return false;
    place = {(static_cast<wide>(reading.tm_year) + 1900) * 12 + reading.tm_mon, reading.tm_mday,
             reading.tm_hour * 3600 + reading.tm_min * 60 + reading.tm_sec};
    return true;
}

// The documented forms, written out again; each match is checked on its own
// terms below.
const std::regex epoch_form("@([+-]?)([0-9]+)(?:[.,]([0-9]+))?");
const std::regex relative_form("([+-]?)((?:[0-9]+(?:mo|s|m|h|d|w|y))+|[0-9]+)");
const std::regex duration_part("([0-9]+)(mo|s|m|h|d|w|y)");
const std::regex date_time_form("([0-9]{4})-([0-9]{2})-([0-9]{2})"
                                "(?:[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,][0-9]+)?)?)?"
                                "(?:([Zz])|([+-])([0-9]{2}):?([0-9]{2}))?");

// The answer for a moment: its distance from now, or "out of range" where
// the moment or the distance is no 64-bit value.
void expect_moment(wide moment, int64_t now, const slewtick::offset_reading &reading, const std::string &text,
                   const char *zone) {
    wide seconds = moment - now;
    if (moment < int64_min || moment > int64_max || seconds < int64_min || seconds > int64_max) {
        if (reading.ok || reading.error != "out of range")
            fail(text, now, zone, "wanted out of range", reading);
        return;
    }
    if (!reading.ok || reading.seconds != static_cast<int64_t>(seconds))
        fail(text, now, zone, "wanted " + std::to_string(static_cast<long long>(seconds)), reading);
}

void check_relative(const std::smatch &match, const std::string &text, int64_t now, const char *zone,
                    const slewtick::offset_reading &reading) {
    const bool has_sign = match[1].length() != 0, negative = match[1] == "-";
    const std::string body = match[2];
    bool huge = false;
    wide fixed = 0, months = 0;
    if (body.find_first_not_of("0123456789") == std::string::npos) {
        fixed = wide_number(body, huge);
        // Eight digits that make a date are refused as ambiguous.
        wide ignored;
        if (!has_sign && body.size() == 8 &&
            utc_moment(std::stoi(body.substr(0, 4)), std::stoi(body.substr(4, 2)), std::stoi(body.substr(6, 2)), 0,
                       0, 0, ignored)) {
            if (reading.ok || reading.error.rfind("ambiguous: ", 0) != 0)
                fail(text, now, zone, "wanted ambiguous", reading);
            return;
        }
    } else {
        for (std::sregex_iterator part(body.begin(), body.end(), duration_part), end; part != end; ++part) {
            wide count = wide_number((*part)[1], huge);
            const std::string unit = (*part)[2];
            if (unit == "mo" || unit == "y")
                months += count * (unit == "y" ? 12 : 1);
            else
                fixed += count * (unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 604800);
            if (huge || fixed > int64_max * 100 || months > int64_max * 100)
                huge = true;
        }
    }
    // Each sum of magnitudes is held to what an int64_t holds with the sign.
    const wide limit = negative ? -int64_min : int64_max;
    if (huge || fixed > limit || months > limit) {
        if (reading.ok || reading.error != "out of range")
            fail(text, now, zone, "wanted out of range for a magnitude past 64 bits", reading);
        return;
    }
    if (negative) {
        fixed = -fixed;
        months = -months;
    }
    if (months == 0) {
        expect_moment(wide{now} + fixed, now, reading, text, zone);
        return;
    }
    // Months move the date on the local calendar; the time of day is now's,
    // or moved by a change of the clocks (by two hours at most in these
    // zones), so the month reached is the one counted, give or take one at a
    // month's end or a change near midnight. Away from both, the day and the
    // month are exactly now's day and the month counted.
    if (!reading.ok) {
        if (reading.error != "out of range")
            fail(text, now, zone, "a count of months refused for no range", reading);
        return;
    }
    const wide start = wide{now} + reading.seconds - fixed;
    calendar_place from, reached;
    if (start < int64_min || start > int64_max || !calendar_place_at(now, from) ||
        !calendar_place_at(static_cast<int64_t>(start), reached) || reached.month < from.month + months - 1 ||
        reached.month > from.month + months + 1)
        fail(text, now, zone, "the months do not move the date by their count", reading);
    const bool away_from_ends = from.day <= 28 && from.second_of_day >= 3 * 3600 && from.second_of_day < 21 * 3600;
    if (away_from_ends && (reached.month != from.month + months || reached.day != from.day ||
                           reached.second_of_day < from.second_of_day - 2 * 3600 ||
                           reached.second_of_day > from.second_of_day + 2 * 3600))
        fail(text, now, zone, "the months do not keep the day and the time of day", reading);
}

void check_date_time(const std::smatch &match, const std::string &text, int64_t now, const char *zone,
                     const slewtick::offset_reading &reading) {
    auto number = [&](int group) { return match[group].matched ? std::stoi(match[group]) : 0; };
    const int year = number(1), month = number(2), day = number(3), hour = number(4), minute = number(5),
              second = number(6);
    const bool has_time = match[4].matched, utc = match[7].matched, offset = match[8].matched;
    wide as_if_utc;
    const bool real_day_and_time = utc_moment(year, month, day, hour, minute, second, as_if_utc);
    const bool real_offset = !offset || (number(9) <= 23 && number(10) <= 59);
    if (!real_day_and_time || !real_offset || (offset && !has_time)) {
        if (reading.ok)
            fail(text, now, zone, "no such date, time or offset, or an offset after a bare date", reading);
        return;
    }
    if (utc || offset) {
        const int zone_seconds = (match[8] == "-" ? -1 : 1) * (number(9) * 3600 + number(10) * 60);
        expect_moment(as_if_utc - zone_seconds, now, reading, text, zone);
        return;
    }
    if (reading.ok) {
        if (!local_reading_is(static_cast<int64_t>(wide{now} + reading.seconds), year, month, day, hour, minute,
                              second))
            fail(text, now, zone, "the moment read does not read back as the local time", reading);
    } else if (reading.error == "no such local time in this time zone") {
        if (some_moment_reads(as_if_utc, year, month, day, hour, minute, second))
            fail(text, now, zone, "refused, yet the local clock reads it", reading);
    } else {
        // Only a now near an edge of the range leaves a real local time out of it.
        const wide distance = as_if_utc - now;
        if (reading.error != "out of range" || (distance > int64_min + 2 * 86400 && distance < int64_max - 2 * 86400))
            fail(text, now, zone, "a real local time refused", reading);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const char *zone = zones[data[0] & 3];
    size_t choice = data[0] >> 2, start = 1;
    int64_t now;
    if (choice < listed_nows) {
        now = nows[choice];
    } else {
        if (size < 9)
            return 0;
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | data[1 + i];
        std::memcpy(&now, &bits, sizeof now);
        start = 9;
    }
    const std::string text(reinterpret_cast<const char *>(data + start),
                           strnlen(reinterpret_cast<const char *>(data + start), size - start));
    // The regular expressions recurse on each character; an OFFSET is short.
    if (text.size() > 64)
        return 0;

    setenv("TZ", zone, 1);
    tzset();
    const slewtick::offset_reading reading = slewtick::read_offset(text, now);

    std::smatch match;
    if (std::regex_match(text, match, epoch_form)) {
        bool huge = false;
        wide seconds = wide_number(match[2], huge);
        if (huge)
            seconds = int64_max * 100;
        // A fraction is read as the whole second that holds the moment.
        const bool fraction = match[3].str().find_first_not_of('0') != std::string::npos;
        expect_moment(match[1] == "-" ? -seconds - (fraction ? 1 : 0) : seconds, now, reading, text, zone);
    } else if (std::regex_match(text, match, relative_form)) {
        check_relative(match, text, now, zone, reading);
        // -X reads as the opposite of +X, wherever both are in range.
        if (match[1].length() != 0) {
            std::string opposite = text;
            opposite[0] = opposite[0] == '-' ? '+' : '-';
            const slewtick::offset_reading other = slewtick::read_offset(opposite, now);
            if (reading.ok && other.ok && text.find_first_of("oy") == std::string::npos &&
                other.seconds != -reading.seconds)
                fail(text, now, zone, "its opposite reads " + std::to_string(other.seconds), reading);
        }
    } else if (std::regex_match(text, match, date_time_form)) {
        check_date_time(match, text, now, zone, reading);
    } else if (reading.ok) {
        fail(text, now, zone, "no documented form, yet accepted", reading);
    }
    return 0;
}
