// Syscall mode end to end: the command runs programs under its tracer, and
// each read is checked against the real time and the offset; then the
// process as a whole (exit status, a death by signal, stops, threads,
// children, a program traced already) as a run without the tracer has it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "wait_cases.h"
#include "scratch.h"
#include "test_paths.h"
#include "tracer.h"

using namespace slewtick_test;

namespace {

const std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin"};
constexpr int64_t day = 86400;

int64_t real_seconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return now.tv_sec;
}

// The real time around a run: from the coarse clock before it (which no
// clock of the run reads earlier than), to the exact one after it.
struct bracket {
    int64_t earliest = real_seconds(CLOCK_REALTIME_COARSE);
    int64_t latest = 0;
    void close() { latest = real_seconds(CLOCK_REALTIME) + 1; }
};

// "name seconds" lines, as the hosts print them.
std::map<std::string, std::vector<std::string>> readings(const std::string &out) {
    std::map<std::string, std::vector<std::string>> found;
    for (const std::string &line : split_lines(out)) {
        const size_t space = line.find(' ');
        found[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return found;
}

// Why no row can run here (the kernel refuses ptrace or seccomp, as in
// some containers), or why this one cannot.
std::string skip_reason(const std::string &program) {
    static const std::string refusal = slewtick::syscall_mode_refusal();
    if (!refusal.empty())
        return "syscall mode cannot work here: " + refusal;
    if (program.empty())
        return "the program was not built (see the configure summary)";
    return "";
}

// ---------------------------------------------------------------------------
// One table of programs, each read checked against the real time plus the
// offset, the monotonic clock against the test's own.

struct program_case {
    const char *name;
    std::string program;
    std::vector<std::string> options;  // the command's, before OFFSET
    std::vector<std::string> before;   // what runs the program: nothing, or sh -c
    std::vector<const char *> shifted;  // the readings that must be shifted
    std::string says_why = "is a static executable, which no loader starts";  // without -s
};

const std::vector<const char *> every_read = {"time",    "gettimeofday", "realtime", "realtime_coarse",
                                              "syscall", "adjtimex",     "vdso",     "thread"};

std::string sh_running(const std::string &program) {
    return "'" + program + "' threads && true";
}

// Static and Go programs run in syscall mode by themselves, with one line
// that says so; under -s every program does, without it.
const program_case program_cases[] = {
    {"StaticHost", SYSCALL_HOST_STATIC, {}, {}, every_read},
    {"StaticHostI386Time32", SYSCALL_HOST_STATIC32, {}, {}, every_read},
    {"StaticHostI386Time64", SYSCALL_HOST_STATIC32_TIME64, {}, {}, every_read},
    {"StaticHostUnderSyscalls", SYSCALL_HOST_STATIC, {"-s"}, {}, every_read},
    {"DynamicHostThroughSyscallAndVdso", SYSCALL_HOST, {"-s"}, {}, every_read},
    {"StaticHostStartedBySh", SYSCALL_HOST_STATIC, {"-s"}, {"/bin/sh", "-c"}, every_read},
    {"GoProgram", GO_CLOCK_HOST, {}, {}, {"go"}, "is a Go program (PT_NOTE \"Go\" build ID), whose runtime reads the clock itself"},
};

void PrintTo(const program_case &c, std::ostream *out) {
    *out << c.name;
}

class ProgramTable : public testing::TestWithParam<program_case> {};

TEST_P(ProgramTable, EveryReadIsShiftedAndTheMonotonicClockIsNot) {
    const program_case &c = GetParam();
    if (const std::string reason = skip_reason(c.program); !reason.empty())
        GTEST_SKIP() << reason;
    for (const int64_t offset : {day, -365 * day}) {
        std::vector<std::string> argv = {SLEWTICK_COMMAND};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(std::to_string(offset));
        argv.insert(argv.end(), c.before.begin(), c.before.end());
        if (c.before.empty()) {
            argv.push_back(c.program);
            argv.push_back("threads");
        } else {
            argv.push_back(sh_running(c.program));
        }
        const int64_t monotonic_before = real_seconds(CLOCK_MONOTONIC);
        bracket real;
        const process_result run = run_process(argv, environment);
        real.close();
        const int64_t monotonic_after = real_seconds(CLOCK_MONOTONIC) + 1;
        ASSERT_EQ(run.exit_status, 0) << run.err;
        if (c.options.empty())
            EXPECT_EQ(run.err, "slewtick: " + c.program + " " + c.says_why +
                                   ": syscall mode, its clock system calls shifted by a tracer\n");
        else
            EXPECT_EQ(run.err, "");
        auto found = readings(run.out);
        for (const char *name : c.shifted) {
            ASSERT_FALSE(found[name].empty()) << name << " missing from:\n" << run.out;
            for (const std::string &value : found[name]) {
                if (std::string(name) == "vdso") {
                    EXPECT_EQ(value, "hidden") << "the vDSO stays visible to the program";
                    continue;
                }
                const int64_t seconds = std::strtoll(value.c_str(), nullptr, 10);
                EXPECT_GE(seconds, real.earliest + offset) << name;
                EXPECT_LE(seconds, real.latest + offset) << name;
            }
        }
        for (const std::string &value : found["tai"]) {  // TAI runs ahead by the leap seconds
            const int64_t seconds = std::strtoll(value.c_str(), nullptr, 10);
            EXPECT_GE(seconds, real.earliest + offset);
            EXPECT_LE(seconds, real.latest + offset + 40);
        }
        for (const std::string &value : found["monotonic"]) {
            const int64_t seconds = std::strtoll(value.c_str(), nullptr, 10);
            EXPECT_GE(seconds, monotonic_before);
            EXPECT_LE(seconds, monotonic_after);
        }
        for (const std::string &value : found["bad_pointer"])
            EXPECT_EQ(value, "-1") << "a read into a bad pointer must fail as the kernel fails it";
        for (const std::string &value : found["go_sleep_ms"])
            EXPECT_GE(std::strtoll(value.c_str(), nullptr, 10), 300) << "Go's timers end early";
    }
}

INSTANTIATE_TEST_SUITE_P(SyscallMode, ProgramTable, testing::ValuesIn(program_cases),
                         [](const testing::TestParamInfo<program_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The process as a whole.

class ProcessAsAWhole : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = skip_reason(SYSCALL_HOST_STATIC); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

// Starts the command with 'argv', its standard input a pipe the test holds
// and its output a pipe the test reads; waits for nothing.
struct started {
    pid_t pid = -1;
    int input = -1, output = -1;
};

started start(std::vector<std::string> argv) {
    int in[2], out[2];
    started s;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return s;
    std::vector<char *> arguments;
    for (std::string &word : argv)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    s.pid = fork();
    if (s.pid == 0) {
        // A process group of its own, whose parent (the test) is in the same
        // session: the kernel discards SIGTSTP in an orphaned group, which the
        // test's own group is where the test runner starts it in a session of
        // its own.
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    s.input = in[1];
    s.output = out[0];
    return s;
}

// A line of the program's output, read as it comes.
std::string read_line(int descriptor) {
    std::string line;
    char byte;
    while (read(descriptor, &byte, 1) == 1 && byte != '\n')
        line += byte;
    return line;
}

// Reads until a line that starts with 'prefix', and returns its rest.
std::string read_until(int descriptor, const std::string &prefix) {
    for (int lines = 0; lines < 100; ++lines) {
        const std::string line = read_line(descriptor);
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
        if (line.empty())
            break;
    }
    return "";
}

int wait_for(pid_t pid, int options = 0) {
    int status = 0;
    while (waitpid(pid, &status, options) < 0 && errno == EINTR) {
    }
    return status;
}

TEST_F(ProcessAsAWhole, ExitStatusIsTheProgramsOwn) {
    for (const char *status : {"0", "1", "7", "255"}) {
        const process_result run =
            run_process({SLEWTICK_COMMAND, "-s", "1d", "/bin/sh", "-c", std::string("exit ") + status}, environment);
        EXPECT_EQ(run.exit_status, std::atoi(status));
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(ProcessAsAWhole, ADeathBySignalIsTheCommandsOwn) {
    for (int signal : {SIGTERM, SIGKILL, SIGSEGV}) {
        started s = start({SLEWTICK_COMMAND, "-s", "1d", "/bin/sh", "-c", "kill -" + std::to_string(signal) + " $$"});
        close(s.input);
        const int status = wait_for(s.pid);
        close(s.output);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << " for signal " << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}

TEST_F(ProcessAsAWhole, StopsAndContinuesAsItsParentSeesThem) {
    started s = start({SLEWTICK_COMMAND, "-s", "1d", SYSCALL_HOST_STATIC, "wait"});
    ASSERT_NE(read_until(s.output, "time "), "");
    kill(s.pid, SIGSTOP);
    int status = wait_for(s.pid, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGSTOP);
    kill(s.pid, SIGCONT);
    status = wait_for(s.pid, WCONTINUED);
    EXPECT_TRUE(WIFCONTINUED(status)) << status;
    close(s.input);
    status = wait_for(s.pid);
    close(s.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A program that stops itself, as at Ctrl-Z, then reads on once continued.
    s = start({SLEWTICK_COMMAND, "-s", "1d", "/bin/sh", "-c", "kill -TSTP $$; exec '" SYSCALL_HOST_STATIC "'"});
    close(s.input);
    status = wait_for(s.pid, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    bracket real;
    kill(s.pid, SIGCONT);
    const std::string seconds = read_until(s.output, "realtime ");
    real.close();
    status = wait_for(s.pid);
    close(s.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(std::strtoll(seconds.c_str(), nullptr, 10), real.earliest + day);
}

TEST_F(ProcessAsAWhole, ThreadsAndChainsOfChildrenAreAllShifted) {
    bracket real;
    const process_result run =
        run_process({SLEWTICK_COMMAND, "-s", "1d", "/bin/sh", "-c",
                     "'" SYSCALL_HOST_STATIC "' threads; /bin/sh -c \"'" SYSCALL_HOST_STATIC32 "' threads\" & wait"},
                    environment);
    real.close();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto found = readings(run.out);
    ASSERT_EQ(found["thread"].size(), SYSCALL_HOST_STATIC32[0] != '\0' ? 8u : 4u) << run.out;
    for (const char *name : {"realtime", "thread"})
        for (const std::string &value : found[name])
            EXPECT_GE(std::strtoll(value.c_str(), nullptr, 10), real.earliest + day) << name << "\n" << run.out;
}

TEST_F(ProcessAsAWhole, NothingIsLeftRunningWhenTheCommandIsKilled) {
    started s = start({SLEWTICK_COMMAND, "-s", "1d", SYSCALL_HOST_STATIC, "tracer", "wait"});
    const pid_t tracer = static_cast<pid_t>(std::atol(read_until(s.output, "tracer ").c_str()));
    ASSERT_GT(tracer, 0);
    kill(s.pid, SIGKILL);
    const int status = wait_for(s.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    close(s.input);
    close(s.output);
    // The tracer ends with the last program it traces; its new parent reaps it.
    auto running = [&] {
        std::ifstream stat("/proc/" + std::to_string(tracer) + "/stat");
        std::string text;
        std::getline(stat, text);
        const size_t state = text.rfind(')');
        return state != std::string::npos && text.size() > state + 2 && text[state + 2] != 'Z' &&
               text.find("(slewtick-trace)") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running()) << "the tracer still runs";
}

// The command run under a tracer of the test's own, as under a debugger:
// every stop continued, each signal delivered.
struct traced_run {
    int status = 0;
    std::string err;
};

traced_run run_traced(std::vector<std::string> argv) {
    traced_run run;
    int error[2];
    if (pipe2(error, O_CLOEXEC) != 0)
        return run;
    std::vector<char *> arguments;
    for (std::string &word : argv)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(error[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    close(error[1]);
    for (;;) {
        run.status = wait_for(pid);
        if (!WIFSTOPPED(run.status))
            break;
        const int signal = WSTOPSIG(run.status) == SIGTRAP ? 0 : WSTOPSIG(run.status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(signal)));
    }
    char buffer[512];
    for (ssize_t got; (got = read(error[0], buffer, sizeof buffer)) > 0;)
        run.err.append(buffer, static_cast<size_t>(got));
    close(error[0]);
    return run;
}

TEST_F(ProcessAsAWhole, AProgramTracedAlreadyIsRefusedWithTheReason) {
    const traced_run run = run_traced({SLEWTICK_COMMAND, "-s", "1d", SYSCALL_HOST_STATIC});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 125) << run.status;
    EXPECT_NE(run.err.find("slewtick: cannot run in syscall mode: this process is traced already"), std::string::npos)
        << run.err;
}

TEST_F(ProcessAsAWhole, AProgramTracedAlreadyRunsAsWithoutSyscallModeWhereItWasNotAskedFor) {
    const traced_run run = run_traced({SLEWTICK_COMMAND, "1d", SYSCALL_HOST_STATIC});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_NE(run.err.find("the loader will not preload the library, so its clock is not shifted (syscall mode cannot "
                           "run here: this process is traced already"),
              std::string::npos)
        << run.err;
}

// An i386 system call made by x86_64 code (int $0x80) is read by the i386
// convention, as the kernel reads it: the answer reaches the program's own
// 32-bit timespec, and no other memory is written.
TEST_F(ProcessAsAWhole, AnI386CallFromX86_64CodeIsAnsweredByItsOwnConvention) {
    bracket real;
    const process_result run = run_process({SLEWTICK_COMMAND, "-s", "1d", SYSCALL_HOST_STATIC, "int80"}, environment);
    real.close();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto found = readings(run.out);
    ASSERT_EQ(found["int80"].size(), 1u) << run.out;
    int64_t result = 0, seconds = 0;
    ASSERT_EQ(std::sscanf(found["int80"][0].c_str(), "%" SCNd64 " %" SCNd64, &result, &seconds), 2);
    EXPECT_EQ(result, 0);
    EXPECT_GE(seconds, real.earliest + day);
    EXPECT_LE(seconds, real.latest + day);
    EXPECT_EQ(found["bystander"], std::vector<std::string>{"untouched"});
}

// A signal sent to the tracer (a program's kill(-1, SIGTERM), a pkill of
// its name) must not end it: its death would take the tree with it. The
// date read after the signal needs the tracer's answer, so a tracer that
// was dying could not give it.
TEST_F(ProcessAsAWhole, ASignalToTheTracerEndsNoProgram) {
    for (const char *signal : {"TERM", "ALRM", "PROF", "XCPU"}) {
        bracket real;
        const process_result run = run_process(
            {SLEWTICK_COMMAND, "-s", "1d", "/bin/sh", "-c",
             std::string("kill -") + signal +
                 " \"$(sed -n 's/^TracerPid:[[:space:]]*//p' /proc/$$/status)\" && /bin/date +%s"},
            environment);
        real.close();
        ASSERT_EQ(run.exit_status, 0) << signal << ": " << run.err;
        const int64_t seconds = std::strtoll(run.out.c_str(), nullptr, 10);
        EXPECT_GE(seconds, real.earliest + day) << signal;
        EXPECT_LE(seconds, real.latest + day) << signal;
    }
}

// The first process of a PID namespace would adopt the orphaned tracer and
// find a child it never started: syscall mode is refused there, with the
// reason, and a run that chose it by itself runs as without it.
TEST_F(ProcessAsAWhole, TheFirstProcessOfAPidNamespaceIsRefusedWithTheReason) {
    const process_result probe = run_process({"/usr/bin/unshare", "--pid", "--fork", "/bin/true"}, environment);
    if (probe.exit_status != 0)
        GTEST_SKIP() << "cannot make a PID namespace here (unshare --pid): " << probe.err;
    const process_result asked =
        run_process({"/usr/bin/unshare", "--pid", "--fork", SLEWTICK_COMMAND, "-s", "1d", "/bin/true"}, environment);
    EXPECT_EQ(asked.exit_status, 125);
    EXPECT_NE(asked.err.find("slewtick: cannot run in syscall mode: this process is process 1 of its PID namespace"),
              std::string::npos)
        << asked.err;
    const process_result chosen =
        run_process({"/usr/bin/unshare", "--pid", "--fork", SLEWTICK_COMMAND, "1d", SYSCALL_HOST_STATIC}, environment);
    EXPECT_EQ(chosen.exit_status, 0) << chosen.err;
    EXPECT_NE(chosen.err.find("(syscall mode cannot run here: this process is process 1"), std::string::npos)
        << chosen.err;
}

TEST_F(ProcessAsAWhole, ASetUserIdProgramIsNamedBeforeItRunsWithoutItsPrivileges) {
    scratch_directory s;
    const std::string program = s.copy(SYSCALL_HOST_STATIC, "set-user-id", 0755);
    // Set-user-ID to someone else, which only root can make.
    if (chown(program.c_str(), 65534, 65534) != 0 || chmod(program.c_str(), 04755) != 0)
        GTEST_SKIP() << "cannot make a program set-user-ID to another user: " << std::strerror(errno);
    bracket real;
    const process_result run = run_process({SLEWTICK_COMMAND, "-s", "1d", program}, environment);
    real.close();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("slewtick: warning: " + program + " would start in secure-execution mode"),
              std::string::npos) << run.err;
    EXPECT_NE(run.err.find("in syscall mode it runs without those privileges"), std::string::npos) << run.err;
    EXPECT_GE(std::strtoll(readings(run.out)["realtime"].at(0).c_str(), nullptr, 10), real.earliest + day);
    // Not chosen by itself for such a program, which would lose its privileges.
    EXPECT_NE(run_process({SLEWTICK_COMMAND, "1d", program}, environment).err.find("its clock is not shifted"),
              std::string::npos);
    EXPECT_EQ(run_process({SLEWTICK_COMMAND, "-q", "-s", "1d", program}, environment).err, "");
}

// ---------------------------------------------------------------------------
// The environment of a traced run.

TEST_F(ProcessAsAWhole, NoLibraryOfOursIsPreloadedAndTheUsersEntriesStay) {
    const std::string inherited = std::string(SLEWTICK_LIBRARY) + ":" + FIXTURE_CLOCK;
    std::vector<std::string> with_preload = environment;
    with_preload.push_back("LD_PRELOAD=" + inherited);
    process_result run = run_process({SLEWTICK_COMMAND, "-s", "1d", "/usr/bin/env"}, with_preload);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto lines = split_lines(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("LD_PRELOAD=") + FIXTURE_CLOCK), lines.end()) << run.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SLEWTICK_OFFSET=86400"), lines.end()) << run.out;

    std::vector<std::string> ours_alone = environment;
    ours_alone.push_back(std::string("LD_PRELOAD=") + SLEWTICK_LIBRARY);
    run = run_process({SLEWTICK_COMMAND, "-s", "1d", "/usr/bin/env"}, ours_alone);
    EXPECT_EQ(run.out.find("LD_PRELOAD="), std::string::npos) << run.out;
}

// Whatever the environment between the two runs kept: a program that cleans
// it (env -i, sudo, a launcher) and runs slewtick again is still traced; and
// an inner tracer started under the outer run's preloaded libraries reads
// the real time, not theirs.
TEST_F(ProcessAsAWhole, ANestedCommandGivesTheInnerOffset) {
    const int64_t hour = 3600;
    const std::vector<std::vector<std::string>> between{
        {}, {"/usr/bin/env", "-u", "SLEWTICK_OFFSET"}, {"/usr/bin/env", "-i"}};
    for (const char *outer_mode : {"-s", "-q"})
    for (const std::vector<std::string> &cleaner : between) {
        for (const char *inner_mode : {"-s", "-q"}) {
            for (const std::string &program : {std::string(SYSCALL_HOST_STATIC), std::string(SYSCALL_HOST)}) {
                std::vector<std::string> argv{SLEWTICK_COMMAND, outer_mode, "1d"};
                argv.insert(argv.end(), cleaner.begin(), cleaner.end());
                argv.insert(argv.end(), {SLEWTICK_COMMAND, inner_mode, "1h", program});
                const std::string name_of_run = std::string(outer_mode) + " " +
                                                (cleaner.empty() ? "" : cleaner[1] + " ") + inner_mode + " " + program;
                bracket real;
                const process_result run = run_process(argv, environment);
                real.close();
                ASSERT_EQ(run.exit_status, 0) << name_of_run << ": " << run.err;
                auto found = readings(run.out);
                // With no tracer in either run (a dynamic program in preload
                // mode twice), a raw system call reads the real time.
                const bool traced = std::string(outer_mode) == "-s" || std::string(inner_mode) == "-s" ||
                                    program == SYSCALL_HOST_STATIC;
                for (const char *name : {"time", "realtime", "syscall"}) {
                    if (!traced && std::string(name) == "syscall")
                        continue;
                    const int64_t seconds = std::strtoll(found[name].at(0).c_str(), nullptr, 10);
                    EXPECT_GE(seconds, real.earliest + hour) << name_of_run << " " << name;
                    EXPECT_LE(seconds, real.latest + hour) << name_of_run << " " << name;
                }
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Settings of the clock, translated back by the offset. The stand-in for
// setting this machine's clock is a run as a user who may not set it: the
// kernel checks the time it is given (EINVAL below zero) before that right
// (EPERM), so its answer says whether the time reached it less the offset.

struct setting_case {
    const char *name;
    const char *host;  // the static host of one machine
    const char *call;
    const char *offset;
    const char *seconds;
    const char *expected;  // the errno name the call fails with
};

const setting_case setting_cases[] = {
    // A year ahead, a setting a hundred seconds after 1970 is a year before it.
    {"x86_64_clock_settime_ahead", SETTIME_HOST_STATIC, "clock_settime", "+1y", "100", "EINVAL"},
    {"x86_64_settimeofday_ahead", SETTIME_HOST_STATIC, "settimeofday", "+1y", "100", "EINVAL"},
    // A year behind, a setting a hundred seconds before 1970 is valid.
    {"x86_64_clock_settime_behind", SETTIME_HOST_STATIC, "clock_settime", "-1y", "-100", "EPERM"},
    {"x86_64_settimeofday_behind", SETTIME_HOST_STATIC, "settimeofday", "-1y", "-100", "EPERM"},
    {"i386_clock_settime_ahead", SETTIME_HOST_STATIC32, "clock_settime", "+1y", "100", "EINVAL"},
    {"i386_clock_settime64_ahead", SETTIME_HOST_STATIC32, "clock_settime64", "+1y", "100", "EINVAL"},
    {"i386_settimeofday_ahead", SETTIME_HOST_STATIC32, "settimeofday", "+1y", "100", "EINVAL"},
    {"i386_clock_settime_behind", SETTIME_HOST_STATIC32, "clock_settime", "-1y", "-100", "EPERM"},
    {"i386_clock_settime64_behind", SETTIME_HOST_STATIC32, "clock_settime64", "-1y", "-100", "EPERM"},
    // A time32 setting whose real time is past 2038 cannot be made.
    {"i386_clock_settime_past_2038", SETTIME_HOST_STATIC32, "clock_settime", "-1y", "2147483000", "EOVERFLOW"},
};

void PrintTo(const setting_case &c, std::ostream *out) {
    *out << c.call << " " << c.seconds << " at " << c.offset;
}

class ClockSettings : public testing::TestWithParam<setting_case> {};

TEST_P(ClockSettings, ReachTheKernelLessTheOffset) {
    const setting_case &c = GetParam();
    if (const std::string reason = skip_reason(c.host); !reason.empty())
        GTEST_SKIP() << reason;
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv (util-linux) to run the host as a user who may not set the clock";
    const process_result run =
        run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SLEWTICK_COMMAND, "-s",
                     c.offset, c.host, c.call, c.seconds},
                    environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.expected) + "\n");
}

INSTANTIATE_TEST_SUITE_P(SyscallMode, ClockSettings, testing::ValuesIn(setting_cases),
                         [](const testing::TestParamInfo<setting_case> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The README's table, its -s column: each row's program run by a shell
// under -s at a year ahead, printing its idea of now in seconds, or ending
// with 0 only where it saw the shifted date.

namespace {

struct real_program {
    const char *name;
    const char *needs;   // the program the row runs, in /usr/bin or /bin
    std::string setup;   // run first, unshifted, in the row's directory
    std::string script;  // run under -s
    bool prints_seconds = true;
};

const std::string make_certificate =
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem -out cert.pem "
    "-days 1 -subj /CN=slewtick 2>/dev/null";

const real_program real_programs[] = {
    {"PerlTime", "perl", "", "perl -e 'print time, qq(\\n)'"},
    {"PerlLocaltime", "perl", "", "perl -MPOSIX -e 'print mktime(localtime), qq(\\n)'"},
    {"BashPrintf", "bash", "", "bash -c 'printf \"%(%s)T\\n\" -1'"},
    {"MawkSrand", "mawk", "", "mawk 'BEGIN { srand(); printf \"%.0f\\n\", srand() }'"},
    {"OpensslCheckend", "openssl", make_certificate, "! openssl x509 -checkend 0 -noout -in cert.pem >/dev/null",
     false},
    {"OpensslVerify", "openssl", make_certificate, "! openssl verify -CAfile cert.pem cert.pem >/dev/null 2>&1", false},
    {"GitCommit", "git", "",
     "git init -q repository && cd repository && git -c user.name=a -c user.email=a@example.org commit -q "
     "--allow-empty -m x && git log -1 --format=%at && git log -1 --format=%ct"},
    {"Python3LocaltimeStrftime", "python3", "",
     "python3 -c 'import time; print(int(time.mktime(time.localtime()))); print(time.strftime(\"%s\"))'"},
    {"Python3TimeAndDatetimeNow", "python3", "",
     "python3 -c 'import time, datetime; print(int(time.time())); "
     "print(int(datetime.datetime.now().timestamp()))'"},
    {"Date", "date", "", "date +%s"},
    {"TclshClockSeconds", "tclsh", "", "echo 'puts [clock seconds]' | tclsh"},
    {"Sqlite3Now", "sqlite3", "", "sqlite3 :memory: \"select strftime('%s', 'now')\""},
    // A file made now is a year old to ls (no time of day) and to find.
    {"LsLong", "ls", "touch file", "ls -l file | grep -v ':'", false},
    {"FindMmin", "find", "touch file", "test -z \"$(find file -mmin -5)\"", false},
};

void PrintTo(const real_program &p, std::ostream *out) {
    *out << p.name;
}

class RealPrograms : public testing::TestWithParam<real_program> {};

TEST_P(RealPrograms, SeeTheShiftedDateUnderSyscalls) {
    const real_program &p = GetParam();
    if (const std::string reason = skip_reason(SYSCALL_HOST); !reason.empty())
        GTEST_SKIP() << reason;
    if (access((std::string("/usr/bin/") + p.needs).c_str(), X_OK) != 0 &&
        access((std::string("/bin/") + p.needs).c_str(), X_OK) != 0)
        GTEST_SKIP() << p.needs << " is not installed";
    scratch_directory scratch;
    const std::vector<std::string> row_environment = {"PATH=/usr/bin:/bin", "HOME=" + scratch.path().string(),
                                                      "TZ=UTC"};
    if (!p.setup.empty())
        ASSERT_EQ(run_process({"/bin/sh", "-c", p.setup}, row_environment, scratch.path().string()).exit_status, 0);
    const int64_t year = 365 * day;
    bracket real;
    const process_result run = run_process({SLEWTICK_COMMAND, "-s", "+1y", "/bin/sh", "-c", p.script},
                                           row_environment, scratch.path().string());
    real.close();
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    if (!p.prints_seconds)
        return;
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        const int64_t seconds = std::strtoll(line.c_str(), nullptr, 10);
        EXPECT_GE(seconds, real.earliest + year) << run.out;
        EXPECT_LE(seconds, real.latest + year) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(SyscallMode, RealPrograms, testing::ValuesIn(real_programs),
                         [](const testing::TestParamInfo<real_program> &info) { return info.param.name; });

} // namespace

// ---------------------------------------------------------------------------
// Waits: the wall-clock library's rows, in a static host run in syscall mode
// at a year ahead and a year behind; a deadline one shifted second away
// must take its time, neither hang nor return at once, nor spin.

namespace {

struct line {
    std::string step;
    std::map<std::string, std::string> fields;
    std::string word(const std::string &key) const {
        auto found = fields.find(key);
        return found == fields.end() ? "" : found->second;
    }
    long long number(const std::string &key) const { return std::atoll(word(key).c_str()); }
};

std::vector<line> parse_lines(const std::string &out) {
    std::vector<line> lines;
    for (const std::string &text : split_lines(out)) {
        line l;
        std::istringstream words(text);
        words >> l.step;
        for (std::string word; words >> word;)
            if (word.find('=') != std::string::npos)
                l.fields[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        lines.push_back(l);
    }
    return lines;
}




// The static hosts: x86_64, and i386 with its time32 and time64 calls.
struct wait_program {
    const char *name;
    const char *path;
};
const wait_program wait_programs[] = {
    {"x86_64", WAIT_HOST_STATIC}, {"i386_time32", WAIT_HOST_STATIC32}, {"i386_time64", WAIT_HOST_STATIC32_TIME64}};

void PrintTo(const std::tuple<wait_program, wait_case> &row, std::ostream *out) {
    *out << std::get<0>(row).name << "_" << std::get<1>(row).api;
}

class Waits : public testing::TestWithParam<std::tuple<wait_program, wait_case>> {};

TEST_P(Waits, ReturnAtTheirDeadlineAYearAheadAndAYearBehind) {
    const wait_program &host = std::get<0>(GetParam());
    const wait_case &row = std::get<1>(GetParam());
    if (const std::string reason = skip_reason(host.path); !reason.empty())
        GTEST_SKIP() << reason;
    if (row.behind != nullptr)
        GTEST_SKIP() << "a row of the wall-clock library's own, with " << row.behind << " behind it";
    const std::map<std::string, std::string> expected = {
        {"ahead", "timeout"},          {"behind", "timeout"},         {"whole_second", "timeout"},
        {"zero_ahead", row.zero_outcome},  {"zero_behind", row.zero_outcome}, {"past_ahead", "timeout"},
        {"invalid", "invalid"},            {"forever_ahead", "waiting"},      {"forever_behind", "waiting"},
    };
    size_t seen = 0;
    for (const char *sign : {"ahead", "behind"}) {
        const std::string offset = std::string(sign) == "ahead" ? "31536000" : "-31536000";
        const process_result run =
            run_process({SLEWTICK_COMMAND, "-q", offset, host.path, row.api, sign}, environment);
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        for (const line &l : parse_lines(run.out)) {
            SCOPED_TRACE(row.api + std::string(" ") + l.step);
            if (l.word("outcome") == "unavailable" || run.out.find(" unavailable") != std::string::npos)
                GTEST_SKIP() << row.api << ": its objects cannot be made here";
            auto wanted = expected.find(l.step);
            ASSERT_NE(wanted, expected.end()) << run.out;
            ++seen;
            const std::string outcome = l.word("outcome");
            if (l.step == "invalid" && outcome == "unchecked")  // glibc's joins do not check tv_nsec
                continue;
            EXPECT_EQ(outcome, wanted->second) << run.out;
            const long long elapsed = l.number("elapsed_ms"), cpu = l.number("cpu_ms");
            if (l.step == "ahead" || l.step == "behind" || l.step == "whole_second") {
                // A deadline left a year away hangs (the host's alarm ends it
                // at 10 s); one a year back returns at once, or spins.
                EXPECT_GE(elapsed, 200);
                EXPECT_LE(elapsed, 5000);
                EXPECT_LT(cpu * 3, elapsed) << "spent " << cpu << " ms of CPU";
            } else if (outcome != "waiting") {
                EXPECT_LE(elapsed, 5000);
            }
        }
    }
    EXPECT_EQ(seen, expected.size());
}

INSTANTIATE_TEST_SUITE_P(SyscallMode, Waits, testing::Combine(testing::ValuesIn(wait_programs), testing::ValuesIn(wait_cases)),
                         [](const testing::TestParamInfo<std::tuple<wait_program, wait_case>> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).api;
                         });

// libstdc++ waits for a std::future by a raw futex with FUTEX_CLOCK_REALTIME,
// which no preload reaches.
TEST(CxxWaits, FutureWaitUntilASystemClockDeadlineTakesItsTime) {
    if (const std::string reason = skip_reason(FUTURE_HOST); !reason.empty())
        GTEST_SKIP() << reason;
    for (const char *offset : {"+1y", "-1y"}) {
        const process_result run = run_process({SLEWTICK_COMMAND, "-s", offset, FUTURE_HOST}, environment);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, 8), "timeout ") << offset << ": " << run.out;
        const double taken = std::atof(run.out.c_str() + 8);
        EXPECT_GE(taken, 0.29) << offset;
        EXPECT_LE(taken, 5.0) << offset;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// --report in syscall mode: the tracer writes one line per process, in the
// report library's form, counting the reads it answered.

namespace {

TEST(SyscallModeReport, OneLinePerProcessInTheReportLibrarysForm) {
    if (const std::string reason = skip_reason(SYSCALL_HOST_STATIC); !reason.empty())
        GTEST_SKIP() << reason;
    scratch_directory scratch;
    const std::string report = scratch / "report";
    const std::string reads = "time() 1 call shifted; gettimeofday() 1 call shifted, 1 failed (EFAULT); "
                              "clock_gettime(CLOCK_REALTIME) 2 calls shifted; clock_gettime(CLOCK_REALTIME_COARSE) "
                              "1 call shifted; clock_gettime(CLOCK_TAI) 1 call shifted; clock_adjtime() 1 call "
                              "shifted\n";
    process_result run = run_process({SLEWTICK_COMMAND, "-s", "--report=" + report, "1d", "/bin/sh", "-c",
                                      "'" SYSCALL_HOST_STATIC "' && '" SYSCALL_HOST_STATIC "' >/dev/null"},
                                     environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::ifstream file(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (line.find(SYSCALL_HOST_STATIC) != std::string::npos)
            lines.push_back(line + "\n");
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const std::string &line : lines) {
        const std::string start = std::string("slewtick: ") + SYSCALL_HOST_STATIC + "[";
        ASSERT_EQ(line.compare(0, start.size(), start), 0) << line;
        EXPECT_EQ(line.substr(line.find("]: ") + 3), reads);
    }
    EXPECT_NE(lines[0].substr(0, lines[0].find("]: ")), lines[1].substr(0, lines[1].find("]: ")))
        << "two processes, two process IDs";

    // At an offset of zero nothing is shifted, and the line says so; to
    // standard error without a FILE.
    run = run_process({SLEWTICK_COMMAND, "-q", "--report", "0", SYSCALL_HOST_STATIC}, environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("clock_gettime(CLOCK_REALTIME) 2 calls not shifted"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; none of its wall-clock reads was shifted\n"), std::string::npos) << run.err;
}

// A process's line is in the report by the time its parent sees it end, as
// the report library's is: the tracer writes it as the last thread exits,
// not after the exit, when the parent may already have read the file. One
// line, for a program of one thread and for Go's of several.
TEST(SyscallModeReport, TheLineIsWrittenBeforeTheParentSeesTheExit) {
    // Each run is a race that the late line lost about one time in twenty;
    // Go's, of many threads, and slower to start traced, fewer times.
    const struct {
        const char *program;
        int runs;
    } programs[] = {{SYSCALL_HOST_STATIC, 60}, {GO_CLOCK_HOST, 15}};
    std::string unbuilt;
    for (const auto &[program, runs] : programs) {
        SCOPED_TRACE(program);
        if (const std::string reason = skip_reason(program); !reason.empty()) {
            if (reason.rfind("syscall mode", 0) == 0)
                GTEST_SKIP() << reason;
            unbuilt += unbuilt.empty() ? reason : "";
            continue;
        }
        scratch_directory scratch;
        for (int run = 0; run < runs; ++run) {
            const std::string report = scratch / ("report-" + std::to_string(run));
            const process_result result =
                run_process({SLEWTICK_COMMAND, "-s", "-q", "--report=" + report, "1d", program}, environment);
            ASSERT_EQ(result.exit_status, 0) << result.err;
            std::ifstream file(report);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const std::string start = std::string("slewtick: ") + program + "[";
            const size_t line = text.find(start);
            ASSERT_NE(line, std::string::npos) << "run " << run << ": the report held " << (text.empty() ? "nothing" : text);
            ASSERT_EQ(text.find(start, line + 1), std::string::npos) << "run " << run << ": two lines: " << text;
        }
    }
    if (!unbuilt.empty())
        GTEST_SKIP() << "a program of the two: " << unbuilt;
}

} // namespace
