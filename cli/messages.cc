// The command's messages: stdio only, so that no stream library is loaded
// at start-up for a few lines on stderr.
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace slewtick {

const char program_name[] = "slewtick";

void fail(int status, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    std::exit(status);
}

void usage_error(const std::string &message) {
    if (!message.empty())
        std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
    std::exit(exit_failure);
}

void warn(const std::string &message) { std::fprintf(stderr, "%s: warning: %s\n", program_name, message.c_str()); }

namespace {

// The length of the well-formed UTF-8 character that starts at 'at', or 0.
size_t character_length(const std::string &text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4                                  ? 4
                                                                                          : 0;
    if (length == 0 || text.size() - at < length)
        return 0;
    // The second byte's range excludes overlong forms, surrogates and code
    // points past U+10FFFF.
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (second < low || second > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80)
            return 0;
    return length;
}

void append_code(std::string &result, unsigned char c) {
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02x", c);
    result += code;
}

} // namespace

std::string escaped(const std::string &text) {
    bool plain = true;
    for (unsigned char c : text)
        plain = plain && c >= 0x20 && c < 0x7f && c != '\\';
    if (plain)
        return text;
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\t') {
            result += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            append_code(result, c);
        } else if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (const size_t length = character_length(text, i);
                   length != 0 && !(c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)) {
            result.append(text, i, length);
            i += length - 1;
        } else if (length != 0) {
            // U+0080 to U+009F, the C1 controls, which a terminal may obey.
            append_code(result, c);
            append_code(result, static_cast<unsigned char>(text[++i]));
        } else if (c <= 0x9f) {
            // A C1 control byte outside any UTF-8 character.
            append_code(result, c);
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

int flush_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(exit_failure, std::string("write error: ") + std::strerror(errno));
    return 0;
}

} // namespace slewtick
