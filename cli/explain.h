// --explain: what a run would do, told to a person, without running any of
// the program's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preload.h"

namespace slewtick {

struct explain_request {
    int64_t now;     // the real time the offset was read against
    int64_t offset;  // seconds
    const library_entry &ours;
    std::string preload;  // LD_PRELOAD as the run would set it
    std::string command;
    std::vector<std::string> arguments;
    const char *path_variable;  // PATH, or null when unset
};

// Prints the facts on stdout, each with where it came from, and the verdict
// last. Returns 0 when the run shifts the program's time() calls, 1 when
// nothing it runs can be shifted, and 125, 126 or 127 as a run would end
// (with the run's message on stderr).
int explain(const explain_request &request);

} // namespace slewtick
