// How the command speaks: the exit statuses of the standard exec wrappers and
// its one-line messages on stderr, each prefixed with its name.
#pragma once

#include <string>

namespace slewtick {

extern const char program_name[];

enum exit_status {
    exit_failure = 125,        // slewtick itself failed
    exit_cannot_execute = 126, // COMMAND found but could not run
    exit_not_found = 127,      // COMMAND not found
};

[[noreturn]] void fail(int status, const std::string &message);
// A mistake in the command line: the message (none when getopt has given
// its own), then where to read more.
[[noreturn]] void usage_error(const std::string &message);
void warn(const std::string &message);
// "slewtick: MESSAGE" on stderr: a fact a run states where all is well.
void notice(const std::string &message);

// Text from outside (a path, an argument, a line a loader printed) as it may
// appear in one line of output: control characters (C1 ones too, raw or as
// UTF-8, and the Unicode bidirectional controls) and backslashes escaped as C
// writes them, so that no name can end a line, forge another, reorder it or
// command the terminal.
std::string escaped(const std::string &text);

// Output that did not reach its file must not end in success: call before
// exiting from a mode that prints on stdout. Returns 0.
int flush_output();

} // namespace slewtick
