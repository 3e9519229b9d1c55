// --explain against real programs of this machine: each verdict held to what
// a shifted run of the same program prints, and the facts it reports, in
// tables by topic; it runs nothing of the program it describes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assess.h"
#include "command_case.h"
#include "elf_image.h"
#include "process.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using namespace slewtick_test;

const std::string command = SLEWTICK_COMMAND;
const std::string host = TIME_HOST;
// Above the signed 32-bit limit of 2147483647 by 61505153 seconds, so a 32-bit time_t cannot hold
// it and time() fails in such a program; the failed readings in the table rest on this. The @ form
// below fixes the moment itself, so a reading does not depend on when the test starts.
constexpr long long moment = 2208988800;  // 2040-01-01T00:00:00Z, past a 32-bit time_t
const std::string at_moment = "@" + std::to_string(moment);

class Files : public testing::Environment {
public:
    // Valid between SetUp() and TearDown() only, since it dereferences scratch_. gtest evaluates
    // the INSTANTIATE tables before any environment is set up, so the rows write "@/" for this
    // directory and placed() puts the path in when a row runs.
    static std::string path() { return scratch_->path().string(); }
    // Created by the scripts "touches" and "no-line" if they are ever run; its absence shows that
    // explaining them did not run them.
    static std::string marker() { return path() + "/ran"; }
    // A directory whose name, in a trace line, reads as a binding of time to the library.
    static std::string forging_directory() { return "a [0] to " SLEWTICK_LIBRARY " [0]: normal symbol `time' [G] b"; }

    void SetUp() override {
        scratch_ = std::make_unique<scratch_directory>();
        scratch_directory &s = *scratch_;
        s.write("fresh", "");
        s.write("clock.tcl", "puts [clock seconds]\n");
        s.write("touches", "#!/bin/sh\ntouch " + marker() + "\n");
        s.write("no-line", "touch " + marker() + "\n");
        s.write("perl-no-line", "perl -le 'print time'\n");
        s.write("perl-sh-line", "#!/bin/sh\nperl -le 'print time'\n");
        s.write("perl-through-no-line", "#!" + path() + "/perl-no-line\nperl -le 'print time'\n");
        s.write("env-script", "#!/usr/bin/env perl\nprint time;\n");
        s.write("env-split", "#!/usr/bin/env -S LC_ALL=C perl -w\nprint time;\n");
        // The kernel reads the #! line from 256 bytes and, with no newline
        // among them, ends it before the last: env gets "perl", and blanks.
        const std::string env_perl = "#!/usr/bin/env perl";
        s.write("env-cut", env_perl + std::string(255 - env_perl.size(), ' ') + "x\nprint time;\n");
        // An interpreter's name with no end in those bytes: ENOEXEC, and
        // execvp hands the file to the shell, for which the line is a comment.
        s.write("no-end", "#! /" + std::string(260, 'a') + "\nperl -le 'print time'\n");
        s.write("trailing-blanks", "#!/bin/sh -x \t \n");
        s.write("loop-a", "#!" + path() + "/loop-b\n");
        s.write("loop-b", "#!" + path() + "/loop-a\n");
        s.write("orphan", "#!/no/such/interpreter\n");
        s.write("not-executable", "#!/bin/sh\n", 0644);
        mkfifo((s / "fifo").c_str(), 0755);
        chmod((s / "fifo").c_str(), 0755);
        // A library the loader opens and waits on for ever: a FIFO.
        std::filesystem::create_directories(s.path() / "fifo-libs");
        mkfifo((s / "fifo-libs/libfixture_clock.so").c_str(), 0644);
        std::filesystem::create_directories(s.path() / "fifo-libs-killed");
        mkfifo((s / "fifo-libs-killed/libfixture_clock.so").c_str(), 0644);
        elf_image_options options;
        options.byte_order = ELFDATA2MSB;
        options.machine = EM_S390;
        elf_image s390x(options);
        {
            std::ofstream out(s / "s390x-program", std::ios::binary);
            out.write(reinterpret_cast<const char *>(s390x.bytes.data()), s390x.bytes.size());
        }
        chmod((s / "s390x-program").c_str(), 0755);
        // The native machine in the other byte order is no program of ours.
        options.machine = EM_X86_64;
        elf_image swapped(options);
        {
            std::ofstream out(s / "big-endian-x86-64", std::ios::binary);
            out.write(reinterpret_cast<const char *>(swapped.bytes.data()), swapped.bytes.size());
        }
        chmod((s / "big-endian-x86-64").c_str(), 0755);
        // A program that names a loader of the user's own, group-writable so
        // that no copy of it is a system file, even made by root.
        s.copy(MARKING_LOADER, "loader/marking.so", 0775);
        s.copy(IFUNC_HOST, "ifunc-host");
        elf_image crafted;
        const std::string loader = path() + "/loader/marking.so";
        const size_t named_at = crafted.bytes.size();
        crafted.bytes.insert(crafted.bytes.end(), loader.c_str(), loader.c_str() + loader.size() + 1);
        crafted.set(crafted.program_header(0), ELF_FIELD(Phdr, p_offset), named_at);
        crafted.set(crafted.program_header(0), ELF_FIELD(Phdr, p_filesz), loader.size() + 1);
        {
            std::ofstream out(s / "crafted", std::ios::binary);
            out.write(reinterpret_cast<const char *>(crafted.bytes.data()), crafted.bytes.size());
        }
        chmod((s / "crafted").c_str(), 0755);
        // Interpreters the kernel cannot start: a directory, a file not executable.
        s.write("interpreter-is-a-directory", "#!" + path() + "/fifo-libs\n");
        s.write("interpreter-not-executable", "#!" + path() + "/not-executable\n");
        {
            elf_image names_a_directory;
            const std::string directory = path() + "/fifo-libs";
            const size_t at = names_a_directory.bytes.size();
            names_a_directory.bytes.insert(names_a_directory.bytes.end(), directory.c_str(),
                                           directory.c_str() + directory.size() + 1);
            names_a_directory.set(names_a_directory.program_header(0), ELF_FIELD(Phdr, p_offset), at);
            names_a_directory.set(names_a_directory.program_header(0), ELF_FIELD(Phdr, p_filesz), directory.size() + 1);
            std::ofstream out(s / "loader-is-a-directory", std::ios::binary);
            out.write(reinterpret_cast<const char *>(names_a_directory.bytes.data()), names_a_directory.bytes.size());
        }
        chmod((s / "loader-is-a-directory").c_str(), 0755);
        // A program that finds its library beside it through $ORIGIN, named
        // by a symbolic link from another directory; and a copy alone.
        s.copy(ORIGIN_HOST, "origin/bin/prog");
        s.copy(FIXTURE_CLOCK, "origin/bin/libfixture_clock.so", 0644);
        std::filesystem::create_directories(s.path() / "origin/link");
        std::filesystem::create_symlink("../bin/prog", s.path() / "origin/link/prog");
        s.copy(ORIGIN_HOST, "origin/alone/prog");
        // A 64-bit program that names the i386 loader, a system file of another kind.
        elf_image other_kind;
        const std::string i386_loader = "/lib/ld-linux.so.2";
        const size_t other_named_at = other_kind.bytes.size();
        other_kind.bytes.insert(other_kind.bytes.end(), i386_loader.c_str(), i386_loader.c_str() + i386_loader.size() + 1);
        other_kind.set(other_kind.program_header(0), ELF_FIELD(Phdr, p_offset), other_named_at);
        other_kind.set(other_kind.program_header(0), ELF_FIELD(Phdr, p_filesz), i386_loader.size() + 1);
        {
            std::ofstream out(s / "names-the-i386-loader", std::ios::binary);
            out.write(reinterpret_cast<const char *>(other_kind.bytes.data()), other_kind.bytes.size());
        }
        chmod((s / "names-the-i386-loader").c_str(), 0755);
        // The same loader, a file only its owner can write, in a directory
        // anyone can: whoever owns them, not a system file.
        s.copy(MARKING_LOADER, "open-dir/marking.so", 0755);
        chmod((s / "open-dir").c_str(), 0777);
        elf_image in_open_dir;
        const std::string open_loader = path() + "/open-dir/marking.so";
        const size_t open_named_at = in_open_dir.bytes.size();
        in_open_dir.bytes.insert(in_open_dir.bytes.end(), open_loader.c_str(), open_loader.c_str() + open_loader.size() + 1);
        in_open_dir.set(in_open_dir.program_header(0), ELF_FIELD(Phdr, p_offset), open_named_at);
        in_open_dir.set(in_open_dir.program_header(0), ELF_FIELD(Phdr, p_filesz), open_loader.size() + 1);
        {
            std::ofstream out(s / "crafted-open-dir", std::ios::binary);
            out.write(reinterpret_cast<const char *>(in_open_dir.bytes.data()), in_open_dir.bytes.size());
        }
        chmod((s / "crafted-open-dir").c_str(), 0755);
        // Names that hold the delimiters of the loader's trace: the program's
        // own, or a directory of a library it loads (LD_LIBRARY_PATH can
        // carry no colon, so not "]: ").
        s.copy(TIME_HOST, "go to x/prog");
        s.copy(CLOCK_HOST, forging_directory() + "/prog");
        s.copy(TIME_HOST, "x\nverdict: shifted");
        s.copy(TIME_HOST, "c1-\x9b" "31m-\xc2\x9b" "31m-\xc3\xa9");
        Dl_info libc;
        if (dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &libc) != 0 && libc.dli_fname != nullptr)
            s.copy(libc.dli_fname, "lib [0] to x/libc.so.6", 0644);
        // The command as user nobody can reach it (command_case.h).
        installed_copy(s, "tree");
        if (geteuid() == 0) {
            std::string setuid_root = s.copy(TIME_HOST, "setuid-root");
            chmod(setuid_root.c_str(), 04755);
        }
    }
    void TearDown() override { scratch_.reset(); }

