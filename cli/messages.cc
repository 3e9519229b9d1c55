// The command's messages: stdio only, so that no stream library is loaded
// at start-up for a few lines on stderr.
#include "messages.h"
#include "utf8_character.h"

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
void notice(const std::string &message) { std::fprintf(stderr, "%s: %s\n", program_name, message.c_str()); }

namespace {

size_t character_length(const std::string &text, size_t at) {
    return utf8_character_length(reinterpret_cast<const unsigned char *>(text.data()) + at, text.size() - at);
}

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069, which
// make a terminal show the rest of the line in another order than it is.
bool bidirectional_control(const std::string &text, size_t at, size_t length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 2)
        return byte(0) == 0xd8 && byte(1) == 0x9c;
    if (length != 3 || byte(0) != 0xe2)
        return false;
    return (byte(1) == 0x80 && (byte(2) == 0x8e || byte(2) == 0x8f || (byte(2) >= 0xaa && byte(2) <= 0xae))) ||
           (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9);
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
                   length != 0 && !(c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) &&
                   !bidirectional_control(text, i, length)) {
            result.append(text, i, length);
            i += length - 1;
        } else if (length != 0) {
            // U+0080 to U+009F, the C1 controls, which a terminal may obey;
            // the bidirectional controls, which reorder what follows.
            for (const size_t end = i + length; i < end; ++i)
                append_code(result, static_cast<unsigned char>(text[i]));
            --i;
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
