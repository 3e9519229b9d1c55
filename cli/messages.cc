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

std::string escaped(const std::string &text) {
    bool plain = true;
    for (unsigned char c : text)
        plain = plain && c >= 0x20 && c != 0x7f && c != '\\';
    if (plain)
        return text;
    std::string result;
    for (unsigned char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\t') {
            result += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            result += code;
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
