// The table of ABIs the preload tests run every case on, one row each: the
// native one, i386 (with a 32-bit and a 64-bit time_t) and the foreign ABIs
// built in trees of their own (foreign_abis.h), shared by the suites that
// preload a library into the host programs of each.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "foreign_abis.h"
#include "process.h"
#include "test_paths.h"

namespace slewtick_test {

// One row per ABI: the library, the fixture clock and the host programs built
// for it, and how its programs are started (nothing, or an emulator).
struct abi {
    std::string name;
    std::string library;
    std::string fixture;
    std::string host;
    std::string errno_numbers;  // prints the ABI's own errno numbers
    int time_bits;
    std::vector<std::string> launcher;
    std::string command;  // the slewtick command that serves this ABI, or empty
    std::string skipped;  // why this ABI is not tested here, or empty
};

inline std::vector<std::string> split_launcher(const std::string &list) {
    std::vector<std::string> words;
    std::istringstream in(list);
    for (std::string word; std::getline(in, word, ';');)
        words.push_back(word);
    return words;
}

inline std::vector<abi> all_abis() {
    const std::string no_32bit = std::string("32-bit library ") + SLEWTICK_32BIT_SUMMARY;
    std::vector<abi> abis = {
        {"native", SLEWTICK_LIBRARY, FIXTURE_CLOCK, TIME_HOST, ERRNO_NUMBERS, static_cast<int>(8 * sizeof(time_t)),
         {}, SLEWTICK_COMMAND, ""},
        // The native command serves i386 programs too, through the loader's $LIB.
        {"i386", SLEWTICK_LIBRARY32, FIXTURE_CLOCK32, TIME_HOST32, ERRNO_NUMBERS32, 32, {}, SLEWTICK_COMMAND,
         *SLEWTICK_LIBRARY32 ? "" : no_32bit},
        {"i386_time64", SLEWTICK_LIBRARY32, FIXTURE_CLOCK32, TIME_HOST32_TIME64, ERRNO_NUMBERS32, 64, {},
         SLEWTICK_COMMAND, *SLEWTICK_LIBRARY32 ? "" : no_32bit},
    };
    for (const foreign_abi &row : foreign_abis) {
        std::string command = row.command;
        if (!command.empty() && !std::filesystem::exists(command))
            command.clear();  // the target has no C++ library for it
        abis.push_back({row.name, row.library, row.fixture, row.host, row.errno_numbers, row.time_bits,
                        split_launcher(row.launcher), command, row.skipped});
    }
    return abis;
}

inline void PrintTo(const abi &a, std::ostream *os) { *os << a.name; }

// The errno numbers of a program's <errno.h>, by name, as errno_numbers
// built with it prints them.
inline std::map<std::string, int> errno_numbers_of(const std::string &program, const std::vector<std::string> &launcher) {
    std::vector<std::string> argv = launcher;
    argv.push_back(program);
    auto result = run_process(argv, {});
    EXPECT_EQ(result.exit_status, 0) << program << ": " << result.err;
    std::map<std::string, int> numbers;
    for (const std::string &line : split_lines(result.out)) {
        std::istringstream words(line);
        std::string name;
        int number;
        if (words >> name >> number)
            numbers[name] = number;
    }
    return numbers;
}

} // namespace slewtick_test
