// The tracer of syscall mode: a process of its own that seizes the command
// before it execs, hides the vDSO from every image the tree runs, so that
// each clock read becomes a system call, and answers those calls at their
// seccomp stops with the shifted time. Calls that read no clock pass the
// filter without a stop.
#include "tracer.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "system_calls.h"

namespace slewtick {

namespace {

using namespace tracing;

// The tracer's name as /proc shows it, by which a nested command knows it is
// traced by one of ours.
constexpr char tracer_name[] = "slewtick-trace";

// The auxiliary vector's entry that gives the vDSO's address, and the type
// that makes a reader skip an entry.
constexpr uint64_t vdso_entry = 33;  // AT_SYSINFO_EHDR
constexpr uint64_t ignored_entry = 1;  // AT_IGNORE

// ---------------------------------------------------------------------------
// A stopped program's memory

bool read_memory(pid_t tid, uint64_t address, void *into, size_t size) {
    iovec local{into, size}, remote{reinterpret_cast<void *>(address), size};
    return process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool write_memory(pid_t tid, uint64_t address, const void *from, size_t size) {
    iovec local{const_cast<void *>(from), size}, remote{reinterpret_cast<void *>(address), size};
    return process_vm_writev(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Two numbers of 'word' bytes each (a timespec or a timeval of that width);
// 0, EOVERFLOW when the first does not fit a 32-bit word, or EFAULT.
int write_pair(pid_t tid, uint64_t address, int64_t first, int64_t second, size_t word) {
    if (word == 8) {
        const int64_t pair[2] = {first, second};
        return write_memory(tid, address, pair, sizeof pair) ? 0 : EFAULT;
    }
    if (first != static_cast<int32_t>(first))
        return EOVERFLOW;
    const int32_t pair[2] = {static_cast<int32_t>(first), static_cast<int32_t>(second)};
    return write_memory(tid, address, pair, sizeof pair) ? 0 : EFAULT;
}

// ---------------------------------------------------------------------------
// What the tracer keeps: each process's offset, by which its threads answer.

// What --report counts: the wall-clock reads the tracer answered, by kind
// as the report library names them, each shifted, not shifted (an offset
// of zero) or failed with its errno.
enum read_kind : unsigned {
    time_reads, gettimeofday_reads, realtime_reads, realtime_coarse_reads, tai_reads, realtime_alarm_reads,
    adjtimex_reads, clock_adjtime_reads, read_kind_count
};
const char *const read_kind_names[read_kind_count] = {
    "time()", "gettimeofday()", "clock_gettime(CLOCK_REALTIME)", "clock_gettime(CLOCK_REALTIME_COARSE)",
    "clock_gettime(CLOCK_TAI)", "clock_gettime(CLOCK_REALTIME_ALARM)", "adjtimex()", "clock_adjtime()",
};
enum read_outcome : unsigned {
    shifted, not_shifted, failed_eoverflow, failed_einval, failed_efault, failed_otherwise, read_outcome_count
};
const char *const read_outcome_names[read_outcome_count] = {
    " shifted", " not shifted", " failed (EOVERFLOW)", " failed (EINVAL)", " failed (EFAULT)", " failed",
};

struct process_state {
    int64_t offset = 0;
    std::string path;  // the image it runs, as /proc/PID/exe read at its exec
    uint64_t counts[read_kind_count][read_outcome_count] = {};
    bool shifted_reported = false;
    int threads = 0;  // its threads known and not yet at their exit
};

// The tracer's tables are built at its first use of them, as function
// statics: the command that links the tracer would otherwise construct them
// and register their destructors at every start, traced or not.
std::unordered_map<pid_t, pid_t> &process_of() {  // thread id to process id
    static std::unordered_map<pid_t, pid_t> table;
    return table;
}
std::unordered_map<pid_t, process_state> &processes() {
    static std::unordered_map<pid_t, process_state> table;
    return table;
}
std::unordered_set<pid_t> &exiting() {  // threads seen at their exit stop, not yet reaped
    static std::unordered_set<pid_t> table;
    return table;
}

// A /proc file whole, or empty. Read with open and read, not a stream,
// whose first use builds the C++ locale (some 40,000 instructions) in the
// command too, which reads some of these files before it runs a program.
std::string proc_file(const std::string &path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

// The number after "NAME:" at the start of a line of /proc 'text' (a NUL
// after its end), after the line 'after_line' when one is given; -1 when
// absent.
long proc_value_in(std::string_view text, const std::string &after_line, const char *name) {
    bool found = after_line.empty();
    const size_t name_size = std::strlen(name);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (!found)
            found = line == after_line;
        else if (line.size() > name_size && line.compare(0, name_size, name) == 0 && line[name_size] == ':')
            return std::strtol(text.data() + start + name_size + 1, nullptr, 10);
        start = end + 1;
    }
    return -1;
}

// A field of /proc/TID/status ("Tgid", "PPid", "TracerPid"), or -1. The
// command asks it at every start where no vDSO is mapped, so it is read
// into the stack, with the calls the command makes anyway: the fields asked
// for are all in the file's first lines, which 4 KiB holds.
long status_field(pid_t tid, const char *name) {
    std::string numbered;
    const char *path = "/proc/self/status";
    if (tid != 0) {
        numbered = "/proc/" + std::to_string(tid) + "/status";
        path = numbered.c_str();
    }
    char bytes[4096];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t size;
    do
        size = pread(fd, bytes, sizeof bytes - 1, 0);
    while (size < 0 && errno == EINTR);
    close(fd);
    if (size <= 0)
        return -1;
    bytes[size] = '\0';
    return proc_value_in(std::string_view(bytes, static_cast<size_t>(size)), "", name);
}
// The process a thread belongs to, learnt the first time it stops; a new
// process takes the offset of the process that started it. Its first stop
// may come before its parent's fork event.
process_state &process_for(pid_t tid, int64_t fallback_offset) {
    auto known = process_of().find(tid);
    if (known != process_of().end())
        return processes()[known->second];
    long process = status_field(tid, "Tgid");
    if (process <= 0)
        process = tid;
    process_of()[tid] = static_cast<pid_t>(process);
    auto found = processes().find(static_cast<pid_t>(process));
    if (found != processes().end()) {
        ++found->second.threads;
        return found->second;
    }
    int64_t offset = fallback_offset;
    auto parent = process_of().find(static_cast<pid_t>(status_field(static_cast<pid_t>(process), "PPid")));
    if (parent != process_of().end())
        offset = processes()[parent->second].offset;
    process_state &made = processes()[static_cast<pid_t>(process)];
    made.offset = offset;
    made.threads = 1;
    if (parent != process_of().end())
        made.path = processes()[parent->second].path;
    return made;
}

// ---------------------------------------------------------------------------
// --report

bool reporting = false;
int report_descriptor = -1;  // standard error as the command had it, or -1 for the file
std::string &report_path() {
    static std::string path;
    return path;
}

// The path as the report library writes it: control characters and
// backslashes as \xHH, cut at 2048 bytes with "\...".
std::string escaped_path(const std::string &path) {
    std::string text;
    for (size_t i = 0; i < path.size() && i < 2048; ++i) {
        const unsigned char byte = static_cast<unsigned char>(path[i]);
        if (byte < 0x20 || byte == 0x7f || byte == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        } else {
            text += static_cast<char>(byte);
        }
    }
    if (path.size() > 2048)
        text += "\\...";
    return text;
}

void count_read(process_state &process, const system_call &call, const registers &regs, int64_t result) {
    if (!reporting || call.action == handling::set_timespec || call.action == handling::set_timeval ||
        call.action == handling::set_seconds)
        return;
    read_kind kind;
    switch (call.action) {
    case handling::read_seconds: kind = time_reads; break;
    case handling::read_timeval: kind = gettimeofday_reads; break;
    case handling::read_timex: kind = call.clock < 0 ? adjtimex_reads : clock_adjtime_reads; break;
    default:
        switch (static_cast<int32_t>(regs.argument(call.clock))) {
        case CLOCK_REALTIME: kind = realtime_reads; break;
        case CLOCK_REALTIME_COARSE: kind = realtime_coarse_reads; break;
        case CLOCK_TAI: kind = tai_reads; break;
        default: kind = realtime_alarm_reads; break;
        }
    }
    read_outcome outcome = process.offset != 0 ? shifted : not_shifted;
    if (result < 0 && result >= -4095 && call.action != handling::read_seconds)
        outcome = result == -EOVERFLOW ? failed_eoverflow
                  : result == -EINVAL  ? failed_einval
                  : result == -EFAULT  ? failed_efault
                                       : failed_otherwise;
    else if (result < 0 && result >= -4095 && (result == -EOVERFLOW || result == -EFAULT))
        outcome = result == -EOVERFLOW ? failed_eoverflow : failed_efault;
    ++process.counts[kind][outcome];
}

// The process's line, for the reads since its last one: at its exit, and
// before an exec replaces its image. One write, so that lines never mix.
void report_process(pid_t pid, process_state &process) {
    if (!reporting)
        return;
    std::string line;
    uint64_t wall_clock_reads = 0;
    for (unsigned k = 0; k < read_kind_count; ++k) {
        bool first = true;
        for (unsigned o = 0; o < read_outcome_count; ++o) {
            const uint64_t calls = process.counts[k][o];
            if (calls == 0)
                continue;
            wall_clock_reads += calls;
            process.shifted_reported = process.shifted_reported || o == shifted;
            if (first)
                line += (line.empty() ? "" : "; ") + std::string(read_kind_names[k]) + " " + std::to_string(calls) +
                        (calls == 1 ? " call" : " calls") + read_outcome_names[o];
            else
                line += ", " + std::to_string(calls) + read_outcome_names[o];
            first = false;
        }
    }
    std::memset(process.counts, 0, sizeof process.counts);
    if (wall_clock_reads == 0)
        return;
    if (!process.shifted_reported)
        line += "; none of its wall-clock reads was shifted";
    line = "slewtick: " + escaped_path(process.path) + "[" + std::to_string(pid) + "]: " + line + "\n";
    int descriptor = report_descriptor;
    if (descriptor < 0)
        descriptor = open(report_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor >= 0 && write(descriptor, line.data(), line.size()) < 0) {
        // A full pipe or a reader gone: the line is lost, as the report library's would be.
    }
    if (descriptor >= 0 && descriptor != report_descriptor)
        close(descriptor);
}

std::string image_path(pid_t tid) {
    char path[4096];
    const ssize_t length = readlink(("/proc/" + std::to_string(tid) + "/exe").c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : "(unknown program)";
}

// A thread at its exit stop: it makes no call again. The process's line is
// written as its last thread gets there, while the process cannot yet be
// seen to end: its parent, and whoever the parent tells, finds the line in
// the report once the process has gone, as with the report library's.
void thread_exits(pid_t tid) {
    auto known = process_of().find(tid);
    if (known == process_of().end() || !exiting().insert(tid).second)
        return;
    process_state &process = processes()[known->second];
    if (--process.threads == 0)
        report_process(known->second, process);
}

// A thread gone: reaped, or replaced by the exec of another of its process.
// The line is written here where no exit stop came for the last thread (one
// killed by SIGKILL may have none).
void forget(pid_t tid) {
    auto known = process_of().find(tid);
    if (known == process_of().end())
        return;
    const pid_t pid = known->second;
    if (exiting().erase(tid) == 0)
        --processes()[pid].threads;
    if (pid == tid) {
        report_process(tid, processes()[tid]);
        processes().erase(tid);
    }
    process_of().erase(known);
}

// ---------------------------------------------------------------------------
// The exec stop: a new image, whose stack holds its arguments, environment
// and auxiliary vector, none of it read by the program yet.

// Words of the new stack read in pages, as the walk to the auxiliary vector
// goes up through argv and envp.
class stack_reader {
public:
    stack_reader(pid_t tid, uint64_t start, size_t word) : tid_(tid), next_(start), word_(word) {}
    // The next word and its address, or false past what can be read.
    bool next(uint64_t &value, uint64_t &address) {
        if (used_ + word_ > filled_) {
            filled_ = used_ = 0;
            iovec local{buffer_, sizeof buffer_}, remote{reinterpret_cast<void *>(next_), sizeof buffer_};
            ssize_t got = process_vm_readv(tid_, &local, 1, &remote, 1, 0);
            if (got < static_cast<ssize_t>(word_))
                return false;
            filled_ = static_cast<size_t>(got) / word_ * word_;
            base_ = next_;
            next_ += filled_;
        }
        value = 0;
        std::memcpy(&value, buffer_ + used_, word_);
        address = base_ + used_;
        used_ += word_;
        return true;
    }

private:
    pid_t tid_;
    uint64_t next_, base_ = 0;
    size_t word_, filled_ = 0, used_ = 0;
    unsigned char buffer_[4096];
};

// SLEWTICK_OFFSET in the new environment, as the command writes it (whole
// seconds), or none when absent or not in that form.
std::optional<int64_t> offset_in_environment(pid_t tid, uint64_t entry) {
    static const char name[] = "SLEWTICK_OFFSET=";
    char text[sizeof name - 1 + 24] = {};
    // The string may end near the stack's top: read what is there.
    iovec local{text, sizeof text - 1}, remote{reinterpret_cast<void *>(entry), sizeof text - 1};
    ssize_t got = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (got < static_cast<ssize_t>(sizeof name - 1) || std::memcmp(text, name, sizeof name - 1) != 0)
        return std::nullopt;
    const char *digits = text + sizeof name - 1;
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(digits, &end, 10);
    if (errno != 0 || end == digits || *end != '\0')
        return std::nullopt;
    return value;
}

// Rewrites the vDSO's entry of the auxiliary vector to one that is ignored,
// so that the C library, Go's runtime and the loader make every clock read
// a system call; takes the process's offset from its new environment.
void exec_stop(pid_t tid, process_state &process) {
    report_process(tid, process);
    process.path = image_path(tid);
    user_regs_struct raw;
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &raw) != 0)
        return;
    const registers regs(raw, registers::machine_of(raw));
    stack_reader stack(tid, regs.stack_pointer(), regs.word_size());
    uint64_t value, address;
    if (!stack.next(value, address))
        return;
    for (uint64_t argument = 0; argument <= value; ++argument) {  // argv and its null
        uint64_t ignored;
        if (!stack.next(ignored, address))
            return;
    }
    for (;;) {  // envp, to its null
        if (!stack.next(value, address))
            return;
        if (value == 0)
            break;
        if (auto offset = offset_in_environment(tid, value))
            process.offset = *offset;
    }
    for (;;) {  // the auxiliary vector: type and value pairs to AT_NULL
        uint64_t type, type_address, ignored;
        if (!stack.next(type, type_address) || type == 0 || !stack.next(ignored, address))
            return;
        if (type == vdso_entry) {
            write_memory(tid, type_address, &ignored_entry, regs.word_size());
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// The seccomp stop of a handled call: answered here, the call skipped.

// The tracer reads the kernel's clocks by system calls of its own: it is a
// fork of the command, which may itself run under our preloaded libraries
// (slewtick inside a shifted shell), whose answers would add a second shift.
int kernel_clock_gettime(int clock, timespec *now) {
    return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

// The tracer's own clock plus the offset: 0, or the errno the call fails with.
int shifted_now(int clock, int64_t offset, int64_t &seconds, long &nanoseconds) {
    timespec now;
    if (kernel_clock_gettime(clock, &now) != 0)
        return errno;
    nanoseconds = now.tv_nsec;
    return __builtin_add_overflow(static_cast<int64_t>(now.tv_sec), offset, &seconds) ? EOVERFLOW : 0;
}

// struct timex as an i386 program's time32 calls lay it out: a 32-bit long.
struct timex32 {
    uint32_t modes;
    int32_t offset, freq, maxerror, esterror, status, constant, precision, tolerance;
    int32_t time_seconds, time_microseconds;
    int32_t tick, ppsfreq, jitter, shift, stabil, jitcnt, calcnt, errcnt, stbcnt, tai;
    int32_t reserved[11];
};
static_assert(sizeof(timex32) == 128, "timex as i386 lays it out");
static_assert(sizeof(struct timex) == 208, "timex as x86_64 and i386's time64 calls lay it out");

// adjtimex() and clock_adjtime() that set nothing answered from the tracer's
// own read of the clock's state; a call that sets something goes on to the
// kernel, which keeps the right to refuse it.
std::optional<int64_t> read_timex(pid_t tid, const registers &regs, const system_call &call, int64_t offset) {
    const int clock = call.clock < 0 ? CLOCK_REALTIME : static_cast<int>(regs.argument(call.clock));
    const uint64_t address = regs.argument(call.time);
    uint32_t modes;
    if (!read_memory(tid, address, &modes, sizeof modes))
        return -EFAULT;
    if (modes != 0 && modes != ADJ_OFFSET_SS_READ)
        return std::nullopt;
    struct timex state {};
    state.modes = modes;
    const int result = static_cast<int>(syscall(SYS_clock_adjtime, clock, &state));
    if (result < 0)
        return -errno;
    int64_t seconds;
    if (__builtin_add_overflow(static_cast<int64_t>(state.time.tv_sec), offset, &seconds))
        return -EOVERFLOW;
    state.time.tv_sec = seconds;
    if (call.time_width == width::bits64 || regs.which() == machine::x86_64)
        return write_memory(tid, address, &state, sizeof state) ? result : -EFAULT;
    if (seconds != static_cast<int32_t>(seconds))
        return -EOVERFLOW;
    const timex32 narrow = {
        state.modes, int32_t(state.offset), int32_t(state.freq), int32_t(state.maxerror), int32_t(state.esterror),
        state.status, int32_t(state.constant), int32_t(state.precision), int32_t(state.tolerance),
        int32_t(seconds), int32_t(state.time.tv_usec), int32_t(state.tick), int32_t(state.ppsfreq),
        int32_t(state.jitter), state.shift, int32_t(state.stabil), int32_t(state.jitcnt), int32_t(state.calcnt),
        int32_t(state.errcnt), int32_t(state.stbcnt), state.tai, {}};
    return write_memory(tid, address, &narrow, sizeof narrow) ? result : -EFAULT;
}

// The call's result, or none to let the kernel make the call as it came.
std::optional<int64_t> answer(pid_t tid, const registers &regs, const system_call &call, int64_t offset) {
    const size_t word = call.time_width == width::bits64 ? 8 : regs.word_size();
    int64_t seconds = 0;
    long nanoseconds = 0;
    switch (call.action) {
    case handling::read_timespec: {
        int error = shifted_now(static_cast<int>(regs.argument(call.clock)), offset, seconds, nanoseconds);
        if (error == 0)
            error = write_pair(tid, regs.argument(call.time), seconds, nanoseconds, word);
        return -error;
    }
    case handling::read_timeval: {
        // The time zone is the kernel's one setting, the tracer's as the program's.
        struct timezone zone;
        timeval now;
        syscall(SYS_gettimeofday, &now, &zone);
        if (__builtin_add_overflow(static_cast<int64_t>(now.tv_sec), offset, &seconds))
            return -EOVERFLOW;
        const uint64_t time = regs.argument(call.time), zone_address = regs.argument(call.time + 1);
        if (time != 0)
            if (int error = write_pair(tid, time, seconds, now.tv_usec, word))
                return -error;
        if (zone_address != 0 && !write_memory(tid, zone_address, &zone, sizeof zone))
            return -EFAULT;
        return 0;
    }
    case handling::read_seconds: {
        int error = shifted_now(CLOCK_REALTIME_COARSE, offset, seconds, nanoseconds);
        if (error == 0 && word == 4 && seconds != static_cast<int32_t>(seconds))
            error = EOVERFLOW;
        const uint64_t store = regs.argument(call.time);
        if (error == 0 && store != 0 && !write_memory(tid, store, &seconds, word))
            error = EFAULT;
        return error != 0 ? -error : seconds;
    }
    case handling::read_timex:
        return read_timex(tid, regs, call, offset);
    default:
        break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The seccomp stop of a wait on an absolute deadline.

constexpr int64_t nanoseconds_per_second = 1000000000;

bool is_wall_clock(long clock) {
    for (size_t c = 0; c < wall_clock_count; ++c)
        if (wall_clocks[c] == clock)
            return true;
    return false;
}

// A value of a /proc file of the thread: "clockid" in fdinfo, "ClockID" after
// a timer's "ID" line in timers; -1 when absent.
long proc_value(const std::string &path, const std::string &after_line, const char *name) {
    return proc_value_in(proc_file(path), after_line, name);
}

// The clock a wait's deadline is on, as the call or the kernel's record of
// its timer says it.
long clock_of_wait(pid_t tid, const registers &regs, const system_call &call) {
    const std::string proc = "/proc/" + std::to_string(tid) + "/";
    switch (call.action) {
    case handling::wait_timer:
        return proc_value(proc + "timers", "ID: " + std::to_string(static_cast<int32_t>(regs.argument(0))), "ClockID");
    case handling::wait_timerfd:
        return proc_value(proc + "fdinfo/" + std::to_string(static_cast<int32_t>(regs.argument(0))), "", "clockid");
    case handling::wait_sleep:
    case handling::wait_futexes:
        return static_cast<int32_t>(regs.argument(call.clock));
    default:
        return CLOCK_REALTIME;
    }
}

// A deadline on the shifted clock brought back to the real one, as the
// wall-clock library brings it back: false to hand it on as it came (an
// invalid tv_nsec, which the kernel must see to answer EINVAL, or one below
// zero already). Below zero it is clamped to zero (past, as it was); past
// the largest time of its width it saturates (as good as for ever).
bool real_deadline(int64_t &seconds, int64_t &nanoseconds, int64_t offset, size_t word) {
    if (offset == 0 || nanoseconds < 0 || nanoseconds >= nanoseconds_per_second)
        return false;
    const int64_t largest = word == 8 ? INT64_MAX : INT32_MAX;
    int64_t real;
    if (__builtin_sub_overflow(seconds, offset, &real) || real > largest) {
        if (offset > 0) {
            seconds = nanoseconds = 0;
        } else {
            seconds = largest;
            nanoseconds = nanoseconds_per_second - 1;
        }
        return true;
    }
    if (real < 0) {
        if (seconds < 0)
            return false;
        seconds = nanoseconds = 0;
        return true;
    }
    seconds = real;
    return true;
}

// What a stop does to a call: lets it through, answers it, or points its
// time argument to a translated copy until the call returns.
struct outcome {
    enum { pass, skip, redirect } kind = pass;
    int64_t result = 0;
    uint64_t original = 0;  // redirect: the argument's own value, put back at the call's exit
};

// The words of a time a call points to (a timespec, a timeval, seconds, an
// itimerspec), each 'word' bytes wide, widened to 64 bits: false where the
// program's memory cannot be read, which the kernel then fails as EFAULT.
bool read_words(pid_t tid, uint64_t address, int64_t *words, size_t count, size_t word) {
    unsigned char bytes[32];
    if (count * word > sizeof bytes || !read_memory(tid, address, bytes, count * word))
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (word == 8)
            std::memcpy(&words[i], bytes + 8 * i, 8);
        else {
            int32_t narrow;
            std::memcpy(&narrow, bytes + 4 * i, 4);
            words[i] = narrow;
        }
    }
    return true;
}

// The translated copy goes below the stack pointer, past x86_64's red zone,
// which the program may be using, and the call's time argument is pointed
// there; the call reads it before it waits or sets, and the argument is put
// back at the call's exit. The program's own copy is never written.
outcome redirect_to_copy(pid_t tid, registers &regs, const system_call &call, const int64_t *words, size_t count,
                         size_t word) {
    unsigned char bytes[32];
    for (size_t i = 0; i < count; ++i) {
        if (word == 8)
            std::memcpy(bytes + 8 * i, &words[i], 8);
        else {
            const int32_t narrow = static_cast<int32_t>(words[i]);
            std::memcpy(bytes + 4 * i, &narrow, 4);
        }
    }
    const uint64_t address = regs.argument(call.time), size = count * word;
    const uint64_t below = regs.which() == machine::x86_64 ? 128 : 0;
    const uint64_t copy = (regs.stack_pointer() - below - size) & ~uint64_t{15};
    if (!write_memory(tid, copy, bytes, size))
        return {};
    regs.set_argument(call.time, copy);
    return {outcome::redirect, 0, address};
}

// An absolute deadline on a wall clock, brought back to the real one.
outcome translate_wait(pid_t tid, registers &regs, const system_call &call, int64_t offset) {
    const uint64_t address = regs.argument(call.time);
    if (address == 0 || !is_wall_clock(clock_of_wait(tid, regs, call)))
        return {};
    const size_t word = call.time_width == width::bits64 ? 8 : regs.word_size();
    // A timer's itimerspec: the interval, then the first expiry, which alone is absolute.
    const bool timer = call.action == handling::wait_timer || call.action == handling::wait_timerfd;
    const size_t count = timer ? 4 : 2, value = timer ? 2 : 0;
    int64_t words[4] = {};
    if (!read_words(tid, address, words, count, word))
        return {};
    // A timer given {0, 0} is disarmed, and stays so.
    if (timer && words[value] == 0 && words[value + 1] == 0)
        return {};
    if (!real_deadline(words[value], words[value + 1], offset, word))
        return {};
    // Clamped to zero, the expiry would disarm the timer rather than fire it
    // at once, as the past deadline it was: the first nanosecond fires it.
    if (timer && words[value] == 0 && words[value + 1] == 0)
        words[value + 1] = 1;
    return redirect_to_copy(tid, regs, call, words, count, word);
}

// A setting of a wall clock: the time less the offset, so that the kernel
// sets the real clock to what the program meant. No clamping: a time the
// real clock cannot take is the kernel's to refuse (EINVAL), and one past
// the caller's width fails with EOVERFLOW, as the wall-clock library has it.
outcome translate_setting(pid_t tid, registers &regs, const system_call &call, int64_t offset) {
    const uint64_t address = regs.argument(call.time);
    if (address == 0 || offset == 0 || (call.clock >= 0 && !is_wall_clock(static_cast<int32_t>(regs.argument(call.clock)))))
        return {};
    const size_t word = call.time_width == width::bits64 ? 8 : regs.word_size();
    const size_t count = call.action == handling::set_seconds ? 1 : 2;
    int64_t words[2] = {};
    if (!read_words(tid, address, words, count, word))
        return {};
    if (__builtin_sub_overflow(words[0], offset, &words[0]) || (word == 4 && words[0] != static_cast<int32_t>(words[0])))
        return {outcome::skip, -EOVERFLOW, 0};
    return redirect_to_copy(tid, regs, call, words, count, word);
}

// The call's outcome at its stop.
outcome answer_call(pid_t tid, registers &regs, const system_call &call, int64_t offset) {
    switch (call.action) {
    case handling::read_timespec:
    case handling::read_timeval:
    case handling::read_seconds:
    case handling::read_timex:
        if (std::optional<int64_t> result = answer(tid, regs, call, offset))
            return {outcome::skip, *result, 0};
        return {};
    case handling::set_timespec:
    case handling::set_timeval:
    case handling::set_seconds:
        return translate_setting(tid, regs, call, offset);
    default:
        return translate_wait(tid, regs, call, offset);
    }
}

// The arguments to put back when a redirected call returns, by thread.
struct pending_restore {
    int argument;
    uint64_t value;
    machine which;
};
std::unordered_map<pid_t, pending_restore> &restores() {
    static std::unordered_map<pid_t, pending_restore> table;
    return table;
}

// The machine whose calling convention a stopped call follows, as the
// kernel says it: an x86_64 program may make an i386 call (int $0x80), whose
// arguments are in the i386 registers although its code segment is 64-bit.
machine machine_of_call(pid_t tid, const user_regs_struct &raw) {
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void *>(sizeof info), &info) > 0 &&
        info.op == PTRACE_SYSCALL_INFO_SECCOMP)
        return info.arch == AUDIT_ARCH_I386 ? machine::i386 : machine::x86_64;
    return registers::machine_of(raw);
}

// Resumes as PTRACE_SYSCALL, for a stop at the call's exit, when the
// argument must be put back; else as PTRACE_CONT.
int seccomp_stop(pid_t tid, process_state &process) {
    unsigned long row = 0;
    user_regs_struct raw;
    if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &row) != 0 || row >= system_call_count ||
        ptrace(PTRACE_GETREGS, tid, nullptr, &raw) != 0)
        return PTRACE_CONT;
    registers regs(raw, machine_of_call(tid, raw));
    const system_call &call = system_calls[row];
    const outcome done = answer_call(tid, regs, call, process.offset);
    if (done.kind == outcome::pass)
        return PTRACE_CONT;
    if (done.kind == outcome::skip) {
        regs.skip_call(done.result);
        count_read(process, call, regs, done.result);
    }
    if (ptrace(PTRACE_SETREGS, tid, nullptr, &regs.raw()) != 0 || done.kind == outcome::skip)
        return PTRACE_CONT;
    restores()[tid] = {call.time, done.original, regs.which()};
    return PTRACE_SYSCALL;
}

// The exit of a redirected call: the argument register holds the program's
// own pointer again, as the kernel would have left it; a call the kernel
// restarts then reads the program's deadline anew, and is translated anew.
void call_exit_stop(pid_t tid) {
    auto pending = restores().find(tid);
    if (pending == restores().end())
        return;
    user_regs_struct raw;
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &raw) == 0) {
        registers regs(raw, pending->second.which);
        regs.set_argument(pending->second.argument, pending->second.value);
        ptrace(PTRACE_SETREGS, tid, nullptr, &regs.raw());
    }
    restores().erase(pending);
}

// ---------------------------------------------------------------------------
// The loop: every stop of every thread handled and resumed in one pass.

bool stopping_signal(int signal) {
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

[[noreturn]] void trace(pid_t first, int64_t offset) {
    process_of()[first] = first;
    processes()[first].offset = offset;
    processes()[first].threads = 1;
    for (;;) {
        int status;
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR)
                continue;
            _exit(0);  // ECHILD: the whole tree has ended
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            forget(tid);
            restores().erase(tid);
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        process_state &process = process_for(tid, offset);
        const int event = status >> 16, signal = WSTOPSIG(status);
        int deliver = 0, resume = PTRACE_CONT;
        switch (event) {
        case PTRACE_EVENT_SECCOMP:
            resume = seccomp_stop(tid, process);
            break;
        case PTRACE_EVENT_EXEC: {
            // A thread other than the leader that execs takes the leader's id.
            unsigned long former = 0;
            if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &former) == 0 && static_cast<pid_t>(former) != tid)
                forget(static_cast<pid_t>(former));
            exec_stop(tid, process);
            break;
        }
        case PTRACE_EVENT_FORK:
        case PTRACE_EVENT_VFORK:
        case PTRACE_EVENT_CLONE: {
            unsigned long child = 0;
            if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0)
                process_for(static_cast<pid_t>(child), process.offset);
            break;
        }
        case PTRACE_EVENT_EXIT:
            thread_exits(tid);
            break;
        case PTRACE_EVENT_STOP:
            // A group-stop (SIGSTOP, Ctrl-Z): the thread stays stopped until
            // SIGCONT, as untraced, and its parent sees it stopped.
            if (stopping_signal(signal)) {
                ptrace(PTRACE_LISTEN, tid, nullptr, nullptr);
                continue;
            }
            break;
        case 0:
            if (signal == (SIGTRAP | 0x80))
                call_exit_stop(tid);  // the exit of a call whose argument is put back
            else
                deliver = signal;  // a signal, delivered as it came
            break;
        }
        ptrace(static_cast<__ptrace_request>(resume), tid, nullptr,
               reinterpret_cast<void *>(static_cast<uintptr_t>(deliver)));
    }
}

