// Following the standard exec wrappers to the program they run: env, and
// nice, nohup, timeout, stdbuf, setsid, chrt, taskset, ionice and setpriv,
// whose command lines say which program that is.
#pragma once

#include <string>
#include <vector>

namespace slewtick {

// What a wrapper's command line makes of the run.
struct wrapped {
    enum { runs, decides, runs_nothing } outcome = decides;
    std::vector<std::string> command;  // runs: the program and its arguments
    // decides or runs_nothing: why, in words ("timeout is given the option '-x'")
    std::string why;
    bool may_unshift = false;          // decides: it may take LD_PRELOAD or SLEWTICK_* away
    bool clears_environment = false;   // runs: its command starts without them (setpriv --reset-env)
    bool no_new_privs = false;         // runs: under no_new_privs (setpriv --no-new-privs)
};

// Whether 'name' (a base name) is one of the wrappers followed.
bool is_exec_wrapper(const std::string &name);

// The wrapper 'name' given 'arguments', read as it reads them.
wrapped unwrap(const std::string &name, const std::vector<std::string> &arguments);

// What a nested slewtick's command line asks of its run, read as the
// command reads its own: the options that change how it shifts, OFFSET and
// COMMAND (empty for $SHELL).
struct nested_run {
    bool runs = false;            // it runs COMMAND; else 'why' says why not, or what it does instead
    std::string why;
    bool decides = false;         // !runs: an option (-l) whose run is not judged here
    bool time_only = false, syscalls = false;
    std::string offset;
    std::vector<std::string> command;
};
nested_run read_nested_run(const std::vector<std::string> &arguments);

} // namespace slewtick
