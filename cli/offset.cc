// Reads OFFSET without regard to the locale: every character test below is on
// ASCII, and date-times go through timegm/mktime, which take numbers.
#include "offset.h"

#include <ctime>
#include <optional>

namespace slewtick {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the argument; each read either consumes what it names or
// leaves the position where it was.
struct cursor {
    std::string_view text;
    size_t position = 0;

    bool done() const { return position == text.size(); }
    char peek() const { return done() ? '\0' : text[position]; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++position;
        return true;
    }
    // An unsigned decimal number of any length; nullopt when there are no
    // digits or the value passes int64_t.
    std::optional<int64_t> number(bool &too_large) {
        size_t start = position;
        int64_t value = 0;
        while (is_digit(peek())) {
            int digit = text[position++] - '0';
            if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value))
                too_large = true;
        }
        if (position == start)
            return std::nullopt;
        return value;
    }
    // Exactly 'width' digits, as in the fields of a date.
    std::optional<int> field(size_t width) {
        if (text.size() - position < width)
            return std::nullopt;
        int value = 0;
        for (size_t i = 0; i < width; ++i) {
            char c = text[position + i];
            if (!is_digit(c))
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        position += width;
        return value;
    }
};

offset_reading failure(std::string error) { return {false, 0, std::move(error)}; }

const char out_of_range[] = "out of range";

offset_reading between(int64_t target, int64_t now) {
    int64_t seconds;
    if (__builtin_sub_overflow(target, now, &seconds))
        return failure(out_of_range);
    return {true, seconds, {}};
}

// A sign, then either plain seconds or a run of NUMBER UNIT pairs.
std::optional<offset_reading> read_relative(std::string_view text, int64_t now) {
    cursor in{text};
    bool negative = in.take('-');
    if (!negative)
        in.take('+');
    bool too_large = false;
    int64_t total = 0;
    bool any_unit = false;
    bool bare_number = false;
    while (!in.done()) {
        std::optional<int64_t> count = in.number(too_large);
        if (!count)
            return std::nullopt;
        int64_t unit;
        switch (in.peek()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        case 'w': unit = 7 * 86400; break;
        case '\0':
            if (any_unit)
                return std::nullopt;  // "1d12": twelve what?
            unit = 1;
            bare_number = true;
            break;
        default:
            return std::nullopt;
        }
        if (!bare_number)
            ++in.position;
        any_unit = any_unit || !bare_number;
        int64_t part;
        if (__builtin_mul_overflow(*count, unit, &part) || __builtin_add_overflow(total, part, &total))
            too_large = true;
    }
    if (in.position == 0 || (in.position == 1 && (text[0] == '+' || text[0] == '-')))
        return std::nullopt;
    int64_t seconds = negative ? -total : total;
    int64_t moment;
    if (too_large || __builtin_add_overflow(now, seconds, &moment))
        return failure(out_of_range);
    return offset_reading{true, seconds, {}};
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

bool days_match(const std::tm &wanted, const std::tm &got) {
    return wanted.tm_year == got.tm_year && wanted.tm_mon == got.tm_mon &&
           wanted.tm_mday == got.tm_mday && wanted.tm_hour == got.tm_hour &&
           wanted.tm_min == got.tm_min && wanted.tm_sec == got.tm_sec;
}

// YYYY-MM-DD, optionally followed by T or a blank and HH:MM[:SS[.fraction]],
// then optionally Z or +HH:MM / -HH:MM / +HHMM. Without a zone the time is
// local; without a time it is midnight.
std::optional<offset_reading> read_date_time(std::string_view text, int64_t now) {
    cursor in{text};
    std::optional<int> year = in.field(4);
    if (!year || !in.take('-'))
        return std::nullopt;
    std::optional<int> month = in.field(2);
    if (!month || !in.take('-'))
        return std::nullopt;
    std::optional<int> day = in.field(2);
    if (!day)
        return std::nullopt;

    std::tm wanted{};
    wanted.tm_year = *year - 1900;
    wanted.tm_mon = *month - 1;
    wanted.tm_mday = *day;
    if (in.take('T') || in.take('t') || in.take(' ')) {
        std::optional<int> hour = in.field(2);
        if (!hour || !in.take(':'))
            return std::nullopt;
        std::optional<int> minute = in.field(2);
        if (!minute)
            return std::nullopt;
        wanted.tm_hour = *hour;
        wanted.tm_min = *minute;
        if (in.take(':')) {
            std::optional<int> second = in.field(2);
            if (!second)
                return std::nullopt;
            wanted.tm_sec = *second;
            // Fractions of a second are accepted and dropped: the clock
            // being shifted counts whole seconds.
            if (in.take('.') || in.take(',')) {
                if (!is_digit(in.peek()))
                    return std::nullopt;
                while (is_digit(in.peek()))
                    ++in.position;
            }
        }
    }

    bool utc = false;
    int zone_seconds = 0;
    if (in.take('Z') || in.take('z')) {
        utc = true;
    } else if (in.peek() == '+' || in.peek() == '-') {
        int sign = in.peek() == '-' ? -1 : 1;
        ++in.position;
        std::optional<int> zone_hours = in.field(2);
        if (!zone_hours)
            return std::nullopt;
        in.take(':');
        std::optional<int> zone_minutes = in.field(2);
        if (!zone_minutes)
            return failure("a time zone offset is +HH:MM or +HHMM");
        if (*zone_hours > 23 || *zone_minutes > 59)
            return failure("no such time zone offset");
        utc = true;
        zone_seconds = sign * (*zone_hours * 3600 + *zone_minutes * 60);
    }
    if (!in.done())
        return std::nullopt;

    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) ||
        wanted.tm_hour > 23 || wanted.tm_min > 59 || wanted.tm_sec > 59)
        return failure("no such date or time");
    std::tm converted = wanted;
    // -1 is also 1969-12-31T23:59:59Z, and errno may be left over from the
    // tzset that mktime runs: a conversion that worked fills in tm_wday.
    converted.tm_wday = -1;
    time_t target;
    if (utc) {
        target = timegm(&converted);
    } else {
        converted.tm_isdst = -1;
        target = mktime(&converted);
    }
    if (target == static_cast<time_t>(-1) && converted.tm_wday == -1)
        return failure(out_of_range);
    // mktime moves a local time that a daylight-saving change skips; such a
    // time does not exist in the zone.
    if (!days_match(wanted, converted))
        return failure("no such local time in this time zone");
    int64_t moment;
    if (__builtin_sub_overflow(static_cast<int64_t>(target), zone_seconds, &moment))
        return failure(out_of_range);
    return between(moment, now);
}

std::optional<offset_reading> read_epoch(std::string_view text, int64_t now) {
    if (text.empty() || text[0] != '@')
        return std::nullopt;
    cursor in{text, 1};
    bool negative = in.take('-');
    if (!negative)
        in.take('+');
    bool too_large = false;
    std::optional<int64_t> seconds = in.number(too_large);
    if (!seconds || !in.done())
        return std::nullopt;
    if (too_large)
        return failure(out_of_range);
    return between(negative ? -*seconds : *seconds, now);
}

} // namespace

offset_reading read_offset(std::string_view text, int64_t now) {
    if (auto reading = read_epoch(text, now))
        return *reading;
    if (auto reading = read_relative(text, now))
        return *reading;
    if (auto reading = read_date_time(text, now))
        return *reading;
    return failure("not seconds, a duration, @SECONDS or a date-time");
}

} // namespace slewtick