// ---------------------------------------------------------------------------
// The filter: a stop for the handled calls on the wall clocks, for i386
// programs too; every other call, and those of any other machine, passes.

// An int argument as the kernel reads it: its low 32 bits.
scmp_arg_cmp int_argument(int index, uint32_t mask, uint32_t value) {
    return SCMP_CMP(static_cast<unsigned>(index), SCMP_CMP_MASKED_EQ, mask, value);
}

scmp_arg_cmp pointer_given(int index) {
    return SCMP_CMP(static_cast<unsigned>(index), SCMP_CMP_NE, 0);
}

// The rules for a call, each a set of conditions that must all hold: the
// call stops the program only where the tracer has something to do.
std::vector<std::vector<scmp_arg_cmp>> stop_conditions(const system_call &call) {
    constexpr uint32_t all = 0xffffffff, absolute = 1;  // TIMER_ABSTIME, TFD_TIMER_ABSTIME
    std::vector<std::vector<scmp_arg_cmp>> rules;
    switch (call.action) {
    case handling::read_timespec:
    case handling::read_timex:
    case handling::wait_sleep:
    case handling::set_timespec:
        if (call.clock < 0) {  // adjtimex(): the real-time clock's
            rules.push_back({});
            break;
        }
        for (size_t c = 0; c < wall_clock_count; ++c) {
            rules.push_back({int_argument(call.clock, all, static_cast<uint32_t>(wall_clocks[c]))});
            if (call.flags >= 0)
                rules.back().push_back(int_argument(call.flags, absolute, absolute));
        }
        break;
    case handling::read_timeval:
    case handling::read_seconds:
        rules.push_back({});
        break;
    case handling::set_timeval:
    case handling::set_seconds:
        rules.push_back({pointer_given(call.time)});
        break;
    case handling::wait_futex: {
        // The operation less FUTEX_PRIVATE_FLAG; FUTEX_LOCK_PI's clock is
        // the real-time one with or without FUTEX_CLOCK_REALTIME.
        constexpr uint32_t realtime = 256, private_flag = 128;
        for (uint32_t operation : {9u /* WAIT_BITSET */, 11u /* WAIT_REQUEUE_PI */, 13u /* LOCK_PI2 */})
            rules.push_back({int_argument(call.flags, all & ~private_flag, operation | realtime), pointer_given(call.time)});
        rules.push_back({int_argument(call.flags, all & ~(private_flag | realtime), 6 /* LOCK_PI */),
                         pointer_given(call.time)});
        break;
    }
    case handling::wait_futexes:
        rules.push_back({int_argument(call.clock, all, CLOCK_REALTIME), pointer_given(call.time)});
        break;
    case handling::wait_timer:
    case handling::wait_timerfd:
        rules.push_back({int_argument(call.flags, absolute, absolute)});
        break;
    case handling::wait_queue:
        rules.push_back({pointer_given(call.time)});
        break;
    }
    return rules;
}

