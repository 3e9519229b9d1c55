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

namespace {

size_t character_length(const std::string &text, size_t at) {
    return utf8_character_length(reinterpret_cast<const unsigned char *>(text.data()) + at, text.size() - at);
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
