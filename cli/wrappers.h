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

} // namespace slewtick