std::string load_filter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr)
        return "cannot make the seccomp filter";
    std::string error;
    auto check = [&](int result, const std::string &what) {
        if (result < 0 && error.empty())
            error = what + ": " + std::strerror(-result);
    };
    check(seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ALLOW), "seccomp_attr_set");
    check(seccomp_arch_add(filter, SCMP_ARCH_X86), "seccomp_arch_add");
    for (size_t row = 0; row < system_call_count && error.empty(); ++row) {
        const system_call &call = system_calls[row];
        // The table's numbers and libseccomp's must agree.
        for (auto [m, architecture] : {std::pair{machine::x86_64, SCMP_ARCH_X86_64}, {machine::i386, SCMP_ARCH_X86}}) {
            const int known = seccomp_syscall_resolve_name_arch(architecture, call.name);
            if (known != (call.number(m) < 0 ? __NR_SCMP_ERROR : call.number(m)) && call.number(m) >= 0)
                error = std::string("libseccomp numbers ") + call.name + " otherwise than the tracer's table";
        }
        const int number = seccomp_syscall_resolve_name(call.name);
        const uint32_t action = SCMP_ACT_TRACE(static_cast<uint16_t>(row));
        for (const std::vector<scmp_arg_cmp> &rule : stop_conditions(call))
            check(rule.empty() ? seccomp_rule_add(filter, action, number, 0)
                               : seccomp_rule_add_array(filter, action, number, static_cast<unsigned>(rule.size()),
                                                        rule.data()),
                  call.name);
    }
    if (error.empty())
        check(seccomp_load(filter), "cannot install the seccomp filter");
    seccomp_release(filter);
    return error;
}

