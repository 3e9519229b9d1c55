// The command's messages: stdio only, so that no stream library is loaded
// at start-up for a few lines on stderr.
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace slewtick {

const char program_name[] = "slewtick";

int exit_status_for(int error) { return error == ENOENT ? exit_not_found : exit_cannot_execute; }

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

int flush_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(exit_failure, std::string("write error: ") + std::strerror(errno));
    return 0;
}

} // namespace slewtick
