// The slewtick command end to end: real programs and test hosts run under it,
// in tables by topic; each row says what it needs of the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "command_case.h"
#include "elf_image.h"
#include "process.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using namespace slewtick_test;

// These strings are initialised in the order written, before main runs. token_directory is cut
// from command, and wallclock_library calls beside(), which reads wallclock_name, so moving a
// definition above the ones it reads would build it from an empty, not yet constructed string.
// Constants further down, such as capabilities_warning and report_tree_preload, lean on the same
// order.
const std::string command = SLEWTICK_COMMAND;
const std::string host = TIME_HOST;
// Holds an empty string where no 32-bit host was built, so rows that use it as a program carry
// needs_32bit. Messages built from it are still well formed then, since concatenating an empty
// path cannot fail.
const std::string host32 = TIME_HOST32;
// The path of glibc's own x86-64 loader. The Warnings table runs it as a command with host as its
// argument: a file that has no interpreter of its own and yet does preload the library for the
// program it starts.
const std::string loader = "/lib64/ld-linux-x86-64.so.2";
// Ends with the newline, so it has to be the last piece of an expected message. It is kept apart
// because the part before it names the reason for secure execution, which differs from row to row.
const std::string secure_warning = "; the loader will not preload the library, so its clock is not shifted\n";
// The wall-clock library, beside the clock library in every tree.
const std::string wallclock_name = "libslewtick-wallclock.so";
// Keeps the path up to and including its last slash and puts the wall-clock name after it:
// /b/lib32/slewtick/libslewtick.so gives /b/lib32/slewtick/libslewtick-wallclock.so. An empty path
// stands for a library that was not built and stays empty, so that it is not turned into a bare
// file name. A path without a slash gives the bare name, because npos + 1 wraps to 0.
std::string beside(const std::string &library) {
    return library.empty() ? "" : library.substr(0, library.rfind('/') + 1) + wallclock_name;
}
const std::string wallclock_library = beside(SLEWTICK_LIBRARY);
// Empty when the 32-bit clock library is empty. The copies made from it in Files::SetUp are
// therefore guarded by a test of SLEWTICK_LIBRARY32, which stands for the pair.
const std::string wallclock_library32 = beside(SLEWTICK_LIBRARY32);
// The build tree's LD_PRELOAD entries, in the $LIB form each loader reads as
// its own file.
const std::string token_directory = command.substr(0, command.rfind("/bin/")) + "/$LIB/slewtick/";
// With a command at /b/bin/slewtick this is /b/$LIB/slewtick/libslewtick.so. The token stays
// literal: it is the loader that replaces it, so tests compare LD_PRELOAD with this text and not
// with a path on disk. Cutting at the last "/bin/" keeps the prefix right when an earlier
// directory of the path is called bin too.
const std::string clock_entry = token_directory + "libslewtick.so";
const std::string wallclock_entry = token_directory + wallclock_name;

// Puts the command in front of the arguments, which are taken by value so that the caller's vector
// is left as it was. The default environment is path_variable alone, without a fixture clock: a
// test that relies on it has to bracket the result between two readings of the real clock, while
// one that wants an exact result passes its own environment.
process_result slewtick(std::vector<std::string> arguments, std::vector<std::string> environment = {path_variable}) {
    arguments.insert(arguments.begin(), command);
    return run_process(arguments, environment);
}

// Reads one variable from what env printed. The name is compared together with its '=', so asking
// for LD_PRELOAD does not pick up a longer name that begins the same way. The first matching line
// wins, and a variable set to nothing gives an empty string.
std::string variable(const process_result &env_output, const std::string &name) {
    // rfind with position 0 can match at the start of the string alone, so comparing it with 0 is
    // a prefix test that does not search the rest of the line. The checks below use the same form
    // on whole outputs, where it means "the output begins with this" and leaves open what follows.
    for (const std::string &line : split_lines(env_output.out))
        if (line.rfind(name + "=", 0) == 0)
            return line.substr(name.size() + 1);
    // A text that no expected value equals, so a comparison fails with a readable message when the
    // variable is missing. An empty string could not be told from a variable that is set but
    // empty.
    return "(unset)";
}