// ---------------------------------------------------------------------------
// Starting: the command forks twice, so that the tracer is no child of the
// program (a program that waits for all its children must not wait for it),
// and the tracer seizes the command, which then installs the filter and execs.

bool read_all(int descriptor, void *into, size_t size) {
    return read(descriptor, into, size) == static_cast<ssize_t>(size);
}

[[noreturn]] void tracer_main(pid_t command, int from_command, int to_command, const trace_settings &settings) {
    // Its own session: the terminal's signals and job control are the
    // program's alone, and no hang-up reaches the tracer.
    setsid();
    prctl(PR_SET_NAME, tracer_name);
    // Every signal it can ignore is ignored: a tracer that died of one would
    // take the tree with it (PTRACE_O_EXITKILL), so a program's kill(-1,
    // SIGTERM) or a pkill of its name must not end it. It ends by itself
    // once the tree has; SIGKILL still ends it, and the tree with it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP && number != SIGCHLD)
            sigaction(number, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // It holds none of the program's files open: a reader of its output
    // sees the end when the program and its children are done.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    reporting = settings.report;
    report_path() = settings.report_file;
    for (int standard = 0; standard < 3; ++standard)
        if (null >= 0 && !(standard == 2 && reporting && report_path().empty()))
            dup2(null, standard);
    if (reporting && report_path().empty())
        report_descriptor = 2;
    const unsigned low = static_cast<unsigned>(std::min(from_command, to_command)),
                   high = static_cast<unsigned>(std::max(from_command, to_command));
    if (low > 3)
        close_range(3, low - 1, 0);
    if (high > low + 1)
        close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0U, 0);

    const pid_t self = getpid();
    char go;
    if (write(to_command, &self, sizeof self) != sizeof self || !read_all(from_command, &go, 1))
        _exit(0);
    const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                         PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
    int error = ptrace(PTRACE_SEIZE, command, nullptr, reinterpret_cast<void *>(options)) == 0 ? 0 : errno;
    char filter = 0;
    if (write(to_command, &error, sizeof error) != sizeof error || error != 0 || !read_all(from_command, &filter, 1) ||
        filter != 'k')
        _exit(0);  // the command runs on untraced (a tracer that ends detaches)
    close(from_command);
    close(to_command);
    trace(command, settings.offset);
}

