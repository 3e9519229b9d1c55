// The report library as users meet it: preloaded behind the clock library
// into the report host of each ABI, and through slewtick --report into real
// programs, each line it writes compared with what the program did and printed.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foreign_abis.h"
#include "process.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using slewtick_test::process_result;
using slewtick_test::run_process;
using slewtick_test::scratch_directory;
using slewtick_test::split_lines;

constexpr long long offset = 864000000;  // 10,000 days
const std::string offset_string = std::to_string(offset);

// ---- The lines ----

struct report_line {
    std::string path;
    long pid = 0;
    std::string counts;  // all after "PATH[PID]: "
};

// The lines of a report, parsed; a line not of the form leaves its whole
// text in 'counts' and no path, which no expectation matches.
std::vector<report_line> parse_report(const std::string &text) {
    static const std::regex form(R"(slewtick: (.*)\[([0-9]+)\]: (.*))");
    std::vector<report_line> lines;
    for (const std::string &line : split_lines(text)) {
        std::smatch match;
        if (std::regex_match(line, match, form))
            lines.push_back({match[1], std::stol(match[2]), match[3]});
        else
            lines.push_back({"", 0, line});
    }
    return lines;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- The ABIs ----

std::string beside(const std::string &file, const std::string &name) {
    return (std::filesystem::path(file).parent_path() / name).string();
}

struct abi {
    std::string name;
    std::string clock_library;
    std::string report_library;
    std::string host;
    std::vector<std::string> launcher;
    std::string skipped;
    int time_bits = 64;  // the width of the host's time_t
    std::string fixture = "";  // the fixture clock of the ABI
    std::string plugin = "";   // report_plugin, beside the host
    // The wall-clock library, beside the clock library in every tree.
    std::string wall_clock_library() const {
        return clock_library.empty() ? "" : beside(clock_library, "libslewtick-wallclock.so");
    }
};

std::vector<abi> all_abis() {
    const std::string no_32bit = std::string("32-bit library ") + SLEWTICK_32BIT_SUMMARY;
    std::vector<abi> abis = {
        {"native", SLEWTICK_LIBRARY, REPORT_LIBRARY, REPORT_HOST, {}, "", 64, FIXTURE_CLOCK,
         beside(REPORT_HOST, "libreport_plugin.so")},
        {"i386", SLEWTICK_LIBRARY32, REPORT_LIBRARY32, REPORT_HOST32, {}, *REPORT_LIBRARY32 ? "" : no_32bit, 32,
         FIXTURE_CLOCK32, beside(REPORT_HOST, "libreport_plugin32.so")},
        {"i386_time64", SLEWTICK_LIBRARY32, REPORT_LIBRARY32, REPORT_HOST32_TIME64, {},
         *REPORT_LIBRARY32 ? "" : no_32bit, 64, FIXTURE_CLOCK32, beside(REPORT_HOST, "libreport_plugin32.so")},
    };
    for (const foreign_abi &row : foreign_abis) {
        std::string host = row.host;
        bool time64 = host.size() > 7 && host.compare(host.size() - 7, 7, "_time64") == 0;
        std::vector<std::string> launcher;
        std::istringstream words(row.launcher);
        for (std::string word; std::getline(words, word, ';');)
            launcher.push_back(word);
        abis.push_back({row.name, row.library, *row.skipped ? "" : beside(row.library, "libslewtick-report.so"),
                        *row.skipped ? "" : beside(host, time64 ? "report_host_time64" : "report_host"), launcher,
                        row.skipped, row.time_bits, row.fixture, beside(row.host, "libreport_plugin.so")});
        // What a run preloads into a musl program is this machine's own
        // glibc-built pair, which musl's loader must take as well.
        if (row.name == std::string("musl_x86_64"))
            abis.push_back({"musl_x86_64_with_the_native_libraries", SLEWTICK_LIBRARY, REPORT_LIBRARY,
                            abis.back().host, {}, row.skipped, row.time_bits, row.fixture, abis.back().plugin});
    }
    return abis;
}

void PrintTo(const abi &a, std::ostream *os) { *os << a.name; }

// How a call that failed with 'error' is counted: by its errno's name, for
// the names the library knows.
std::string failed_as(int error) {
    for (int named : {EOVERFLOW, EINVAL, EFAULT, ENOSYS, EPERM}) {
        if (error == named)
            return std::string("failed (") + strerrorname_np(error) + ")";
    }
    return "failed";
}

// Whether this machine's kernel reads an alarm clock (0), or the errno it
// fails with, which the hosts' reads of it meet too.
int clock_error(clockid_t clock) {
    struct timespec now;
    return clock_gettime(clock, &now) == 0 ? 0 : errno;
}

std::string plural(long long n, const char *one, const char *many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// What one round of report_host's reads in 'threads' threads comes to, with
// its time() calls as 'time_calls' says and its other wall-clock reads
// 'wall' ("shifted" or "not shifted").
std::string rounds(int threads, const std::string &time_calls, bool any_shifted,
                   const std::string &wall = "not shifted") {
    auto calls = [&](const char *name, int per_thread) {
        return std::string(name) + " " + plural(per_thread * threads, " call ", " calls ") + wall + "; ";
    };
    std::string alarm = "clock_gettime(CLOCK_REALTIME_ALARM) ";
    if (int error = clock_error(CLOCK_REALTIME_ALARM))
        alarm += plural(threads, " call ", " calls ") + failed_as(error) + "; ";
    else
        alarm = calls("clock_gettime(CLOCK_REALTIME_ALARM)", 1);
    std::string monotonic = plural(5 * threads, " monotonic read (not a date)", " monotonic reads (not dates)");
    if (int error = clock_error(CLOCK_BOOTTIME_ALARM))
        monotonic = plural(4 * threads, " monotonic read (not a date)", " monotonic reads (not dates)") + ", " +
                    std::to_string(threads) + " " + failed_as(error);
    return time_calls + "; " + calls("gettimeofday()", 2) + calls("clock_gettime(CLOCK_REALTIME)", 3) +
           calls("clock_gettime(CLOCK_REALTIME_COARSE)", 4) + calls("clock_gettime(CLOCK_TAI)", 5) + alarm +
           calls("timespec_get(TIME_UTC)", 6) + calls("ftime()", 7) + monotonic + "; " +
           plural(3 * threads, " CPU-time read (not a date)", " CPU-time reads (not dates)") + ", " +
           std::to_string(threads) + " " + failed_as(EINVAL) + "; " +
           plural(threads, " other clock read ", " other clock reads ") + failed_as(EINVAL) +
           (any_shifted ? "" : "; none of its wall-clock reads was shifted");
}

// A line with ftime()'s calls failed with EOVERFLOW: past 2038 they do not
// fit its 32-bit field, which a 32-bit platform keeps with a 64-bit time_t.
std::string narrow_ftime(std::string line) {
    const std::string shifted = "ftime() 7 calls shifted";
    line.replace(line.find(shifted), shifted.size(), "ftime() 7 calls failed (EOVERFLOW)");
    return line;
}

// The same, with every time() call shifted or none.
std::string rounds(int threads, bool shifted) {
    return rounds(threads,
                  "time() " + plural(threads, " call", " calls") + (shifted ? " shifted" : " not shifted"),
                  shifted);
}

// ---- The report host, per ABI ----

// Small enough that a 32-bit time_t holds the shifted time until 2037.
const std::string host_offset_string = "31536000";
// Past the end of a 32-bit time_t from today.
const std::string past_2038_offset_string = offset_string;

struct host_case {
    std::string name;
    std::vector<std::string> args;
    // The lines, in the order written; each is the host's own path.
    std::vector<std::string> lines;
    std::string offset = host_offset_string;
    bool clock_library = true;   // preloaded ahead of the report library
    bool needs_exec = false;     // the host execs itself, which an emulator does not follow
    bool same_pid = false;       // all lines from one process (an exec keeps the pid)
    // The lines where the host's time_t has 32 bits, where they differ.
    std::vector<std::string> lines_32bit_time = {};
    bool to_standard_error = false;  // the lines go to standard error, not to a file
    std::string out = "";            // a line the host must print
    bool preloaded = true;           // false: nothing preloaded; "REPORT_LIBRARY" in args names it
    std::string not_on_musl = "";    // why what it checks has no means on musl
    bool pending_across_exec = false;  // true: a signal left pending across an exec
    int exit_status = 0;
    // Run by /bin/sh -c in the scratch directory ahead of exec'ing the host.
    std::string shell = "";
    // Files of the scratch directory that must stay empty: the program's own.
    std::vector<std::string> stay_empty = {};
    // What standard error must hold in place of nothing, with REPORT for the
    // report's path.
    std::string err = "";
    // Whose each line is: 'h' the host's, 'c' a child's; by default the
    // last line is the host's and an earlier one a child's.
    std::string whose = "";
    bool relative = false;       // the host started as ./NAME from its directory
    std::string fixture_clock = "";  // FIXTURE_CLOCK, with the fixture clock after the report library
    // The command's default mode: the wall-clock library after the clock
    // library, which -t (--time-only) leaves out.
    bool wall_clock = false;
    bool report_first = false;  // the report library ahead of the clock libraries
    // The lines of a 32-bit platform's host built with a 64-bit time_t, where
    // they differ: its ftime() has a 32-bit field still.
    std::vector<std::string> lines_time64 = {};
    // The lines are those the host copied to standard output.
    bool lines_on_standard_output = false;
    // The plugin preloaded after the report library, whose constructor
    // runs first.
    bool plugin_after = false;
    // The host built another way: report_host_VARIANT beside it.
    std::string host_variant = "";
    std::vector<std::string> environment = {};
};

void PrintTo(const host_case &c, std::ostream *os) { *os << c.name; }

// Memcheck runs the test with its preload objects, which the hosts it starts
// inherit, traced.
bool under_valgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "/vgpreload_") != nullptr;
}