// Started by the shell, which memcheck does not follow: it cannot follow an
// execve that the kernel fails after its own checks have passed.
std::vector<std::string> through_shell(std::vector<std::string> line) {
    // The shell takes the first word after the script as $0 and the others as $@, so {command,
    // "5", "@/orphan"} becomes an exec of command with the arguments 5 and @/orphan. The quotes
    // keep words with blanks whole. exec replaces the shell, so the status the test sees is that
    // of the command and not one the shell made from it.
    line.insert(line.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
    return line;
}

// The line run as user nobody, with the copy of the command in the scratch
// directory in place of the build tree's, which nobody may not reach.
std::vector<std::string> as_nobody(std::vector<std::string> line, std::vector<std::string> options = {}) {
    // 65534 is given as real, effective and saved ID, so the command starts with its IDs equal,
    // and secure execution can then come from the file it runs and not from the caller. Clearing
    // the supplementary groups drops those of root. Changing to these IDs takes root, so the rows
    // that call this carry needs_root.
    std::vector<std::string> prefix{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The extra options have to stand before the program's words: setpriv stops reading options at
    // the first word that is not one, and a --no-new-privs after it would be handed to slewtick
    // instead.
    prefix.insert(prefix.end(), options.begin(), options.end());
    // Replaces a word that equals command as a whole. A shell script that merely contains the path
    // inside a longer word is left alone, so a row that needs both must write the scratch copy
    // itself.
    for (std::string &word : line)
        if (word == command)
            word = "@/native-tree/bin/slewtick";
    prefix.insert(prefix.end(), line.begin(), line.end());
    return prefix;
}

// The fixture clock as nobody can load it, from the scratch directory.
const std::vector<std::string> nobody_environment{path_variable, "LD_PRELOAD=@/fixture/libfixture_clock.so",
                                                  "FIXTURE_CLOCK=1700000000"};

// The files the tables run, made once: install trees, set-ID copies (as
// root), scripts, an ELF whose interpreter is missing.
class Files : public testing::Environment {
public:
    // Dereferences scratch_, so it may be called between SetUp and TearDown and at no other time.
    // googletest evaluates the rows of the tables before it sets up the environments; that is why
    // rows write the scratch directory as "@/", and call path() only inside a check function,
    // which runs with its test.
    static std::string path() { return scratch_->path().string(); }

    // googletest calls this once, before the first test, so the tests share one set of files. Rows
    // may add files of their own beside these, such as report.log or go-one-past, and then need
    // names that no other row uses, since nothing is cleared between tests.
    void SetUp() override {
        scratch_ = std::make_unique<scratch_directory>();
        scratch_directory &s = *scratch_;
        const std::filesystem::path library(SLEWTICK_LIBRARY);
        // For a library at /b/lib/x86_64-linux-gnu/slewtick/libslewtick.so, libdir is
        // x86_64-linux-gnu, the directory that holds slewtick/, and multiarch is lib, the one
        // above it. native_libdir joins them again as lib/x86_64-linux-gnu/slewtick/, so each tree
        // made here repeats the places of the build tree, which the command looks up relative to
        // itself.
        const std::string libdir = library.parent_path().parent_path().filename();
        const std::string multiarch = library.parent_path().parent_path().parent_path().filename();
        // A tree laid out as -DCMAKE_INSTALL_LIBDIR=lib lays it out, where the
        // loader's $LIB names no library of ours; and the usual layout with
        // no 32-bit library installed.
        if (SLEWTICK_COMMAND_LIB_LAYOUT[0] != '\0') {
            // This tree takes a separate build of the command, configured for the lib layout, and
            // not SLEWTICK_COMMAND: the rows expect it to print plain paths under lib/ where the
            // other trees print $LIB. The libraries are the same files, with mode 0644 like an
            // installed library, as a loader needs to read them and not to execute them.
            s.copy(SLEWTICK_COMMAND_LIB_LAYOUT, "lib-tree/bin/slewtick");
            s.copy(SLEWTICK_LIBRARY, "lib-tree/lib/slewtick/libslewtick.so", 0644);
            s.copy(wallclock_library, "lib-tree/lib/slewtick/" + wallclock_name, 0644);
            // The 32-bit pair is really there, in lib32, and the row
            // lib_layout_refuses_a_32bit_program still expects a refusal with status 125. Without
            // these copies that row would pass for the simpler reason that there is nothing to
            // find.
            if (SLEWTICK_LIBRARY32[0] != '\0') {
                s.copy(SLEWTICK_LIBRARY32, "lib-tree/lib32/slewtick/libslewtick.so", 0644);
                s.copy(wallclock_library32, "lib-tree/lib32/slewtick/" + wallclock_name, 0644);
            }
        }
        const std::string native_libdir = multiarch + "/" + libdir + "/slewtick/";
        // This tree must stay without 32-bit, musl and report libraries: rows in InstallLayout and
        // Report expect it to refuse such programs and --report. It also serves as the second
        // installation in the nested runs, and as the command that user nobody can reach.
        installed_copy(s, "native-tree");
        // The fixture clock is copied here because nobody_environment preloads it by its scratch
        // path. The host is copied for the same reason, and also to give the rows on PATH searches
        // a program in the current directory and a PATH entry that is a file.
        s.copy(FIXTURE_CLOCK, "fixture/libfixture_clock.so", 0644);
        s.copy(TIME_HOST, "host");
        // A tree with the clock library alone, as before the wall-clock one.
        s.copy(SLEWTICK_COMMAND, "clock-tree/bin/slewtick");
        // With no wall-clock library beside it, a default run from this tree has to end in 125
        // with a hint at -t, and a run with --time-only has to work. Adding the second library
        // here would make both rows meaningless.
        s.copy(SLEWTICK_LIBRARY, "clock-tree/" + native_libdir + "libslewtick.so", 0644);
        // 32-bit programs are served where both 32-bit libraries are.
        if (SLEWTICK_LIBRARY32[0] != '\0') {
            // Holds both 64-bit libraries and, of the 32-bit ones, the clock library alone. A
            // 32-bit program is then refused by default but served under -t, and a nested run with
            // -t inside a default run has to be judged by the inner run's libraries.
            s.copy(SLEWTICK_COMMAND, "half32-tree/bin/slewtick");
            s.copy(SLEWTICK_LIBRARY, "half32-tree/" + native_libdir + "libslewtick.so", 0644);
            s.copy(wallclock_library, "half32-tree/" + native_libdir + wallclock_name, 0644);
            s.copy(SLEWTICK_LIBRARY32, "half32-tree/lib32/slewtick/libslewtick.so", 0644);
        }
        // A tree with a report library beside the clock library; any shared
        // object stands in for it, since only the plumbing is tried.
        s.copy(SLEWTICK_COMMAND, "report-tree/bin/slewtick");
        s.copy(SLEWTICK_LIBRARY, "report-tree/" + native_libdir + "libslewtick.so", 0644);
        s.copy(wallclock_library, "report-tree/" + native_libdir + wallclock_name, 0644);
        s.copy(EMPTY_PRELOAD, "report-tree/" + native_libdir + "libslewtick-report.so", 0644);

        // Another installation with a real report library.
        {
            // The report library is looked for beside the clock library of the build. Where it
            // cannot be read, reporting-tree is still made but holds no report library, and the
            // row that runs it is held back by needs_report.
            const std::string report_library =
                std::filesystem::path(SLEWTICK_LIBRARY).parent_path() / "libslewtick-report.so";
            installed_copy(s, "reporting-tree");
            if (access(report_library.c_str(), R_OK) == 0)
                s.copy(report_library, "reporting-tree/" + native_libdir + "libslewtick-report.so", 0644);
        }
        // The same with 32-bit libraries beside them (only their places matter).
        s.copy(SLEWTICK_COMMAND, "report32-tree/bin/slewtick");
        // Six copies of one file: three names in the native directory and the same three in lib32.
        // The copies in lib32 are 64-bit, which does no harm, because the row that uses this tree
        // asks for --env and starts no program.
        for (const std::string name : {"libslewtick.so", "libslewtick-wallclock.so", "libslewtick-report.so"})
            for (const std::string &directory : {multiarch + "/" + libdir, std::string("lib32")})
                s.copy(SLEWTICK_LIBRARY, "report32-tree/" + directory + "/slewtick/" + name, 0644);

        // The clock library under another name serves two purposes: as the argument of --library,
        // where the wall-clock library must still be found beside it, and as an entry of the
        // user's LD_PRELOAD, where it must not add a second shift to the one asked for.
        s.copy(SLEWTICK_LIBRARY, "other/libtick.so", 0644);
        s.copy(wallclock_library, "other/" + wallclock_name, 0644);
        s.copy(SLEWTICK_LIBRARY, "lone/libslewtick.so", 0644);
        // A wall-clock library of another kind beside it.
        if (SLEWTICK_LIBRARY32[0] != '\0') {
            // A 64-bit clock library with a 32-bit library under the name of the wall-clock one.
            // Each is a sound shared object by itself, so the row that uses them can pass only if
            // the command compares their kinds.
            s.copy(SLEWTICK_LIBRARY, "mixed/libslewtick.so", 0644);
            s.copy(wallclock_library32, "mixed/" + wallclock_name, 0644);
        }
        // -l through a link: the wall-clock library is the one beside the
        // link, not the one beside its target.
        std::filesystem::create_directories(s.path() / "linked");
        // The two links have the same target, and the target has a wall-clock library beside it.
        // In linked there is one beside the link as well, and its path is the one expected; in
        // linked-alone there is none, and the expected refusal shows that the target's directory
        // is not used in its place.
        std::filesystem::create_symlink(SLEWTICK_LIBRARY, s.path() / "linked/libslewtick.so");
        s.copy(wallclock_library, "linked/" + wallclock_name, 0644);
        std::filesystem::create_directories(s.path() / "linked-alone");
        std::filesystem::create_symlink(SLEWTICK_LIBRARY, s.path() / "linked-alone/libslewtick.so");
        // The directory's name contains the five characters of "$LIB" with its dollar sign, as a
        // user might have typed it. In LD_PRELOAD the loader would replace them and look
        // elsewhere, so the command is expected to refuse the path.
        s.copy(SLEWTICK_LIBRARY, "dollar$LIB/libslewtick.so", 0644);
        // A user's preload entry whose path is not UTF-8.
        s.copy(FIXTURE_CLOCK, "\xfe/libfixture_clock.so", 0644);
        // A colon separates entries in LD_PRELOAD, so this one path would be read as two. The file
        // itself is a good library, which leaves its directory's name as the sole ground for the
        // refusal.
        s.copy(SLEWTICK_LIBRARY, "odd:name/libslewtick.so", 0644);
        // An execute bit on a pipe tests that the command looks at the kind of file and not at the
        // mode alone. Opening a pipe without a writer to read its header would block, which is why
        // the row runs under timeout and expects 126 instead.
        mkfifo((s / "fifo").c_str(), 0755);
        // mkfifo's mode is cut by the umask, and chmod's is not. This makes sure of the execute
        // bits, without which the row would be refused for its mode and show nothing about pipes.
        chmod((s / "fifo").c_str(), 0755);
        std::filesystem::create_directories(s.path() / "adir");
        // The script is valid but for its mode, 0644, so the expected "Permission denied" with
        // status 126 can come from the missing execute bit alone.
        s.write("not-executable", "#!/bin/sh\n", 0644);
        // The script exists and can be executed, but its interpreter does not exist. The kernel
        // then fails the execve with ENOENT, the same error as for a missing program, and the
        // command has to name the interpreter to tell the two apart.
        s.write("orphan", "#!/no/such/interpreter\n");
        s.write("env-quoted", "#!/usr/bin/env -S \"perl\" -w\nprint time;\n");
        // In the file the line reads perl\_-w. GNU env turns \_ into a blank when it splits the
        // string, so a reader that does not know env's escapes would see one word there. This
        // script and the quoted one above are expected to be answered with status 3, "cannot
        // tell", and not with a guess.
        s.write("env-escaped", "#!/usr/bin/env -S perl\\_-w\nprint time;\n");
        // A shell script can run whatever it likes, and -n does not read its commands. The row
        // therefore expects status 3 although perl itself, named directly, gets a definite answer.
        s.write("shell-runs-perl", "#!/bin/sh\nexec perl -e 'print time'\n");
        if (TIME_HOST_STATIC[0] != '\0')
            s.copy(TIME_HOST_STATIC, "x\nverdict: shifted");
        // The directory name "go to x" holds the words " to " with blanks around them. That is the
        // text which, in a path, keeps the command from asking the loader about a program's
        // bindings, and the row expects it to say so.
        if (TIME_HOST32[0] != '\0')
            s.copy(TIME_HOST32, "go to x/host32");
        // Six scripts, each the interpreter of the next, over a static program.
        std::string below = TIME_HOST_STATIC;
        // s.write returns the path it wrote, and that path goes into the next #! line: nested1
        // names the static program, nested2 names nested1, up to nested6, which names nested5. The
        // rows show the kernel's limit between the last two: nested5 runs, while nested6 fails
        // with ELOOP and status 126.
        for (int depth = 1; depth <= 6; ++depth)
            below = s.write("nested" + std::to_string(depth), "#!" + below + "\n");
        // PATH=A:B where A/tool cannot start (its interpreter is missing) and
        // B/tool is a static program that would run unshifted.
        elf_image orphan_elf;
        std::filesystem::create_directories(s.path() / "A");
        {
            // The inner block closes the stream before anything else happens to the file. Besides
            // flushing the bytes, this matters because Linux refuses to execute a file that is
            // still open for writing. The cast is needed because write takes char and the image is
            // kept as raw bytes.
            std::ofstream out(s / "A/tool", std::ios::binary);
            out.write(reinterpret_cast<const char *>(orphan_elf.bytes.data()), orphan_elf.bytes.size());
        }
        // A file made by ofstream has no execute bits. With them the PATH search accepts A/tool
        // and then fails on its interpreter; without them it would be passed over as not
        // executable, and the row would test something else.
        chmod((s / "A/tool").c_str(), 0755);
        if (TIME_HOST_STATIC[0] != '\0')
            s.copy(TIME_HOST_STATIC, "B/tool");
        // PATH=L:B where L/tool is a symbolic link to itself.
        std::filesystem::create_directories(s.path() / "L");
        // The link's target is relative, so L/tool points at tool in L, which is itself. Resolving
        // it gives ELOOP, the same error as for scripts nested too deep, and rows check that the
        // two messages stay different.
        std::filesystem::create_symlink("tool", s.path() / "L/tool");
        // A PATH entry whose only match cannot be executed.
        s.write("no-x/tool", "#!/bin/sh\n", 0644);
        // env starts a new execve, whose #! lines count from none again.
        s.write("env-then-five", "#!/usr/bin/env " + s.path().string() + "/nested5\n");
        // A static program that takes env's name, in a directory of the user's.
        if (TIME_HOST_STATIC[0] != '\0')
            s.copy(TIME_HOST_STATIC, "own/env", 0775);
        // env runs the script again, which runs env again: no ELOOP ends it.
        s.write("env-loop", "#!/usr/bin/env\n");

        // Giving files to other owners takes root. Without it the set-ID and capability files
        // below are not made, and the rows that use them are held back by needs_root.
        if (geteuid() != 0)
            return;
        // chown has to come before chmod: Linux clears the set-user-ID and set-group-ID bits of an
        // executable when its owner or group changes, so in the other order the files would end up
        // as ordinary programs. The results are checked with EXPECT, which marks the failure and
        // lets the remaining files be made.
        auto special = [&](const char *name, uid_t owner, gid_t group, mode_t mode) {
            std::string path = s.copy(TIME_HOST, name);
            EXPECT_EQ(chown(path.c_str(), owner, group), 0);
            EXPECT_EQ(chmod(path.c_str(), mode), 0);
        };
        special("setuid-root", 0, 0, 04755);
        special("setuid-nobody", 65534, 65534, 04755);
        // In 02745 the leading 2 is the set-group-ID bit and the 4 gives the group read access
        // without execute. The kernel does not change the group of a process for such a file, so
        // the clock is expected to be shifted; 02755 in the next line adds group execute and turns
        // the same file into one that starts in secure execution.
        special("setgid-no-group-x", 0, 65534, 02745);
        special("setgid-nogroup", 0, 65534, 02755);
        s.copy(TIME_HOST, "capabilities");
        s.copy(TIME_HOST, "inheritable-capability");
        // "+ep" sets the effective bit along with the permitted capability, and "+i" in the next
        // line sets an inheritable one without it. The two lead to different messages: with the
        // effective bit a plain user's run is certain to be in secure execution, without it the
        // command can say no more than that it may be.
        run_process({"/usr/sbin/setcap", "cap_net_bind_service+ep", s / "capabilities"}, {});
        run_process({"/usr/sbin/setcap", "cap_net_bind_service+i", s / "inheritable-capability"}, {});
    }
    // Lets go of the directory while the test program is still running normally and not during the
    // destruction of static objects. After this path() has nothing to dereference.
    void TearDown() override { scratch_.reset(); }

private:
    static std::unique_ptr<scratch_directory> scratch_;
};
std::unique_ptr<scratch_directory> Files::scratch_;
// googletest takes ownership of the object, so it is not deleted here. Initialising a global is
// what registers the environment before the tests start; the variable itself is not used
// afterwards.
testing::Environment *const files = testing::AddGlobalTestEnvironment(new Files);

// The classes are empty because a row holds all that its test needs. They exist so that every
// table gets a suite name of its own, and one topic can be run with a filter such as Rows/Usage.*.
class InstallLayout : public testing::TestWithParam<command_case> {};
class SecureExecution : public testing::TestWithParam<command_case> {};
class Usage : public testing::TestWithParam<command_case> {};
class Warnings : public testing::TestWithParam<command_case> {};
class Pitfalls : public testing::TestWithParam<command_case> {};
class Report : public testing::TestWithParam<command_case> {};
// The suites share one body; what a test does is decided by its row. Files::path() is passed here,
// at run time, so that the "@/" in a row's words and expected texts can be replaced by the
// directory SetUp made.
TEST_P(InstallLayout, FindsTheLibraryItsTreeHolds) { expect_row(GetParam(), Files::path()); }
TEST_P(SecureExecution, WarnsExactlyWhereTheLoaderIgnoresThePreload) { expect_row(GetParam(), Files::path()); }
TEST_P(Usage, FollowsTheExecWrappers) { expect_row(GetParam(), Files::path()); }
TEST_P(Warnings, SaysOneLineWhereTheShiftWillNotReach) { expect_row(GetParam(), Files::path()); }
TEST_P(Pitfalls, StayAvoided) { expect_row(GetParam(), Files::path()); }
TEST_P(Report, AddsTheReportLibraryAfterTheClockLibrary) { expect_row(GetParam(), Files::path()); }

// Used for native-tree and for half32-tree. The second does hold a 32-bit clock library, yet the
// message names the 64-bit library in both, because a tree with half of the 32-bit pair is treated
// as having none.
const std::string native_tree_32bit_refusal =
    "slewtick: cannot preload the library into " + host32 + ": it is an ELF 32-bit i386 program and the library is "
    "ELF 64-bit x86-64\n";

// The arguments of Values are evaluated when googletest registers the tests, before Files::SetUp.
// The calls of std::filesystem::canonical in this table therefore run at that moment and throw if
// the build's clock library does not exist. Status 125 stands for a refusal by slewtick itself:
// the program was not started.
INSTANTIATE_TEST_SUITE_P(Rows, InstallLayout, testing::Values(
    command_case{.name = "lib_layout_preloads_the_native_path",
                 .line = {"@/lib-tree/bin/slewtick", "+1d", host, "now"}, .out = shifted_by(86400)},
    command_case{.name = "lib_layout_refuses_a_32bit_program",
                 .line = {"@/lib-tree/bin/slewtick", "+1d", host32, "now"}, .status = 125,
                 .err = "slewtick: cannot preload the library into " + host32 +
                        ": it is an ELF 32-bit i386 program and the library is ELF 64-bit x86-64\n",
                 .needs = needs_32bit},
    command_case{.name = "lib_layout_prints_no_lib_token",
                 .line = {"@/lib-tree/bin/slewtick", "--env", "1d"}, .out = "LD_PRELOAD=@/lib-tree/lib/slewtick/"
                 "libslewtick.so:@/lib-tree/lib/slewtick/libslewtick-wallclock.so\nSLEWTICK_OFFSET=86400\n",
                 .environment = {path_variable}},
    command_case{.name = "lib_layout_with_time_only", .line = {"@/lib-tree/bin/slewtick", "-t", "--env", "1d"},
                 .out = "LD_PRELOAD=@/lib-tree/lib/slewtick/libslewtick.so\nSLEWTICK_OFFSET=86400\n",
                 .environment = {path_variable}},
    // A musl program where the install has glibc's build alone: the C
    // library is what tells the two kinds apart, so the refusal names it.
    command_case{.name = "no_musl_library_installed",
                 .line = {"@/native-tree/bin/slewtick", "+1d", MUSL_TIME_HOST, "now"}, .status = 125,
                 .err = std::string("slewtick: cannot preload the library into ") + MUSL_TIME_HOST +
                        ": it is an ELF 64-bit x86-64 musl program and the library is ELF 64-bit x86-64, built for "
                        "glibc only\n",
                 .needs = needs_musl},
    command_case{.name = "no_32bit_library_installed", .line = {"@/native-tree/bin/slewtick", "+1d", host32, "now"},
                 .status = 125, .err = native_tree_32bit_refusal, .needs = needs_32bit},
    // A 32-bit program is refused, not half shifted, where its wall-clock
    // library is missing; with -t its clock library serves it.
    command_case{.name = "no_32bit_wall_clock_library_installed",
                 .line = {"@/half32-tree/bin/slewtick", "+1d", host32, "now"}, .status = 125,
                 .err = native_tree_32bit_refusal, .needs = needs_32bit},
    command_case{.name = "no_32bit_wall_clock_library_with_time_only",
                 .line = {"@/half32-tree/bin/slewtick", "-t", "+1d", host32, "now"}, .err = any_output,
                 .environment = {path_variable}, .needs = needs_32bit, .shifted = 86400},
    // A nested slewtick -t is judged by the libraries it preloads: the
    // 32-bit clock library alone serves it, as it serves -t above.
    command_case{.name = "no_32bit_wall_clock_library_under_a_nested_time_only_run",
                 .line = {"@/half32-tree/bin/slewtick", "+1d", "@/half32-tree/bin/slewtick", "-t", "2h", host32, "now"},
                 .err = any_output, .environment = {path_variable}, .needs = needs_32bit, .shifted = 7200},
    command_case{.name = "no_32bit_wall_clock_library_under_a_nested_time_only_run_explained",
                 .line = {"@/half32-tree/bin/slewtick", "-n", "+1d", "@/half32-tree/bin/slewtick", "-t", "2h", host32,
                          "now"},
                 .status = 3, .environment = {path_variable}, .needs = needs_32bit,
                 .check = [](const process_result &r) {
                     // The outer run would refuse a 32-bit program, since this tree lacks the
                     // 32-bit wall-clock library, but the inner -t run needs the clock library
                     // alone. The explanation may thus leave the verdict open, and must not carry
                     // the "no library for" that the outer mode by itself would give.
                     EXPECT_NE(r.out.find("verdict: cannot tell: the nested slewtick runs"), std::string::npos) << r.out;
                     EXPECT_EQ(r.out.find("no library for"), std::string::npos) << r.out;
                 }},
    command_case{.name = "no_wall_clock_library_installed", .line = {"@/clock-tree/bin/slewtick", "1d", "true"},
                 .status = 125, .err = "slewtick: wall-clock library not found: @/clock-tree/" +
                 std::filesystem::path(SLEWTICK_LIBRARY).parent_path().parent_path().parent_path().filename().string() +
                 "/" + std::filesystem::path(SLEWTICK_LIBRARY).parent_path().parent_path().filename().string() +
                 "/slewtick/libslewtick-wallclock.so (-t, --time-only shifts time() alone without it)\n"},
    command_case{.name = "no_wall_clock_library_with_time_only",
                 .line = {"@/clock-tree/bin/slewtick", "--time-only", "+1d", host, "now"}, .out = shifted_by(86400)},
    // --library: the wall-clock library is the one beside PATH.
    // (Under memcheck, valgrind's own entries follow.)
    command_case{.name = "library_with_the_wall_clock_library_beside_it",
                 .line = {command, "-l", "@/other/libtick.so", "--env", "1d"}, .environment = {path_variable},
                 .check = [](const process_result &r) {
                     // Compares the beginning of the output and not the whole, because more
                     // entries can follow on the same line. placed() gets the expected text with
                     // "@/" in it, in the same notation as the rows, and the path that replaces
                     // it.
                     EXPECT_EQ(r.out.rfind(placed("LD_PRELOAD=@/other/libtick.so:@/other/libslewtick-wallclock.so",
                                                  Files::path()), 0), 0u) << r.out;
                 }},
    command_case{.name = "library_without_a_wall_clock_library_beside_it",
                 .line = {command, "-l", "@/lone/libslewtick.so", "5", "true"}, .status = 125,
                 .err = "slewtick: wall-clock library not found: @/lone/libslewtick-wallclock.so (it goes beside "
                        "--library's; -t, --time-only shifts time() alone)\n"},
    command_case{.name = "library_alone_with_time_only",
                 .line = {command, "-t", "-l", "@/lone/libslewtick.so", "+1d", host, "now"}, .out = shifted_by(86400)},
    command_case{.name = "library_beside_a_wall_clock_library_of_another_kind",
                 .line = {command, "-l", "@/mixed/libslewtick.so", "5", "true"}, .status = 125,
                 .err = "slewtick: cannot preload @/mixed/libslewtick-wallclock.so: not an ELF shared object of the "
                        "kind of @/mixed/libslewtick.so\n", .needs = needs_32bit},
    command_case{.name = "library_through_a_link_takes_the_wall_clock_library_beside_the_link",
                 .line = {command, "-l", "@/linked/libslewtick.so", "--env", "1d"}, .environment = {path_variable},
                 .check = [](const process_result &r) {
                     // Both entries are expected with the link's directory. An entry with the
                     // target's directory would show that the path was resolved before the
                     // wall-clock library was looked for.
                     EXPECT_EQ(r.out.rfind(placed("LD_PRELOAD=@/linked/libslewtick.so:@/linked/" + wallclock_name,
                                                  Files::path()), 0), 0u) << r.out;
                 }},
    command_case{.name = "library_through_a_link_with_none_beside_the_link",
                 .line = {command, "-l", "@/linked-alone/libslewtick.so", "5", "true"}, .status = 125,
                 .err = "slewtick: wall-clock library not found: @/linked-alone/libslewtick-wallclock.so (it goes beside "
                        "--library's; -t, --time-only shifts time() alone)\n"},
    // Any other shared object would run unshifted and be called shifted.
    command_case{.name = "library_that_is_the_report_library",
                 .line = {command, "-l", std::filesystem::path(SLEWTICK_LIBRARY).parent_path() / "libslewtick-report.so",
                          "5", "true"}, .status = 125,
                 .err = "slewtick: cannot preload " + std::filesystem::canonical(SLEWTICK_LIBRARY).parent_path().string() +
                        "/libslewtick-report.so: it is not slewtick's clock library (it defines no init_slewtick())\n",
                 .needs = needs_report},
    command_case{.name = "library_that_is_the_wall_clock_library", .line = {command, "-l", wallclock_library, "5", "true"},
                 .status = 125, .err = "slewtick: cannot preload " +
                 std::filesystem::canonical(SLEWTICK_LIBRARY).parent_path().string() + "/" + wallclock_name +
                 ": it is not slewtick's clock library (it defines no init_slewtick())\n"},
    command_case{.name = "library_that_is_libc", .line = {command, "-l", "/lib/x86_64-linux-gnu/libc.so.6", "5", "true"},
                 .status = 125, .err = any_output, .check = [](const process_result &r) {
                     // Looks for the message from "/libc.so.6" on and leaves the directory open,
                     // since /lib is a link to /usr/lib on many systems and the command prints
                     // resolved paths in such messages, as the rows above expect with canonical().
                     EXPECT_NE(r.err.find("/libc.so.6: it is not slewtick's clock library (it defines no "
                                          "init_slewtick())\n"), std::string::npos) << r.err;
                 }},
    command_case{.name = "library_in_a_dollar_directory", .line = {command, "-l", "@/dollar$LIB/libslewtick.so", "5", "true"},
                 .status = 125, .err = "slewtick: cannot preload @/dollar$LIB/libslewtick.so: LD_PRELOAD cannot carry "
                 "a path with a blank, a colon or a '$'\n"},
    command_case{.name = "library_in_a_colon_directory", .line = {command, "-l", "@/odd:name/libslewtick.so", "5", "true"},
                 .status = 125, .err = "slewtick: cannot preload @/odd:name/libslewtick.so: LD_PRELOAD cannot carry "
                 "a path with a blank, a colon or a '$'\n"},
    command_case{.name = "missing_library", .line = {command, "-l", "/no/such/libslewtick.so", "5", "true"},
                 .status = 125, .err = "slewtick: library not found: /no/such/libslewtick.so: No such file or directory\n"},
    command_case{.name = "library_that_is_no_shared_object", .line = {command, "-l", "/etc/passwd", "5", "true"},
                 .status = 125, .err = "slewtick: cannot preload /etc/passwd: not an ELF shared object\n"},
    // An executable is ET_DYN too; the loader would refuse to preload it.
    command_case{.name = "library_that_is_an_executable", .line = {command, "-l", host, "5", "true"}, .status = 125,
                 .err = "slewtick: cannot preload " + host + ": it is an executable (DF_1_PIE), which the loader does "
                        "not load as a library\n"},
    command_case{.name = "library_that_is_an_executable_explained", .line = {command, "-n", "-l", host, "5", host},
                 .status = 125, .out = "", .err = "slewtick: cannot preload " + host + ": it is an executable (DF_1_PIE), "
                 "which the loader does not load as a library\n"},
    command_case{.name = "library_that_is_a_static_pie_executable", .line = {command, "-l", TIME_HOST_STATIC_PIE, "5", "true"},
                 .status = 125, .err = std::string("slewtick: cannot preload ") + TIME_HOST_STATIC_PIE + ": it is an "
                 "executable (DF_1_PIE), which the loader does not load as a library\n", .needs = needs_static},
    // Nested under another installation's command, the outer tree's entry
    // is replaced by ours, not kept beside it: one shift either way.
    command_case{.name = "nested_run_from_another_tree",
                 .line = {"@/native-tree/bin/slewtick", "100", command, "10", "/bin/sh", "-c", "echo \"$LD_PRELOAD\""},
                 .check = [](const process_result &r) {
                     // The inner shell prints the LD_PRELOAD that both runs left behind. The first
                     // check demands that nothing of the outer tree remains, the second that the
                     // build tree's clock library stands at the front; with both entries kept, a
                     // program would be shifted by two libraries.
                     EXPECT_EQ(r.out.find(Files::path() + "/native-tree/"), std::string::npos) << r.out;
                     EXPECT_EQ(r.out.rfind(clock_entry + ":", 0), 0u) << r.out;
                 }},
    command_case{.name = "nested_run_from_another_tree_shifts_once",
                 .line = {"@/native-tree/bin/slewtick", "100", command, "10", host, "now"}, .out = shifted_by(10)},
    command_case{.name = "nested_run_with_a_renamed_copy",
                 .line = {command, "-l", "@/other/libtick.so", "100", command, "10", host, "now"},
                 .out = shifted_by(10)}
), row_name);

// Three rows expect this same text: a plain user, a user with no_new_privs, and a user who holds
// nearly every capability. They share it to show that neither condition changes the outcome. It is
// defined above the table and below secure_warning, which it copies.
const std::string capabilities_warning = "slewtick: warning: @/capabilities starts in secure-execution mode (it has "
                                         "file capabilities with the effective bit, and your real user ID is not 0)" +
                                         secure_warning;

// The loader ignores preload entries with a slash in secure-execution mode, which the kernel
// chooses from the change of IDs and not from the mode bits alone. Root running a set-user-ID root
// file changes nothing, so that row expects a shift. Root running a file with set-group-ID 65534
// does change its effective group, so that row expects the warning although the caller is root.
INSTANTIATE_TEST_SUITE_P(Rows, SecureExecution, testing::Values(
    command_case{.name = "root_runs_a_root_set_user_id_program", .line = {command, "+1d", "@/setuid-root", "now"},
                 .out = shifted_by(86400), .needs = needs_root},
    command_case{.name = "user_runs_their_own_set_user_id_program",
                 .line = as_nobody({command, "+1d", "@/setuid-nobody", "now"}), .out = shifted_by(86400),
                 .environment = nobody_environment, .needs = needs_root},
    command_case{.name = "user_runs_a_root_set_user_id_program",
                 .line = as_nobody({command, "+1d", "@/setuid-root", "now"}),
                 .err = "slewtick: warning: @/setuid-root starts in secure-execution mode (set-user-ID to uid 0)" +
                        secure_warning, .environment = nobody_environment, .needs = needs_root},
    command_case{.name = "set_user_id_is_void_without_new_privileges",
                 .line = as_nobody({command, "+1d", "@/setuid-root", "now"}, {"--no-new-privs"}), .out = shifted_by(86400),
                 .environment = nobody_environment, .needs = needs_root},
    command_case{.name = "set_user_id_is_void_on_a_nosuid_mount",
                 .line = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                          "mkdir -p @/nosuid && mount -t tmpfs -o nosuid none @/nosuid && cp " + host +
                          " @/nosuid/h && chown 65534 @/nosuid/h "
                          "&& chmod 4755 @/nosuid/h && exec " + command + " +1d @/nosuid/h now"},
                 .out = shifted_by(86400), .needs = needs_root | needs_mount},
    command_case{.name = "set_group_id_without_group_execute_is_a_lock_bit",
                 .line = {command, "+1d", "@/setgid-no-group-x", "now"}, .out = shifted_by(86400), .needs = needs_root},
    command_case{.name = "set_group_id_to_another_group", .line = {command, "+1d", "@/setgid-nogroup", "now"},
                 .err = "slewtick: warning: @/setgid-nogroup starts in secure-execution mode (set-group-ID to gid "
                        "65534)" + secure_warning, .needs = needs_root},
    command_case{.name = "root_runs_a_program_with_file_capabilities", .line = {command, "+1d", "@/capabilities", "now"},
                 .out = shifted_by(86400), .needs = needs_root | needs_setcap},
    // With the effective bit, a file with capabilities starts in secure
    // execution for any caller whose real user ID is not root's, whatever
    // no_new_privs or the capabilities the caller holds make of it.
    command_case{.name = "user_runs_a_program_with_file_capabilities",
                 .line = as_nobody({command, "+1d", "@/capabilities", "now"}), 
                 .err = capabilities_warning, .environment = nobody_environment, .needs = needs_root | needs_setcap,
                 .shifted = 0},
    command_case{.name = "file_capabilities_under_no_new_privileges",
                 .line = as_nobody({command, "+1d", "@/capabilities", "now"}, {"--no-new-privs"}), 
                 .err = capabilities_warning, .environment = nobody_environment, .needs = needs_root | needs_setcap,
                 .shifted = 0},
    command_case{.name = "file_capabilities_under_no_new_privileges_explained",
                 .line = as_nobody({command, "-n", "+1d", "@/capabilities", "now"}, {"--no-new-privs"}), .status = 1,
                 .environment = nobody_environment, .needs = needs_root | needs_setcap,
                 .check = [](const process_result &r) {
                     // The leading newline ties the text to the start of a line, so that the words
                     // cannot be matched inside some other sentence. Status 1 in this row is the
                     // answer of -n for a program whose clock will not be shifted because of
                     // secure execution.
                     EXPECT_NE(r.out.find(placed("\nexecution: secure-execution mode: it has file capabilities with "
                                                 "the effective bit, and your real user ID is not 0\n", Files::path())),
                               std::string::npos) << r.out;
                 }},
    command_case{.name = "user_who_holds_every_capability_runs_a_program_with_file_capabilities",
                 .line = as_nobody({command, "+1d", "@/capabilities", "now"},
                                   {"--inh-caps=+all,-sys_resource", "--ambient-caps=+all,-sys_resource"}),
                 .err = capabilities_warning, .environment = nobody_environment,
                 .needs = needs_root | needs_setcap, .shifted = 0},
    // Without it, what the kernel grants depends on the caller's own
    // capabilities: a plain user's run is shifted, and cannot be told so.
    command_case{.name = "user_runs_a_program_with_an_inheritable_file_capability",
                 .line = as_nobody({command, "+1d", "@/inheritable-capability", "now"}), .out = shifted_by(86400),
                 .err = "slewtick: warning: @/inheritable-capability may start in secure-execution mode (it has file "
                        "capabilities without the effective bit, and your real user ID is not 0: whether the kernel "
                        "grants it a capability, and so starts it so, depends on those you hold), so its clock may "
                        "not be shifted\n",
                 .environment = nobody_environment, .needs = needs_root | needs_setcap}
), row_name);

// The statuses follow env and nice: 125 for an error of slewtick's own, 126 for a program that was
// found but cannot be run, 127 for one not found, and otherwise the command's own, as with exit 3
// in the first row. For "+1d -2h" the hint adds up 86400 - 7200 = 79200 seconds and offers +22h;
// for "-1y +1mo" it offers no sum, since years and months have no fixed length.
INSTANTIATE_TEST_SUITE_P(Rows, Usage, testing::Values(
    command_case{.name = "command_status", .line = {command, "5", "sh", "-c", "exit 3"}, .status = 3},
    command_case{.name = "not_found_in_path", .line = {command, "5", "no-such-command-here"}, .status = 127,
                 .err = "slewtick: cannot run 'no-such-command-here': not found in PATH\n"},
    command_case{.name = "not_found_with_path_unset", .line = {command, "5", "no-such-command-here"}, .status = 127,
                 .err = "slewtick: cannot run 'no-such-command-here': not found in /bin:/usr/bin, execvp's path when "
                        "PATH is unset\n", .environment = {}},
    // A name without a '/' is not looked for in the current directory.
    command_case{.name = "directory_of_the_current_directory",
                 .line = {"/bin/sh", "-c", "cd @/ && exec " + command + " 5 adir"}, .status = 127,
                 .err = "slewtick: cannot run 'adir': not found in PATH\n"
                        "slewtick: ./adir is a directory of the current directory, not a command\n"},
    command_case{.name = "program_of_the_current_directory",
                 .line = {"/bin/sh", "-c", "cd @/ && exec " + command + " 5 host"}, .status = 127,
                 .err = "slewtick: cannot run 'host': not found in PATH\n"
                        "slewtick: ./host is in the current directory, which PATH does not name: write ./host\n"},
    command_case{.name = "not_found_by_path", .line = {command, "5", "/no/such/program"}, .status = 127,
                 .err = "slewtick: cannot run '/no/such/program': No such file or directory\n"},
    command_case{.name = "interpreter_not_found", .line = through_shell({command, "5", "@/orphan"}), .status = 127,
                 .err = "slewtick: cannot run '@/orphan': its interpreter /no/such/interpreter does not exist\n"},
    command_case{.name = "not_executable", .line = {command, "5", "@/not-executable"}, .status = 126,
                 .err = "slewtick: cannot run '@/not-executable': Permission denied\n"},
    command_case{.name = "directory", .line = {command, "5", "/"}, .status = 126,
                 .err = "slewtick: cannot run '/': Permission denied (a directory)\n"},
    command_case{.name = "directory_explained", .line = {command, "-n", "5", "/tmp"}, .status = 126,
                 .err = "slewtick: cannot run '/tmp': Permission denied (a directory)\n"},
    command_case{.name = "fifo_fails_at_once", .line = {"/usr/bin/timeout", "10", command, "5", "@/fifo"},
                 .status = 126, .err = "slewtick: cannot run '@/fifo': Permission denied (not a regular file)\n"},
    command_case{.name = "offset_of_no_known_form", .line = {command, "tomorrow", "true"}, .status = 125,
                 .err = "slewtick: invalid offset 'tomorrow': not seconds, a duration, @SECONDS or a date-time\n" +
                        try_help},
    // --report's FILE is joined to it: one given apart is read as OFFSET.
    command_case{.name = "report_file_given_apart", .line = {command, "--report", "out.log", "1d", "true"}, .status = 125,
                 .err = "slewtick: invalid offset 'out.log': not seconds, a duration, @SECONDS or a date-time (a FILE "
                        "for --report is joined to it: --report=FILE or -rFILE)\n" + try_help},
    command_case{.name = "report_file_given_apart_after_r", .line = {command, "-qr", "out.log", "1d", "true"},
                 .status = 125, .err = "slewtick: invalid offset 'out.log': not seconds, a duration, @SECONDS or a "
                 "date-time (a FILE for --report is joined to it: --report=FILE or -rFILE)\n" + try_help},
    command_case{.name = "report_file_joined_then_a_bad_offset", .line = {command, "--report=out.log", "soon", "true"},
                 .status = 125, .err = "slewtick: invalid offset 'soon': not seconds, a duration, @SECONDS or a "
                 "date-time\n" + try_help},
    command_case{.name = "no_such_date", .line = {command, "2030-02-30", "true"}, .status = 125,
                 .err = "slewtick: invalid offset '2030-02-30': no such date: the days of 2030-02 are 01 to 28\n" +
                        try_help},
    command_case{.name = "offset_past_time_t", .line = {command, "9223372036854775807", "true"}, .status = 125,
                 .err = "slewtick: invalid offset '9223372036854775807': out of range\n" + try_help},
    command_case{.name = "missing_offset", .line = {command}, .status = 125, .err = "slewtick: missing OFFSET\n" + try_help},
    command_case{.name = "unknown_option", .line = {command, "--tomorrow", "5", "true"}, .status = 125,
                 .err = "slewtick: unrecognized option '--tomorrow'\n" + try_help},
    command_case{.name = "option_that_takes_no_argument", .line = {command, "--quiet=1", "5", "true"}, .status = 125,
                 .err = "slewtick: option '--quiet' doesn't allow an argument\n" + try_help},
    command_case{.name = "bundled_option_without_its_argument", .line = {command, "-ql"}, .status = 125,
                 .err = "slewtick: option requires an argument -- 'l'\n" + try_help},
    command_case{.name = "print_with_command", .line = {command, "-p", "5", "true"}, .status = 125,
                 .err = "slewtick: --print takes no COMMAND\n" + try_help},
    command_case{.name = "env_with_command", .line = {command, "--env", "5", "true"}, .status = 125,
                 .err = "slewtick: --env takes no COMMAND\n" + try_help},
    command_case{.name = "two_modes", .line = {command, "--env", "--explain", "5"}, .status = 125,
                 .err = "slewtick: --env and --explain cannot be combined\n" + try_help},
    command_case{.name = "unit_word_after_a_bare_number", .line = {command, "1", "day", "true"}, .status = 127,
                 .err = "slewtick: cannot run 'day': not found in PATH\n"
                        "slewtick: 'day' is a unit, not a command: write +1d\n"},
    command_case{.name = "unit_word_after_a_negative_number", .line = {command, "-2", "weeks"}, .status = 127,
                 .err = "slewtick: cannot run 'weeks': not found in PATH\n"
                        "slewtick: 'weeks' is a unit, not a command: write -2w\n"},
    command_case{.name = "option_after_offset", .line = {command, "1d", "--explain", "date"}, .status = 127,
                 .err = "slewtick: cannot run '--explain': not found in PATH\n"
                        "slewtick: '--explain' is an option of slewtick: options go before OFFSET\n"},
    command_case{.name = "double_dash_after_offset", .line = {command, "1d", "--", "date"}, .status = 127,
                 .err = "slewtick: cannot run '--': not found in PATH\n"
                        "slewtick: '--' goes before OFFSET, where it ends the options\n"},
    // One sign for all the units of one OFFSET: the sum is one duration.
    command_case{.name = "offset_written_as_two", .line = {command, "+1d", "-2h", "date"}, .status = 127,
                 .err = "slewtick: cannot run '-2h': not found in PATH\n"
                        "slewtick: '-2h' is an OFFSET too: one OFFSET takes one sign for all its units, and '+1d-2h' is "
                        "no form either: write +22h\n"},
    command_case{.name = "offset_written_as_two_with_calendar_units", .line = {command, "-1y", "+1mo", "date"},
                 .status = 127, .err = "slewtick: cannot run '+1mo': not found in PATH\n"
                        "slewtick: '+1mo' is an OFFSET too: one OFFSET takes one sign for all its units, and '-1y+1mo' "
                        "is no form either\n"},
    command_case{.name = "print", .line = {command, "-p", "+1h"}, .out = "3600\n"},
    command_case{.name = "negative_offset_without_double_dash", .line = {command, "-p", "-90m"}, .out = "-5400\n"},
    command_case{.name = "negative_offset_after_double_dash", .line = {command, "-p", "--", "-60"}, .out = "-60\n"},
    command_case{.name = "bundled_options", .line = {command, "-qp", "-1d"}, .out = "-86400\n"},
    command_case{.name = "version", .line = {command, "--version"}, .out = "slewtick " SLEWTICK_VERSION "\n"
                 "Copyright (c) 2026 The slewtick developers\nLicence: MIT (see the copyright file or LICENSE).\n"
                 "This is free software: you are free to change and redistribute it.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n"}
), row_name);

// A 32-bit time_t ends at 2147483647, which is 2038-01-19T03:14:07Z. The rows take one moment on
// each side: 2200000000 does not fit and time() is expected to give -1 with errno 75, EOVERFLOW on
// Linux, while 2100000000 fits and must bring no warning. The third host has a 64-bit time_t and
// takes the later moment without one.
INSTANTIATE_TEST_SUITE_P(Rows, Warnings, testing::Values(
    // Static and Go programs run in syscall mode, which a line says.
    command_case{.name = "static", .line = {command, "+1d", TIME_HOST_STATIC}, .err = std::string("slewtick: ") +
                 TIME_HOST_STATIC + " is a static executable, which no loader starts: syscall mode, its clock system "
                 "calls shifted by a tracer\n", .needs = needs_static},
    command_case{.name = "static_quiet", .line = {command, "-q", "+1d", TIME_HOST_STATIC}, .needs = needs_static},
    command_case{.name = "static_pie", .line = {command, "+1d", TIME_HOST_STATIC_PIE},
                 .err = std::string("slewtick: ") + TIME_HOST_STATIC_PIE + " is a static-pie executable, which "
                 "no loader starts: syscall mode, its clock system calls shifted by a tracer\n", .needs = needs_static},
    // No PT_INTERP and no DF_1_PIE: a loader run as a command preloads, a
    // shared object run as one has nothing to preload with.
    command_case{.name = "no_interpreter_and_no_pie_flag", .line = {command, "+1d", loader, host, "now"},
                 .out = shifted_by(86400), .err = "slewtick: warning: " + loader + " has no PT_INTERP and no "
                 "DF_1_PIE: cannot tell whether a loader preloads the library, so its clock may not be shifted\n"},
    command_case{.name = "no_interpreter_and_no_pie_flag_quiet", .line = {command, "-q", "+1d", loader, host, "now"},
                 .out = shifted_by(86400), .err = ""},
    // Go reads the clock through the vDSO, not through libc: syscall mode,
    // whatever its C code binds, which a run does not ask the loader.
    command_case{.name = "go_program", .line = {command, "+1d", GO_HOST}, .err = std::string("slewtick: ") +
                 GO_HOST + " is a Go program (PT_NOTE \"Go\" build ID), whose runtime reads the clock itself: syscall "
                 "mode, its clock system calls shifted by a tracer\n", .shifted = 86400},
    command_case{.name = "go_program_whose_c_code_calls_time", .line = {command, "+1d", GO_HOST_CALLING_TIME},
                 .err = std::string("slewtick: ") + GO_HOST_CALLING_TIME + " is a Go program (PT_NOTE \"Go\" "
                 "build ID), whose runtime reads the clock itself: syscall mode, its clock system calls shifted by a "
                 "tracer\n", .shifted = 86400},
    command_case{.name = "dynamic", .line = {command, "+1d", host, "now"}, .out = shifted_by(86400)},
    command_case{.name = "shell", .line = {command, "+1d", "sh", "-c", "true"}},
    // The i386 loader says it ignores the native entry: the price of one
    // LD_PRELOAD for every kind of program.
    command_case{.name = "32bit_time_t_past_2038", .line = {command, "@2200000000", host32, "now"},
                 .out = "now result=-1 errno=75\n", .err = any_output, .needs = needs_32bit,
                 .check = [](const process_result &r) {
                     // The warning has to be the first thing on standard error. What comes after
                     // it is left open, because the i386 loader may add a line about an entry of
                     // the other kind; the row's err is any_output for the same reason.
                     EXPECT_EQ(r.err.rfind("slewtick: warning: " + host32 + " has a 32-bit time_t; its time() fails "
                                           "with EOVERFLOW past 2038-01-19T03:14:07Z, returning -1 "
                                           "(1969-12-31T23:59:59Z) where a shifted date was due\n", 0),
                               0u) << r.err;
                 }},
    // Where the loader cannot be asked, a 32-bit program past 2038 may fail.
    command_case{.name = "32bit_program_past_2038_whose_bindings_cannot_be_asked",
                 .line = {command, "@2200000000", "@/go to x/host32", "now"}, .out = "now result=-1 errno=75\n",
                 .err = any_output, .needs = needs_32bit, .check = [](const process_result &r) {
                     // Stops after the reason's opening words, "its path holds ' to '", and does
                     // not fix the rest of the sentence. The row's output shows that the run goes
                     // ahead in spite of the doubt and fails just as the warning says it may.
                     EXPECT_EQ(r.err.rfind(placed("slewtick: warning: cannot tell whether @/go to x/host32 has a "
                                                  "32-bit time_t (its path holds ' to ', ", Files::path()), 0), 0u)
                         << r.err;
                 }},
    command_case{.name = "32bit_time_t_before_2038", .line = {command, "@2100000000", host32, "now"},
                 .err = any_output, .needs = needs_32bit, .check = [](const process_result &r) {
                     // Searches for the prefix of slewtick's own messages instead of demanding an
                     // empty output, which a line from the i386 loader would break.
                     EXPECT_EQ(r.err.find("slewtick:"), std::string::npos) << r.err;
                     // The search for a number starts at the '=' of the host's output. A moment is
                     // where the clock starts, not where it stands still, so the two seconds allow
                     // for the time between the start and the reading.
                     EXPECT_NEAR(first_number(r.out.substr(r.out.find('='))) , 2100000000LL, 2) << r.out;
                 }},
    command_case{.name = "32bit_program_with_a_64bit_time_t", .line = {command, "@2200000000", TIME_HOST32_TIME64, "now"},
                 .err = any_output, .needs = needs_32bit, .check = [](const process_result &r) {
                     // The moment is past 2038, as in the row that expects a warning, and the
                     // program is 32-bit too. The width of its time_t is the difference, so a
                     // warning here would mean that the command judged by the ELF class alone.
                     EXPECT_EQ(r.err.find("slewtick:"), std::string::npos) << r.err;
                 }}
), row_name);

const std::string perl_time = "print time";
// The rows that expect this start the command with effective group 65534 while its real group
// stays 0. perl has no special bits; the caller's differing IDs are enough for the kernel to start
// it in secure execution, and the message has to blame the caller and not the file.
const std::string egid_warning = "slewtick: warning: /usr/bin/perl starts in secure-execution mode (your effective "
                                 "group ID 65534 is not your real one, 0)" + secure_warning;
// A complete message, shared by the run and by its -n form, since both are expected to stop at
// A/tool with status 127. The interpreter's name comes from elf_image, which built the file, so
// that the text and the file cannot drift apart.
const std::string orphan_tool = "slewtick: cannot run '@/A/tool': its interpreter " +
                                std::string(elf_image::expected_interpreter) + " does not exist\n";

// Checks that a program's name cannot add a line to the explanation. The program run here is
// called "x", newline, "verdict: shifted"; printed as it is, its second half would form a line of
// its own that reads like a verdict, and the count would be two or more instead of one.
void one_verdict_line(const process_result &r) {
    int verdicts = 0;
    for (const std::string &line : split_lines(r.out))
        verdicts += line.rfind("verdict: ", 0) == 0;
    // Demands exactly one, so that an explanation without any verdict fails as well.
    EXPECT_EQ(verdicts, 1) << r.out;
    // The doubled backslash in the source means that the output has to hold a backslash and the
    // letter n in the place of the newline. The name is thus still shown in full, and on one line.
    EXPECT_NE(r.out.find("x\\nverdict: shifted"), std::string::npos) << r.out;
}

// Cases where a user or an adversary once found the command wrong: silent
// about a run it did not shift, or a verdict the run then contradicted.
INSTANTIATE_TEST_SUITE_P(Rows, Pitfalls, testing::Values(
    // Secure execution by the caller's own IDs, whatever the file's bits.
    command_case{.name = "effective_group_not_the_real_one",
                 .line = {"/usr/bin/setpriv", "--egid=65534", "--keep-groups", command, "1d", "perl", "-le", perl_time},
                 .err = egid_warning, .environment = {path_variable}, .needs = needs_root | needs_perl},
    command_case{.name = "effective_group_not_the_real_one_explained",
                 .line = {"/usr/bin/setpriv", "--egid=65534", "--keep-groups", command, "-n", "1d", "perl"},
                 .status = 1, .environment = {path_variable}, .needs = needs_root | needs_perl},
    command_case{.name = "effective_user_not_the_real_one",
                 .line = {"/usr/bin/setpriv", "--euid=65534", "@/native-tree/bin/slewtick", "+1d", "@/host", "now"},
                 .err = "slewtick: warning: @/host starts in secure-execution mode (your effective user ID "
                        "65534 is not your real one, 0)" + secure_warning, .needs = needs_root},
    // A musl program below another program gets an entry its loader reads.
    command_case{.name = "musl_program_under_a_shell",
                 .line = {command, "1d", "sh", "-c", std::string(MUSL_TIME_HOST) + " now"},
                 .environment = {path_variable}, .needs = needs_musl, .shifted = 86400},
    command_case{.name = "musl_program_under_env_of_env_lines",
                 .line = {"/bin/sh", "-c", "env $(" + command + " --env 1d) " + MUSL_TIME_HOST + " now"},
                 .environment = {path_variable}, .needs = needs_musl, .shifted = 86400},
    // What is checked is what runs: no search past a program that cannot start.
    command_case{.name = "path_search_stops_at_the_program_checked", .line = through_shell({command, "1d", "tool"}),
                 .status = 127,
                 .err = orphan_tool, .environment = {"PATH=@/A:@/B"}, .needs = needs_static},
    command_case{.name = "path_search_stops_at_the_program_checked_explained", .line = {command, "-n", "1d", "tool"},
                 .status = 127, .err = orphan_tool, .environment = {"PATH=@/A:@/B"}, .needs = needs_static},
    // Verdicts that a run would contradict: time() alone does not shift date.
    command_case{.name = "date_binds_clock_gettime_too", .line = {command, "-t", "-n", "1d", "date"}, .status = 2,
                 .environment = {path_variable}},
    // nice is followed to perl, which binds clock_gettime() too.
    command_case{.name = "nice_is_followed_to_what_it_runs", .line = {command, "-t", "-n", "1d", "nice", "perl"},
                 .status = 2, .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "shell_script_that_runs_perl", .line = {command, "-t", "-n", "1d", "@/shell-runs-perl"},
                 .status = 3, .environment = {path_variable}},
    // env beyond NAME=VALUE and a plain -S is env's own business.
    command_case{.name = "env_split_string_with_quotes", .line = {command, "-n", "1d", "@/env-quoted"}, .status = 3,
                 .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "env_split_string_with_an_escape", .line = {command, "-n", "1d", "@/env-escaped"},
                 .status = 3, .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "env_long_split_string", .line = {command, "-n", "1d", "env", "--split-string=perl -w"},
                 .status = 3, .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "env_bundled_split_string", .line = {command, "-n", "1d", "env", "-vS", "perl"}, .status = 3,
                 .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "env_that_sets_ld_preload_again",
                 .line = {command, "-n", "1d", "env", "-i", "LD_PRELOAD=" FIXTURE_CLOCK, "perl"}, .status = 3,
                 .environment = {path_variable}, .needs = needs_perl},
    // env's options are env's to decide: a run says it cannot tell, in one line.
    command_case{.name = "env_with_options", .line = {command, "1d", "env", "-i", "perl", "-le", perl_time},
                 .err = "slewtick: warning: cannot tell whether what env runs keeps LD_PRELOAD and SLEWTICK_OFFSET "
                        "(env is given the option '-i'), so its clock may not be shifted\n",
                 .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "env_with_options_quiet", .line = {command, "-q", "1d", "env", "-i", "perl", "-le", perl_time},
                 .err = "", .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "env_that_sets_path", .line = {command, "1d", "env", "PATH=/usr/bin", "perl", "-le", perl_time},
                 .err = "", .environment = {path_variable}, .needs = needs_perl, .shifted = 86400},
    // -u NAME and -- are certain; env reads no option after an assignment.
    command_case{.name = "env_that_unsets_a_variable", .line = {command, "1d", "env", "-u", "HOME", "perl", "-le", perl_time},
                 .err = "", .environment = {path_variable}, .needs = needs_perl, .shifted = 86400},
    command_case{.name = "env_that_unsets_a_joined_name", .line = {command, "1d", "env", "--unset=HOME", "--", "perl",
                 "-le", perl_time}, .err = "", .environment = {path_variable}, .needs = needs_perl, .shifted = 86400},
    command_case{.name = "env_that_unsets_ld_preload", .line = {command, "1d", "env", "-uLD_PRELOAD", "perl", "-le", perl_time},
                 .err = "slewtick: warning: cannot tell whether what env runs keeps LD_PRELOAD and SLEWTICK_OFFSET "
                        "(env unsets LD_PRELOAD for its command), so its clock may not be shifted\n",
                 .environment = {path_variable}, .needs = needs_perl},
    command_case{.name = "env_that_unsets_a_name_it_refuses", .line = {command, "-n", "1d", "env", "-u", "A=B", "perl"},
                 .status = 3, .environment = {path_variable}, .needs = needs_perl},
    // Only the system's env is followed; any program can be named env.
    command_case{.name = "program_named_env", .line = {command, "1d", "@/own/env", "true"},
                 .err = "slewtick: @/own/env is a static executable, which no loader starts: syscall mode, its "
                        "clock system calls shifted by a tracer\n", .environment = {path_variable}, .needs = needs_static},
    command_case{.name = "program_named_env_explained", .line = {command, "-n", "1d", "@/own/env", "true"}, .status = 0,
                 .environment = {path_variable}, .needs = needs_static},
    command_case{.name = "env_option_after_an_assignment_is_its_command",
                 .line = {command, "-n", "1d", "env", "A=1", "-S", "perl"}, .status = 127,
                 .err = "slewtick: env cannot run '-S': No such file or directory\n", .environment = {path_variable},
                 .needs = needs_perl},
    // PATH searched as execvp searches it.
    command_case{.name = "empty_path_entry_is_the_current_directory",
                 .line = {"/bin/sh", "-c", "cd @/ && exec " + command + " 1d host now"}, .out = shifted_by(86400),
                 .environment = {"PATH=/usr/bin::/bin", fixture_preload, "FIXTURE_CLOCK=1700000000"}},
    command_case{.name = "path_entry_that_is_a_file_is_skipped", .line = {command, "-n", "1d", "true"},
                 .environment = {"PATH=@/host:/usr/bin:/bin"}, .check = [](const process_result &r) {
                     // The first PATH entry is @/host, a regular file, so looking up "true" below
                     // it fails with ENOTDIR. execvp goes on to the next entry after that error,
                     // and the explanation has to arrive at /usr/bin/true in the same way. The
                     // newlines at both ends make this a match of one whole line.
                     EXPECT_NE(r.out.find("\nruns: /usr/bin/true (COMMAND true, found in PATH)\n"), std::string::npos)
                         << r.out;
                 }},
    command_case{.name = "path_match_that_cannot_be_executed", .line = {command, "1d", "tool"}, .status = 126,
                 .err = "slewtick: cannot run 'tool': Permission denied\n", .environment = {"PATH=@/no-x:/usr/bin:/bin"}},
    command_case{.name = "path_match_that_cannot_be_executed_explained", .line = {command, "-n", "1d", "tool"},
                 .status = 126, .out = "", .err = "slewtick: cannot run 'tool': Permission denied\n",
                 .environment = {"PATH=@/no-x:/usr/bin:/bin"}},
    // Seen from its first byte, --unset=NAME names a loader variable.
    command_case{.name = "env_that_unsets_ld_preload_by_its_long_option",
                 .line = {command, "1d", "env", "--unset=LD_PRELOAD", "perl", "-le", perl_time},
                 .err = "slewtick: warning: cannot tell whether what env runs keeps LD_PRELOAD and SLEWTICK_OFFSET "
                        "(env unsets LD_PRELOAD for its command), so its clock may not be shifted\n",
                 .environment = {path_variable}, .needs = needs_perl},
    // env that changes PATH changes which program it runs: not followed
    // with the PATH of before.
    command_case{.name = "env_that_sets_path_to_where_the_program_is",
                 .line = {command, "-n", "1d", "env", "PATH=@/B", "tool"}, .status = 3, .environment = {path_variable},
                 .needs = needs_static, .check = [](const process_result &r) {
                     // @/B/tool exists, so a lookup with the new PATH would find it, and one with
                     // the old PATH would not. The command is expected to do neither and to give
                     // the reason, with status 3, the one that goes with "cannot tell".
                     EXPECT_NE(r.out.find("\nverdict: cannot tell: env sets PATH for its command"), std::string::npos)
                         << r.out;
                 }},
    command_case{.name = "env_that_unsets_path", .line = {command, "-n", "1d", "env", "-u", "PATH", "tool"},
                 .status = 3, .environment = {"PATH=@/B:/usr/bin:/bin"}, .needs = needs_static},
    // Five #! lines after env are an execve of their own.
    command_case{.name = "five_nested_scripts_after_env", .line = {command, "-n", "+1d", "@/env-then-five"}, .status = 0,
                 .needs = needs_static},
    // The kernel decides set-ID for owners this user namespace maps; the
    // owner one past the map's range (65534, past 0 to 65533) is not.
    command_case{.name = "owner_one_past_the_range_of_a_user_namespace",
                 .line = {"/bin/sh", "-c",
                          "mkfifo @/go-one-past && { /usr/bin/unshare --user /bin/sh -c 'read x < @/go-one-past && exec " +
                              command + " +1d @/setuid-nobody now' & child=$!; "
                          "while [ \"$(readlink /proc/$child/ns/user)\" = \"$(readlink /proc/self/ns/user)\" ]; do "
                          "sleep 0.01; done; echo '0 0 65534' > /proc/$child/uid_map && "
                          "echo '0 0 65534' > /proc/$child/gid_map && echo go > @/go-one-past; wait $child; }"},
                 .out = shifted_by(86400), .err = "", .needs = needs_root | needs_user_namespace},
    // The kernel decides set-ID for owners this user namespace maps.
    command_case{.name = "owner_unmapped_in_a_user_namespace",
                 .line = {"/usr/bin/unshare", "-Ur", command, "+1d", "@/setuid-nobody", "now"},
                 .out = shifted_by(86400), .needs = needs_root | needs_user_namespace},
    command_case{.name = "owner_unmapped_in_a_user_namespace_explained",
                 .line = {"/usr/bin/unshare", "-Ur", command, "-n", "+1d", "@/setuid-nobody", "now"},
                 .environment = {path_variable}, .needs = needs_root | needs_user_namespace},
    // #! lines are followed as deep as they go; the kernel says where to stop.
    command_case{.name = "five_nested_scripts", .line = {command, "+1d", "@/nested5"},
                 .err = std::string("slewtick: ") + TIME_HOST_STATIC + " is a static executable, which no "
                 "loader starts: syscall mode, its clock system calls shifted by a tracer\n", .needs = needs_static},
    command_case{.name = "five_nested_scripts_explained", .line = {command, "-n", "+1d", "@/nested5"}, .status = 0,
                 .needs = needs_static},
    command_case{.name = "six_nested_scripts", .line = through_shell({command, "+1d", "@/nested6"}), .status = 126,
                 .err = "slewtick: cannot run '@/nested6': Too many levels of symbolic links (the #! interpreters of "
                        "interpreters are nested too deep, or loop)\n", .needs = needs_static},
    command_case{.name = "six_nested_scripts_explained", .line = {command, "-n", "+1d", "@/nested6"}, .status = 3,
                 .needs = needs_static},
    // A loop through env is no loop of the kernel's: it does not end in ELOOP.
    command_case{.name = "script_that_env_runs_again_explained", .line = {command, "-n", "+1d", "@/env-loop"},
                 .status = 3},
    // A symbolic link loop ends execvp's search, and is no loop of #! lines.
    command_case{.name = "path_search_stops_at_a_symbolic_link_loop", .line = {command, "1d", "tool"}, .status = 126,
                 .err = "slewtick: cannot run 'tool': Too many levels of symbolic links\n",
                 .environment = {"PATH=@/L:@/B"}, .needs = needs_static},
    command_case{.name = "path_search_stops_at_a_symbolic_link_loop_explained", .line = {command, "-n", "1d", "tool"},
                 .status = 126, .err = "slewtick: cannot run 'tool': Too many levels of symbolic links\n",
                 .environment = {"PATH=@/L:@/B"}, .needs = needs_static},
    // execvp skips a PATH entry too long for its buffer.
    command_case{.name = "path_entry_longer_than_path_max", .line = {command, "1d", "true"}, .err = "",
                 .environment = {"PATH=/" + [] { std::string s; for (int i = 0; i < 600; ++i) s += "abcdefgh/"; return s; }() +
                                 ":/usr/bin:/bin"}},
    command_case{.name = "symbolic_link_loop", .line = through_shell({command, "1d", "@/L/tool"}), .status = 126,
                 .err = "slewtick: cannot run '@/L/tool': Too many levels of symbolic links\n"},
    // Output no name can forge.
    command_case{.name = "newline_in_an_ld_preload_entry", .line = {command, "--env", "1d"}, .status = 125,
                 .err = any_output, .environment = {path_variable, "LD_PRELOAD=/a\nSLEWTICK_OFFSET=0"},
                 .check = [](const process_result &r) {
                     // Standard output has to stay empty on a refusal. It is meant to be taken in
                     // by env $(...), which would use a first good line without noticing that the
                     // second is missing.
                     EXPECT_EQ(r.out, "");
                     EXPECT_NE(r.err.find("slewtick: cannot print LD_PRELOAD: it holds a newline"), std::string::npos) << r.err;
                     // The user's value holds a newline followed by what looks like a setting of
                     // SLEWTICK_OFFSET. In the message the newline has become a backslash and an
                     // n, so the text stays on one line; the \n at the end of the expected text is
                     // the real end of the message.
                     EXPECT_NE(r.err.find("/a\\nSLEWTICK_OFFSET=0\n"), std::string::npos) << r.err;
                 }},
    // env $(slewtick --env ...) splits and expands what it prints: a value
    // it would change is refused, naming the variable; --export quotes it.
    command_case{.name = "file_pattern_in_an_ld_preload_entry", .line = {command, "--env", "1d"}, .status = 125,
                 .out = "", .err = any_output, .environment = {path_variable, "LD_PRELOAD=/usr/lib/*/libc.so.6"},
                 .check = [](const process_result &r) {
                     // An unquoted $(...) undergoes file name expansion, so a '*' in a path might
                     // be replaced by the names that happen to match. The message has to name the
                     // variable, the character and the way out, --export.
                     EXPECT_NE(r.err.find("slewtick: cannot print LD_PRELOAD as NAME=VALUE: it holds '*', which env "
                                          "$(...) would expand as a file pattern (--export quotes it): "),
                               std::string::npos) << r.err;
                 }},
    command_case{.name = "extended_pattern_in_an_ld_preload_entry", .line = {command, "--env", "1d"}, .status = 125,
                 .out = "", .err = any_output, .environment = {path_variable, "LD_PRELOAD=/lib/+(x).so"},
                 .check = [](const process_result &r) {
                     // "+(" opens a pattern only in shells with extended patterns switched on, and
                     // it has no '*' or '?' that a simpler test would catch. The message quotes
                     // both characters, as neither alone is the ground for the refusal.
                     EXPECT_NE(r.err.find("it holds '+(', which env $(...) would expand"), std::string::npos) << r.err;
                 }},
    command_case{.name = "command_named_as_a_verdict", .line = {command, "-n", "1d", "@/x\nverdict: shifted"},
                 .status = 0, .needs = needs_static, .check = one_verdict_line},
    // C1 controls, raw or as UTF-8, command some terminals; other UTF-8 is text.
    command_case{.name = "command_named_with_c1_controls",
                 .line = {command, "1d", "no-\x9b" "31m-\xc2\x9b" "31m-\xe0\x82\x9b-\xc2\x85-\xc3\xa9-\xe2\x82\xac"},
                 .status = 127, .err = "slewtick: cannot run 'no-\\x9b31m-\\xc2\\x9b31m-\xe0\\x82\\x9b-\\xc2\\x85-"
                                       "\xc3\xa9-\xe2\x82\xac': not found in PATH\n"},
    // The bidirectional controls make a terminal reorder the rest of a line.
    command_case{.name = "command_named_with_bidirectional_controls",
                 .line = {command, "1d", "no-\xe2\x80\xae" "evil-\xe2\x81\xa6-\xd8\x9c-\xe2\x80\x8f-\xe2\x80\x8b"},
                 .status = 127, .err = "slewtick: cannot run 'no-\\xe2\\x80\\xaeevil-\\xe2\\x81\\xa6-\\xd8\\x9c-"
                                       "\\xe2\\x80\\x8f-\xe2\x80\x8b': not found in PATH\n"},
    // Years as a person reads them.
    command_case{.name = "year_one_in_four_digits", .line = {command, "-n", "0001-01-01T00:00:00Z", "true"},
                 .environment = {path_variable}, .check = [](const process_result &r) {
                     // The year has to keep its leading zeros: the moment is printed in the same
                     // form in which it was given, so that it can be typed back as an OFFSET.
                     EXPECT_NE(r.out.find("reads 0001-01-01T00:00:00Z as it starts"), std::string::npos) << r.out;
                 }}
), row_name);

// The same two directory names that Files::SetUp joins in native_libdir, worked out again here
// because the rows are built before SetUp runs. It ends without a slash, so the row that uses it
// adds "/slewtick/" itself.
const std::string native_dir = std::filesystem::path(SLEWTICK_LIBRARY).parent_path().parent_path().parent_path()
                                   .filename().string() + "/" +
                               std::filesystem::path(SLEWTICK_LIBRARY).parent_path().parent_path().filename().string();
// The entries, one per library in the $LIB form.
const std::string report_tree_clock = "@/report-tree/$LIB/slewtick/libslewtick.so";
// The "@/" is replaced when a row runs, while $LIB stays in the text, as it has to appear
// literally in the command's output.
const std::string report_tree_wallclock = "@/report-tree/$LIB/slewtick/libslewtick-wallclock.so";
const std::string report_tree_report = "@/report-tree/$LIB/slewtick/libslewtick-report.so";
// The order is part of what is tested: the clock library, then the wall-clock library, then the
// report library. The text starts with the name and its '=', 11 characters in "LD_PRELOAD=", and
// the rows for --export rely on this when they split it with substr to put the quotes round the
// value alone.
const std::string report_tree_preload =
    "LD_PRELOAD=" + report_tree_clock + ":" + report_tree_wallclock + ":" + report_tree_report;

// An empty SLEWTICK_REPORT stands for standard error, and a file is passed on as an absolute path:
// --report=relative.log given in the scratch directory comes out as @/relative.log, so that a
// program that changes its directory still writes to the same file. In after_the_users_entries the
// fixture clock stands between the wall-clock and the report library, which the other rows cannot
// show.
INSTANTIATE_TEST_SUITE_P(Rows, Report, testing::Values(
    command_case{.name = "to_standard_error", .line = {"@/report-tree/bin/slewtick", "--report", "--env", "1d"},
                 .out = report_tree_preload + "\nSLEWTICK_OFFSET=86400\nSLEWTICK_REPORT=\n",
                 .environment = {path_variable}},
    command_case{.name = "for_32bit_programs_too", .line = {"@/report32-tree/bin/slewtick", "--report", "--env", "1d"},
                 .out = "LD_PRELOAD=@/report32-tree/$LIB/slewtick/libslewtick.so:@/report32-tree/$LIB/slewtick/"
                        "libslewtick-wallclock.so:@/report32-tree/$LIB/slewtick/libslewtick-report.so\n"
                        "SLEWTICK_OFFSET=86400\nSLEWTICK_REPORT=\n",
                 .environment = {path_variable}},
    command_case{.name = "with_time_only", .line = {"@/report-tree/bin/slewtick", "-t", "--report", "--env", "1d"},
                 .out = "LD_PRELOAD=" + report_tree_clock + ":" + report_tree_report +
                        "\nSLEWTICK_OFFSET=86400\nSLEWTICK_REPORT=\n",
                 .environment = {path_variable}},
    command_case{.name = "to_a_file", .line = {"@/report-tree/bin/slewtick", "-r@/report.log", "--env", "1d"},
                 .out = report_tree_preload + "\nSLEWTICK_OFFSET=86400\nSLEWTICK_REPORT=@/report.log\n",
                 .environment = {path_variable}},
    // env $(slewtick --env ...) splits and expands what it prints: a value
    // it would change is refused, naming the variable; --export quotes it.
    command_case{.name = "blank_in_a_report_file_for_env", .line = {"@/report-tree/bin/slewtick", "--env", "-r@/my date", "1d"},
                 .status = 125, .out = "", .err = "slewtick: cannot print SLEWTICK_REPORT as NAME=VALUE: it holds a space, "
                 "which env $(...) would split the value at (--export quotes it): @/my date\n",
                 .environment = {path_variable}},
    // What an env file would refuse or change, as docker's --env-file and
    // systemd's EnvironmentFile= document it; --export quotes it.
    command_case{.name = "report_file_not_utf8_for_env", .line = {"@/report-tree/bin/slewtick", "--env", "-r@/\xff.log", "1d"},
                 .status = 125, .out = "", .err = "slewtick: cannot print SLEWTICK_REPORT as NAME=VALUE: it holds bytes "
                 "that are not UTF-8, which docker's --env-file and systemd's EnvironmentFile= refuse (--export quotes "
                 "it): @/\xff.log\n", .environment = {path_variable}},
    command_case{.name = "report_file_with_a_surrogate_for_env",
                 .line = {"@/report-tree/bin/slewtick", "--env", "-r@/\xed\xa0\x80.log", "1d"}, .status = 125, .out = "",
                 .err = any_output, .environment = {path_variable}, .check = [](const process_result &r) {
                     // The bytes ed a0 80 have the shape of a three-byte sequence, but they encode
                     // U+D800, half of a surrogate pair, which UTF-8 does not allow. A test that
                     // looks at the lead and continuation bits alone would let them pass.
                     EXPECT_NE(r.err.find("it holds bytes that are not UTF-8"), std::string::npos) << r.err;
                 }},
    command_case{.name = "report_file_ending_in_a_carriage_return_for_env",
                 .line = {"@/report-tree/bin/slewtick", "--env", "-r@/r.log\r", "1d"}, .status = 125, .out = "",
                 .err = "slewtick: cannot print SLEWTICK_REPORT as NAME=VALUE: it holds a carriage return at its end, "
                 "which docker's --env-file and systemd's EnvironmentFile= drop (--export quotes it): @/r.log\\x0d\n",
                 .environment = {path_variable}},
    command_case{.name = "report_file_with_a_byte_order_mark_for_env",
                 .line = {"@/report-tree/bin/slewtick", "--env", "-r@/\xef\xbb\xbfr.log", "1d"}, .status = 125, .out = "",
                 .err = any_output, .environment = {path_variable}, .check = [](const process_result &r) {
                     // The bytes ef bb bf are valid UTF-8, so this refusal cannot come from the
                     // check for malformed bytes: it needs one of its own, with its own message.
                     EXPECT_NE(r.err.find("it holds U+FEFF (a byte order mark), which systemd's EnvironmentFile= "
                                          "refuses"), std::string::npos) << r.err;
                 }},
    command_case{.name = "report_file_with_a_noncharacter_for_env",
                 .line = {"@/report-tree/bin/slewtick", "--env", "-r@/\xef\xbf\xbe.log", "1d"}, .status = 125, .out = "",
                 .err = any_output, .environment = {path_variable}, .check = [](const process_result &r) {
                     // ef bf be decodes to 0xf000 + 0xfc0 + 0x3e = U+FFFE. That is well-formed
                     // UTF-8 for a code point that is set aside as a noncharacter.
                     EXPECT_NE(r.err.find("it holds the noncharacter U+FFFE, which systemd's EnvironmentFile= refuses"),
                               std::string::npos) << r.err;
                 }},
    command_case{.name = "report_file_with_a_noncharacter_past_the_first_plane_for_env",
                 .line = {"@/report-tree/bin/slewtick", "--env", "-r@/\xf4\x8f\xbf\xbf.log", "1d"}, .status = 125,
                 .out = "", .err = any_output, .environment = {path_variable}, .check = [](const process_result &r) {
                     // f4 8f bf bf decodes to 0x100000 + 0xf000 + 0xfc0 + 0x3f = U+10FFFF, the
                     // last code point there is. The last two code points of each plane are
                     // noncharacters, so the check may not stop at the four-digit ones.
                     EXPECT_NE(r.err.find("it holds the noncharacter U+10FFFF"), std::string::npos) << r.err;
                 }},
    command_case{.name = "report_file_with_interior_carriage_return_and_other_utf8_for_env",
                 .line = {"@/report-tree/bin/slewtick", "--env", "-r@/d\xc3\xa9j\xc3\xa0\rvu.log", "1d"},
                 .out = report_tree_preload + "\nSLEWTICK_OFFSET=86400\nSLEWTICK_REPORT=@/d\xc3\xa9j\xc3\xa0\rvu.log\n",
                 .environment = {path_variable}},
    command_case{.name = "preload_entry_not_utf8_for_env", .line = {"@/report-tree/bin/slewtick", "--env", "1d"},
                 .status = 125, .out = "", .err = any_output,
                 .environment = {path_variable, "LD_PRELOAD=@/\xfe/libfixture_clock.so"},
                 .check = [](const process_result &r) {
                     // The byte fe cannot occur in UTF-8 at all. It comes from the user's own
                     // LD_PRELOAD here and not from an option, which shows that the inherited
                     // entries are checked as well as those slewtick adds, and that the message
                     // names the variable at fault.
                     EXPECT_EQ(r.err.rfind("slewtick: cannot print LD_PRELOAD as NAME=VALUE: it holds bytes that are "
                                           "not UTF-8", 0), 0u) << r.err;
                 }},
    command_case{.name = "report_file_not_utf8_for_export",
                 .line = {"@/report-tree/bin/slewtick", "--export", "-r@/\xff.log", "1d"},
                 .out = "export " + report_tree_preload.substr(0, 11) + "'" + report_tree_preload.substr(11) + "'\n"
                        "export SLEWTICK_OFFSET='86400'\nexport SLEWTICK_REPORT='@/\xff.log'\n",
                 .environment = {path_variable}},
    command_case{.name = "blank_in_a_report_file_for_export",
                 .line = {"@/report-tree/bin/slewtick", "--export", "-r@/my date", "1d"},
                 .out = "export " + report_tree_preload.substr(0, 11) + "'" + report_tree_preload.substr(11) + "'\n"
                        "export SLEWTICK_OFFSET='86400'\nexport SLEWTICK_REPORT='@/my date'\n",
                 .environment = {path_variable}},
    command_case{.name = "to_a_file_named_from_the_current_directory",
                 .line = {"/bin/sh", "-c", "cd @/ && exec @/report-tree/bin/slewtick --report=relative.log --env 1d"},
                 .out = report_tree_preload + "\nSLEWTICK_OFFSET=86400\nSLEWTICK_REPORT=@/relative.log\n",
                 .environment = {path_variable}},
    // After the user's entries, so that a renamed copy there is handed on to.
    command_case{.name = "after_the_users_entries",
                 .line = {"@/report-tree/bin/slewtick", "--report", "1d", "@/report-tree/bin/slewtick", "--report=@/r.log",
                          "2d", "/bin/sh", "-c", "echo \"$LD_PRELOAD\"; echo \"$SLEWTICK_REPORT\""},
                 .out = report_tree_clock + ":" + report_tree_wallclock + ":" FIXTURE_CLOCK ":" + report_tree_report +
                        "\n@/r.log\n"},
    command_case{.name = "renamed_copy_shifts_once", .line = {command, "1d", host, "now"},
                 .environment = {path_variable, "LD_PRELOAD=@/other/libtick.so"}, .shifted = 86400},
    command_case{.name = "renamed_copy_shifts_once_with_a_report", .line = {command, "--report", "1d", host, "now"},
                 .err = any_output, .environment = {path_variable, "LD_PRELOAD=@/other/libtick.so"},
                 .needs = needs_report, .shifted = 86400},
    command_case{.name = "of_a_real_run", .line = {command, "--report", "1d", "perl", "-le", "print time"},
                 .err = any_output, .environment = {path_variable}, .needs = needs_perl | needs_report, .shifted = 86400,
                 .check = [](const process_result &r) {
                     // A report line starts with the program's path and an opening bracket. The
                     // check stops there, since what follows inside it may change from run to run.
                     // Finding "time() " in the text then shows that perl's call was noted and not
                     // just its start.
                     EXPECT_EQ(r.err.rfind("slewtick: /usr/bin/perl[", 0), 0u) << r.err;
                     EXPECT_NE(r.err.find("time() "), std::string::npos) << r.err;
                 }},
    // --report inside a run of another installation with --report: the
    // outer report library is known by its name and replaced by ours, so
    // that each process writes one line, to the inner run's file.
    command_case{.name = "inside_another_installations_report",
                 .line = {"@/reporting-tree/bin/slewtick", "--report=@/outer.log", "1d", command, "--report=@/inner.log",
                          "1h", "/bin/sh", "-c", "printf '%s\\n' \"$LD_PRELOAD\"; exec \"$0\" reads 1", REPORT_HOST},
                 .err = "", .environment = {path_variable}, .needs = needs_report, .check = [](const process_result &r) {
                     // The script prints LD_PRELOAD first and then replaces itself with the report
                     // host, so the first line is the list and the rest comes from the host. at(0)
                     // throws when there is no output, which fails the test with a message where
                     // an index would read past the end.
                     const std::string preload = split_lines(r.out).at(0);
                     // The whole list is compared, so an entry left over from the outer
                     // installation or a second copy would fail it. The fixture clock is absent
                     // because the row's environment is path_variable alone.
                     EXPECT_EQ(preload, clock_entry + ":" + wallclock_entry + ":" + token_directory +
                                        "libslewtick-report.so") << preload;
                     // The file is filtered by the host's path, since other processes of the run,
                     // such as the shell, may report into it as well. One line for the host is
                     // expected: none would mean that the inner report did not work, and two that
                     // both report libraries were loaded.
                     std::ifstream inner(Files::path() + "/inner.log");
                     std::vector<std::string> lines;
                     for (std::string line; std::getline(inner, line);)
                         if (line.find(REPORT_HOST) != std::string::npos)
                             lines.push_back(line);
                     EXPECT_EQ(lines.size(), 1u);
                     // The other half of the same rule: the host's line must not be in the outer
                     // run's file. The outer run may still have lines of other processes there, so
                     // the test does not ask for an empty file, and a file that was not created
                     // passes too.
                     std::ifstream outer(Files::path() + "/outer.log");
                     for (std::string line; std::getline(outer, line);)
                         EXPECT_EQ(line.find(REPORT_HOST), std::string::npos) << line;
                 }},
    // --explain runs nothing, so it creates no file: it checks.
    command_case{.name = "to_a_file_explained",
                 .line = {"@/report-tree/bin/slewtick", "-n", "--report=@/explained.log", "1d", "true"},
                 .environment = {path_variable}, .check = [](const process_result &r) {
                     // Shows the file's name after "@/" has become the full path, on a line of its
                     // own. Files::path() may be called here because the function runs with the
                     // test and not while the table is built.
                     EXPECT_NE(r.out.find("\nset: SLEWTICK_REPORT=" + Files::path() + "/explained.log\n"),
                               std::string::npos) << r.out;
                     // The explanation has to find out whether the file could be written, as the
                     // next row expects an error with status 125 for a directory that does not
                     // exist, and yet it may not leave a new file behind.
                     EXPECT_FALSE(std::filesystem::exists(Files::path() + "/explained.log"));
                 }},
    command_case{.name = "to_a_file_that_cannot_be_opened_explained",
                 .line = {"@/report-tree/bin/slewtick", "-n", "--report=/no/such/dir/r.log", "1d", "true"},
                 .status = 125, .err = "slewtick: cannot open /no/such/dir/r.log for the report: No such file or directory\n"},
    command_case{.name = "to_a_file_that_cannot_be_opened", .line = {"@/report-tree/bin/slewtick", "--report=/no/such/dir/r.log", "1d", "true"},
                 .status = 125, .err = "slewtick: cannot open /no/such/dir/r.log for the report: No such file or directory\n"},
    command_case{.name = "without_the_report_library", .line = {"@/native-tree/bin/slewtick", "--report", "1d", "true"},
                 .status = 125, .err = "slewtick: report library not found: @/native-tree/" + native_dir +
                 "/slewtick/libslewtick-report.so\n"}
), row_name);

// Runs on the real clock, so the result is not known beforehand. It is read once before and once
// after the run, and the shifted time has to lie between the two readings plus 86400 seconds. No
// allowance is needed, as print time and ::time use the same kind of reading.
TEST(Run, RealProgramReadsTheShiftedTime) {
    if (std::string why = missing(needs_perl); !why.empty())
        GTEST_SKIP() << why;
    long long before = static_cast<long long>(::time(nullptr));
    auto result = slewtick({"+1d", "perl", "-e", "print time"});
    long long after = static_cast<long long>(::time(nullptr));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_GE(std::stoll(result.out), before + 86400);
    EXPECT_LE(std::stoll(result.out), after + 86400);
}

// A moment is where the program's clocks start, and none reads before it:
// time() reads a coarser clock than the exact one, which a run started
// just after a second boundary shows (the command once took "now" from the
// exact clock, and time() then read the second before the moment).
TEST(Run, MomentIsWhereEveryClockStartsAndNoneReadsBefore) {
    // One instant is written in three ways below: as seconds, as a UTC date-time, and as a bare
    // local date. They can share this number because the runs are given TZ=UTC.
    const long long moment = 1893456000;  // 2030-01-01T00:00:00Z
    const struct {
        const char *name;
        std::vector<std::string> line;
    } rows[] = {
        {"epoch_moment_time", {"@1893456000", host, "now"}},
        {"date_time_time", {"2030-01-01T00:00:00Z", host, "now"}},
        {"date_time_time_only", {"-t", "2030-01-01T00:00:00Z", host, "now"}},
        {"epoch_moment_clock_gettime", {"@1893456000", CLOCK_HOST}},
        {"local_date_time_clock_gettime", {"2030-01-01", CLOCK_HOST}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // AFTER_SECOND is the program that is started, and it gets the command and its arguments
        // as its own. It provides the start just after a second boundary that the comment above
        // speaks of, so the case is met in each row and not by chance.
        std::vector<std::string> line{AFTER_SECOND, command};
        line.insert(line.end(), row.line.begin(), row.line.end());
        // The bounds bracket both clocks: the coarse one below, the exact one above.
        const long long before = static_cast<long long>(::time(nullptr));
        // TZ=UTC makes the bare date 2030-01-01 mean midnight in UTC. With the time zone of the
        // machine, that row would start hours away from moment.
        auto result = run_process(line, {path_variable, "TZ=UTC"});
        timespec exact;
        clock_gettime(CLOCK_REALTIME, &exact);
        const long long after = static_cast<long long>(exact.tv_sec);
        // An ASSERT returns from the whole test function, so a failed run here also skips the rows
        // after it. The lines below would otherwise try to read a number from the output of a
        // program that did not finish.
        ASSERT_EQ(result.exit_status, 0) << result.err;
        // The hosts print in two forms: "now result=" followed by the number, and the number
        // straight away. The search stops at the '=' of the first or at the first digit of the
        // second, so that one call of first_number serves both.
        const size_t at = result.out.find_first_of("=0123456789");
        ASSERT_NE(at, std::string::npos) << result.out;
        const long long read = first_number(result.out.substr(at));
        // There is deliberately no allowance downwards. Reading 1893455999 is the very fault this
        // test is there to catch, so the bound must not be loosened to match the one above it.
        EXPECT_GE(read, moment) << result.out;
        // The moment is measured against the coarse clock, a tick behind the
        // exact one just after a second boundary: an exact read may be a
        // second on.
        EXPECT_LE(read, moment + (after - before) + 1) << result.out;
    }
}

// One LD_PRELOAD reaches 64-bit and 32-bit programs alike.
TEST(Run, ThirtyTwoBitProgramFindsItsLibraryToo) {
    if (std::string why = missing(needs_32bit); !why.empty())
        GTEST_SKIP() << why;
    // The expected time is exact, 1700000000 + 3600 = 1700003600, because a fixture clock stands
    // in for the real one. It has to be preloaded in both widths, and then one of the two does not
    // suit the program at hand, about which its loader may print a line. That is why standard
    // error is shown on failure but not compared.
    for (const char *program : {TIME_HOST, TIME_HOST32, TIME_HOST32_TIME64}) {
        SCOPED_TRACE(program);
        auto result = slewtick({"+1h", program, "now"},
                               {path_variable, fixture_preload + ":" + FIXTURE_CLOCK32, "FIXTURE_CLOCK=1700000000"});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, "now result=1700003600 errno=1234\n");
    }
}

// Each loader finds its own build of each library in the one LD_PRELOAD and
// prints nothing: glibc's native and i386 loaders through $LIB, musl's
// through the link the literal $LIB names. Started directly and below a
// shell, in each mode, with the report library too.
TEST(Run, EachLoaderLoadsItsOwnBuildAndPrintsNothing) {
    const std::string tree = command.substr(0, command.rfind("/bin/"));
    // An empty path stays empty, since rfind finds nothing and substr then takes the whole of
    // nothing. A kind that was not built thus gets an empty directory, which is not used, because
    // the same entry's needs makes the loop skip it.
    auto directory_of = [](const std::string &library) { return library.substr(0, library.rfind('/')); };
    // One entry for each loader and time_t width, with the directory from which its libraries have
    // to come. The two i386 hosts share a directory, so one 32-bit build has to serve both widths;
    // the musl libraries are expected under the directory named after their target.
    const struct {
        const char *name;
        std::string program;
        std::string directory;  // where its libraries are, or empty when not built
        unsigned needs;
    } kinds[] = {
        {"native", TIME_HOST, directory_of(SLEWTICK_LIBRARY), needs_nothing},
        {"i386", TIME_HOST32, directory_of(SLEWTICK_LIBRARY32), needs_32bit},
        {"i386_time64", TIME_HOST32_TIME64, directory_of(SLEWTICK_LIBRARY32), needs_32bit},
        {"musl", MUSL_TIME_HOST, tree + "/lib/x86_64-linux-musl/slewtick", needs_musl},
    };
    scratch_directory scratch;
    const std::string report = (scratch / "report.log");
    // libraries is listed in the order in which the loader should have loaded them, and is
    // compared as a list further down. The names are joined to the directory of the kind, so that
    // the three modes need not be written out for each of the four kinds.
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::vector<std::string> libraries;
    } modes[] = {
        {"default", {}, {"libslewtick.so", wallclock_name}},
        {"time_only", {"-t"}, {"libslewtick.so"}},
        {"report", {"--report=" + report}, {"libslewtick.so", wallclock_name, "libslewtick-report.so"}},
    };
    for (const auto &kind : kinds) {
        // Prints the reason and goes on to the next kind. GTEST_SKIP would leave the whole test,
        // and a machine without the 32-bit libraries would then not test the musl program either.
        if (std::string why = missing(kind.needs); !why.empty()) {
            std::printf("%s: skipped: %s\n", kind.name, why.c_str());
            continue;
        }
        for (const auto &mode : modes) {
            // Below a shell two programs read the same LD_PRELOAD, the native shell and then the
            // host, which may be of another kind. A loader line from either would land in the
            // output that is compared with "", so both have to find a build of their own.
            for (const bool below_a_shell : {false, true}) {
                SCOPED_TRACE(std::string(kind.name) + " " + mode.name + (below_a_shell ? " below a shell" : ""));
                std::vector<std::string> line{command};
                line.insert(line.end(), mode.options.begin(), mode.options.end());
                line.push_back("+1h");
                if (below_a_shell)
                    line.insert(line.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
                // The host gets two requests, "objects" and "now", and prints the objects it has
                // loaded before the time. With the shell in front these words pass through $0 and
                // $@, and reach the host unchanged.
                line.insert(line.end(), {kind.program, "objects", "now"});
                // No fixture clock: a 64-bit one would draw the i386 loader's line.
                const long long before = static_cast<long long>(::time(nullptr));
                // path_variable alone is passed, so the list of libraries holds what slewtick put
                // there. The time has to be checked against the real clock for this reason, with
                // the readings taken just before and after.
                auto result = run_process(line, {path_variable});
                const long long after = static_cast<long long>(::time(nullptr));
                EXPECT_EQ(result.exit_status, 0);
                // The central demand of this test: no loader may complain about an entry meant for
                // another one. A wrong-class library would not stop the program or change its
                // time, so nothing but an empty standard error can show it.
                EXPECT_EQ(result.err, "");
                std::vector<std::string> loaded;
                // Keeps the lines that start with "object " and name a slewtick library, and cuts
                // those 7 characters off. canonical() follows links, because a loader reports the
                // path by which it came to a library, through $LIB or through a link, and the
                // expected side names the real directory.
                for (const std::string &output : split_lines(result.out))
                    if (output.rfind("object ", 0) == 0 && output.find("slewtick") != std::string::npos)
                        loaded.push_back(std::filesystem::canonical(output.substr(7)).string());
                std::vector<std::string> expected;
                for (const std::string &library : mode.libraries)
                    expected.push_back(std::filesystem::canonical(kind.directory + "/" + library).string());
                // Comparing the two lists as wholes covers four things at once: that no library is
                // missing, that none is loaded twice, that they come in the right order, and that
                // each is the build meant for this loader.
                EXPECT_EQ(loaded, expected) << result.out;
                // The number has to be looked for from here on, since the object paths printed
                // before it contain digits of their own, as in x86_64.
                const size_t now = result.out.find("now result=");
                ASSERT_NE(now, std::string::npos) << result.out;
                EXPECT_GE(first_number(result.out.substr(now)), before + 3600);
                EXPECT_LE(first_number(result.out.substr(now)), after + 3600);
            }
        }
    }
}

// A 32-bit program whose standard error is a pipe with no reader: a loader
// line before main would kill it with SIGPIPE.
TEST(Run, ThirtyTwoBitProgramRunsWithStandardErrorAClosedPipe) {
    // slewtick() and run_process are not used here, since the test has to decide itself what the
    // child's standard error is. It therefore builds the pipe, the argument arrays and the spawn
    // by hand.
    if (std::string why = missing(needs_32bit); !why.empty())
        GTEST_SKIP() << why;
    scratch_directory scratch;
    // The modes preload one, two or three libraries, and a loader might complain about any of
    // them, so each mode gets a run of its own. A plain default run would not show a line that the
    // report library alone draws.
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{}, {"-t"}, {"--report=" + (scratch / "report.log")}}) {
        SCOPED_TRACE(options.empty() ? "default" : options[0]);
        int ends[2];
        // O_CLOEXEC keeps both ends out of the child. The copy that dup2 makes on descriptor 2
        // does not inherit the flag, so standard error is the one place where the child still has
        // the pipe.
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        // The read end is closed before the child exists, so there is no moment at which a write
        // could succeed. From here on a write to the pipe fails with EPIPE and raises SIGPIPE,
        // which ends a process that has not arranged otherwise.
        close(ends[0]);
        const std::string out_path = (scratch / "out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to a file because the usual pipes are not there to collect it. The
        // same file is used in each round, and O_TRUNC empties it, so that a child that prints
        // nothing is not credited with the output of the round before.
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
        std::vector<std::string> line{command};
        line.insert(line.end(), options.begin(), options.end());
        line.insert(line.end(), {"+1h", host32, "now"});
        // The arrays hold pointers into the strings of line and environment. Those vectors must
        // not grow or change between here and posix_spawn, or the pointers would refer to freed
        // memory.
        std::vector<char *> argv, envp;
        for (std::string &word : line)
            argv.push_back(word.data());
        // posix_spawn takes no length, so the null pointer is what ends the list, here and for the
        // environment below.
        argv.push_back(nullptr);
        std::vector<std::string> environment{path_variable};
        for (std::string &variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t child;
        const long long before = static_cast<long long>(::time(nullptr));
        // posix_spawn does not search PATH, which is fine because argv[0] is the full path in
        // command. It returns the error number itself and leaves errno alone, so the comparison
        // with 0 is the whole check. The child's ID is written to child, which waitpid needs next.
        ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its own copy of the write end once the child has one. Without this
        // each round would leave a descriptor open in the test program.
        close(ends[1]);
        int status = 0;
        // The output file is read after this, when the child has ended and its output is complete.
        // The second reading of the clock also has to come after it, as it is the upper bound for
        // the time the child printed.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const long long after = static_cast<long long>(::time(nullptr));
        // Stands before the check of the exit status so that a death by signal is reported with
        // its number: 13, SIGPIPE, points straight at a line written to the closed pipe. The next
        // check would fail as well, but with a raw status that has to be decoded first.
        EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream out(out_path);
        const std::string printed{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
        // Makes sure that the host reached main and printed its line. The two bounds below would
        // otherwise take their number from whatever text there is.
        EXPECT_EQ(printed.rfind("now result=", 0), 0u) << printed;
        EXPECT_GE(first_number(printed), before + 3600) << printed;
        EXPECT_LE(first_number(printed), after + 3600) << printed;
    }
}

// The user's LD_PRELOAD entries come after ours, so a fixture clock there
// makes the shift exact; nested, the inner offset replaces the outer one.
// The wall-clock library comes after the clock library, once, in the
// innermost run's mode; another installation's copies are replaced.
TEST(Run, ComposesLdPreloadWithOursFirstAndNoSecondCopy) {
    // time_only and preload have defaults, so a row names them just where it departs from a plain
    // run. The nested rows show that offsets replace each other: +60 around -90m gives -5400 and
    // not -5340, and 1d, 2d and 3d inside each other give three days and not six. The rows with
    // /elsewhere/ start with another installation's libraries already in LD_PRELOAD.
    struct {
        const char *name;
        std::vector<std::string> arguments;
        std::string time_host_output;
        bool time_only = false;  // the innermost run's mode
        std::string preload = fixture_preload;
    } rows[] = {
        {.name = "alone", .arguments = {"+60"}, .time_host_output = shifted_by(60)},
        {.name = "nested", .arguments = {"+60", command, "-90m"}, .time_host_output = shifted_by(-5400)},
        {.name = "nested_twice", .arguments = {"1d", command, "2d", command, "3d"},
         .time_host_output = shifted_by(3 * 86400)},
        {.name = "time_only", .arguments = {"-t", "+60"}, .time_host_output = shifted_by(60), .time_only = true},
        {.name = "time_only_in_a_run", .arguments = {"+60", command, "-t", "-90m"},
         .time_host_output = shifted_by(-5400), .time_only = true},
        {.name = "run_in_a_time_only_run", .arguments = {"-t", "+60", command, "-90m"},
         .time_host_output = shifted_by(-5400)},
        {.name = "another_installation", .arguments = {"+60"}, .time_host_output = shifted_by(60),
         .preload = "LD_PRELOAD=/elsewhere/libslewtick.so:/elsewhere/libslewtick-wallclock.so:" FIXTURE_CLOCK},
        {.name = "another_installation_with_time_only", .arguments = {"-t", "+60"}, .time_host_output = shifted_by(60),
         .time_only = true, .preload = "LD_PRELOAD=/elsewhere/libslewtick-wallclock.so:" FIXTURE_CLOCK},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> environment{path_variable, row.preload, "FIXTURE_CLOCK=1700000000"};
        // Each row is run twice with the same arguments. This first run ends in the host and shows
        // the resulting time; the second ends in env and shows the LD_PRELOAD that led to it. A
        // doubled library might leave the time right, and a good list might still give a wrong
        // time, so both are needed.
        auto with_host = row.arguments;
        with_host.insert(with_host.end(), {host, "now"});
        auto result = slewtick(with_host, environment);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, row.time_host_output);

        auto with_env = row.arguments;
        with_env.push_back("/usr/bin/env");
        std::string preload = variable(slewtick(with_env, environment), "LD_PRELOAD");
        // Checks the place of the first entry, with its colon, so that a longer file name
        // beginning with the same text does not pass.
        EXPECT_EQ(preload.rfind(clock_entry + ":", 0), 0u) << preload;
        // The first and the last place where the text occurs are the same, so it occurs once. In a
        // nested run the outer run's entry is already in the list, and the inner run has to take
        // it over and not add another.
        EXPECT_EQ(preload.find(clock_entry), preload.rfind(clock_entry)) << preload;
        EXPECT_EQ(preload.find("/elsewhere/"), std::string::npos) << preload;
        // The innermost run decides the mode. A -t inside a default run must take the wall-clock
        // library out of the list again, and a default run inside a -t run must put it in; looking
        // for its bare name in the first case also catches a copy from another directory.
        if (row.time_only) {
            EXPECT_EQ(preload.find(wallclock_name), std::string::npos) << preload;
        } else {
            // Here the entry is looked for with a colon on both sides, which places it between two
            // others: the clock library has to come before it and the user's entry after it.
            EXPECT_NE(preload.find(":" + wallclock_entry + ":"), std::string::npos) << preload;
            EXPECT_EQ(preload.find(wallclock_entry), preload.rfind(wallclock_entry)) << preload;
            EXPECT_LT(preload.find(clock_entry + ":"), preload.find(wallclock_entry)) << preload;
        }
        // Works out that the fixture clock is the last entry. The part from its colon to the end
        // must be as long as the path plus 1. For a list "A:/f.so" the length is 7 and the colon
        // is at 1, so 6 characters remain, and "/f.so" has 5.
        EXPECT_EQ(preload.size() - preload.rfind(std::string(":") + FIXTURE_CLOCK), std::string(FIXTURE_CLOCK).size() + 1)
            << preload;
    }
}

// Every wall clock by default, time() alone with -t: date shows tomorrow,
// or today.
TEST(Run, ShiftsEveryWallClockUnlessTimeOnly) {
    // shifted is the distance from the real time that the program should see. The pairs differ in
    // the option alone: date and the clock_gettime host are moved by a day without it, and must
    // read the true time with it, since they do not ask time().
    struct {
        const char *name;
        std::vector<std::string> line;
        long long shifted;
    } rows[] = {
        {.name = "date", .line = {"1d", "date", "+%s"}, .shifted = 86400},
        {.name = "date_with_time_only", .line = {"-t", "1d", "date", "+%s"}, .shifted = 0},
        {.name = "clock_gettime", .line = {"-1d", CLOCK_HOST}, .shifted = -86400},
        {.name = "clock_gettime_with_time_only", .line = {"--time-only", "-1d", CLOCK_HOST}, .shifted = 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        long long before = static_cast<long long>(::time(nullptr));
        auto result = slewtick(row.line);
        long long after = static_cast<long long>(::time(nullptr));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        // time() reads a coarser clock than clock_gettime(): a second's allowance.
        EXPECT_GE(std::stoll(result.out), before + row.shifted) << result.out;
        // The extra second is on the upper side alone: before and after come from the coarser
        // clock, which can lag behind what the program read but is not ahead of it.
        EXPECT_LE(std::stoll(result.out), after + row.shifted + 1) << result.out;
    }
}

// One LD_PRELOAD reaches the wall clocks of 64-bit, 32-bit (either time_t)
// and musl programs, or their time() alone with -t.
TEST(Run, EveryKindOfProgramReadsItsWallClocksShifted) {
    // The musl build of the report host lies beside the musl time host and has no macro of its
    // own. When there is no musl build, this is an empty string, and the list below gets an empty
    // entry, which the loop passes over.
    const std::string musl_dir = std::string(MUSL_TIME_HOST).substr(0, std::string(MUSL_TIME_HOST).rfind('/') + 1);
    const std::string hosts[] = {REPORT_HOST, REPORT_HOST32, REPORT_HOST32_TIME64,
                                 MUSL_TIME_HOST[0] != '\0' ? musl_dir + "report_host" : ""};
    for (const std::string &program : hosts) {
        if (program.empty())
            continue;  // no such build here (the configure summary says why)
        for (const bool time_only : {false, true}) {
            SCOPED_TRACE(program + (time_only ? " with -t" : ""));
            // "today" is within ten minutes of the moment given: tomorrow.
            std::vector<std::string> line = {"1d", program, "results", std::to_string(::time(nullptr) + 86400)};
            // The option is put at the front because slewtick stops reading options at OFFSET;
            // after "1d" it would be taken for the command.
            if (time_only)
                line.insert(line.begin(), "-t");
            // The exit status is not looked at. A host that could not start, or died on the way,
            // leaves out the expected lines, and the searches below fail on that.
            const std::vector<std::string> out = split_lines(slewtick(line).out);
            // The host is told a moment one day ahead and says for each clock whether it reads
            // close to it. A shifted clock is there and gives "today"; with -t the clocks other
            // than time() stay at the real time, a day away, and give "other". time() is expected
            // to say "today" in both modes.
            const std::string others = time_only ? "other" : "today";
            // The lines are looked for one by one, in no set order, and other lines of the host
            // are ignored. Each holds the result, errno and the stored value together, so a
            // function that shifts its result but forgets the value it stores fails too.
            for (const std::string &expected :
                 {std::string("time result=0 errno=1234 stored=today"),
                  "gettimeofday result=0 errno=1234 stored=" + others,
                  "clock_gettime(CLOCK_REALTIME) result=0 errno=1234 stored=" + others})
                EXPECT_NE(std::find(out.begin(), out.end(), expected), out.end()) << expected;
        }
    }
}

// The word -90m begins like an option and has to be taken as the OFFSET without a "--" before it.
// env prints the environment it was started with, where the offset stands in seconds: 90 * 60 =
// 5400, with its sign.
TEST(Run, NegativeOffsetRunsTheCommandWithIt) {
    auto result = slewtick({"-90m", "/usr/bin/env"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(variable(result, "SLEWTICK_OFFSET"), "-5400");
}

// With SHELL set to env, the "shell" prints its environment and exits, where a real one would wait
// for input. Finding 7200 in it shows both that the program named by SHELL was run and that it got
// the offset.
TEST(Run, NoCommandRunsTheUsersShell) {
    auto result = slewtick({"+2h"}, {path_variable, "SHELL=/usr/bin/env"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(variable(result, "SLEWTICK_OFFSET"), "7200");
}

// A write to /dev/full fails with ENOSPC. The short texts here fit in an output buffer, so the
// error turns up when that is flushed at the end, and a command that does not check then would
// report success. Each entry is a piece of shell text, so "--explain 5 true" arrives as three
// words.
TEST(Run, OutputThatCannotBeWrittenIsAFailure) {
    for (const char *option : {"--print 5", "--version", "--help", "--env 5", "--export 5", "--explain 5 true"}) {
        SCOPED_TRACE(option);
        auto result = run_process({"/bin/sh", "-c", command + " " + option + " >/dev/full"}, {path_variable});
        // 125 marks an error of slewtick's own, as in the Usage table. Standard error is not
        // redirected in the shell line, so the message still reaches the test.
        EXPECT_EQ(result.exit_status, 125);
        EXPECT_EQ(result.err, "slewtick: write error: No space left on device\n");
    }
}

// --env and --export print what a run sets, for a user to hand to env, to
// eval, or to an env file; the $LIB token must reach the loader as it is.
TEST(EnvAndExport, CarryTheEnvironmentOfARun) {
    // Each through the shell, as a user runs them, and so that both see the
    // same LD_PRELOAD under memcheck.
    auto run = run_process({"/bin/sh", "-c", command + " +1d /usr/bin/env"}, fixture_environment);
    // What a real run hands to env is the standard for the rest of the test: the lines of --env
    // and --export have to agree with it, whatever it is on this machine.
    const std::string run_preload = variable(run, "LD_PRELOAD");
    // The token is asked for where a 32-bit library was built, since it is needed to let one entry
    // stand for both widths. Other configurations may print plain paths, and the comparisons below
    // hold for either form.
    if (SLEWTICK_LIBRARY32[0] != '\0')
        EXPECT_NE(run_preload.find("/$LIB/"), std::string::npos) << run_preload;
    auto env_lines = run_process({"/bin/sh", "-c", command + " --env +1d"}, fixture_environment);
    EXPECT_EQ(env_lines.exit_status, 0) << env_lines.err;
    // Compares the whole output, so these two lines and their order are all that may be printed. A
    // run without --report must not mention SLEWTICK_REPORT.
    EXPECT_EQ(env_lines.out, "LD_PRELOAD=" + run_preload + "\nSLEWTICK_OFFSET=86400\n");

    // The first row relies on the shell not expanding the result of $(...) a second time, so a
    // literal $LIB passes through. The second and third use eval, which reads the text as shell
    // code again; there the token survives because --export puts the value in quotes, and the last
    // row compares it with the run's own value to prove it.
    struct {
        const char *name;
        std::string shell_line;
        std::string out;
    } rows[] = {
        {.name = "env_of_env_lines", .shell_line = "env $(" + command + " --env +1d) " + host + " now",
         .out = shifted_by(86400)},
        {.name = "eval_of_export_lines", .shell_line = "eval \"$(" + command + " --export +1d)\"; " + host + " now",
         .out = shifted_by(86400)},
        {.name = "export_keeps_the_token",
         .shell_line = "eval \"$(" + command + " --export +1d)\"; printf '%s\\n' \"$LD_PRELOAD\"",
         .out = run_preload + "\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto result = run_process({"/bin/sh", "-c", row.shell_line}, fixture_environment);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
        // Anything on standard error would point to a loader that could not use an entry, which
        // happens when the token is damaged on its way through the shell.
        EXPECT_EQ(result.err, "");
    }

    // Quotes in an entry of the user's survive --export.
    scratch_directory scratch;
    // The directory is called "it's", so the single quotes that --export writes round a value
    // would end in the middle of it unless the one inside is escaped. The library is the fixture
    // clock, which makes a lost entry visible: the time printed would not be the exact one
    // expected.
    const std::string quoted = scratch.copy(FIXTURE_CLOCK, "it's/libfixture.so", 0644);
    auto result = run_process({"/bin/sh", "-c", "eval \"$(" + command + " --export 5)\"; " + host + " now"},
                              {path_variable, "LD_PRELOAD=" + quoted, "FIXTURE_CLOCK=1700000000"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, shifted_by(5));
}

} // namespace

namespace {

// The options named in a text: every "-x" or "--long" at the start of a word,
// less the bare "--" that ends them.
std::set<std::string> options_in(const std::string &text) {
    // A set, so an option that is named twice in one text counts once, and the three texts can be
    // compared without regard to their order.
    std::set<std::string> found;
    // The first group wants the start of the text, a blank, a '[', a comma or a quote before the
    // option, so the hyphen in "wall-clock" does not begin one. The second wants a letter after
    // the hyphens, which drops the bare "--". From "-r, --report[=FILE]" it takes -r and --report
    // and stops at the bracket. Being static, the expression is compiled once.
    static const std::regex option("(^|[\\s\\[,'])(--?[a-zA-Z][a-zA-Z-]*)");
    // Takes the second group and not the whole match, which would carry the blank or bracket
    // before the option along and make equal options differ.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert((*it)[2]);
    return found;
}

// A file that cannot be opened gives an empty string. The callers notice it further on: substr
// throws for the manual when ".SH OPTIONS" is not found, and an ASSERT stops the test for the
// completion file.
std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --help, the manual's OPTIONS and the completion's list name one set.
TEST(Options, HelpManualAndCompletionNameTheSameSet) {
    auto help = slewtick({"--help"});
    ASSERT_EQ(help.exit_status, 0);
    std::string help_options;
    // Keeps the lines whose first visible character is a '-' within the first seven columns, and
    // of those the part before the next two blanks: "  -q, --quiet  say less" leaves "  -q,
    // --quiet". Descriptions are cut off because they may mention other options. A line of blanks
    // gives npos, which is larger than 6, so the index after it is not reached.
    for (const std::string &line : split_lines(help.out))
        if (line.size() > 6 && line.find_first_not_of(' ') <= 6 && line[line.find_first_not_of(' ')] == '-')
            help_options += line.substr(0, line.find("  ", line.find_first_not_of(' '))) + "\n";

    std::string manual = file_text(SLEWTICK_SOURCE_DIR "/doc/slewtick.1");
    manual = manual.substr(manual.find(".SH OPTIONS"));
    // The search starts at 1 and ends the text before the next section heading. If OPTIONS is the
    // last section, nothing is found and substr keeps the rest of the file.
    manual = manual.substr(0, manual.find("\n.SH ", 1));
    std::string manual_options;
    const std::vector<std::string> lines = split_lines(manual);
    // In the manual's source .TP makes the following line the tag of a paragraph, which is where
    // an option is named. The loop stops one line early so that i + 1 stays inside the vector. The
    // hyphens are written as \- there, and are turned into plain ones, since options_in would not
    // recognise them otherwise.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP")
            manual_options += std::regex_replace(lines[i + 1], std::regex("\\\\-"), "-") + "\n";

    const std::string completion = file_text(SLEWTICK_SOURCE_DIR "/cli/slewtick.bash-completion");
    const size_t list = completion.find("compgen -W '");
    ASSERT_NE(list, std::string::npos);
    // "compgen -W '" is 12 characters long, so the list of words starts at list + 12 and runs to
    // the next single quote; subtracting that start again gives its length.
    const std::string completion_options =
        completion.substr(list + 12, completion.find('\'', list + 12) - list - 12);

    const std::set<std::string> from_help = options_in(help_options);
    // A guard on the parsing above. If the layout of --help changed and no lines were picked out,
    // the sets could be small or empty and still agree with one another; the lower bound makes
    // that a failure. It has to be lowered by hand if options are removed.
    EXPECT_GE(from_help.size(), 16u) << help.out;
    EXPECT_EQ(options_in(manual_options), from_help) << manual_options;
    EXPECT_EQ(options_in(completion_options), from_help) << completion_options;
}

// Holds the help to one screen of 24 lines by 80 columns, so that it can be read without a pager.
// An option added to --help has to fit within these bounds, and the details belong in the manual,
// to which the last check demands a pointer.
TEST(Options, HelpIsShortAndFitsEightyColumns) {
    auto help = slewtick({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    // The usage line is compared in full, up to its newline, and has to come first. It states the
    // order that the Usage rows test: options, an optional "--", OFFSET, and then the command with
    // its arguments.
    EXPECT_EQ(help.out.rfind("Usage: slewtick [OPTION]... [--] OFFSET [COMMAND [ARG]...]\n", 0), 0u) << help.out;
    const std::vector<std::string> lines = split_lines(help.out);
    EXPECT_LE(lines.size(), 24u) << help.out;
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(help.out.find("man slewtick"), std::string::npos) << help.out;
}

} // namespace
