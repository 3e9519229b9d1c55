// Reads OFFSET without regard to the locale: every character test below is on
// ASCII, and local times are worked out from localtime_r's readings alone.
#include "offset.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <optional>

namespace slewtick {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Magnitudes are read up to 2^63, so that the most negative moment and
// offset, -2^63, read too.
constexpr uint64_t magnitude_limit = uint64_t{1} << 63;

// The value that a magnitude of at most 2^63 and a sign make, or nullopt
// for +2^63.
std::optional<int64_t> signed_value(uint64_t magnitude, bool negative) {
    if (negative)
        return static_cast<int64_t>(0 - magnitude);
    if (magnitude > static_cast<uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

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
    // digits. 'too_large' when it passes 2^63, the magnitude of the most
    // negative int64_t.
    std::optional<uint64_t> number(bool &too_large) {
        size_t start = position;
        uint64_t value = 0;
        while (is_digit(peek())) {
            int digit = text[position++] - '0';
            if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value) ||
                value > magnitude_limit)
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
const char the_units[] = "the units are s, m, h, d, w, mo and y";

offset_reading between(int64_t target, int64_t now) {
    int64_t seconds;
    if (__builtin_sub_overflow(target, now, &seconds))
        return failure(out_of_range);
    return {true, seconds, {}};
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
// A day past the month's end counts on into the next months, as mktime
// counts it: February 31 is March 3, or March 2 in a leap year.
int64_t days_from_civil(int64_t year, int month, int64_t day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// A wall-clock reading, as numbers; 'year' is the calendar year.
struct wall_time {
    int64_t year;
    int month;  // 1 to 12
    int64_t day;
    int hour, minute, second;
};

// The reading as if it were UTC: seconds since the epoch on a clock with no
// offset. Years are held to tm_year's range, which localtime_r cannot pass.
std::optional<int64_t> as_if_utc(const wall_time &wall) {
    if (wall.year - 1900 < INT_MIN || wall.year - 1900 > INT_MAX)
        return std::nullopt;
    return days_from_civil(wall.year, wall.month, wall.day) * 86400 + wall.hour * 3600 + wall.minute * 60 +
           wall.second;
}

// The local time zone's offset from UTC at 'moment', and the reading of the
// local clock then.
struct local_clock {
    long offset;
    std::tm reading;
};

std::optional<local_clock> local_clock_at(int64_t moment) {
    time_t t = static_cast<time_t>(moment);
    local_clock clock{};
    if (static_cast<int64_t>(t) != moment || localtime_r(&t, &clock.reading) == nullptr)
        return std::nullopt;
    // What the reading shows, not tm_gmtoff: in a zone that counts leap
    // seconds (right/...) the reading also lags by those, as mktime and
    // date -d take it.
    const std::tm &r = clock.reading;
    clock.offset = static_cast<long>(days_from_civil(int64_t{r.tm_year} + 1900, r.tm_mon + 1, r.tm_mday) * 86400 +
                                     r.tm_hour * 3600 + r.tm_min * 60 + r.tm_sec - moment);
    return clock;
}

// When the local clock reads 'wall'. Found as mktime finds it: from a first
// guess at the offset, the moment the reading would be at that offset, then
// the offset in force at that moment, until the two agree. A reading that a
// change of offset repeats is thus the one nearer the guess; one that a change
// skips never settles, and is moved on by the size of the skip (02:30 on the
// night the clocks go from 02:00 to 03:00 is 03:30), as mktime moves it.
// mktime itself is not used because its first guess is hidden state, the
// offset its previous call found.
struct local_moment {
    bool exists;     // false: skipped by a change of offset; 'moment' moves it on
    int64_t moment;
};

std::optional<local_moment> when_local_clock_reads(const wall_time &wall, long guess) {
    std::optional<int64_t> reading = as_if_utc(wall);
    if (!reading)
        return std::nullopt;
    int64_t moment = *reading - guess;
    int64_t previous = moment;
    for (int probe = 0; probe < 8; ++probe) {
        std::optional<local_clock> clock = local_clock_at(moment);
        if (!clock)
            return std::nullopt;
        int64_t next = *reading - clock->offset;
        // A leap second (23:59:60, in a zone that counts them) reads as the
        // next minute's first second too; that second is the one asked for,
        // as mktime takes it.
        if (next == moment)
            return local_moment{true, clock->reading.tm_sec == 60 ? moment + 1 : moment};
        // Going back and forth between two moments: the reading falls in a
        // skipped stretch. The later moment is the reading moved on.
        if (next == previous && probe > 0)
            return local_moment{false, next > moment ? next : moment};
        previous = moment;
        moment = next;
    }
    return std::nullopt;
}

// What one unit of a duration adds: fixed seconds, or calendar months.
struct unit {
    const char *name;
    int64_t seconds;
    int64_t months;
};

const unit units[] = {
    {"s", 1, 0}, {"m", 60, 0}, {"h", 3600, 0}, {"d", 86400, 0}, {"w", 7 * 86400, 0},
    {"mo", 0, 1}, {"y", 0, 12},
};

// YYYYMMDD digits that name a day of the calendar.
bool is_date(std::string_view digits) {
    cursor in{digits};
    std::optional<int> year = in.field(4), month = in.field(2), day = in.field(2);
    return year && month && day && *month >= 1 && *month <= 12 && *day >= 1 &&
           *day <= days_in_month(*year, *month);
}

// When the local clock reads 'wall' on the side of daylight saving that
// 'daylight' names, found as mktime finds it when tm_isdst is set: the
// reading is first looked for from 'guess' as above; if it lands on the other
// side, the offset of the nearest moment on the asked-for side is used (the
// same one-week steps outward as mktime's), or one hour if none is near. A
// reading skipped by a change is read on the asked-for side too, which mktime
// does by keeping the one of the two moments it goes back and forth between
// that is on the other side. It sees the back and forth when it comes back to
// a moment, and looks at that one first: where both are on the other side (a
// skip between two summer times, read from winter), the one it came back to
// is its answer.
std::optional<int64_t> when_local_clock_reads_on(const wall_time &wall, long guess, bool daylight) {
    std::optional<int64_t> reading = as_if_utc(wall);
    if (!reading)
        return std::nullopt;
    int64_t moment = *reading - guess;
    int64_t previous = moment;
    std::optional<local_clock> clock;
    for (int probe = 0;; ++probe) {
        if (probe == 8)
            return std::nullopt;
        clock = local_clock_at(moment);
        if (!clock)
            return std::nullopt;
        int64_t next = *reading - clock->offset;
        if (next == moment)
            break;
        if (next == previous && probe > 0) {
            std::optional<local_clock> other = local_clock_at(next);
            if (!other)
                return std::nullopt;
            if ((other->reading.tm_isdst > 0) != daylight)
                return next;
            if ((clock->reading.tm_isdst > 0) != daylight)
                return moment;
            // Both moments on the asked-for side: a change that is no change
            // of daylight saving, where mktime finds nothing and date -d says
            // "invalid date". The reading is moved on, as without a side.
            return std::max(moment, next);
        }
        previous = moment;
        moment = next;
    }
    if ((clock->reading.tm_isdst > 0) == daylight)
        return moment;
    // Steps of a week, and half the longest stretch tzdata has on one side
    // of daylight saving with a change other than an hour, as mktime takes.
    const int64_t stride = 601200, bound = 457243200 / 2 + stride;
    for (int64_t delta = stride; delta < bound; delta += stride)
        for (int64_t direction : {-1, 1}) {
            std::optional<local_clock> near = local_clock_at(moment + delta * direction);
            if (near && (near->reading.tm_isdst > 0) == daylight)
                return *reading - near->offset;
        }
    return moment + (daylight ? -3600 : 3600);
}

// Months and years count on the local calendar from the wall-clock reading
// now, as date -d '+N months' counts them: the date moves, and the time of
// day is read on the side of daylight saving that now is on, so across a
// change of the clocks the result moves by the change (in New York, 00:30 on
// December 21 plus 3mo is 01:30 on March 21, 90 days later). Month ends count
// on into the next month, as mktime counts them.
std::optional<int64_t> count_months(int64_t now, int64_t months) {
    std::optional<local_clock> clock = local_clock_at(now);
    if (!clock)
        return std::nullopt;
    const std::tm &reading = clock->reading;
    int64_t month_number;  // months since year 0
    if (__builtin_mul_overflow(static_cast<int64_t>(reading.tm_year) + 1900, 12, &month_number) ||
        __builtin_add_overflow(month_number, reading.tm_mon, &month_number) ||
        __builtin_add_overflow(month_number, months, &month_number))
        return std::nullopt;
    int64_t year = month_number / 12, month = month_number % 12;
    if (month < 0) {
        month += 12;
        year -= 1;
    }
    wall_time wall{year, static_cast<int>(month) + 1, reading.tm_mday, reading.tm_hour, reading.tm_min,
                   reading.tm_sec};
    return when_local_clock_reads_on(wall, clock->offset, reading.tm_isdst > 0);
}

// A sign, then either plain seconds or a run of NUMBER UNIT pairs.
std::optional<offset_reading> read_relative(std::string_view text, int64_t now) {
    cursor in{text};
    bool negative = in.take('-');
    bool has_sign = negative || in.take('+');
    if (in.done())
        return std::nullopt;
    bool too_large = false;
    uint64_t seconds = 0, months = 0;  // magnitudes, the sign applied at the end
    bool any_unit = false;
    while (!in.done()) {
        size_t number_start = in.position;
        std::optional<uint64_t> count = in.number(too_large);
        if (!count)
            return std::nullopt;
        std::string_view digits = text.substr(number_start, in.position - number_start);
        size_t name_start = in.position;
        while (is_letter(in.peek()))
            ++in.position;
        std::string_view name = text.substr(name_start, in.position - name_start);
        if (name.empty()) {
            if (!in.done())
                return std::nullopt;  // a date-time, or nothing we read
            if (any_unit)
                return failure("'" + std::string(digits) + "' has no unit: " + the_units);
            // 20300101 reads as seconds, yet most who write it mean a day.
            if (!has_sign && digits.size() == 8 && is_date(digits))
                return failure("ambiguous: write " + std::string(digits.substr(0, 4)) + "-" +
                               std::string(digits.substr(4, 2)) + "-" + std::string(digits.substr(6, 2)) +
                               " for the date or +" + std::string(digits) + " for seconds");
            seconds = *count;
            break;
        }
        const unit *found = nullptr;
        for (const unit &candidate : units)
            if (name == candidate.name)
                found = &candidate;
        if (found == nullptr)
            return failure("unknown unit '" + std::string(name) + "': " + the_units);
        any_unit = true;
        uint64_t part;
        if (__builtin_mul_overflow(*count, found->seconds, &part) ||
            __builtin_add_overflow(seconds, part, &seconds) || seconds > magnitude_limit ||
            __builtin_mul_overflow(*count, found->months, &part) || __builtin_add_overflow(months, part, &months) ||
            months > magnitude_limit)
            too_large = true;
    }
    if (too_large)
        return failure(out_of_range);
    std::optional<int64_t> signed_seconds = signed_value(seconds, negative);
    std::optional<int64_t> signed_months = signed_value(months, negative);
    if (!signed_seconds || !signed_months)
        return failure(out_of_range);
    int64_t start = now;
    if (*signed_months != 0) {
        tzset();
        std::optional<int64_t> moment = count_months(now, *signed_months);
        if (!moment)
            return failure(out_of_range);
        start = *moment;
    }
    int64_t moment;
    if (__builtin_add_overflow(start, *signed_seconds, &moment))
        return failure(out_of_range);
    return between(moment, now);
}

// YYYY-MM-DD, optionally followed by T or a blank and HH:MM[:SS[.fraction]],
// then optionally Z, or after a time +HH:MM / -HH:MM / +HHMM. Without a zone
// the time is local; without a time it is midnight.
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

    wall_time wall{*year, *month, *day, 0, 0, 0};
    bool has_time = in.take('T') || in.take('t') || in.take(' ');
    if (has_time) {
        std::optional<int> hour = in.field(2);
        if (!hour || !in.take(':'))
            return std::nullopt;
        std::optional<int> minute = in.field(2);
        if (!minute)
            return std::nullopt;
        wall.hour = *hour;
        wall.minute = *minute;
        if (in.take(':')) {
            std::optional<int> second = in.field(2);
            if (!second)
                return std::nullopt;
            wall.second = *second;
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
    bool zone_offset_given = false;
    size_t zone_start = in.position;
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
        zone_offset_given = true;
        zone_seconds = sign * (*zone_hours * 3600 + *zone_minutes * 60);
    }
    if (!in.done())
        return std::nullopt;
    // ISO 8601 and RFC 3339 give an offset only after a time of day, and
    // date -d refuses one after a bare date; 2030-10-06-02:15 is most likely
    // a local time mistyped, which read as an offset would mean 02:15 UTC.
    if (zone_offset_given && !has_time) {
        std::string date(text.substr(0, 10));
        return failure("a zone offset follows a time of day, as in " + date + "T00:00" +
                       std::string(text.substr(zone_start)) + "; a date alone is " + date +
                       " (local midnight) or " + date + "Z");
    }

    if (*month < 1 || *month > 12)
        return failure("no such date: the months are 01 to 12");
    if (*day < 1 || *day > days_in_month(*year, *month)) {
        return failure("no such date: the days of " + std::string(text.substr(0, 7)) + " are 01 to " +
                       std::to_string(days_in_month(*year, *month)));
    }
    // POSIX time has no leap seconds: 23:59:60 is no moment of the clock.
    if (wall.hour > 23 || wall.minute > 59 || wall.second > 59)
        return failure("no such time of day: hours are 00 to 23, minutes and seconds 00 to 59");
    if (utc) {
        std::optional<int64_t> moment = as_if_utc(wall);
        if (!moment)
            return failure(out_of_range);
        return between(*moment - zone_seconds, now);
    }
    // A reading repeated when the clocks go back is taken as date -d takes
    // it: as mktime finds it in a process that has not called it before, from
    // a first guess of no offset.
    tzset();
    std::optional<local_moment> local = when_local_clock_reads(wall, 0);
    if (!local)
        return failure(out_of_range);
    if (!local->exists)
        return failure("no such local time in this time zone");
    return between(local->moment, now);
}

std::optional<offset_reading> read_epoch(std::string_view text, int64_t now) {
    if (text.empty() || text[0] != '@')
        return std::nullopt;
    cursor in{text, 1};
    bool negative = in.take('-');
    if (!negative)
        in.take('+');
    bool too_large = false;
    std::optional<uint64_t> seconds = in.number(too_large);
    if (!seconds)
        return std::nullopt;
    // A fraction, as date -d takes it after '.' or ',', names a moment
    // within a second: a clock counted in whole seconds reads that second,
    // so @1893456000.5 is @1893456000 and @-1.5 is @-2.
    bool fraction = false;
    if (in.take('.') || in.take(',')) {
        const size_t digits = in.position;
        for (; is_digit(in.peek()); ++in.position)
            fraction = fraction || in.peek() != '0';
        if (in.position == digits)
            return std::nullopt;
    }
    if (!in.done())
        return std::nullopt;
    std::optional<int64_t> moment = signed_value(*seconds, negative);
    if (too_large || !moment || (negative && fraction && *moment == INT64_MIN))
        return failure(out_of_range);
    return between(*moment - (negative && fraction ? 1 : 0), now);
}

// The words people write after a number, and the unit each means.
const struct {
    const char *word;
    const char *unit;
} unit_words[] = {
    {"sec", "s"},    {"secs", "s"},   {"second", "s"}, {"seconds", "s"}, {"min", "m"},
    {"mins", "m"},   {"minute", "m"}, {"minutes", "m"}, {"hr", "h"},     {"hrs", "h"},
    {"hour", "h"},   {"hours", "h"},  {"day", "d"},    {"days", "d"},    {"week", "w"},
    {"weeks", "w"},  {"month", "mo"}, {"months", "mo"}, {"year", "y"},   {"years", "y"},
};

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

std::string duration_for_words(std::string_view number, std::string_view word) {
    cursor in{number};
    bool negative = in.take('-');
    if (!negative)
        in.take('+');
    size_t digits_start = in.position;
    while (is_digit(in.peek()))
        ++in.position;
    if (in.position == digits_start || !in.done())
        return {};
    for (const auto &known : unit_words)
        if (word == known.word)
            return (negative ? "-" : "+") + std::string(number.substr(digits_start)) + known.unit;
    return {};
}

} // namespace slewtick