private:
    static std::unique_ptr<scratch_directory> scratch_;
};
std::unique_ptr<scratch_directory> Files::scratch_;
testing::Environment *const files = testing::AddGlobalTestEnvironment(new Files);

// What a run of the command at 'moment' shows: the shifted date, the real
// one, or a failed time().
enum class reading { shifted, real, failed };

// One program in two modes: every wall clock shifted, and time() alone (-t). Verdicts are the exit
// statuses of --explain: 0 shifted, 1 not shifted, 2 partly, 3 cannot tell. The name becomes part
// of the gtest name, so it must be unique and hold only letters, digits and underscores.
struct verdict_case {
    const char *name;
    std::vector<std::string> command;  // after OFFSET; "@/" is the scratch directory
    int verdict;  // every wall clock shifted, as the command does by default
    reading run_reads;
    int time_only_verdict;  // with -t, time() alone
    reading time_only_reads;
    unsigned needs = needs_nothing;
    // Starts the command through setpriv as user and group 65534, which takes root, so the test
    // adds needs_root to the row's needs.
    bool as_nobody = false;
    bool lists_a_file = false;  // the run prints ls -l of a fresh file, not a number
    // Checked with access(), which searches no PATH, so it is a full path even where the row's
    // command is a bare name.
    const char *program = nullptr;  // a program the row needs installed
};



// gtest finds this by argument-dependent lookup when it prints a parameter; without it, a failure
// would show the raw bytes of the struct.
void PrintTo(const verdict_case &row, std::ostream *out) { *out << row.name; }

class Verdicts : public testing::TestWithParam<verdict_case> {};

std::vector<std::string> line_for(const verdict_case &row, std::vector<std::string> options) {
    std::vector<std::string> line;
    if (row.as_nobody)
        line = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    line.push_back(row.as_nobody ? Files::path() + "/tree/bin/slewtick" : command);
    line.insert(line.end(), options.begin(), options.end());
    line.push_back(at_moment);
    for (const std::string &word : row.command)
        line.push_back(placed(word, Files::path()));
    return line;
}

// One mode of a row: what --explain says, and what a run of it prints.
void expect_verdict(const verdict_case &row, int verdict, reading run_reads, const std::string &mode) {
    const std::vector<std::string> environment{path_variable, "LC_ALL=C", "TZ=UTC0"};
    auto with_mode = [&](const char *option) {
        return mode.empty() ? std::vector<std::string>{option} : std::vector<std::string>{mode, option};
    };
    process_result explained = run_process(line_for(row, with_mode("--explain")), environment);
    EXPECT_EQ(explained.exit_status, verdict) << explained.out << explained.err;
    EXPECT_EQ(explained.err, "");

    long long before = static_cast<long long>(::time(nullptr));
    process_result run = run_process(line_for(row, with_mode("-q")), environment);
    long long after = static_cast<long long>(::time(nullptr));
    reading seen;
    if (row.lists_a_file) {
        // ls shows a file's time of day only when it is recent by ls's clock.
        seen = run.out.find(':') != std::string::npos ? reading::real : reading::shifted;
    } else {
        std::string out = run.out.find('=') != std::string::npos ? run.out.substr(run.out.find('=')) : run.out;
        // The command sets the offset from gettimeofday(); time() reads a
        // coarser clock, which may still be in the second before.
        long long printed = first_number(out);
        seen = printed == -1                                   ? reading::failed
               : printed >= moment - 1 && printed <= moment + (after - before) + 2 ? reading::shifted
                                                                                    : reading::real;
    }
    EXPECT_EQ(static_cast<int>(seen), static_cast<int>(run_reads)) << run.out << run.err;
    if (verdict == 0)
        EXPECT_EQ(static_cast<int>(seen), static_cast<int>(reading::shifted));
    if (verdict == 1)
        EXPECT_NE(static_cast<int>(seen), static_cast<int>(reading::shifted));
}

// The verdict is what --explain says; the reading is what a run shows, in
// each mode. A verdict of shifted or not shifted must agree with the run;
// partly and cannot tell may meet either, and the row records which.
TEST_P(Verdicts, AgreeWithWhatAShiftedRunPrints) {
    const verdict_case &row = GetParam();
    if (std::string why = missing(row.needs | (row.as_nobody ? needs_root : 0)); !why.empty())
        GTEST_SKIP() << why;
    if (row.program != nullptr && access(row.program, X_OK) != 0)
        GTEST_SKIP() << (*row.program != '\0' ? row.program : "a program of this row's") << " is not installed";
    for (const bool time_only : {false, true}) {
        SCOPED_TRACE(time_only ? "with --time-only" : "every wall clock");
        expect_verdict(row, time_only ? row.time_only_verdict : row.verdict,
                       time_only ? row.time_only_reads : row.run_reads, time_only ? "-t" : "");
    }
}

const std::string perl_time = "print time";