std::string proc_text(const std::string &path) {
    std::string text = proc_file(path);
    text.resize(std::min(text.size(), text.find('\n')));
    return text;
}

} // namespace

bool traced_by_slewtick() {
    const long tracer = status_field(0, "TracerPid");
    return tracer > 0 && proc_text("/proc/" + std::to_string(tracer) + "/comm") == tracer_name;
}

std::string syscall_mode_refusal() {
    const long tracer = status_field(0, "TracerPid");
    if (tracer > 0)
        return "this process is traced already, by process " + std::to_string(tracer) + " (" +
               proc_text("/proc/" + std::to_string(tracer) + "/comm") + "), and a process has one tracer";
    // The tracer is the command's grandchild, left to be adopted by the
    // nearest subreaper; where that is the command itself, the program would
    // find a child it never started, and one that reaps until ECHILD would
    // wait for the tracer that waits for it.
    int subreaper = 0;
    if (getpid() == 1)
        return "this process is process 1 of its PID namespace (a container's first process), which would "
               "adopt the tracer as its own child";
    if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) == 0 && subreaper != 0)
        return "this process is a child subreaper, which would adopt the tracer as its own child";
    if (proc_text("/proc/sys/kernel/yama/ptrace_scope") == "3")
        return "ptrace is disabled here (kernel.yama.ptrace_scope is 3)";
    // Asked of this process, which no one traces, ptrace answers ESRCH where
    // it is permitted at all; a sandbox's filter answers EPERM or ENOSYS.
    unsigned long message;
    if (ptrace(PTRACE_GETEVENTMSG, getpid(), nullptr, &message) == 0 || errno != ESRCH)
        return std::string("ptrace is not permitted here: ") + std::strerror(errno);
    uint32_t action = SECCOMP_RET_TRACE;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
        return std::string("seccomp filters that stop for a tracer are not permitted here: ") + std::strerror(errno);
    return "";
}

