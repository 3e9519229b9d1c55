// What a run will start and whether its clock will be shifted: the one
// assessment that a run warns from and --explain prints. Facts are read
// from the files themselves or asked of the system (the program's own
// loader, in trace mode); what neither settles is "cannot tell".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exec_file.h"
#include "preload.h"

namespace slewtick {

// The verdicts, as --explain's exit status.
enum class verdict { shifted = 0, not_shifted = 1, partly = 2, cannot_tell = 3 };

// How a run shifts the clock: the preloaded libraries, or the tracer, which
// answers the program's clock system calls itself.
enum class run_mode { preload, syscalls };

struct assess_request {
    std::string command;
    std::vector<std::string> arguments;
    const char *path_variable;  // PATH, or null when unset
    const preload_libraries &ours;
    const std::string &preload;  // LD_PRELOAD as the run sets it (the caller keeps it)
    int64_t moment;       // what the program's clock reads as it starts
    // --explain asks the loader where every clock function binds; a run asks
    // only where a warning depends on it (a 32-bit program past 2038).
    bool explain;
    bool syscalls_requested = false;  // -s, --syscalls: every program under the tracer
    bool syscalls_available = false;  // the tracer can run here
};

struct fact {
    const char *label;
    std::string text;  // escaped already
};

struct assessment {
    std::string path;  // COMMAND as execvp resolves it: what the run execs
    int resolve_error = 0;  // when COMMAND cannot be resolved: ENOENT, EACCES, ...
    std::vector<fact> facts;
    verdict result = verdict::cannot_tell;
    // What the run will use: the tracer for a static or Go program (or one of
    // a runtime that reads the clock by its own system calls) where it can
    // run and -t is not given, and for every program under --syscalls.
    run_mode mode = run_mode::preload;
    std::string why;      // the verdict's reason, escaped
    std::string warning;  // what a run says before it execs, or empty
    // The one line a run says of a mode it chose by itself (syscall mode),
    // which is no warning: the shift reaches the program.
    std::string notice;
    std::string refusal;  // why a run does not start at all (125), or empty
    // Where the run would fail to start what it execs (126 or 127): the
    // message a failed execve gets; a run execs all the same and reports
    // execve's own answer.
    int failure = 0;
    std::string failure_message;
};

assessment assess(const assess_request &request);

} // namespace slewtick