const std::string musl_fork_handlers =
    "musl's daemon() forks through its own fork(), which runs only handlers that pthread_atfork() allocates for";

const std::string musl_atexit =
    "musl's atexit() registers inside libc, where the library cannot see it to stay ahead of the handler";

// The lines of the host's environment_changes: whether each change leaves
// the reads shifted.
std::vector<std::string> offset_change_lines() {
    std::vector<std::string> lines;
    for (bool shifts : {true, false, true, false, true, true, false, false, true, false, true, false, true, false,
                        true}) {
        const std::string outcome = shifts ? " shifted" : " not shifted";
        lines.push_back("time() 1 call" + outcome + "; clock_gettime(CLOCK_REALTIME) 1 call" + outcome);
    }
    return lines;
}

std::vector<host_case> all_host_cases();

// Whether this machine's libc reads timespec_get()'s base 2, TIME_MONOTONIC.
bool monotonic_timespec_get() {
    struct timespec now;
    return timespec_get(&now, 2) != 0;
}
const std::vector<host_case> host_cases = all_host_cases();

std::vector<host_case> all_host_cases() {
    std::vector<host_case> cases = {
    {.name = "one_thread", .args = {"reads", "1"}, .lines = {rounds(1, true)}},
    {.name = "sixteen_threads", .args = {"reads", "16"}, .lines = {rounds(16, true)}},
    // The child writes first: the parent waits for it.
    {.name = "fork_child_counts_from_zero", .args = {"reads", "16", "fork"},
     .lines = {"time() 2 calls shifted", rounds(16, true)}},
    // The child's forking thread counts in its own slot after the fork, and
    // the threads it starts in others.
    {.name = "fork_childs_forking_thread_keeps_its_slot", .args = {"fork_then_threads"},
     .lines = {"time() 4 calls shifted", "time() 1 call shifted"}},
    {.name = "exec_writes_before_the_image_is_replaced", .args = {"reads", "16", "exec"},
     .lines = {rounds(16, true), rounds(1, true)}, .needs_exec = true, .same_pid = true},
    // Past the slots, threads count in one shared slot, still exactly.
    {.name = "more_threads_than_slots", .args = {"reads", "300"}, .lines = {rounds(300, true)}},
    // The slots of threads that ended are claimed again, their counts kept.
    {.name = "slots_of_ended_threads_are_claimed_again_with_their_counts_kept",
     .args = {"short_lived_threads", "300"}, .lines = {rounds(300, true)}},
    {.name = "vfork_child_does_not_report_its_parents_counts", .args = {"reads", "1", "vfork_exec"},
     .lines = {rounds(1, true)}, .needs_exec = true},
    {.name = "failed_exec_leaves_the_rest_for_the_exit", .args = {"reads", "1", "failed_exec"},
     .lines = {rounds(1, true), "time() 1 call shifted"}, .same_pid = true},
    // A handler registered before the first read, and a library's
    // destructor, run before the line at exit; to standard error the line
    // comes ahead of the program's own handlers (a GNU program closes
    // standard error in one), and what they read on a second line.
    {.name = "reads_in_an_exit_handler_are_in_the_line", .args = {"reads", "1", "reads_at_exit"},
     .lines = {rounds(1, "time() 3 calls shifted", true)}},
    {.name = "to_standard_error_the_line_comes_ahead_of_the_programs_exit_handlers",
     .args = {"reads", "1", "reads_at_exit"}, .lines = {rounds(1, true), "time() 2 calls shifted"},
     .same_pid = true, .to_standard_error = true, .not_on_musl = musl_atexit},
    // The note is the process's: a second line after shifted calls has none.
    {.name = "second_line_after_shifted_calls_has_no_note", .args = {"reads", "1", "unshifted_reads_at_exit"},
     .lines = {rounds(1, true), "gettimeofday() 2 calls not shifted"}, .same_pid = true,
     .to_standard_error = true, .not_on_musl = musl_atexit},
    {.name = "line_with_no_wall_clock_read_has_no_note", .args = {"monotonic_only"},
     .lines = {"1 monotonic read (not a date)"}},
    // libc's own fork, in daemon(), calls no fork() of the library's; the
    // daemon counts from zero all the same. musl's runs nothing the library
    // could register without allocating.
    {.name = "daemon_counts_from_zero", .args = {"reads", "1", "daemon_child_reads"},
     .lines = {"time() 2 calls shifted", rounds(1, true)},
     .not_on_musl = musl_fork_handlers},
    // What the program's own fork handlers read in the child is the child's.
    {.name = "fork_handler_reads_are_the_childs", .args = {"reads", "1", "atfork_child_reads"},
     .lines = {"time() 2 calls shifted", rounds(1, true)},
     .not_on_musl = musl_fork_handlers},
    // The program's path, when a thread calls exit() after the main thread
    // ended.
    {.name = "exit_from_a_thread_after_the_main_thread_ended", .args = {"reads", "1", "main_thread_ends"},
     .lines = {rounds(1, "time() 2 calls shifted", true)}},
    {.name = "no_clock_read_writes_nothing", .args = {"none"}, .lines = {}},
    {.name = "_exit_writes_nothing", .args = {"reads", "1", "_exit"}, .lines = {}},
    {.name = "offset_zero_shifts_nothing", .args = {"reads", "1"}, .lines = {rounds(1, false)}, .offset = "0"},
    {.name = "offset_unset_shifts_nothing", .args = {"reads", "1"}, .lines = {rounds(1, false)}, .offset = ""},
    {.name = "without_the_clock_library_nothing_is_shifted", .args = {"reads", "1"}, .lines = {rounds(1, false)},
     .clock_library = false},
    // Each call is counted by the offset as it read at that call.
    {.name = "offset_removed_between_calls", .args = {"reads", "1", "unset_offset"},
     .lines = {rounds(1, "time() 1 call shifted, 1 not shifted", true)}},
    // Every change a program can make to the variable is judged at the very
    // next read, by both clock libraries' rules (the library keeps where it
    // found the variable, as the wall-clock library does): each change has
    // a line of its own, by the failed exec after its reads.
    {.name = "every_change_to_the_offset_is_judged_at_the_next_read", .args = {"environment_changes"},
     .lines = offset_change_lines(), .same_pid = true, .wall_clock = true,
     .environment = {"REPORT_FILLER=1"}},
    // A sum that does not fit the host's time_t fails with EOVERFLOW: not
    // shifted, whatever the offset says.
    {.name = "past_the_end_of_a_32_bit_time_t", .args = {"reads", "1"}, .lines = {rounds(1, true)},
     .offset = past_2038_offset_string,
     .lines_32bit_time = {rounds(1, "time() 1 call failed (EOVERFLOW)", false)}},
    {.name = "offset_past_64_bits_fails", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call failed (EOVERFLOW)", false)}, .offset = "9223372036854775808"},
    {.name = "offset_past_64_bits_without_the_clock_library_is_not_shifted", .args = {"reads", "1"},
     .lines = {rounds(1, false)}, .offset = "9223372036854775808", .clock_library = false},
    {.name = "to_standard_error", .args = {"reads", "1"}, .lines = {rounds(1, true)}, .to_standard_error = true},
    // A daemon's child that closes 0-2 holds no pipe open for the library.
    {.name = "daemon_child_keeps_no_descriptor", .args = {"reads", "1", "daemon"}, .lines = {rounds(1, true)},
     .to_standard_error = true, .out = "daemon child kept 0 descriptors"},
    // A line into a pipe whose reader has gone raises no SIGPIPE in the
    // program, at exit or before an exec: the host's status stays its own.
    {.name = "broken_pipe_at_exit_raises_no_signal", .args = {"reads", "1", "broken_pipe"}, .lines = {},
     .to_standard_error = true, .exit_status = 3},
    {.name = "broken_pipe_before_exec_raises_no_signal", .args = {"reads", "1", "broken_pipe_exec"}, .lines = {},
     .needs_exec = true, .to_standard_error = true},
    {.name = "programs_own_pending_sigpipe_stays_pending", .args = {"reads", "1", "pending_sigpipe_exec"},
     .lines = {}, .needs_exec = true, .to_standard_error = true, .out = "SIGPIPE pending",
     .pending_across_exec = true},
    // The NTP interface reads the wall clock too.
    {.name = "ntp_reads_are_wall_clock_reads", .args = {"ntp"},
     .lines = {"ntp_gettime() 3 calls not shifted; none of its wall-clock reads was shifted"},
     .not_on_musl = "musl has no NTP interface"},
    // Loaded and unloaded by the program, the library stays (it is linked
    // -z nodelete) and writes its line at exit; libc's list holds no
    // handler into an unmapped object.
    {.name = "dlclose_keeps_the_library_for_the_line_at_exit", .args = {"dlopen", "REPORT_LIBRARY"},
     .lines = {"time() 2 calls not shifted; none of its wall-clock reads was shifted"}, .offset = "",
     .clock_library = false, .preloaded = false},

    // ---- Nothing the report does changes the program ----
    // Registering an exit handler past libc's static block allocates; a
    // first read in a signal handler that interrupted malloc() must not.
    {.name = "first_read_after_many_exit_handlers_allocates_nothing",
     .args = {"first_read_after_exit_handlers", "63"}, .lines = {"1 monotonic read (not a date)"},
     .out = "first read allocations=0",
     .not_on_musl = "musl's libc allocates through its own calloc(), which a program cannot count"},
    // The process started with fd 2 closed, and its data file took it.
    {.name = "line_never_goes_to_a_file_that_took_a_closed_fd_2", .args = {"data", "data"}, .lines = {},
     .to_standard_error = true, .shell = "exec 2>&-", .stay_empty = {"data"}},
    // Another file on the same file system as standard error: the device
    // matches, the inode does not.
    {.name = "line_never_goes_to_another_file_on_fd_2", .args = {"data", "+data"}, .lines = {},
     .to_standard_error = true, .shell = "exec 2>err", .stay_empty = {"data", "err"}},
    // The same file as standard error, opened again by the program in its
    // place to read and write (not to append, as standard error was).
    {.name = "line_never_goes_to_the_same_file_opened_again_on_fd_2", .args = {"data", "=data"}, .lines = {},
     .to_standard_error = true, .shell = "exec 2>>data", .stay_empty = {"data"}},
    // Standard error a pipe that its reader reads only after the program
    // has ended, full: the line is not written, and the program ends.
    {.name = "full_standard_error_pipe_does_not_hold_the_program", .args = {"reads", "1", "fill_standard_error"},
     .lines = {}, .to_standard_error = true, .shell = "mkfifo pipe && exec 3<>pipe 2>pipe"},
    // A line that could not be written to a full non-blocking pipe is
    // carried by the next line written.
    {.name = "line_that_found_standard_error_full_is_carried_by_the_next",
     .args = {"reads", "1", "fill_nonblocking_standard_error"}, .lines = {rounds(1, true)},
     .to_standard_error = true, .shell = "mkfifo pipe && exec 3<>pipe 2>pipe", .lines_on_standard_output = true},
    // A plugin loaded and unloaded again and again registers its exit
    // handlers each time, and libc reuses their slots: no handler of the
    // report's above theirs holds them.
    {.name = "plugin_loaded_and_unloaded_again_and_again_costs_no_memory",
     .args = {"plugin_loop", "PLUGIN", "300"}, .lines = {"time() 1 call shifted"}, .to_standard_error = true,
     .out = "heap kept its size", .not_on_musl = "musl's dlclose() unloads nothing"},
    // A line cut short by the program's limit on file sizes (as by a full
    // file system) is taken back and said, not left to be glued to the next
    // process's; at the limit itself the write raises no SIGXFSZ in the
    // program.
    {.name = "line_cut_short_is_taken_back_and_said", .args = {"reads", "1", "file_size_limit:20"}, .lines = {},
     .err = "the report's line is lost: cannot write REPORT (EFBIG)"},
    {.name = "line_past_the_file_size_limit_raises_no_signal", .args = {"reads", "1", "file_size_limit:0"},
     .lines = {}, .err = "the report's line is lost: cannot write REPORT (EFBIG)"},
    // The setup leaves errno as it was for main(): fd 2 closed, its fstat()
    // and fcntl() fail with EBADF, which main() must not see.
    {.name = "setup_leaves_errno_as_it_was_for_main", .args = {"errno_at_main"}, .lines = {},
     .to_standard_error = true, .out = "errno at main 0", .shell = "exec 2>&-"},
    // Where /proc/self/exe cannot be read at load, the line names the
    // program by the path it was started with (AT_EXECFN).
    {.name = "program_named_by_the_path_it_was_started_with_where_proc_self_exe_cannot_be_read",
     .args = {"monotonic_only"}, .lines = {"1 monotonic read (not a date)"},
     .not_on_musl = "the musl tree has no kernel headers for the plugin's seccomp filter",
     .plugin_after = true, .environment = {"REPORT_PLUGIN_NO_PROC_EXE=1"}},
    // A file that cannot be opened at exit is said once on standard error.
    {.name = "file_that_cannot_be_opened_at_exit_is_said_on_standard_error",
     .args = {"reads", "1", "lose_the_file"}, .lines = {},
     .err = "the report's line is lost: cannot open REPORT (EMFILE)"},

    // ---- Counts exact ----
    // A call that fails is counted as failed, by its errno, whatever the
    // offset says: here the fixture clock behind the report library fails
    // time() with EINVAL.
    {.name = "failed_time_is_failed_not_shifted", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call failed (EINVAL)", false)}, .fixture_clock = "fail 22"},
    // Base 2 is TIME_MONOTONIC where libc has it; 0 is no base.
    {.name = "timespec_get_of_another_base_is_no_date", .args = {"timespec_bases"},
     .lines = {monotonic_timespec_get() ? "1 other clock read (not a date), 1 failed" : "2 other clock reads failed"}},
    {.name = "clone_child_without_its_parents_memory_counts_from_zero", .args = {"reads", "1", "clone_child_reads"},
     .lines = {"time() 2 calls shifted", rounds(1, true)}},
    // Its function returns, and the child ends through no exit handler.
    {.name = "clone_child_whose_function_returns_writes_its_line", .args = {"reads", "1", "clone_child_returns"},
     .lines = {"time() 2 calls shifted", rounds(1, true)}},
    // The program's own time() and clock_gettime(), which hand each call on
    // to the next definition: the clock libraries answer behind them.
    {.name = "programs_own_forwarding_clock_functions_are_judged_by_the_libraries_behind_them",
     .args = {"reads", "1"}, .lines = {rounds(1, true)}, .host_variant = "forwarding"},
    {.name = "wall_clock_programs_own_forwarding_clock_functions", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call shifted", true, "shifted")}, .wall_clock = true,
     .host_variant = "forwarding"},
    // Reads in the constructor of a library the program links, which runs
    // before the report library's own.
    {.name = "reads_in_a_linked_librarys_constructor_are_judged_as_the_clock_libraries_did",
     .args = {"monotonic_only"},
     .lines = {"time() 1 call shifted; clock_gettime(CLOCK_REALTIME) 1 call not shifted; 1 monotonic read (not a date)"},
     .host_variant = "with_a_library", .environment = {"REPORT_LINKED=reads"}},
    {.name = "wall_clock_reads_in_a_linked_librarys_constructor", .args = {"monotonic_only"},
     .lines = {"time() 1 call shifted; clock_gettime(CLOCK_REALTIME) 1 call shifted; 1 monotonic read (not a date)"},
     .wall_clock = true, .host_variant = "with_a_library", .environment = {"REPORT_LINKED=reads"}},
    // Exit handlers that library's constructor registers (on glibc one
    // through on_exit()) run before the line at exit.
    {.name = "exit_handlers_registered_before_the_report_library_was_set_up_are_in_the_line",
     .args = {"monotonic_only"}, .lines = {"time() 2 calls shifted; 1 monotonic read (not a date)"},
     .host_variant = "with_a_library", .environment = {"REPORT_LINKED=exit_handlers"}},
    // A child forked after an exec that failed (whose counts were written)
    // has nothing written of its own.
    {.name = "child_forked_after_a_failed_exec_has_its_own_counts", .args = {"reads", "1", "failed_exec_then_fork"},
     .lines = {rounds(1, true), "time() 2 calls shifted", "time() 1 call shifted"}, .whose = "hch"},
    // The program's path is absolute, when a thread calls exit() after the
    // main thread ended and the program was started by a relative one.
    {.name = "path_is_absolute_after_the_main_thread_ended", .args = {"reads", "1", "main_thread_ends"},
     .lines = {rounds(1, "time() 2 calls shifted", true)}, .relative = true},

    // ---- With the wall-clock library (the command's default mode) ----
    // Every wall-clock read it shifted is "shifted", judged at each call as
    // it judged it; the other clocks and failed calls as without it.
    {.name = "wall_clock_reads_are_shifted", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call shifted", true, "shifted")}, .wall_clock = true},
    {.name = "wall_clock_sixteen_threads", .args = {"reads", "16"},
     .lines = {rounds(16, "time() 16 calls shifted", true, "shifted")}, .wall_clock = true},
    {.name = "wall_clock_fork_child_counts_from_zero", .args = {"reads", "1", "fork"},
     .lines = {"time() 2 calls shifted", rounds(1, "time() 1 call shifted", true, "shifted")}, .wall_clock = true},
    {.name = "wall_clock_offset_zero_shifts_nothing", .args = {"reads", "1"}, .lines = {rounds(1, false)},
     .offset = "0", .wall_clock = true},
    {.name = "wall_clock_offset_removed_between_calls", .args = {"reads", "1", "unset_offset"},
     .lines = {rounds(1, "time() 1 call shifted, 1 not shifted", true, "shifted")}, .wall_clock = true},
    // A 32-bit time_t caller's read past 2038 fails with EOVERFLOW, also
    // where the wall-clock library reads it through the 64-bit function.
    {.name = "wall_clock_past_the_end_of_a_32_bit_time_t", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call shifted", true, "shifted")}, .offset = past_2038_offset_string,
     .lines_32bit_time = {rounds(1, "time() 1 call failed (EOVERFLOW)", true, "failed (EOVERFLOW)")},
     .wall_clock = true, .lines_time64 = {narrow_ftime(rounds(1, "time() 1 call shifted", true, "shifted"))}},
    {.name = "wall_clock_offset_past_64_bits_fails", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call failed (EOVERFLOW)", true, "failed (EOVERFLOW)")},
     .offset = "9223372036854775808", .wall_clock = true},
    {.name = "wall_clock_to_standard_error", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call shifted", true, "shifted")}, .to_standard_error = true,
     .wall_clock = true},
    {.name = "wall_clock_ntp_reads_are_shifted", .args = {"ntp"}, .lines = {"ntp_gettime() 3 calls shifted"},
     .not_on_musl = "musl has no NTP interface", .wall_clock = true},
    {.name = "wall_clock_ntp_reads_past_the_end_of_a_32_bit_time_t", .args = {"ntp"},
     .lines = {"ntp_gettime() 3 calls shifted"}, .offset = past_2038_offset_string,
     .lines_32bit_time = {"ntp_gettime() 3 calls failed (EOVERFLOW)"}, .not_on_musl = "musl has no NTP interface",
     .wall_clock = true},
    // Ahead of the clock libraries, the report library sees what they made
    // of each call, and counts the same.
    {.name = "wall_clock_report_first", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call shifted", true, "shifted")}, .wall_clock = true, .report_first = true},
    {.name = "wall_clock_report_first_past_the_end_of_a_32_bit_time_t", .args = {"reads", "1"},
     .lines = {rounds(1, "time() 1 call shifted", true, "shifted")}, .offset = past_2038_offset_string,
     .lines_32bit_time = {rounds(1, "time() 1 call failed (EOVERFLOW)", true, "failed (EOVERFLOW)")},
     .wall_clock = true, .report_first = true,
     .lines_time64 = {narrow_ftime(rounds(1, "time() 1 call shifted", true, "shifted"))}},
    {.name = "wall_clock_report_first_offset_zero", .args = {"reads", "1"}, .lines = {rounds(1, false)},
     .offset = "0", .wall_clock = true, .report_first = true},
    };
    // A child forked while another thread holds the loader's lock, inside a
    // plugin's constructor, asks the loader nothing on its way to an exec.
    for (const char *how : {"fork", "vfork", "_Fork"}) {
        cases.push_back({.name = std::string("child_forked_while_a_plugin_loads_asks_the_loader_nothing_") +
                                 (how[0] == '_' ? how + 1 : how),
                         .args = {"fork_while_loading", "PLUGIN", how}, .lines = {"time() 1 call shifted"},
                         .out = "loader waited out: no",
                         .not_on_musl = how[0] == '_' ? "the host calls _Fork() as glibc declares it" : ""});
    }
    // Each exec function writes the line before the image is replaced.
    for (const char *function :
         {"execl", "execlp", "execle", "execv", "execvp", "execvpe", "execve", "fexecve", "execveat"}) {
        cases.push_back({.name = std::string("line_before_") + function, .args = {"reads", "1",
                         std::string("exec_through:") + function}, .lines = {rounds(1, true)}, .needs_exec = true,
                         .not_on_musl = function == std::string("execveat") ? "musl has no execveat()" : ""});
    }
    return cases;
}

class report_host_test : public testing::TestWithParam<std::tuple<abi, host_case>> {};

TEST_P(report_host_test, lines_count_every_read) {
    const abi &a = std::get<0>(GetParam());
    const host_case &c = std::get<1>(GetParam());
    if (!a.skipped.empty())
        GTEST_SKIP() << a.skipped;
    if (c.needs_exec && !a.launcher.empty())
        GTEST_SKIP() << "an exec under " << a.launcher[0] << " starts the new image without the emulator";
    if (c.pending_across_exec && under_valgrind())
        GTEST_SKIP() << "valgrind may move a blocked pending signal into a queue of its own, which an exec "
                        "drops";
    if (!c.not_on_musl.empty() && a.name.rfind("musl", 0) == 0)
        GTEST_SKIP() << c.not_on_musl;
    if (!c.preloaded && a.name.rfind("musl", 0) == 0)
        GTEST_SKIP() << "musl's dlopen() loads no object with initial-exec thread storage, and its dlclose() "
                        "unloads nothing";
    if (c.relative && under_valgrind() && a.name.rfind("musl", 0) == 0)
        GTEST_SKIP() << "memcheck's list of programs it does not trace names musl's by their absolute paths: "
                        "started as ./report_host, the musl host would be traced, which valgrind cannot run";
    if (!c.shell.empty() && !a.launcher.empty())
        GTEST_SKIP() << "the shell's descriptors are this machine's own; one ABI shows them";
    if (c.plugin_after && !a.launcher.empty())
        GTEST_SKIP() << "a seccomp filter set under " << a.launcher[0] << " would filter the emulator's own calls";
    if (c.plugin_after && under_valgrind())
        GTEST_SKIP() << "the plugin's seccomp filter refuses valgrind's own readlink() of /proc/self/exe, which "
                        "valgrind warns of on standard error";
    scratch_directory scratch;
    std::string report = c.to_standard_error ? "" : scratch / "report";
    std::vector<std::string> environment = {"SLEWTICK_REPORT=" + report};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    const std::string host = c.host_variant.empty() ? a.host : a.host + "_" + c.host_variant;
    std::string preload;
    if (c.preloaded) {
        std::string clocks = (c.clock_library ? a.clock_library : "") +
                             (c.wall_clock ? ":" + a.wall_clock_library() : "");
        preload = c.report_first ? a.report_library + ":" + clocks
                                 : (clocks.empty() ? "" : clocks + ":") + a.report_library;
        if (!c.fixture_clock.empty())
            preload += ":" + a.fixture;
        if (c.plugin_after)
            preload += ":" + a.plugin;
    }
    if (!c.fixture_clock.empty())
        environment.push_back("FIXTURE_CLOCK=" + c.fixture_clock);
    if (!c.offset.empty())
        environment.push_back("SLEWTICK_OFFSET=" + c.offset);
    std::vector<std::string> argv;
    if (!c.shell.empty()) {
        // The shell gets the preload under another name: it is not the host.
        argv = {"/bin/sh", "-c", c.shell + " && export LD_PRELOAD=\"$PRELOAD\" && exec \"$@\"", "sh"};
        environment.push_back("PRELOAD=" + preload);
    } else if (c.preloaded) {
        environment.push_back("LD_PRELOAD=" + preload);
    }
    argv.insert(argv.end(), a.launcher.begin(), a.launcher.end());
    std::string directory = c.shell.empty() ? "" : scratch.path().string();
    if (c.relative) {
        directory = std::filesystem::path(host).parent_path().string();
        argv.push_back("./" + std::filesystem::path(host).filename().string());
    } else {
        argv.push_back(host);
    }
    for (const std::string &arg : c.args)
        argv.push_back(arg == "REPORT_LIBRARY" ? a.report_library : arg == "PLUGIN" ? a.plugin : arg);
    process_result result = run_process(argv, environment, directory);
    ASSERT_EQ(result.exit_status, c.exit_status) << result.err;
    if (!c.out.empty())
        EXPECT_NE(result.out.find(c.out + "\n"), std::string::npos) << result.out;
    std::string written = c.to_standard_error ? result.err : read_file(report);
    if (c.lines_on_standard_output) {
        written.clear();
        for (const std::string &line : split_lines(result.out)) {
            if (line.rfind("slewtick: ", 0) == 0)
                written += line + "\n";
        }
    }
    if (!c.err.empty()) {
        std::string err = c.err;
        err.replace(err.find("REPORT"), 6, report);
        EXPECT_NE(result.err.find("]: " + err + "\n"), std::string::npos) << result.err;
    } else if (!c.to_standard_error) {
        EXPECT_EQ(result.err, "");
    }
    for (const std::string &file : c.stay_empty)
        EXPECT_EQ(read_file(scratch / file), "") << "the line went into the program's own " << file;
    const bool time64 = a.host.size() > 7 && a.host.compare(a.host.size() - 7, 7, "_time64") == 0;
    const std::vector<std::string> &expected = a.time_bits == 32 && !c.lines_32bit_time.empty() ? c.lines_32bit_time
                                               : time64 && !c.lines_time64.empty()              ? c.lines_time64
                                                                                                 : c.lines;
    std::vector<report_line> lines = parse_report(written);
    ASSERT_EQ(lines.size(), expected.size()) << written;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].path, std::filesystem::canonical(host).string());
        EXPECT_EQ(lines[i].counts, expected[i]) << "line " << i;
        if (c.same_pid)
            EXPECT_EQ(lines[i].pid, lines[0].pid);
    }
    // The last line is the host's own (it prints its pid); an earlier one
    // of another process is its child's.
    long host_pid = 0;
    std::sscanf(result.out.c_str(), "pid %ld", &host_pid);
    if (!c.whose.empty()) {
        for (size_t i = 0; i < lines.size() && i < c.whose.size(); ++i) {
            if (c.whose[i] == 'h')
                EXPECT_EQ(lines[i].pid, host_pid) << "line " << i;
            else
                EXPECT_NE(lines[i].pid, host_pid) << "line " << i;
        }
    } else if (!lines.empty()) {
        EXPECT_EQ(lines.back().pid, host_pid);
        if (lines.size() > 1 && !c.same_pid)
            EXPECT_NE(lines.front().pid, host_pid);
    }
    // (A line that could not be written was something to report: under
    // valgrind, which checks a new descriptor against the limit after the
    // open, its file is created all the same.)
    if (c.lines.empty() && !c.to_standard_error && c.err.empty())
        EXPECT_FALSE(std::filesystem::exists(report)) << "a process with nothing to report opened the file";
}

INSTANTIATE_TEST_SUITE_P(report, report_host_test,
                         testing::Combine(testing::ValuesIn(all_abis()), testing::ValuesIn(host_cases)),
                         [](const testing::TestParamInfo<std::tuple<abi, host_case>> &info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// ---- Reads in a signal handler ----

class report_signal_test : public testing::TestWithParam<abi> {};

TEST_P(report_signal_test, reads_that_interrupt_a_read_are_each_counted) {
    // A timer's handler reads the clock the loop reads, every 20 µs, so that
    // some of its reads land inside the loop's counting of the same kind.
    const abi &a = GetParam();
    if (!a.skipped.empty())
        GTEST_SKIP() << a.skipped;
    if (!a.launcher.empty())
        GTEST_SKIP() << "the test's two million reads and the signals among them take over a minute under " << a.launcher[0];
    scratch_directory scratch;
    std::string report = scratch / "report";
    process_result result = run_process({a.host, "signals", "2000000"},
                                        {"LD_PRELOAD=" + a.report_library, "SLEWTICK_REPORT=" + report});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    long reads = 0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "reads %ld", &reads), 1) << result.out;
    std::vector<report_line> lines = parse_report(read_file(report));
    ASSERT_EQ(lines.size(), 1u) << read_file(report);
    EXPECT_EQ(lines[0].counts, "clock_gettime(CLOCK_REALTIME) " + std::to_string(reads) +
                                   " calls not shifted; none of its wall-clock reads was shifted");
}

INSTANTIATE_TEST_SUITE_P(report, report_signal_test, testing::ValuesIn(all_abis()),
                         [](const testing::TestParamInfo<abi> &info) { return info.param.name; });

// ---- Counts past 2^32 ----

class report_count_test : public testing::TestWithParam<abi> {};

TEST_P(report_count_test, counts_do_not_wrap_at_2_to_the_32) {
    // A word of 32 bits would wrap: 4,296,000,000 reads would read as
    // 1,032,704. The threads' counts are summed past 2^32.
    const abi &a = GetParam();
    if (!a.skipped.empty())
        GTEST_SKIP() << a.skipped;
    if (a.name != "i386")
        GTEST_SKIP() << "i386 is the 32-bit ABI that runs natively here; four billion reads under an emulator "
                        "take too long, and a 64-bit ABI's words hold them anyway";
    if (under_valgrind())
        GTEST_SKIP() << "four billion reads under valgrind take hours";
    const long threads = 8, millions = 537;
    scratch_directory scratch;
    std::string report = scratch / "report";
    process_result result =
        run_process({a.host, "many_reads", std::to_string(threads), std::to_string(millions)},
                    {"LD_PRELOAD=" + a.report_library, "SLEWTICK_REPORT=" + report});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<report_line> lines = parse_report(read_file(report));
    ASSERT_EQ(lines.size(), 1u) << read_file(report);
    EXPECT_EQ(lines[0].counts, std::to_string(threads * millions * 1000000) + " monotonic reads (not dates)");
}

INSTANTIATE_TEST_SUITE_P(report, report_count_test, testing::ValuesIn(all_abis()),
                         [](const testing::TestParamInfo<abi> &info) { return info.param.name; });

// ---- Reads at the end ----

TEST(report_exit, reads_in_a_librarys_destructor_are_in_the_line) {
    // glibc runs the destructor of a library the program links after the
    // preloaded objects' own; its three reads are in the one line.
    scratch_directory scratch;
    std::string report = scratch / "report";
    process_result result = run_process({REPORT_HOST_DESTRUCTOR, "reads", "1"},
                                        {"LD_PRELOAD=" + std::string(SLEWTICK_LIBRARY) + ":" + REPORT_LIBRARY,
                                         "SLEWTICK_OFFSET=" + host_offset_string, "SLEWTICK_REPORT=" + report});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<report_line> lines = parse_report(read_file(report));
    ASSERT_EQ(lines.size(), 1u) << read_file(report);
    std::string expected = rounds(1, true);
    const std::string realtime = "clock_gettime(CLOCK_REALTIME) 3 calls";
    expected.replace(expected.find(realtime), realtime.size(), "clock_gettime(CLOCK_REALTIME) 6 calls");
    EXPECT_EQ(lines[0].counts, expected);
}

// ---- Results and errno, through the report library and without it ----

// How the host is run, the same with the report library and without it.
struct results_case {
    std::string name;
    std::string report;         // SLEWTICK_REPORT
    std::string shell = "";     // run by /bin/sh -c ahead of exec'ing the host, when not empty
};

void PrintTo(const results_case &c, std::ostream *os) { *os << c.name; }

const std::vector<results_case> results_cases = {
    {.name = "report_to_a_file", .report = "/dev/null"},
    // The setup at the first read finds fd 2 closed; the call succeeded.
    {.name = "standard_error_closed", .report = "", .shell = "exec 2>&-"},
    {.name = "few_descriptors_allowed", .report = "", .shell = "ulimit -n 50"},
};

class report_results_test : public testing::TestWithParam<std::tuple<abi, results_case>> {};

TEST_P(report_results_test, every_call_returns_stores_and_sets_errno_as_without_it) {
    const abi &a = std::get<0>(GetParam());
    const results_case &c = std::get<1>(GetParam());
    if (!a.skipped.empty())
        GTEST_SKIP() << a.skipped;
    // The shell gets the preload under another name: another ABI's library
    // cannot be loaded into it.
    std::vector<std::string> argv;
    std::string preload = "LD_PRELOAD=";
    if (!c.shell.empty()) {
        argv = {"/bin/sh", "-c", c.shell + " && export LD_PRELOAD=\"$PRELOAD\" && exec \"$@\"", "sh"};
        preload = "PRELOAD=";
    }
    argv.insert(argv.end(), a.launcher.begin(), a.launcher.end());
    argv.push_back(a.host);
    argv.push_back("results");
    argv.push_back(std::to_string(std::time(nullptr)));
    process_result plain = run_process(argv, {});
    process_result reported =
        run_process(argv, {preload + a.report_library, "SLEWTICK_REPORT=" + c.report});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_EQ(reported.exit_status, 0) << reported.err;
    EXPECT_EQ(reported.out, plain.out);
    EXPECT_NE(plain.out.find("time result=0 errno=1234 stored=today"), std::string::npos) << plain.out;
}

INSTANTIATE_TEST_SUITE_P(report, report_results_test,
                         testing::Combine(testing::ValuesIn(all_abis()), testing::ValuesIn(results_cases)),
                         [](const testing::TestParamInfo<std::tuple<abi, results_case>> &info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// ---- Where the line goes ----

// COMMAND run as users ask for a report: slewtick -t --report[=FILE] OFFSET
// COMMAND..., to standard error when 'file' is empty: with time() alone
// shifted (-t), the mode these rows were written for.
std::vector<std::string> reported(const std::string &file, std::vector<std::string> command) {
    std::vector<std::string> line = {SLEWTICK_COMMAND, "-t", file.empty() ? "--report" : "--report=" + file,
                                     "+" + offset_string};
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

// The two sets of libraries the command preloads: by default the clock
// library, the wall-clock library and the report library last; with -t
// (--time-only) the clock library and the report library.
enum class mode { every_wall_clock, time_only };

std::string mode_name(mode m) { return m == mode::every_wall_clock ? "default" : "time_only"; }

// The environment a run with --report=FILE sets in 'm', for the native
// programs of the machine, so that a row checks the mode it names whatever
// the command's default.
std::vector<std::string> reporting(mode m, const std::string &file, std::vector<std::string> environment) {
    const std::string clock_library = SLEWTICK_LIBRARY;
    environment.push_back("LD_PRELOAD=" + clock_library + ":" +
                          (m == mode::every_wall_clock ? beside(clock_library, "libslewtick-wallclock.so") + ":"
                                                       : std::string()) +
                          REPORT_LIBRARY);
    environment.push_back("SLEWTICK_OFFSET=" + offset_string);
    environment.push_back("SLEWTICK_REPORT=" + file);
    return environment;
}

// Whether the command preloads the wall-clock library, as it says with
// --env.
bool command_preloads_wall_clock() {
    process_result result = run_process({SLEWTICK_COMMAND, "--env", "1d"}, {"PATH=/usr/bin:/bin"});
    return result.out.find("libslewtick-wallclock.so") != std::string::npos;
}

TEST(report_target, standard_error_even_when_the_program_closes_it_at_exit) {
    // GNU date closes standard error from an atexit handler, which the line
    // is written ahead of; through the command in its default mode and -t.
    if (access("/usr/bin/date", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/date is not installed";
    const std::string not_shifted =
        "clock_gettime(CLOCK_REALTIME) 1 call not shifted; none of its wall-clock reads was shifted";
    struct run {
        std::vector<std::string> argv;
        std::string counts;
    };
    const std::vector<run> runs = {
        {{SLEWTICK_COMMAND, "--report", "+" + offset_string, "/usr/bin/date", "+%s"},
         command_preloads_wall_clock() ? "clock_gettime(CLOCK_REALTIME) 1 call shifted" : not_shifted},
        {reported("", {"/usr/bin/date", "+%s"}), not_shifted},
    };
    for (const run &r : runs) {
        SCOPED_TRACE(r.argv[1]);
        process_result result = run_process(r.argv, {"PATH=/usr/bin:/bin"});
        ASSERT_EQ(result.exit_status, 0);
        std::vector<report_line> lines = parse_report(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0].counts, r.counts);
    }
}

TEST(report_target, unset_writes_nothing) {
    process_result result = run_process({REPORT_HOST, "reads", "1"},
                                        {"LD_PRELOAD=" + std::string(SLEWTICK_LIBRARY) + ":" + REPORT_LIBRARY,
                                         "SLEWTICK_OFFSET=" + offset_string});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
}

TEST(report_target, control_characters_in_the_path_are_escaped) {
    // C1 controls are escaped as bytes and in their UTF-8 form; the
    // continuation bytes of other UTF-8 characters are kept.
    struct row {
        std::string name, shown;
    };
    const std::vector<row> rows = {
        {"odd\nname\\x", "odd\\x0aname\\x5cx"},
        {"c1\x9b" "byte", "c1\\x9bbyte"},
        {"c1\xc2\x9butf8", "c1\\xc2\\x9butf8"},
        {"caf\xc3\xa9-\xe2\x82\xac", "caf\xc3\xa9-\xe2\x82\xac"},
        {"del\x7f", "del\\x7f"},
        // An overlong form is no character: its bytes stand alone.
        {"ov-\xe0\x82\x9b" "31m", "ov-\xe0\\x82\\x9b31m"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.shown);
        scratch_directory scratch;
        std::string host = scratch.copy(REPORT_HOST, r.name);
        std::string report = scratch / "report";
        process_result result = run_process({host, "reads", "1"}, {"LD_PRELOAD=" + std::string(REPORT_LIBRARY),
                                                                   "SLEWTICK_REPORT=" + report});
        ASSERT_EQ(result.exit_status, 0);
        std::vector<report_line> lines = parse_report(read_file(report));
        ASSERT_EQ(lines.size(), 1u) << read_file(report);
        EXPECT_EQ(lines[0].path, scratch.path().string() + "/" + r.shown);
    }
}

TEST(report_target, path_longer_than_the_line_has_room_for_is_cut_with_a_mark) {
    // 2,048 bytes of the path, then "\...", which no escaped path holds; the
    // counts after it are whole.
    scratch_directory scratch;
    std::string directories;
    for (int i = 0; i < 10; ++i)
        directories += std::string(250, static_cast<char>('a' + i)) + "/";
    std::string host = scratch.copy(REPORT_HOST, directories + "report_host");
    ASSERT_GT(host.size(), 2048u);
    std::string report = scratch / "report";
    process_result result = run_process({host, "monotonic_only"}, {"LD_PRELOAD=" + std::string(REPORT_LIBRARY),
                                                                    "SLEWTICK_REPORT=" + report});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<report_line> lines = parse_report(read_file(report));
    ASSERT_EQ(lines.size(), 1u) << read_file(report);
    EXPECT_EQ(lines[0].path, host.substr(0, 2048) + "\\...");
    EXPECT_EQ(lines[0].counts, "1 monotonic read (not a date)");
}

TEST(report_target, many_processes_appending_at_once_leave_whole_lines) {
    // Each of 32 processes of 16 threads writes one long line as they all
    // end together; a torn write shows as a line of another form.
    scratch_directory scratch;
    std::string report = scratch / "report";
    std::string script = "for i in $(seq 32); do \"$0\" reads 16 & done; wait";
    process_result result = run_process({"/bin/sh", "-c", script, REPORT_HOST},
                                        reporting(mode::time_only, report, {"PATH=/usr/bin:/bin"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    int host_lines = 0;
    for (const report_line &line : parse_report(read_file(report))) {
        if (line.path != REPORT_HOST)
            continue;  // the shell's own, if it read a clock
        EXPECT_EQ(line.counts, rounds(16, true));
        ++host_lines;
    }
    EXPECT_EQ(host_lines, 32) << read_file(report);
}

TEST(report_target, relative_file_is_the_one_named_where_the_command_started) {
    scratch_directory scratch;
    std::filesystem::create_directory(scratch / "elsewhere");
    process_result result = run_process(reported("report", {"/bin/sh", "-c", "cd elsewhere && \"$0\" reads 1",
                                                            REPORT_HOST}),
                                        {"PATH=/usr/bin:/bin"}, scratch.path().string());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere/report")) << read_file(scratch / "elsewhere/report");
    std::vector<report_line> lines = parse_report(read_file(scratch / "report"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().path, REPORT_HOST);
}

TEST(report_target, file_that_cannot_be_opened_fails_before_anything_runs) {
    scratch_directory scratch;
    const std::string report = scratch / "no-such-directory/report";
    process_result result =
        run_process(reported(report, {"/usr/bin/touch", "ran"}), {"PATH=/usr/bin:/bin"}, scratch.path().string());
    EXPECT_EQ(result.exit_status, 125);
    EXPECT_EQ(result.err, "slewtick: cannot open " + report + " for the report: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(scratch / "ran")) << "the command ran";
}

TEST(report_target, fifo_whose_reader_has_gone_does_not_hold_the_program) {
    // A reader that read the command's check to its end and left: the line
    // is lost, but the program ends as it would without the report.
    scratch_directory scratch;
    const std::string fifo = scratch / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> environment = {
        "LD_PRELOAD=" + std::string(SLEWTICK_LIBRARY) + ":" + REPORT_LIBRARY, "SLEWTICK_REPORT=" + fifo,
        "SLEWTICK_OFFSET=" + host_offset_string};
    process_result alone = run_process({"/usr/bin/timeout", "20", REPORT_HOST, "reads", "1"}, environment);
    EXPECT_EQ(alone.exit_status, 0) << "124: held at exit by the report's open";
    // The command checks a FIFO without opening it: an open would wait for
    // a reader, and its close would end the input of one.
    process_result command = run_process({"/usr/bin/timeout", "20", SLEWTICK_COMMAND, "--report=" + fifo, "1d",
                                          REPORT_HOST, "reads", "1"}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(command.exit_status, 0) << "124: held by the command's check\n" << command.err;

    // With a reader there, the line arrives whole.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    process_result read = run_process({"/usr/bin/timeout", "20", REPORT_HOST, "reads", "1"}, environment);
    EXPECT_EQ(read.exit_status, 0);
    char text[8192];
    ssize_t length = ::read(reader, text, sizeof text);
    close(reader);
    ASSERT_GT(length, 0);
    std::vector<report_line> lines = parse_report(std::string(text, static_cast<size_t>(length)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].counts, rounds(1, true));
}

// --env and --export run nothing: FILE is checked as --explain checks it,
// and not created.
struct printing_case {
    std::string option;
    std::string file;  // relative to the scratch directory
    int exit_status;
    std::string out;  // with DIR for the scratch directory
    bool directory = false;  // FILE is made a directory first, which a run cannot open
};

void PrintTo(const printing_case &c, std::ostream *os) { *os << c.option << " " << c.file; }

class report_printing_test : public testing::TestWithParam<printing_case> {};

TEST_P(report_printing_test, checks_the_file_and_leaves_none_behind) {
    const printing_case &c = GetParam();
    scratch_directory scratch;
    if (c.directory)
        std::filesystem::create_directory(scratch / c.file);
    process_result result = run_process({SLEWTICK_COMMAND, c.option, "--report=" + c.file, "1d"},
                                        {"PATH=/usr/bin:/bin"}, scratch.path().string());
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    std::string out = c.out;
    if (size_t at = out.find("DIR"); at != std::string::npos)
        out.replace(at, 3, std::filesystem::canonical(scratch.path()).string());
    if (c.exit_status == 0)
        EXPECT_NE(result.out.find(out), std::string::npos) << result.out;
    else
        EXPECT_EQ(result.err, out);
    if (!c.directory)
        EXPECT_FALSE(std::filesystem::exists(scratch / c.file)) << "created " << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    report, report_printing_test,
    testing::Values(printing_case{"--env", "report", 0, "\nSLEWTICK_REPORT=DIR/report\n"},
                    printing_case{"--export", "report", 0, "\nexport SLEWTICK_REPORT='DIR/report'\n"},
                    printing_case{"--env", "missing/report", 125,
                                  "slewtick: cannot open DIR/missing/report for the report: No such file or directory\n"},
                    printing_case{"--export", "directory", 125,
                                  "slewtick: cannot open DIR/directory for the report: Is a directory\n", true},
                    printing_case{"--explain", "directory", 125,
                                  "slewtick: cannot open DIR/directory for the report: Is a directory\n", true}),
    [](const testing::TestParamInfo<printing_case> &info) {
        const printing_case &c = info.param;
        return c.option.substr(2) + (c.exit_status == 0 ? "_new_file" : c.directory ? "_directory" : "_missing_directory");
    });

// ---- Exactly one shift through the clock library and the report library ----

struct order_case {
    std::string name;
    bool report_first;  // the report library ahead of the clock library
    std::string clock_library;
    std::string report_library;
    std::string fixture;
    std::string host;
};

void PrintTo(const order_case &c, std::ostream *os) { *os << c.name; }

class report_order_test : public testing::TestWithParam<order_case> {};

TEST_P(report_order_test, shifts_exactly_once) {
    // The report library defines time() (and __time64()) but is not another
    // copy of the clock library, in either order: the fixture's clock plus
    // the offset, once.
    const order_case &c = GetParam();
    if (c.report_library.empty())
        GTEST_SKIP() << "32-bit library " << SLEWTICK_32BIT_SUMMARY;
    std::string preload = c.report_first ? c.report_library + ":" + c.clock_library
                                         : c.clock_library + ":" + c.report_library;
    process_result result = run_process({c.host, "now"}, {"LD_PRELOAD=" + preload + ":" + c.fixture,
                                                          "FIXTURE_CLOCK=1700000000", "SLEWTICK_OFFSET=100",
                                                          "SLEWTICK_REPORT=/dev/null"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "now result=1700000100 errno=1234\n");
}

std::vector<order_case> order_cases() {
    std::vector<order_case> cases;
    for (bool report_first : {false, true}) {
        std::string order = report_first ? "report_then_clock" : "clock_then_report";
        cases.push_back({"native_" + order, report_first, SLEWTICK_LIBRARY, REPORT_LIBRARY, FIXTURE_CLOCK, TIME_HOST});
        cases.push_back({"i386_" + order, report_first, SLEWTICK_LIBRARY32, REPORT_LIBRARY32, FIXTURE_CLOCK32,
                         TIME_HOST32});
        cases.push_back({"i386_time64_" + order, report_first, SLEWTICK_LIBRARY32, REPORT_LIBRARY32,
                         FIXTURE_CLOCK32, TIME_HOST32_TIME64});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(report, report_order_test, testing::ValuesIn(order_cases()),
                         [](const testing::TestParamInfo<order_case> &info) { return info.param.name; });

// ---- Real programs ----

// Where a program is installed, from the usual directories only, so that a
// wrapper of a version manager earlier in PATH is not taken for it.
std::string installed(const std::string &name) {
    for (const char *dir : {"/usr/bin/", "/bin/"}) {
        std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// What a program printed, read as seconds since the epoch: the shifted time,
// the real one, or neither.
std::string verdict_of(long long printed, long long before, long long after) {
    if (printed >= before + offset - 2 && printed <= after + offset + 2)
        return "shifted";
    if (printed >= before - 2 && printed <= after + 2)
        return "real";
    return "neither (" + std::to_string(printed) + ")";
}

struct program_case {
    std::string name;
    std::vector<std::string> needs;   // programs that must be installed
    std::string script;               // run by /bin/sh -c, each line of output a time in seconds
    std::vector<std::string> shifts;  // per line of output: "shifted" or "real"
    // Per process that reads a clock, in the order they end: the program's
    // name and a pattern its counts must match.
    std::vector<std::pair<std::string, std::string>> lines;
    mode m = mode::time_only;
};

void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }

class report_program_test : public testing::TestWithParam<program_case> {};

TEST_P(report_program_test, report_agrees_with_what_the_program_printed) {
    const program_case &c = GetParam();
    for (const std::string &program : c.needs) {
        if (installed(program).empty())
            GTEST_SKIP() << program << " is not installed";
    }
    scratch_directory scratch;
    std::string report = scratch / "report";
    long long before = std::time(nullptr);
    process_result result = run_process(
        {"/bin/sh", "-c", c.script},
        reporting(c.m, report, {"PATH=/usr/bin:/bin", "HOME=" + scratch.path().string(), "TZ=UTC"}),
        scratch.path().string());
    long long after = std::time(nullptr);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<std::string> printed = split_lines(result.out);
    ASSERT_EQ(printed.size(), c.shifts.size()) << result.out;
    for (size_t i = 0; i < printed.size(); ++i)
        EXPECT_EQ(verdict_of(std::stoll(printed[i]), before, after), c.shifts[i]) << "output line " << i;

    // The shell that runs the script is not the row's program: bash, as
    // /bin/sh, reads gettimeofday() at start-up, dash no clock.
    const std::string shell = std::filesystem::canonical("/bin/sh").string();
    std::vector<report_line> lines;
    for (const report_line &line : parse_report(read_file(report))) {
        if (line.path != shell)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << read_file(report);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(std::filesystem::path(lines[i].path).filename().string().rfind(c.lines[i].first, 0), 0u)
            << lines[i].path;
        EXPECT_TRUE(std::regex_match(lines[i].counts, std::regex(c.lines[i].second)))
            << lines[i].counts << "\n  does not match " << c.lines[i].second;
    }
}

// A report that says "shifted" for a program whose output is real, or the
// other way round, fails here.
const std::string time_shifted_only = R"(time\(\) [0-9]+ calls? shifted)";
const std::string nothing_shifted = R"(.*; none of its wall-clock reads was shifted)";

const std::vector<program_case> program_cases = {
    {.name = "date_reads_clock_gettime", .needs = {"date"}, .script = "date +%s", .shifts = {"real"},
     .lines = {{"date", R"(clock_gettime\(CLOCK_REALTIME\) 1 call not shifted)" + nothing_shifted}}},
    {.name = "perl_time_is_shifted", .needs = {"perl"}, .script = "perl -e 'print time, qq(\\n)'",
     .shifts = {"shifted"}, .lines = {{"perl", time_shifted_only}}},
    {.name = "python_time_time_is_not", .needs = {"python3"},
     .script = "python3 -c 'import time; print(int(time.time()))'", .shifts = {"real"},
     .lines = {{"python3", R"(time\(\) [0-9]+ calls? shifted; clock_gettime\(CLOCK_REALTIME\) 1 call not shifted; )"
                           R"([0-9]+ monotonic reads \(not dates\))"}}},
    {.name = "python_localtime_is_shifted", .needs = {"python3"},
     .script = "python3 -c 'import time; print(int(time.mktime(time.localtime())))'", .shifts = {"shifted"},
     .lines = {{"python3", R"(time\(\) [0-9]+ calls shifted; [0-9]+ monotonic reads \(not dates\))"}}},
    // touch sets the time through the kernel (utimensat with no times): no
    // clock read, no line, and the file's time is the real one.
    {.name = "touch_reads_no_clock", .needs = {"touch", "stat"}, .script = "touch file; stat -c %Y file",
     .shifts = {"real"}, .lines = {}},
    {.name = "sh_running_date_and_perl", .needs = {"date", "perl"},
     .script = "date +%s; perl -e 'print time, qq(\\n)'", .shifts = {"real", "shifted"},
     .lines = {{"date", R"(clock_gettime\(CLOCK_REALTIME\) 1 call not shifted)" + nothing_shifted},
               {"perl", time_shifted_only}}},
    // With the wall-clock library, as the command runs by default.
    {.name = "date_is_shifted_with_the_wall_clock_library", .needs = {"date"}, .script = "date +%s",
     .shifts = {"shifted"}, .lines = {{"date", R"(clock_gettime\(CLOCK_REALTIME\) 1 call shifted)"}},
     .m = mode::every_wall_clock},
    {.name = "python_time_time_is_shifted_with_the_wall_clock_library", .needs = {"python3"},
     .script = "python3 -c 'import time; print(int(time.time()))'", .shifts = {"shifted"},
     .lines = {{"python3", R"(time\(\) [0-9]+ calls? shifted; clock_gettime\(CLOCK_REALTIME\) 1 call shifted; )"
                           R"([0-9]+ monotonic reads \(not dates\))"}},
     .m = mode::every_wall_clock},
    {.name = "sh_running_date_and_perl_with_the_wall_clock_library", .needs = {"date", "perl"},
     .script = "date +%s; perl -e 'print time, qq(\\n)'", .shifts = {"shifted", "shifted"},
     .lines = {{"date", R"(clock_gettime\(CLOCK_REALTIME\) 1 call shifted)"}, {"perl", time_shifted_only}},
     .m = mode::every_wall_clock},
};

INSTANTIATE_TEST_SUITE_P(report, report_program_test, testing::ValuesIn(program_cases),
                         [](const testing::TestParamInfo<program_case> &info) { return info.param.name; });

// ---- The README's table of what is and is not shifted ----

// One row of the table: the program, whether it is shifted, and the
// function it reads the clock through, as the table says; and how to run it
// here, printing its idea of now in seconds where it can.
struct readme_row {
    std::string name;
    std::string program;  // the table's first column
    bool shifted;         // in the command's default mode, with the wall-clock library
    bool time_only;       // with -t (--time-only), the clock library alone
    std::string through;  // the table's last column
    std::vector<std::string> needs;
    std::string script;
    std::string process;  // the name of the process whose line tells
    bool prints_seconds = true;
};

void PrintTo(const readme_row &r, std::ostream *os) { *os << r.name; }

class readme_table_test : public testing::TestWithParam<std::tuple<readme_row, mode>> {};

// A self-signed certificate valid for a day, made without any preload.
const std::string make_certificate =
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem "
    "-out cert.pem -days 1 -subj /CN=slewtick 2>/dev/null";

TEST_P(readme_table_test, row_holds_under_the_report) {
    const readme_row &row = std::get<0>(GetParam());
    const mode m = std::get<1>(GetParam());
    const bool shifted = m == mode::every_wall_clock ? row.shifted : row.time_only;
    for (const std::string &program : row.needs) {
        if (installed(program).empty())
            GTEST_SKIP() << program << " is not installed";
    }
    scratch_directory scratch;
    if (row.needs[0] == "openssl") {
        process_result made = run_process({"/bin/sh", "-c", make_certificate}, {"PATH=/usr/bin:/bin"},
                                          scratch.path().string());
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    std::string report = scratch / "report";
    long long before = std::time(nullptr);
    process_result result = run_process(
        {"/bin/sh", "-c", row.script},
        reporting(m, report, {"PATH=/usr/bin:/bin", "HOME=" + scratch.path().string(), "TZ=UTC"}),
        scratch.path().string());
    long long after = std::time(nullptr);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    if (row.prints_seconds) {
        for (const std::string &printed : split_lines(result.out))
            EXPECT_EQ(verdict_of(std::stoll(printed), before, after), shifted ? "shifted" : "real");
    }

    // The table's "reads the clock through" is what the line counts: its
    // reads through that function shifted in a shifted row, not shifted in
    // another.
    const std::regex says("(^|.*; )" + row.through.substr(0, row.through.find('(')) +
                          R"((\(\)|\([A-Z_]+\)) [0-9]+ calls? )" + (shifted ? "shifted" : "not shifted") +
                          "(;.*|,.*|$)");
    bool found = false;
    for (const report_line &line : parse_report(read_file(report))) {
        if (std::filesystem::path(line.path).filename().string().rfind(row.process, 0) != 0)
            continue;
        found = found || std::regex_match(line.counts, says);
    }
    EXPECT_TRUE(found) << "no line of " << row.process << " says what the table says:\n" << read_file(report);
}

// The rows as the table should read; see the report of this change for the
// rows that differ from today's README.
const std::vector<readme_row> readme_rows = {
    {.name = "perl_time", .program = "`perl -e 'print time'`, `localtime`", .shifted = true, .time_only = true, .through = "time()",
     .needs = {"perl"}, .script = "perl -e 'print time, qq(\\n)'", .process = "perl"},
    {.name = "perl_localtime", .program = "`perl -e 'print time'`, `localtime`", .shifted = true, .time_only = true,
     .through = "time()", .needs = {"perl"}, .script = "perl -MPOSIX -e 'print mktime(localtime), qq(\\n)'",
     .process = "perl"},
    {.name = "bash_printf", .program = "`bash`'s `printf '%(%s)T'`", .shifted = true, .time_only = true, .through = "time()",
     .needs = {"bash"}, .script = "bash -c 'printf \"%(%s)T\\n\" -1'", .process = "bash"},
    {.name = "mawk_srand", .program = "`mawk`'s `srand()`", .shifted = true, .time_only = true, .through = "time()",
     .needs = {"mawk"}, .script = "mawk 'BEGIN { srand(); printf \"%.0f\\n\", srand() }'", .process = "mawk"},
    {.name = "openssl_checkend", .program = "`openssl verify`, `openssl x509 -checkend`", .shifted = true, .time_only = true,
     .through = "time()", .needs = {"openssl"},
     .script = "! openssl x509 -checkend 0 -noout -in cert.pem >/dev/null", .process = "openssl",
     .prints_seconds = false},
    {.name = "openssl_verify", .program = "`openssl verify`, `openssl x509 -checkend`", .shifted = true, .time_only = true,
     .through = "time()", .needs = {"openssl"},
     .script = "! openssl verify -CAfile cert.pem cert.pem >/dev/null 2>&1", .process = "openssl",
     .prints_seconds = false},
    {.name = "git_commit", .program = "`git commit` (author and committer dates)", .shifted = true, .time_only = true,
     .through = "time()", .needs = {"git"},
     .script = "git init -q repository && cd repository && "
               "git -c user.name=a -c user.email=a@example.org commit -q --allow-empty -m x && "
               "git log -1 --format=%at && git log -1 --format=%ct",
     .process = "git"},
    {.name = "date", .program = "`date`", .shifted = true, .time_only = false, .through = "clock_gettime()", .needs = {"date"},
     .script = "date +%s", .process = "date"},
    {.name = "python_time_and_datetime_now", .program = "`python3`'s `time.time()`, `datetime.now()`",
     .shifted = true, .time_only = false, .through = "clock_gettime()", .needs = {"python3"},
     .script = "python3 -c 'import time, datetime; print(int(time.time())); "
               "print(int(datetime.datetime.now().timestamp()))'",
     .process = "python3"},
    {.name = "python_localtime_strftime_ctime", .program = "`python3`'s `time.localtime()`, `strftime()`, `ctime()`",
     .shifted = true, .time_only = true, .through = "time()", .needs = {"python3"},
     .script = "python3 -c 'import time; print(int(time.mktime(time.localtime()))); "
               "print(time.strftime(\"%s\")); print(int(time.mktime(time.strptime(time.ctime()))))'",
     .process = "python3"},
    {.name = "tclsh_clock_seconds", .program = "`tclsh`'s `clock seconds`", .shifted = true, .time_only = false,
     .through = "gettimeofday()", .needs = {"tclsh"}, .script = "echo 'puts [clock seconds]' | tclsh",
     .process = "tclsh"},
    {.name = "sqlite3_now", .program = "`sqlite3`'s `'now'`", .shifted = true, .time_only = false, .through = "gettimeofday()",
     .needs = {"sqlite3"}, .script = "sqlite3 :memory: \"select strftime('%s', 'now')\"", .process = "sqlite3"},
    {.name = "ls_l", .program = "`ls -l` (recent or old file dates)", .shifted = true, .time_only = false,
     .through = "clock_gettime()", .needs = {"ls"}, .script = "touch file && ls -l file >/dev/null",
     .process = "ls", .prints_seconds = false},
    {.name = "find_mmin", .program = "`find -mmin`", .shifted = true, .time_only = false, .through = "gettimeofday()",
     .needs = {"find"}, .script = "touch file && find file -mmin -5 >/dev/null", .process = "find",
     .prints_seconds = false},
};

INSTANTIATE_TEST_SUITE_P(readme, readme_table_test,
                         testing::Combine(testing::ValuesIn(readme_rows),
                                          testing::Values(mode::every_wall_clock, mode::time_only)),
                         [](const testing::TestParamInfo<std::tuple<readme_row, mode>> &info) {
                             return std::get<0>(info.param).name + "_" + mode_name(std::get<1>(info.param));
                         });

// The rows above are the README's table: a row that the README drops, or
// whose verdict or clock it changes, fails here, so the table stays checked.
TEST(readme_table, is_the_one_the_rows_check) {
    const std::string readme = read_file(SLEWTICK_SOURCE_DIR "/README.md");
    for (const readme_row &row : readme_rows) {
        // The -s column, "yes" in each of these rows, is checked by
        // tests/syscall_mode_test.cc.
        const std::string line = "| " + row.program + " | " + (row.shifted ? "yes" : "no") + " | " +
                                 (row.time_only ? "yes" : "no") + " | yes | `" + row.through + "` |\n";
        EXPECT_NE(readme.find(line), std::string::npos) << "README.md has no row\n" << line;
    }
}

TEST(report_target, line_lost_to_another_users_file_is_said_before_standard_error_closes) {
    // The file made by root, as the command makes it, and the program run as
    // nobody (runuser -u nobody under slewtick --report=FILE): GNU date
    // closes standard error in an exit handler, before the line at the end.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run a program as another user";
    if (access("/usr/bin/date", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/date is not installed";
    if (run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/test", "-r",
                     REPORT_LIBRARY},
                    {})
            .exit_status != 0)
        GTEST_SKIP() << "user nobody cannot read the library in the build tree";
    scratch_directory scratch;
    std::string report = scratch.write("report", "", 0644);
    process_result result =
        run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/date", "+%s"},
                    {"LD_PRELOAD=" + std::string(REPORT_LIBRARY), "SLEWTICK_REPORT=" + report});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.err.find("]: the report's line is lost: cannot open " + report + " (EACCES)\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_file(report), "");
}

TEST(readme_table, set_user_id_programs_write_nothing) {
    // passwd, su and other set-user-ID programs run in secure execution,
    // where the loader ignores LD_PRELOAD; a program that links the library
    // still loads it, and then it must not write either: the file is not the
    // program owner's choice. The same host run plainly writes its line.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a set-user-ID copy and run it as another user";
    if (run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/test", "-r",
                     REPORT_LIBRARY},
                    {})
            .exit_status != 0)
        GTEST_SKIP() << "user nobody cannot read the library in the build tree";
    scratch_directory scratch;
    std::string host = scratch.copy(REPORT_HOST_LINKED, "setuid-root", 04755);
    chmod(host.c_str(), 04755);
    chmod(scratch.path().c_str(), 0777);
    std::string report = scratch / "report";
    std::vector<std::string> environment = {"SLEWTICK_REPORT=" + report};

    process_result secure = run_process(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", host, "reads", "1"}, environment);
    ASSERT_EQ(secure.exit_status, 0) << secure.err;
    EXPECT_FALSE(std::filesystem::exists(report)) << read_file(report);

    process_result plain = run_process({host, "reads", "1"}, environment);
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_EQ(parse_report(read_file(report)).size(), 1u) << read_file(report);
}

}  // namespace