INSTANTIATE_TEST_SUITE_P(RealPrograms, Verdicts, testing::Values(
    // time() only; it finds dlopen() by name, which with time() alone may
    // have been a clock function.
    verdict_case{.name = "time_host", .command = {host, "now"}, .verdict = 0, .run_reads = reading::shifted,
                 .time_only_verdict = 3, .time_only_reads = reading::shifted},
    // time() only, but what it loads binds its own clock functions: to the
    // libraries too, unless only time() is shifted.
    verdict_case{.name = "program_that_loads_objects", .command = {LOADING_HOST}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted},
    // What it loads into a namespace of its own binds without the libraries.
    verdict_case{.name = "program_that_loads_objects_into_a_namespace", .command = {NAMESPACE_HOST}, .verdict = 3,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted},
    // time() bound, clock_gettime() found by name and printed.
    verdict_case{.name = "program_that_finds_a_clock_by_name", .command = {FINDING_HOST}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real},
    // Another clock only, and nothing it starts or loads.
    verdict_case{.name = "program_that_reads_another_clock", .command = {CLOCK_HOST}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 1, .time_only_reads = reading::real},
    verdict_case{.name = "program_that_reads_adjtimex", .command = {ADJTIMEX_HOST}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 1, .time_only_reads = reading::real},
    verdict_case{.name = "date", .command = {"date", "+%s"}, .verdict = 0, .run_reads = reading::shifted,
                 .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "perl", .command = {"perl", "-le", perl_time}, .verdict = 0, .run_reads = reading::shifted,
                 .time_only_verdict = 2, .time_only_reads = reading::shifted, .needs = needs_perl},
    verdict_case{.name = "python3", .command = {"/usr/bin/python3", "-c", "import time; print(int(time.time()))"},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 2,
                 .time_only_reads = reading::real},
    // Other clocks only, and libselinux binds execve() and dlopen().
    verdict_case{.name = "ls", .command = {"ls", "-l", "@/fresh"}, .verdict = 0, .run_reads = reading::shifted,
                 .time_only_verdict = 3, .time_only_reads = reading::real, .lists_a_file = true},
    // Other clocks only, and the program it starts is shifted.
    verdict_case{.name = "flock_running_perl", .command = {"flock", "@/fresh", "perl", "-le", perl_time},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 3,
                 .time_only_reads = reading::shifted, .needs = needs_perl},
    verdict_case{.name = "sh_c_perl", .command = {"sh", "-c", "perl -le 'print time'"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    // The standard exec wrappers, followed to the program they run.
    verdict_case{.name = "nice_perl", .command = {"nice", "perl", "-le", perl_time}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    verdict_case{.name = "nice_with_an_adjustment_running_date", .command = {"nice", "-n", "5", "date", "+%s"},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    // In syscall mode, the wrapper traced too.
    verdict_case{.name = "nice_running_a_static_program", .command = {"nice", TIME_HOST_STATIC}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real,
                 .needs = needs_static},
    verdict_case{.name = "timeout_running_a_static_program", .command = {"timeout", "5", TIME_HOST_STATIC},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real,
                 .needs = needs_static},
    verdict_case{.name = "timeout_with_options_running_date",
                 .command = {"timeout", "-k", "5", "--signal=TERM", "10", "date", "+%s"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "nohup_running_date", .command = {"nohup", "date", "+%s"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "stdbuf_running_date", .command = {"stdbuf", "-oL", "date", "+%s"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "setsid_running_date", .command = {"setsid", "-w", "date", "+%s"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "chrt_running_date", .command = {"chrt", "-o", "0", "date", "+%s"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "taskset_running_date", .command = {"taskset", "-c", "0", "date", "+%s"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "ionice_running_date", .command = {"ionice", "-c", "2", "-n", "7", "date", "+%s"},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    verdict_case{.name = "setpriv_running_date", .command = {"setpriv", "--no-new-privs", "date", "+%s"},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    // setpriv --reset-env takes LD_PRELOAD and SLEWTICK_OFFSET away.
    verdict_case{.name = "setpriv_clearing_the_environment", .command = {"setpriv", "--reset-env", "date", "+%s"},
                 .verdict = 1, .run_reads = reading::real, .time_only_verdict = 1, .time_only_reads = reading::real},
    verdict_case{.name = "wrappers_in_a_row", .command = {"nice", "timeout", "5", "env", "A=1", "date", "+%s"},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    // A script with no #! line is /bin/sh's, as #!/bin/sh would make it; so
    // is one whose interpreter is a text file without a #! line.
    verdict_case{.name = "script_with_no_line", .command = {"@/perl-no-line"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    verdict_case{.name = "script_with_a_sh_line", .command = {"@/perl-sh-line"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    verdict_case{.name = "script_whose_interpreter_has_no_line", .command = {"@/perl-through-no-line"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    verdict_case{.name = "env_script_of_perl", .command = {"@/env-script"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    verdict_case{.name = "env_split_string_of_perl", .command = {"@/env-split"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    verdict_case{.name = "script_line_cut_where_the_kernel_cuts_it", .command = {"@/env-cut"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::shifted,
                 .needs = needs_perl},
    // time() only, but it starts a program that reads the clock otherwise.
    verdict_case{.name = "mawk_running_date", .command = {"mawk", "BEGIN { system(\"date +%s\") }"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real,
                 .program = "/usr/bin/mawk"},
    verdict_case{.name = "sqlite3", .command = {"sqlite3", ":memory:", "select strftime('%s', 'now')"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real,
                 .program = "/usr/bin/sqlite3"},
    verdict_case{.name = "tclsh", .command = {"tclsh", "@/clock.tcl"}, .verdict = 0, .run_reads = reading::shifted,
                 .time_only_verdict = 2, .time_only_reads = reading::real, .program = "/usr/bin/tclsh"},
    // Run in syscall mode by default, where the tracer can run; with -t in
    // preload mode, where its own reads stay real.
    verdict_case{.name = "static_program", .command = {TIME_HOST_STATIC}, .verdict = 0, .run_reads = reading::shifted,
                 .time_only_verdict = 3, .time_only_reads = reading::real, .needs = needs_static},
    verdict_case{.name = "static_pie_program", .command = {TIME_HOST_STATIC_PIE}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real,
                 .needs = needs_static},
    // Go's runtime reads the clock through the vDSO, not through libc: syscall
    // mode by default; with -t what its C code reads through libc is shifted.
    verdict_case{.name = "go_program", .command = {GO_HOST}, .verdict = 0, .run_reads = reading::shifted,
                 .time_only_verdict = 3, .time_only_reads = reading::real},
    verdict_case{.name = "go_program_whose_note_is_in_a_section_alone", .command = {GO_HOST_SECTION}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real},
    verdict_case{.name = "go_program_whose_c_code_calls_time", .command = {GO_HOST_CALLING_TIME}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 2, .time_only_reads = reading::real},
    // Free Pascal's runtime reads the clock by its own system calls, even in
    // a program that links libc: syscall mode by default; with -t its own
    // reads stay real.
    verdict_case{.name = "free_pascal_program_that_links_libc", .command = {PASCAL_HOST}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real,
                 .program = PASCAL_HOST},
    verdict_case{.name = "static_free_pascal_program", .command = {PASCAL_HOST_STATIC}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::real,
                 .program = PASCAL_HOST_STATIC},
    verdict_case{.name = "set_user_id_program_of_another_user", .command = {"@/setuid-root", "now"}, .verdict = 1,
                 .run_reads = reading::real, .time_only_verdict = 1, .time_only_reads = reading::real,
                 .as_nobody = true},
    verdict_case{.name = "32bit_program_past_2038", .command = {TIME_HOST32, "now"}, .verdict = 1,
                 .run_reads = reading::failed, .time_only_verdict = 3, .time_only_reads = reading::failed,
                 .needs = needs_32bit},
    verdict_case{.name = "32bit_program_with_a_64bit_time_t", .command = {TIME_HOST32_TIME64, "now"}, .verdict = 0,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted,
                 .needs = needs_32bit},
    verdict_case{.name = "musl_program", .command = {MUSL_TIME_HOST, "now"}, .verdict = 3,
                 .run_reads = reading::shifted, .time_only_verdict = 3, .time_only_reads = reading::shifted,
                 .needs = needs_musl},
    // The shell is asked; the musl program it starts inherits the entries.
    verdict_case{.name = "musl_program_under_sh_c", .command = {"sh", "-c", std::string(MUSL_TIME_HOST) + " now"},
                 .verdict = 0, .run_reads = reading::shifted, .time_only_verdict = 3,
                 .time_only_reads = reading::shifted, .needs = needs_musl}
), [](const testing::TestParamInfo<verdict_case> &info) { return info.param.name; });

// The facts --explain states, and the runs it refuses or cannot start.
class Facts : public testing::TestWithParam<command_case> {};
TEST_P(Facts, AreStatedWithWhereTheyCameFrom) {
    // expect_row() holds the command to the row; the marker is then looked for after each row.
    // Nothing removes it, so if one row's script did run, the rows after it would fail here too,
    // and the first failure is the one to follow.
    expect_row(GetParam(), Files::path());
    EXPECT_NE(access(Files::marker().c_str(), F_OK), 0) << "the script ran";
}

// Each of 'lines' is a whole line of the output; the last is the verdict.
std::function<void(const process_result &)> has_lines(std::vector<std::string> lines) {
    // Captures the list by value, because the function returned is kept in the table and called
    // long after this one has returned. Placing "@/" waits until then too, when the scratch
    // directory exists.
    return [lines](const process_result &r) {
        std::vector<std::string> out = split_lines(r.out);
        for (const std::string &line : lines)
            EXPECT_NE(std::find(out.begin(), out.end(), placed(line, Files::path())), out.end())
                << line << "\nin:\n" << r.out;
        // Statuses 0 to 3 are verdicts, and then the last line must be one. The others in the
        // table, 125 to 127, mean that the command refused or could not start the program, and no
        // verdict is due.
        if (r.exit_status <= 3) {
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back().rfind("verdict: ", 0), 0u) << r.out;
        }
    };
}

const std::vector<std::string> plain = {path_variable};

// What a verdict says of syscall mode, which the command chooses for a Go
// program where the tracer can run.
std::string syscall_mode_reach() {
    static const bool available =
        run_process({command, "-n", "1d", GO_HOST}, plain).out.find("\nmode: syscalls: ") != std::string::npos;
    return available ? "--syscalls reaches them" : "syscall mode, which reaches them, is not available here";
}
const std::string wallclock_library =
    std::string(SLEWTICK_LIBRARY).substr(0, std::string(SLEWTICK_LIBRARY).rfind('/')) + "/libslewtick-wallclock.so";
const std::string native_kinds =
    std::string("ELF 64-bit x86-64") + (SLEWTICK_LIBRARY32[0] != '\0' ? " and ELF 32-bit i386" : "");

INSTANTIATE_TEST_SUITE_P(Rows, Facts, testing::Values(
    command_case{.name = "program_that_calls_time", .line = {command, "-n", "1d", host, "now"},
                 .environment = plain, .check = has_lines({
                     "runs: " + host + " (COMMAND)",
                     "program: " + host + ": ELF 64-bit x86-64, PT_INTERP /lib64/ld-linux-x86-64.so.2",
                     "execution: normal: no set-ID bit or file capability raises your credentials",
                     "library: " SLEWTICK_LIBRARY,
                     "library: " + wallclock_library,
                     "binds: " + host + ": time@GLIBC_2.2.5 to " SLEWTICK_LIBRARY " (shifted)",
                     "binds: " + host + ": dlsym@GLIBC_2.34 to /lib/x86_64-linux-gnu/libc.so.6 (finds functions by "
                     "name)",
                     "verdict: shifted: time() in " + host + " binds to the libraries, and no clock function binds "
                     "elsewhere in it or its libraries; it answers from the moment above on; out of a run's reach: a "
                     "clock function it finds by name (dlsym()) in one library's own handle, which is that "
                     "library's (" + syscall_mode_reach() + ")"})},
    // With time() alone, a clock function found by name is libc's.
    command_case{.name = "program_that_calls_time_with_time_only", .line = {command, "-t", "-n", "1d", host, "now"},
                 .status = 3, .environment = plain, .check = [](const process_result &r) {
                     has_lines({"library: " SLEWTICK_LIBRARY,
                                "verdict: cannot tell: time() in " + host + " binds to the library, and no other clock "
                                "function binds in it or its libraries; but it binds dlsym(), so it may find a clock "
                                "function by name, whose clock reads its bindings do not show"})(r);
                     EXPECT_EQ(r.out.find("libslewtick-wallclock.so"), std::string::npos) << r.out;
                 }},
    command_case{.name = "program_that_reads_adjtimex", .line = {command, "-n", "1d", ADJTIMEX_HOST},
                 .environment = plain, .check = has_lines({std::string("binds: ") + ADJTIMEX_HOST + ": adjtimex@GLIBC_2.2.5 to " +
                                     wallclock_library + " (shifted)"})},
    command_case{.name = "program_that_reads_adjtimex_with_time_only",
                 .line = {command, "-t", "-n", "1d", ADJTIMEX_HOST}, .status = 1, .environment = plain, .check = has_lines({
                     std::string("verdict: not shifted: ") + ADJTIMEX_HOST + " reads the clock through adjtimex() "
                     "only, which the library does not shift"})},
    // Go's mark, read from the file, and the mode and verdict it gives.
    command_case{.name = "go_program", .line = {command, "-n", "1d", GO_HOST}, .status = 0, .environment = plain,
                 .check = has_lines({
                     std::string("mode: syscalls: ") + GO_HOST + " is a Go program (PT_NOTE \"Go\" build ID), whose "
                     "runtime reads the clock itself; the tracer answers its clock system calls",
                     std::string("verdict: shifted: ") + GO_HOST + " is shifted through its system calls: in syscall "
                     "mode the tracer answers every wall-clock read of it and of what it starts; out of a run's "
                     "reach: io_uring timeouts, and times the kernel supplies (file times, timestamps of packets and "
                     "events); a set-ID program it starts runs without its privileges"})},
    command_case{.name = "go_program_whose_note_is_in_a_section_alone", .line = {command, "-n", "1d", GO_HOST_SECTION},
                 .status = 0, .environment = plain, .check = has_lines({
                     std::string("mode: syscalls: ") + GO_HOST_SECTION + " is a Go program (section "
                     ".note.go.buildid), whose runtime reads the clock itself; the tracer answers its clock system "
                     "calls"})},
    // With -t, which keeps the libraries' mode, its own reads stay real.
    command_case{.name = "go_program_with_time_only", .line = {command, "-t", "-n", "1d", GO_HOST}, .status = 3, .environment = plain,
                 .check = has_lines({
                     std::string("program: ") + GO_HOST + ": Go program: PT_NOTE \"Go\" build ID; Go reads the clock "
                     "through the vDSO, not through libc",
                     std::string("verdict: cannot tell: ") + GO_HOST + " is a Go program, and Go's time.Now() reads "
                     "the clock through the vDSO, not through libc; no clock function binds to the library in it or "
                     "its libraries, so its own clock reads stay real, though a program it starts through a loader is "
                     "shifted (syscall mode, which would reach them, is not used with -t)"})},
    command_case{.name = "go_program_whose_note_is_in_a_section_alone_with_time_only", .line = {command, "-t", "-n", "1d", GO_HOST_SECTION},
                 .status = 3, .environment = plain, .check = has_lines({
                     std::string("program: ") + GO_HOST_SECTION + ": Go program: section .note.go.buildid; Go reads "
                     "the clock through the vDSO, not through libc"})},
    command_case{.name = "go_program_whose_c_code_calls_time_with_time_only",
                 .line = {command, "-t", "-n", "1d", GO_HOST_CALLING_TIME}, .status = 2, .environment = plain,
                 .check = has_lines({
                     std::string("verdict: partly: time() in ") + GO_HOST_CALLING_TIME + " or its libraries binds to "
                     "the library, shifted; but it is a Go program, and Go's time.Now() reads the clock through the "
                     "vDSO, not through libc, not shifted; which one the output uses shows only in a run"})},
    // What a run cannot reach is said, and the verdict stands.
    command_case{.name = "shell_that_starts_programs", .line = {command, "-n", "1d", "/usr/bin/bash", "-c", "true"},
                 .environment = plain, .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find("; out of a run's reach: a program it starts (execve()) that is static, "
                                          "starts in secure-execution mode or is not given LD_PRELOAD and "
                                          "SLEWTICK_OFFSET; an object it loads with dlopen() and RTLD_DEEPBIND, which "
                                          "binds to its own libc first"), std::string::npos) << r.out;
                 }},
    command_case{.name = "moment", .line = {command, "-n", "2030-01-01T00:00:00Z", "true"},
                 .environment = plain, .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find("the program's clock reads 2030-01-01T00:00:00Z as it starts\n"),
                               std::string::npos) << r.out;
                 }},
    command_case{.name = "moment_in_a_year_before_zero", .line = {command, "-n", "@-62167219201", "true"},
                 .environment = plain, .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find("the program's clock reads -0001-12-31T23:59:59Z as it starts\n"),
                               std::string::npos) << r.out;
                 }},
    command_case{.name = "path_unset_searches_as_execvp_does", .line = {command, "-n", "5", "perl"},
                 .environment = {}, .needs = needs_perl, .check = has_lines({
                     "runs: /bin/perl (COMMAND perl, found in /bin:/usr/bin, execvp's path when PATH is unset)"})},
    command_case{.name = "script_runs_nothing", .line = {command, "-n", "1d", "@/touches"}, .environment = plain,
                 .check = has_lines({"script: @/touches: #!/bin/sh", "runs: /bin/sh (the interpreter of @/touches)"})},
    command_case{.name = "file_the_shell_runs", .line = {command, "-n", "1d", "@/no-line"}, .environment = plain,
                 .check = has_lines({"script: @/no-line: neither ELF nor #!, so execvp hands it to /bin/sh",
                                     "runs: /bin/sh (execvp's shell for @/no-line)"})},
    command_case{.name = "script_line_the_kernel_refuses", .line = {command, "-n", "1d", "@/no-end"},
                 .environment = plain,
                 .check = has_lines({"script: @/no-end: a #! line the kernel refuses (no interpreter, or one whose "
                                     "name does not end in its first 256 bytes), so execvp hands it to /bin/sh"})},
    // The kernel refuses the whole execve; /bin/sh runs the first script.
    command_case{.name = "interpreter_that_is_a_script_without_a_line",
                 .line = {command, "-n", "1d", "@/perl-through-no-line"}, .environment = plain,
                 .check = has_lines({"script: @/perl-no-line: neither ELF nor #!, so execvp hands @/perl-through-no-line "
                                     "to /bin/sh",
                                     "runs: /bin/sh (execvp's shell for @/perl-through-no-line)"})},
    command_case{.name = "script_argument_without_its_trailing_blanks",
                 .line = {command, "-n", "1d", "@/trailing-blanks"}, .environment = plain,
                 .check = has_lines({"script: @/trailing-blanks: #!/bin/sh -x"})},
    command_case{.name = "script_through_env", .line = {command, "-n", "1d", "@/env-script"}, .environment = plain,
                 .needs = needs_perl, .check = has_lines({
                     "runs: /usr/bin/env (the interpreter of @/env-script)",
                     "runs: /usr/bin/perl (the command /usr/bin/env runs)"})},
    command_case{.name = "env_with_an_option", .line = {command, "-n", "1d", "env", "-i", "perl"}, .status = 3,
                 .environment = plain, .check = has_lines({"verdict: cannot tell: env is given the option '-i'; "
                                                            "what it runs then is env's to decide"})},
    command_case{.name = "env_that_unsets_a_variable", .line = {command, "-n", "1d", "env", "-u", "HOME", "perl"},
                 .environment = plain, .needs = needs_perl,
                 .check = has_lines({"runs: /usr/bin/perl (the command /usr/bin/env runs)"})},
    // The loader's variables change what it loads: asked with ours, it would
    // answer for other libraries than the run's.
    command_case{.name = "env_that_unsets_a_loader_variable",
                 .line = {command, "-n", "1d", "env", "-u", "LD_LIBRARY_PATH", "perl"}, .status = 3,
                 .environment = plain, .needs = needs_perl,
                 .check = has_lines({"verdict: cannot tell: env unsets LD_LIBRARY_PATH for its command; what it runs "
                                     "then is env's to decide"})},
    command_case{.name = "env_that_sets_a_loader_variable",
                 .line = {command, "-n", "1d", "env", "LD_LIBRARY_PATH=/nowhere", "perl"}, .status = 3,
                 .environment = plain, .needs = needs_perl},
    command_case{.name = "program_named_with_c1_controls", .line = {command, "-n", "1d", "@/c1-\x9b" "31m-\xc2\x9b" "31m-\xc3\xa9"},
                 .status = 0, .environment = plain,
                 .check = has_lines({"runs: @/c1-\\x9b31m-\\xc2\\x9b31m-\xc3\xa9 (COMMAND)"})},
    // What a shell starts may be static: partly, and the verdict says so.
    command_case{.name = "shell_that_starts_a_static_program_with_time_only",
                 .line = {command, "-t", "-n", "1d", "/usr/bin/bash", "-c", TIME_HOST_STATIC}, .status = 2,
                 .environment = plain, .needs = needs_static, .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find("; it binds execve() too, and a static program it starts is neither shifted "
                                          "nor reported\n"), std::string::npos) << r.out;
                 }},
    command_case{.name = "musl_loader_cannot_be_asked", .line = {command, "-n", "1d", MUSL_TIME_HOST}, .status = 3,
                 .environment = plain, .needs = needs_musl, .check = has_lines({
                     "bindings: cannot tell: /lib/ld-musl-x86_64.so.1 does not answer --verify as glibc's loader "
                     "does, so it gives no trace of where symbols bind"})},
    command_case{.name = "foreign_program", .line = {command, "-n", "1d", "@/s390x-program"}, .status = 1,
                 .environment = plain, .check = has_lines({
                     "program: @/s390x-program: ELF 64-bit s390x, big-endian, PT_INTERP " +
                         std::string(elf_image::expected_interpreter),
                     "library: none for ELF 64-bit s390x, big-endian: the library is " + native_kinds})},
    command_case{.name = "native_machine_in_the_other_byte_order", .line = {command, "-n", "1d", "@/big-endian-x86-64"},
                 .status = 1, .environment = plain, .check = has_lines({
                     "library: none for ELF 64-bit x86-64, big-endian: the library is " + native_kinds})},
    command_case{.name = "foreign_program_run", .line = {command, "1d", "@/s390x-program"}, .status = 125,
                 .err = "slewtick: cannot preload the library into @/s390x-program: it is an ELF 64-bit s390x, "
                        "big-endian program and the library is " + native_kinds + "\n", .environment = plain},
    command_case{.name = "loader_not_a_system_file", .line = {command, "-n", "1d", "@/crafted"}, .status = 3,
                 .environment = plain, .check = [](const process_result &r) {
                     has_lines({"program: @/crafted: ELF 64-bit x86-64, PT_INTERP @/loader/marking.so",
                                "bindings: cannot tell: its loader @/loader/marking.so is not a root-owned system "
                                "file, and slewtick asks only those"})(r);
                     EXPECT_NE(access((Files::path() + "/loader/marking.so.ran").c_str(), F_OK), 0)
                         << "the loader the program names was run";
                 }},
    command_case{.name = "loader_in_a_directory_others_can_write", .line = {command, "-n", "1d", "@/crafted-open-dir"},
                 .status = 3, .environment = plain, .needs = needs_root, .check = [](const process_result &r) {
                     has_lines({"bindings: cannot tell: its loader @/open-dir/marking.so is not a root-owned system "
                                "file, and slewtick asks only those"})(r);
                     EXPECT_NE(access((Files::path() + "/open-dir/marking.so.ran").c_str(), F_OK), 0)
                         << "the loader the program names was run";
                 }},
    // The loader's trace names the program as given and its libraries by
    // their paths: where a name could read as a binding, no verdict.
    // Binding the program and its libraries now, the trace calls none of
    // their IFUNC resolvers (glibc 2.36); a run does.
    command_case{.name = "trace_runs_no_ifunc_resolver", .line = {command, "-n", "1d", "@/ifunc-host"}, .status = 0,
                 .environment = plain, .check = [](const process_result &r) {
                     const std::string marker = Files::path() + "/ifunc-host.ran";
                     EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the trace ran the program's IFUNC resolver";
                     EXPECT_EQ(run_process({Files::path() + "/ifunc-host"}, plain).exit_status, 0);
                     EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "a run did not call the resolver either" << r.out;
                     unlink(marker.c_str());
                 }},
    // The loader's trace has a time limit; what it started is killed then.
    command_case{.name = "loader_that_blocks_opening_a_library", .line = {"/usr/bin/timeout", "60", command, "-n", "1d", TIME_HOST_LINKED, "now"},
                 .status = 3, .environment = {path_variable, "LD_LIBRARY_PATH=@/fifo-libs"},
                 .check = [](const process_result &r) {
                     has_lines({"bindings: cannot tell: /lib64/ld-linux-x86-64.so.2 gave no answer within 10 seconds (a "
                                "library it opens may be a FIFO or a device that blocks), and was stopped"})(r);
                     // A loader still waiting to read the FIFO would let a writer open it.
                     const int writer = open((Files::path() + "/fifo-libs/libfixture_clock.so").c_str(),
                                             O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                     EXPECT_LT(writer, 0) << "the loader was left waiting";
                     EXPECT_EQ(errno, ENXIO);
                     if (writer >= 0)
                         close(writer);
                 }},
    command_case{.name = "path_that_holds_a_delimiter_of_the_trace", .line = {command, "-n", "1d", "@/go to x/prog"},
                 .status = 3, .environment = plain, .check = has_lines({
                     "bindings: cannot tell: its path holds ' to ', which the loader's trace uses to delimit its "
                     "fields, so the trace cannot be read in one way"})},
    command_case{.name = "path_that_forges_a_binding_of_time",
                 .line = {command, "-n", "1d", "@/" + Files::forging_directory() + "/prog"}, .status = 3,
                 .environment = plain},
    command_case{.name = "path_with_a_newline", .line = {command, "-n", "1d", "@/x\nverdict: shifted"}, .status = 3,
                 .environment = plain, .check = has_lines({
                     "bindings: cannot tell: its path holds a control character, which would break the loader's "
                     "trace into lines"})},
    command_case{.name = "library_path_that_reads_two_ways", .line = {command, "-n", "1d", CLOCK_HOST}, .status = 3,
                 .environment = {path_variable, "LD_LIBRARY_PATH=@/lib [0] to x"},
                 .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find("\nbindings: cannot tell: a line of its trace does not read in exactly one "
                                          "way as a binding: "), std::string::npos) << r.out;
                 }},
    // The loader asked is of the program's own kind: another kind's is not run.
    command_case{.name = "loader_of_another_kind", .line = {command, "-n", "1d", "@/names-the-i386-loader"},
                 .status = 3, .environment = plain, .needs = needs_32bit, .check = has_lines({
                     "bindings: cannot tell: /lib/ld-linux.so.2 is not a loader of the program's kind that can be run "
                     "on its own"})},
    // A 32-bit time_t fails at both of its edges.
    command_case{.name = "32bit_program_before_1901", .line = {command, "-n", "@-2208988800", TIME_HOST32, "now"},
                 .status = 1, .environment = plain, .needs = needs_32bit, .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find(" (32-bit time_t: EOVERFLOW at this moment)\n"), std::string::npos) << r.out;
                     const process_result run = run_process({command, "@-2208988800", TIME_HOST32, "now"}, plain);
                     EXPECT_EQ(run.out, "now result=-1 errno=75\n");
                     EXPECT_NE(run.err.find("fails with EOVERFLOW before 1901-12-13T20:45:52Z"), std::string::npos)
                         << run.err;
                 }},
    // An install without the 32-bit library: what a shell starts may be
    // 32-bit, and the loader then preloads nothing into it.
    command_case{.name = "program_that_starts_programs_where_the_install_has_no_32bit_library",
                 .line = {command, "-l", SLEWTICK_LIBRARY, "-n", "1d", "sh", "-c",
                          std::string(TIME_HOST32_TIME64) + " now"},
                 .status = 3, .environment = plain, .needs = needs_32bit, .check = [](const process_result &r) {
                     has_lines({"verdict: cannot tell: /usr/bin/sh binds execve(), and an ELF 32-bit i386 program it "
                                "starts is not shifted: this install has no library for it (syscall mode, which "
                                "reaches it, is not used for /usr/bin/sh)"})(r);
                     const process_result run = run_process(
                         {command, "-l", SLEWTICK_LIBRARY, "@" + std::to_string(moment), "sh", "-c",
                          std::string(TIME_HOST32_TIME64) + " now"}, plain);
                     EXPECT_EQ(run.out.find("now result=" + std::to_string(moment)), std::string::npos) << run.out;
                 }},
    command_case{.name = "library_of_another_class", .line = {command, "-l", TIME_HOST32[0] ? SLEWTICK_LIBRARY32 : "",
                                                              "-n", "1d", host, "now"},
                 .status = 1, .environment = plain, .needs = needs_32bit,
                 .check = has_lines({"library: none for ELF 64-bit x86-64: the library is ELF 32-bit i386"})},
    command_case{.name = "interpreters_that_loop", .line = {command, "-n", "1d", "@/loop-a"}, .status = 126,
                 .err = "slewtick: cannot run '@/loop-a': its #! lines loop back to @/loop-a\n", .environment = plain},
    command_case{.name = "interpreter_not_found", .line = {command, "-n", "1d", "@/orphan"}, .status = 127,
                 .err = "slewtick: cannot run '@/orphan': its interpreter /no/such/interpreter does not exist\n",
                 .environment = plain, .check = [](const process_result &r) {
                     // What cannot start sets nothing.
                     EXPECT_EQ(r.out.find("\nset: "), std::string::npos) << r.out;
                     EXPECT_NE(r.out.find("\nscript: "), std::string::npos) << r.out;
                 }},
    command_case{.name = "interpreter_that_is_a_directory", .line = {command, "-n", "1d", "@/interpreter-is-a-directory"},
                 .status = 126, .err = "slewtick: cannot run '@/interpreter-is-a-directory': its interpreter "
                                       "@/fifo-libs is a directory\n", .environment = plain},
    command_case{.name = "interpreter_not_executable", .line = {command, "-n", "1d", "@/interpreter-not-executable"},
                 .status = 126, .err = "slewtick: cannot run '@/interpreter-not-executable': its interpreter @/not-executable "
                                       "is not executable\n", .environment = plain},
    command_case{.name = "loader_that_is_a_directory", .line = {command, "-n", "1d", "@/loader-is-a-directory"},
                 .status = 126, .err = "slewtick: cannot run '@/loader-is-a-directory': its interpreter @/fifo-libs "
                                       "is a directory\n", .environment = plain},
    // The run fails the same way.
    command_case{.name = "interpreter_that_is_a_directory_run", .line = {command, "1d", "@/interpreter-is-a-directory"},
                 .status = 126, .err = "slewtick: cannot run '@/interpreter-is-a-directory': its interpreter "
                                       "@/fifo-libs is a directory\n", .environment = plain},
    // The loader is asked with the resolved path, so $ORIGIN is the program's own directory.
    command_case{.name = "program_named_by_a_link_from_elsewhere", .line = {command, "-n", "1d", "@/origin/link/prog", "now"},
                 .status = 0, .environment = plain, .check = [](const process_result &r) {
                     EXPECT_EQ(r.out.find("\nbindings: cannot tell"), std::string::npos) << r.out;
                     const process_result run = run_process({command, "@" + std::to_string(moment),
                                                             Files::path() + "/origin/link/prog", "now"}, plain);
                     EXPECT_EQ(run.exit_status, 0) << run.err;
                 }},
    // A DT_NEEDED library that the loader does not find is named; the run fails with 127.
    command_case{.name = "library_not_found", .line = {command, "-n", "1d", "@/origin/alone/prog", "now"}, .status = 127,
                 .err = "slewtick: cannot run '@/origin/alone/prog': the loader does not find libfixture_clock.so, which "
                        "it or a library of its needs (DT_NEEDED)\n",
                 .environment = plain, .check = [](const process_result &) {
                     const process_result run = run_process({command, "1d", Files::path() + "/origin/alone/prog", "now"},
                                                            plain);
                     EXPECT_EQ(run.exit_status, 127) << run.err;
                 }},
    // Under --syscalls every program is traced: shifted, as a run shows.
    command_case{.name = "dynamic_program_under_syscalls", .line = {command, "-s", "-n", "1d", "date", "+%s"},
                 .status = 0, .environment = plain, .check = [](const process_result &r) {
                     has_lines({"mode: syscalls: --syscalls runs every program under the tracer"})(r);
                     const long long before = static_cast<long long>(::time(nullptr));
                     const process_result run = run_process({command, "-s", "1d", "date", "+%s"}, plain);
                     EXPECT_LE(std::abs(first_number(run.out) - (before + 86400)), 60) << run.out << run.err;
                 }},
    // A set-user-ID program runs without its privileges there: not judged shifted.
    command_case{.name = "set_user_id_program_under_syscalls",
                 .line = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          "@/tree/bin/slewtick", "-s", "-n", "1d", "@/setuid-root", "now"},
                 .status = 3, .environment = plain, .needs = needs_root, .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find("in syscall mode it runs without those privileges, under no_new_privs and "
                                          "traced"), std::string::npos) << r.out;
                 }},
    // A wait no preload translates is said, with the mode that reaches it: a
    // day behind, libstdc++'s raw futex wait for a shifted deadline ends at once.
    command_case{.name = "future_wait_until_system_clock", .line = {command, "-n", "1d", FUTURE_HOST}, .status = 0,
                 .environment = plain, .check = [](const process_result &r) {
                     if (std::string(FUTURE_HOST).empty())
                         GTEST_SKIP() << "no future_host in this build";
                     EXPECT_NE(r.out.find("; it waits by std::future::wait_until() on system_clock, a raw futex wait "
                                          "with a wall-clock deadline that no preload translates (syscall mode does)\n"),
                               std::string::npos) << r.out;
                     EXPECT_NE(r.out.find(" (waits on the wall clock)\n"), std::string::npos) << r.out;
                     const process_result run = run_process({command, "-1d", FUTURE_HOST}, plain);
                     EXPECT_EQ(run.out.rfind("timeout 0.", 0), 0u) << run.out;
                     EXPECT_LT(std::stod(run.out.substr(run.out.find(' ') + 1)), 0.25) << run.out;
                 }},
    // A nested slewtick's run is judged: its offset replaces this one's.
    command_case{.name = "nested_slewtick", .line = {command, "-n", "1d", command, "@2000000000", "date", "+%s"},
                 .status = 0, .environment = plain, .check = [](const process_result &r) {
                     EXPECT_NE(r.out.find("\noffset: the nested slewtick's own, "), std::string::npos) << r.out;
                     const process_result run = run_process({command, "1d", command, "@2000000000", "date", "+%s"}, plain);
                     EXPECT_LE(std::abs(first_number(run.out) - 2000000000), 60) << run.out << run.err;
                 }},
    command_case{.name = "nested_slewtick_with_time_only",
                 .line = {command, "-n", "1d", command, "-t", "@2000000000", "date", "+%s"}, .status = 2,
                 .environment = plain, .check = [](const process_result &) {
                     const long long before = static_cast<long long>(::time(nullptr));
                     const process_result run =
                         run_process({command, "1d", command, "-t", "@2000000000", "date", "+%s"}, plain);
                     EXPECT_LE(std::abs(first_number(run.out) - before), 60) << "date is not shifted: " << run.out;
                 }},
    command_case{.name = "nested_slewtick_that_runs_nothing", .line = {command, "-n", "1d", command, "-n", "1h", "date"},
                 .status = 3, .environment = plain, .check = has_lines({
                     "verdict: cannot tell: the nested slewtick is given --explain, with which it runs no command"})},
    command_case{.name = "not_found", .line = {command, "-n", "1d", "no-such-command-here"}, .status = 127, .out = "",
                 .err = "slewtick: cannot run 'no-such-command-here': not found in PATH\n", .environment = plain},
    command_case{.name = "not_executable", .line = {command, "-n", "1d", "@/not-executable"}, .status = 126,
                 .err = "slewtick: cannot run '@/not-executable': Permission denied\n", .environment = plain},
    command_case{.name = "fifo", .line = {command, "-n", "1d", "@/fifo"}, .status = 126,
                 .err = "slewtick: cannot run '@/fifo': Permission denied (not a regular file)\n", .environment = plain}
), row_name);

// The mode a run will use, decided in the command's own process: the tracer
// for a program whose own code reads the clock, where it can run and -t is
// not given, and for every program under --syscalls; the libraries else.
struct mode_case {
    const char *name;
    std::vector<std::string> command;  // "@/" is the scratch directory
    bool time_only, requested, available;
    slewtick::run_mode mode;
    slewtick::verdict result;
    unsigned needs = needs_nothing;
};

void PrintTo(const mode_case &row, std::ostream *out) { *out << row.name; }

class Modes : public testing::TestWithParam<mode_case> {};

TEST_P(Modes, AreChosenByWhatReadsTheClock) {
    const mode_case &row = GetParam();
    if (std::string why = missing(row.needs); !why.empty())
        GTEST_SKIP() << why;
    const slewtick::preload_libraries ours =
        slewtick::find_libraries({".", "lib", "lib32", false}, SLEWTICK_LIBRARY, false, row.time_only);
    std::vector<std::string> arguments;
    for (size_t i = 1; i < row.command.size(); ++i)
        arguments.push_back(placed(row.command[i], Files::path()));
    for (const bool explain : {false, true}) {
        SCOPED_TRACE(explain ? "explained" : "run");
        const std::string preload = slewtick::compose_preload(ours, nullptr);
        slewtick::assess_request request{placed(row.command[0], Files::path()), arguments, "/usr/bin:/bin", ours,
                                         preload, moment, explain};
        request.syscalls_requested = row.requested;
        request.syscalls_available = row.available;
        const slewtick::assessment a = slewtick::assess(request);
        EXPECT_EQ(static_cast<int>(a.mode), static_cast<int>(row.mode)) << a.why;
        if (explain)
            EXPECT_EQ(static_cast<int>(a.result), static_cast<int>(row.result)) << a.why;
        // A run in syscall mode that chose it says so, once, and warns of
        // nothing; --syscalls was asked for.
        if (!explain && a.mode == slewtick::run_mode::syscalls && !row.requested) {
            EXPECT_NE(a.notice.find("syscall mode"), std::string::npos) << a.notice;
            EXPECT_EQ(a.warning, "");
        }
    }
}

using slewtick::run_mode;
using slewtick::verdict;
INSTANTIATE_TEST_SUITE_P(Choices, Modes, testing::Values(
    mode_case{"static_program", {TIME_HOST_STATIC}, false, false, true, run_mode::syscalls, verdict::shifted,
              needs_static},
    mode_case{"static_pie_program", {TIME_HOST_STATIC_PIE}, false, false, true, run_mode::syscalls,
              verdict::shifted, needs_static},
    mode_case{"go_program", {GO_HOST}, false, false, true, run_mode::syscalls, verdict::shifted},
    mode_case{"go_program_whose_note_is_in_a_section_alone", {GO_HOST_SECTION}, false, false, true,
              run_mode::syscalls, verdict::shifted},
    mode_case{"go_program_whose_c_code_calls_time", {GO_HOST_CALLING_TIME}, false, false, true, run_mode::syscalls,
              verdict::shifted},
    // Followed through #! and env to the program that reads the clock.
    mode_case{"static_program_through_env", {"/usr/bin/env", TIME_HOST_STATIC}, false, false, true,
              run_mode::syscalls, verdict::shifted, needs_static},
    // Not where the tracer cannot run, nor with -t.
    mode_case{"static_program_without_the_tracer", {TIME_HOST_STATIC}, false, false, false, run_mode::preload,
              verdict::cannot_tell, needs_static},
    mode_case{"static_program_with_time_only", {TIME_HOST_STATIC}, true, false, true, run_mode::preload,
              verdict::cannot_tell, needs_static},
    mode_case{"go_program_with_time_only", {GO_HOST}, true, false, true, run_mode::preload, verdict::cannot_tell},
    // A program that reads the clock through libc keeps the libraries.
    mode_case{"dynamic_program", {TIME_HOST, "now"}, false, false, true, run_mode::preload, verdict::shifted},
    // (The libraries here are the native ones alone, so what sh starts may be unshifted.)
    mode_case{"script", {"@/touches"}, false, false, true, run_mode::preload, verdict::cannot_tell},
    // --syscalls: every program, and whatever env or a shell runs.
    mode_case{"dynamic_program_under_syscalls", {TIME_HOST, "now"}, false, true, true, run_mode::syscalls,
              verdict::shifted},
    mode_case{"script_under_syscalls", {"@/touches"}, false, true, true, run_mode::syscalls, verdict::shifted},
    mode_case{"env_with_an_option_under_syscalls", {"env", "-i", "date"}, false, true, true, run_mode::syscalls,
              verdict::shifted}
), [](const testing::TestParamInfo<mode_case> &info) { return info.param.name; });

// A loader left waiting on a FIFO library dies with the command that asked
// it, even when that command is killed before its own time limit.
TEST(Explain, LoaderTraceDiesWithTheCommand) {
    const process_result killed = run_process(
        {"/usr/bin/timeout", "-s", "KILL", "2", command, "-n", "1d", TIME_HOST_LINKED, "now"},
        {path_variable, "LD_LIBRARY_PATH=" + Files::path() + "/fifo-libs-killed"});
    ASSERT_EQ(killed.exit_status, 128 + SIGKILL) << killed.out << killed.err;
    // The processes that still carry the test's LD_LIBRARY_PATH: the loader
    // waits in open(), holding no descriptor, and a writer would release it.
    const std::string entry = "LD_LIBRARY_PATH=" + Files::path() + "/fifo-libs-killed";
    auto left = [&] {
        int found = 0;
        for (const auto &process : std::filesystem::directory_iterator("/proc")) {
            std::ifstream in(process.path() / "environ", std::ios::binary);
            const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string nul(1, '\0');
            found += (nul + environment).find(nul + entry + nul) != std::string::npos;
        }
        return found;
    };
    // The kill reaches the loader at once; the bound only keeps a slow machine from failing.
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int remaining;
    do {
        remaining = left();
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (remaining != 0 && now.tv_sec - start.tv_sec < 20);
    EXPECT_EQ(remaining, 0) << "the loader was left waiting on the FIFO after the command was killed";
    // Whatever was left, released.
    const int writer = open((Files::path() + "/fifo-libs-killed/libfixture_clock.so").c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        close(writer);
}

// The environment --explain reports is the one a run sets. Both go through
// the shell, so that under memcheck they see the same LD_PRELOAD.
TEST(Explain, ShowsTheEnvironmentOfARun) {
    const std::vector<std::string> environment{path_variable, fixture_preload};
    auto run = run_process({"/bin/sh", "-c", command + " +1d /usr/bin/env"}, environment);
    auto explained = run_process({"/bin/sh", "-c", command + " -n +1d /usr/bin/env"}, environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(explained.exit_status, 3) << explained.err;  // env with no command prints the environment
    std::vector<std::string> lines = split_lines(explained.out);
    int variables = 0;
    for (const std::string &variable : split_lines(run.out)) {
        // Other variables are passed over: the shell may add some of its own, and --explain is
        // held here only to the two the command sets.
        if (variable.rfind("LD_PRELOAD=", 0) == 0 || variable.rfind("SLEWTICK_OFFSET=", 0) == 0) {
            ++variables;
            // The value is compared as well as the name, since the whole "set: NAME=value" line
            // must appear.
            EXPECT_NE(std::find(lines.begin(), lines.end(), "set: " + variable), lines.end())
                << variable << "\nin:\n" << explained.out;
        }
    }
    // Without this count the loop would also pass on an output that holds neither variable.
    EXPECT_EQ(variables, 2) << run.out;
}

} // namespace
