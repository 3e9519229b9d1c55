// Reading the OFFSET argument of slewtick: seconds, a duration, or an
// absolute moment, each turned into the seconds to add to the real time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace slewtick {

struct offset_reading {
    bool ok = false;
    int64_t seconds = 0;  // when ok: what to add to 'now'
    std::string error;    // when not ok: why, for a message naming the argument
};

// 'now' is the real time the offset is measured against: absolute forms mean
// "the clock reads this moment when the command starts". Local date-times are
// read in the time zone that TZ names. Every form is held to one range: now
// plus the offset fits in a 64-bit time_t, or every time() call of the
// program would fail.
offset_reading read_offset(std::string_view text, int64_t now);

// The OFFSET that a number followed by a unit word means, as OFFSET is
// written ("1" and "day" make "+1d", "-2" and "hours" make "-2h"), for a
// command named "day" that is not found after OFFSET 1; "" when 'number' is
// not a whole number or 'word' names no unit.
std::string duration_for_words(std::string_view number, std::string_view word);

} // namespace slewtick
