// The length of a well-formed UTF-8 character, for the command and the
// report library, which both show names that outside input chose and escape
// everything else in them that a terminal might obey.
#ifndef SLEWTICK_UTF8_CHARACTER_H
#define SLEWTICK_UTF8_CHARACTER_H

#include <stddef.h>

// The length of the well-formed UTF-8 character that starts at 's', of which
// 'available' bytes may be read, or 0. It reads no byte past the first that
// cannot continue the character, so a null byte ends it.
inline size_t utf8_character_length(const unsigned char *s, size_t available) noexcept {
    const unsigned char lead = s[0];
    const size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4                                  ? 4
                                                                                          : 0;
    if (length == 0 || available < length)
        return 0;
    // The second byte's range excludes overlong forms, surrogates and code
    // points past U+10FFFF.
    const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (s[1] < low || s[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((s[i] & 0xc0) != 0x80)
            return 0;
    return length;
}

#endif
