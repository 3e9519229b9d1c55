// The libraries a run preloads and the environment it sets: one LD_PRELOAD
// for every program below the run, the user's entries kept after ours, and
// the lines --env and --export print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf_file.h"

namespace slewtick {

// Where the installed tree keeps the libraries, relative to the command.
struct install_layout {
    const char *bin_to_prefix;  // from the command's directory to the prefix
    const char *libdir;         // the native library's directory below the prefix
    const char *libdir32;       // the 32-bit library's directory below the prefix
    bool lib_token;             // the loader's $LIB names libdir and libdir32
};

// Which loader a library file is for: one kind of ELF file is loaded by
// glibc's and by musl's, and a library must be built for the libc of the
// program (musl keeps a condition variable's clock elsewhere).
enum class libc_kind { any, glibc, musl };

class preload_libraries {
public:
    // The LD_PRELOAD entries, in order: the clock library's, the wall-clock
    // library's (unless --time-only), then the report library's when a
    // report is asked for. In the installed layout each is one entry in the
    // $LIB form, which each loader reads as its own file.
    std::vector<std::string> entries;
    size_t report_entries = 0;  // how many of 'entries', at their end, are the report library's
    bool time_only = false;     // --time-only: the clock library alone, which shifts time()

    // The clock library file that programs of this kind load, or null.
    const std::string *clock_for(const elf_file &program) const;
    // The wall-clock library beside it, or null under --time-only.
    const std::string *wallclock_for(const elf_file &program) const;
    std::string kinds() const;  // "ELF 64-bit x86-64 and ELF 32-bit i386"
    // Where no library serves the program, but one of its ELF kind is here
    // for the other C library: that one's name ("glibc"); else empty.
    std::string other_libc_for(const elf_file &program) const;
    bool is_ours(const std::string &path) const;
    // Whether 'path' is one of the libraries that shift (not the report's).
    bool shifts(const std::string &path) const;
    // The same libraries as --time-only preloads them: the clock library alone.
    preload_libraries as_time_only() const;

private:
    friend preload_libraries find_libraries(const install_layout &, const char *, bool, bool);

    size_t kind_of(const elf_file &program) const;  // clock_files_' index, or its size for none
    // The files of the other kinds of program the install serves (32-bit,
    // musl), looked for only when a program or a message needs them: a
    // native run, nearly every run, never does.
    void find_other_kinds() const;

    // The clock library's files, one per kind of program they serve, and
    // the wall-clock library beside each (none under --time-only).
    mutable std::vector<std::string> clock_files_;
    mutable std::vector<libc_kind> clock_libcs_;  // for whose loader each clock file is
    mutable std::vector<std::string> wallclock_files_;
    mutable std::vector<std::string> report_files_;
    mutable std::vector<elf_file> kinds_;
    bool native_first_ = false;  // clock_files_[0] is the library built with the command
    bool reporting_ = false;
    // Where the other kinds are looked for, until they have been: the prefix
    // and the 32-bit library's directory below it.
    mutable bool others_pending_ = false;
    std::string others_prefix_, libdir32_;
};

// The libraries installed with this executable, or the one --library names
// (with the wall-clock and report libraries beside it); fails (125) when one
// is missing or LD_PRELOAD cannot carry its path. 'time_only' leaves the
// wall-clock library out.
preload_libraries find_libraries(const install_layout &layout, const char *chosen, bool report, bool time_only);

// The clock and wall-clock libraries first, the user's entries after them,
// without a second copy of ours, then the report library when a report is
// asked for.
std::string compose_preload(const preload_libraries &ours, const char *existing);

// The variables a run sets, in the order it sets them.
struct run_environment {
    std::string preload;
    int64_t offset = 0;
    std::optional<std::string> report;  // SLEWTICK_REPORT, when a report is asked for
};

// The variables as NAME=VALUE, in that order.
std::vector<std::string> assignments(const run_environment &environment);

// As --env (NAME=VALUE) or --export (POSIX shell) prints it; fails (125)
// when a value holds a newline, which would make a line of its own, and for
// --env when env $(...) would split or expand it, or an env file (docker's
// --env-file, systemd's EnvironmentFile=) would refuse or change it.
std::string environment_lines(const run_environment &environment, bool for_shell);

} // namespace slewtick