std::string start_tracer(const trace_settings &settings) {
    int to_tracer[2], from_tracer[2];
    if (pipe2(to_tracer, O_CLOEXEC) != 0)
        return std::string("cannot start the tracer: ") + std::strerror(errno);
    if (pipe2(from_tracer, O_CLOEXEC) != 0) {
        int error = errno;
        close(to_tracer[0]);
        close(to_tracer[1]);
        return std::string("cannot start the tracer: ") + std::strerror(error);
    }
    auto close_all = [&] {
        for (int descriptor : {to_tracer[0], to_tracer[1], from_tracer[0], from_tracer[1]})
            close(descriptor);
    };
    const pid_t command = getpid();
    const pid_t middle = fork();
    if (middle < 0) {
        int error = errno;
        close_all();
        return std::string("cannot start the tracer: ") + std::strerror(error);
    }
    if (middle == 0) {
        if (fork() == 0)
            tracer_main(command, to_tracer[0], from_tracer[1], settings);
        _exit(0);
    }
    int status;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    close(to_tracer[0]);
    close(from_tracer[1]);
    pid_t tracer = 0;
    int error = 0;
    std::string reason;
    if (!read_all(from_tracer[0], &tracer, sizeof tracer))
        reason = "cannot start the tracer";
    else {
        // Where Yama restricts ptrace to ancestors, this process names its tracer.
        prctl(PR_SET_PTRACER, static_cast<unsigned long>(tracer), 0, 0, 0);
        const char go = 'g';
        if (write(to_tracer[1], &go, 1) != 1 || !read_all(from_tracer[0], &error, sizeof error))
            reason = "the tracer ended before it could trace";
        else if (error != 0)
            reason = std::string("cannot trace: ") + std::strerror(error);
    }
    if (reason.empty()) {
        reason = load_filter();
        const char verdict = reason.empty() ? 'k' : 'r';
        if (write(to_tracer[1], &verdict, 1) != 1 && reason.empty())
            reason = "the tracer ended before it could trace";
    }
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    close(to_tracer[1]);
    close(from_tracer[0]);
    return reason;
}

} // namespace slewtick
