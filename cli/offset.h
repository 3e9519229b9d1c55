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
// read in the time zone that TZ names.
offset_reading read_offset(std::string_view text, int64_t now);

// The accepted forms, for messages and --help.
extern const char offset_forms[];

} // namespace slewtick
