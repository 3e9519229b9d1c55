// The finding and reading of SLEWTICK_OFFSET, shared by the clock library,
// which shifts by it, and the report library, which must judge each call as
// the clock library did. Both are guests: compiler builtins and C only.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The environment as libc's getenv() reads it. glibc's headers declare it
// for GNU programs, musl's not at all; the two declarations agree.
extern "C" char **__environ;

// Internal to each library that includes it.
namespace {

constexpr char offset_prefix[] = "SLEWTICK_OFFSET=";
constexpr size_t offset_prefix_length = sizeof offset_prefix - 1;

// The value of an entry named SLEWTICK_OFFSET, or null. Compared up to the
// first difference from the name, which an entry's end is, so no byte past
// it is read; unrolled, each byte is one comparison with a constant.
inline const char *value_if_named_offset(const char *entry) noexcept {
#pragma GCC unroll 16
    for (size_t i = 0; i < offset_prefix_length; ++i) {
        if (entry[i] != offset_prefix[i])
            return nullptr;
    }
    return entry + offset_prefix_length;
}

// What getenv("SLEWTICK_OFFSET") returns: the value of the first entry named
// exactly SLEWTICK_OFFSET, or null (find_offset_string_in() searches the
// array it is given, which the wall-clock library has read already). It reads __environ, the variable getenv()
// reads on glibc and musl (a program may define an 'environ' of its own, or
// copy one of musl's other names for it), and so under getenv()'s rules
// about concurrent changes. Done here because getenv()'s call and its
// measuring of the name cost more than the search itself in a short
// environment. Two entries a turn, so that the loop's own step and branch
// are paid once for both: getenv() compares an entry's first two bytes at
// once, which a search that reads no byte past an entry's end cannot, and
// this is what keeps a long environment's search as cheap as getenv()'s.
inline const char *find_offset_string_in(char **entry) noexcept {
    if (entry == nullptr)
        return nullptr;
    for (;; entry += 2) {
        if (entry[0] == nullptr)
            return nullptr;
        if (const char *value = value_if_named_offset(entry[0]))
            return value;
        if (entry[1] == nullptr)
            return nullptr;
        if (const char *value = value_if_named_offset(entry[1]))
            return value;
    }
}

inline const char *find_offset_string() noexcept {
    return find_offset_string_in(__environ);
}

// SLEWTICK_OFFSET is read the way atoi() reads it (leading blanks, an
// optional sign, decimal digits up to the first other character, 0 when there
// are none), but into 64 bits and without the locale, so that a 64-bit time_t
// can be shifted by more than an int holds. A value outside int64_t cannot
// be honoured and is reported through 'fits'.
struct parsed_offset {
    int64_t seconds;
    bool fits;
};

inline parsed_offset read_offset(const char *offset_string) noexcept {
    const char *p = offset_string;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The limit is |INT64_MIN|, so that the most negative value reads too.
    // The test against it, m > L/10 || (m == L/10 && d > L%10), compares with
    // constants rather than dividing, which on 32-bit targets would pull in a
    // libgcc helper; its m >= L/10 comes first so that a common digit pays
    // for one comparison.
    constexpr uint64_t limit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    for (;; ++p) {
        // A byte below '0' wraps to a large digit, so one comparison ends the
        // digits at either side.
        uint64_t digit = static_cast<unsigned char>(*p) - uint64_t{'0'};
        if (digit > 9)
            break;
        if (__builtin_expect(magnitude >= limit / 10, 0) &&
            (magnitude > limit / 10 || digit > limit % 10))
            return {0, false};
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return {static_cast<int64_t>(0 - magnitude), true};
    if (magnitude == limit)
        return {0, false};
    return {static_cast<int64_t>(magnitude), true};
}

}  // namespace
