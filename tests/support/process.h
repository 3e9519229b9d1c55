// Runs a program to completion with an environment of the test's choosing and
// collects what it printed, for tests that observe a separate process.
#pragma once

#include <string>
#include <vector>

namespace slewtick_test {

struct process_result {
    int exit_status = -1;  // the exit code, or 128 + signal number
    std::string out;
    std::string err;
};

// The child's environment is 'environment' alone, plus the sanitizer option
// variables of the parent, so that a test controls every variable that
// matters to the library and to the loader.
process_result run_process(const std::vector<std::string> &argv,
                           const std::vector<std::string> &environment,
                           const std::string &directory = "");

std::vector<std::string> split_lines(const std::string &text);

} // namespace slewtick_test
