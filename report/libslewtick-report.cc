// libslewtick-report: preloaded behind the clock library, counts the clock
// reads of a process by function and clock, and writes them at its end.
//
// Like the clock library it is a guest in other people's processes: no C++
// runtime, no constructor, no allocation, no lock of its own (libc's lists of
// exit and fork handlers take one each, once), and no output while the
// program runs.
// Every function it defines hands the call on to the next definition
// unchanged (result, errno, what it stores); the counting is all it adds.
// Its line is written at exit, by an exit handler registered at the first
// read (a destructor where none was, which also writes a second line for
// what later exit handlers read), and before an exec replaces the image.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#ifdef SLEWTICK_REPORT_FTIME
#include <sys/timeb.h>
#endif

#include "guest_atomics.h"
#include "offset_value.h"
#include "utf8_character.h"

#define SLEWTICK_EXPORT extern "C" __attribute__((visibility("default")))

// libc's registry of exit handlers, which both glibc and musl have under
// these names (the C++ ABI's), and the handle it files ours under. The
// handle is what crtbeginS.o defines in every other shared object, which
// -nostartfiles leaves out.
extern "C" int __cxa_atexit(void (*handler)(void *), void *argument, void *object) noexcept;
extern "C" void __cxa_finalize(void *object) noexcept;
#ifdef __GLIBC__
// What pthread_atfork() calls, with the handle that files the handlers
// under the object they belong to. Weak: the same object is preloaded into
// musl programs, whose libc has no such name and whose loader would refuse
// to start the program for a strong reference to it.
extern "C" __attribute__((weak)) int __register_atfork(void (*prepare)(void), void (*parent)(void),
                                                       void (*child)(void), void *object) noexcept;
#endif
extern "C" __attribute__((visibility("hidden"))) void *__dso_handle;
void *__dso_handle = &__dso_handle;

// Declared as the platform's headers declare them: noexcept where glibc's
// __THROW says so, plain for musl's.
#ifdef __THROW
#define SLEWTICK_AS_DECLARED __THROW
#else
#define SLEWTICK_AS_DECLARED
#endif

// 32-bit glibc has a second, 64-bit time_t entry point for each clock
// function, which programs built with _TIME_BITS=64 call instead.
#if defined(__GLIBC__) && __TIMESIZE == 32
#define SLEWTICK_TIME64 1
#endif

namespace {

// What a read is counted as. The wall-clock kinds name the function and
// clock a programmer wrote; the 64-bit time_t forms count with their
// 32-bit twins. A time() call is counted by what the clock library ahead of
// this one made of it, decided at the call from the offset as it read then.
enum kind : unsigned {
    time_unshifted,    // SLEWTICK_OFFSET absent or zero
    time_shifted,      // non-zero, and the sum fits the caller's time_t
    time_overflowing,  // non-zero, and the sum does not fit: -1 with EOVERFLOW
    time_failed,       // the platform's clock failed: -1 either way
    gettimeofday_calls,
    realtime_reads,
    realtime_coarse_reads,
    tai_reads,
    realtime_alarm_reads,
    timespec_get_utc_calls,
    ftime_calls,
    ntp_gettime_calls,  // and ntp_gettimex(), which glibc's header calls in its place
    monotonic_reads,  // monotonic and boot-time clocks
    cpu_time_reads,   // process and thread CPU clocks, and dynamic clock ids
    other_clock_reads,  // clock ids this build does not know, timespec_get's other bases
    kind_count
};

struct kind_name {
    const char *name;
    bool wall_clock;
};

// Indexed by kind. The time() kinds share one part of the line, written
// apart.
constexpr kind_name kind_names[kind_count] = {
    {"time()", true},
    {"time()", true},
    {"time()", true},
    {"time()", true},
    {"gettimeofday()", true},
    {"clock_gettime(CLOCK_REALTIME)", true},
    {"clock_gettime(CLOCK_REALTIME_COARSE)", true},
    {"clock_gettime(CLOCK_TAI)", true},
    {"clock_gettime(CLOCK_REALTIME_ALARM)", true},
    {"timespec_get(TIME_UTC)", true},
    {"ftime()", true},
    {"ntp_gettime()", true},
    {"monotonic", false},
    {"CPU-time", false},
    {"other clock", false},
};

// One thread's counts, written by that thread alone, so that a call's
// addition finds the cache line its own and never waits for another core.
// The addition is atomic all the same: a signal handler that reads a clock
// may run between a plain load and store, and its count would be lost; on
// a line no other core writes it costs no more than they do. Word-sized, so
// that every target adds in one instruction or loop without libatomic; on
// 32-bit targets a count wraps after 2^32 calls.
struct alignas(128) slot {
    unsigned long counts[kind_count];
    int claimed;
};

// Enough for the threads of most programs; a thread that finds every slot
// claimed counts in 'shared_slot' instead: its counts stay exact, only its
// calls get dearer, as the threads that share it pass its line around. A
// slot is not given back when its thread ends, so that the thread's counts
// are still there at the end.
constexpr int slot_count = 256;
slot slots[slot_count];
slot shared_slot;

// The thread's slot, claimed at its first read. Initial-exec, so that finding
// it is one load from the thread pointer, with no call that might allocate;
// a preloaded object's thread storage is static.
__attribute__((tls_model("initial-exec"))) __thread slot *own_slot;

// Read once, at the first read of the process, so that a program that
// clears its environment later still reports where it was asked to.
enum target_kind { no_report, report_to_stderr, report_to_file };
target_kind report_target;
char report_path[4096];
// Standard error as it was at the first read, by device and inode: at the
// end the line goes to fd 2 only if it still names that file, and not to a
// file of the program's own that took the number after it closed fd 2. No
// descriptor of ours is kept: one would hold a pipe open in every child that
// forks without an exec, as a daemon does, and keep its reader waiting.
// glibc's plain fstat() on a 32-bit target fails with EOVERFLOW for a file
// whose inode number needs 64 bits; its 64-bit form does not. musl's is
// 64-bit throughout.
#ifdef __GLIBC__
using file_status = struct stat64;
inline int file_status_of(int fd, file_status *status) noexcept { return fstat64(fd, status); }
#else
using file_status = struct stat;
inline int file_status_of(int fd, file_status *status) noexcept { return fstat(fd, status); }
#endif
decltype(file_status::st_dev) report_device;
decltype(file_status::st_ino) report_inode;
// The process whose counts these are: a vfork() child shares them with its
// parent and must not report them; fork()'s child sets it anew.
pid_t counting_pid;
// 0: not yet read; 1: being read by one thread; 2: read.
int setup_state;
// Whether libc holds our exit handler, which then writes the line at exit
// in place of the destructor.
bool exit_handler_registered;

// The counts reported already, before an exec that failed; the next line
// reports only what came after.
unsigned long reported[kind_count];

void report_from_exit_handler(void *) noexcept;
void start_counting_anew() noexcept;

void read_setup() noexcept {
    if (!compare_and_swap(&setup_state, 0, 1))
        return;
    counting_pid = getpid();
    const char *where = getenv("SLEWTICK_REPORT");
    if (where == nullptr) {
        report_target = no_report;
    } else if (*where == '\0') {
        report_target = report_to_stderr;
        file_status standard_error;
        if (file_status_of(2, &standard_error) == 0) {
            report_device = standard_error.st_dev;
            report_inode = standard_error.st_ino;
        } else {
            report_target = no_report;
        }
    } else {
        size_t length = 0;
        while (where[length] != '\0' && length < sizeof report_path - 1) {
            report_path[length] = where[length];
            ++length;
        }
        // A path too long for the buffer cannot be opened as given.
        report_target = where[length] == '\0' ? report_to_file : no_report;
        report_path[length] = '\0';
    }
    // Registered now, after the program's own handlers of main() and before,
    // so that it runs ahead of them (libc runs them last first): GNU
    // programs close standard error in one, which a destructor would find
    // closed. A first read before the program registers its own is the
    // price; what a handler that runs after ours reads, the destructor
    // reports on a second line, where it can still write. glibc keeps its
    // first 32 handlers in a static block and musl its first 32 too, so in
    // the common case this allocates nothing; it takes libc's lock of the
    // list.
    // In secure execution nothing is written, so nothing is registered.
    if (report_target != no_report && getauxval(AT_SECURE) == 0 &&
        __cxa_atexit(report_from_exit_handler, nullptr, &__dso_handle) == 0) {
        store_relaxed(&exit_handler_registered, true);
#ifdef __GLIBC__
        // glibc's own forks, as daemon() makes, call no fork() of ours but
        // run these handlers; it keeps its first 48 in a static block, and
        // __cxa_finalize() on our handle takes ours off its list with the
        // exit handler. musl's pthread_atfork() allocates, and in a musl
        // program the name is missing.
        if (__register_atfork != nullptr)
            __register_atfork(nullptr, nullptr, start_counting_anew, &__dso_handle);
#endif
    }
    store_release(&setup_state, 2);
}

// Everything here runs inside a program's call, whose errno must be the
// call's own: the setup's fstat() of a closed fd 2, or libc's list of exit
// handlers growing, must not leave theirs behind.
[[gnu::noinline, gnu::cold]] slot *claim_slot() noexcept {
    int saved_errno = errno;
    read_setup();
    slot *claimed = &shared_slot;
    for (slot &candidate : slots) {
        if (load_relaxed(&candidate.claimed) == 0 && compare_and_swap(&candidate.claimed, 0, 1)) {
            claimed = &candidate;
            break;
        }
    }
    own_slot = claimed;
    errno = saved_errno;
    return claimed;
}

inline void count(kind k) noexcept {
    slot *s = own_slot;
    if (__builtin_expect(s == nullptr, 0))
        s = claim_slot();
    add_one(&s->counts[k]);
}

kind clock_kind(clockid_t clock) noexcept {
    switch (clock) {
    case CLOCK_REALTIME:
        return realtime_reads;
    case CLOCK_REALTIME_COARSE:
        return realtime_coarse_reads;
    case CLOCK_TAI:
        return tai_reads;
    case CLOCK_REALTIME_ALARM:
        return realtime_alarm_reads;
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
        return monotonic_reads;
    case CLOCK_PROCESS_CPUTIME_ID:
    case CLOCK_THREAD_CPUTIME_ID:
        return cpu_time_reads;
    default:
        // Negative ids are the kernel's dynamic clocks: another process's or
        // thread's CPU clock (clock_getcpuclockid) or a clock device's file.
        return clock < 0 ? cpu_time_reads : other_clock_reads;
    }
}

// The next definition of a function, looked up at its first call. The
// lookup may race on the first calls of several threads; each finds the
// same address, so the last store wins harmlessly.
[[gnu::noinline, gnu::cold]] void *look_up(void **next, const char *name) noexcept {
    // The loader may leave its own errno and message behind, which are not
    // the caller's.
    int saved_errno = errno;
    void *found = dlsym(RTLD_NEXT, name);
    dlerror();
    errno = saved_errno;
    store_relaxed(next, found);
    return found;
}

template <typename Function>
inline Function next(Function *cache, const char *name) noexcept {
    void **place = reinterpret_cast<void **>(cache);
    void *found = load_relaxed(place);
    if (__builtin_expect(found == nullptr, 0))
        found = look_up(place, name);
    return reinterpret_cast<Function>(found);
}

// What a call returns when no definition follows ours, which happens only
// when the library stands after libc in the search order and is reached
// through a pointer taken from it.
template <typename Result>
Result not_found() noexcept {
    errno = ENOSYS;
    return static_cast<Result>(-1);
}

// ---- The line ----

struct line_buffer {
    // Short enough for one write to a pipe to be atomic (PIPE_BUF).
    char text[4096];
    size_t length = 0;

    void add(const char *s) noexcept {
        while (*s != '\0' && length < sizeof text - 1)
            text[length++] = *s++;
    }
    // Word-sized: a 64-bit division on a 32-bit target would pull in a
    // libgcc helper, and with it an import of raise().
    void add_number(unsigned long n) noexcept {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0 && length < sizeof text - 1)
            text[length++] = digits[--count];
    }
    // A path is outside input: control characters (C0, DEL, and C1 as a
    // byte or as its UTF-8 form, which a terminal may obey) and backslashes
    // are written as \xHH, so that the line stays one line and reads back;
    // other UTF-8 is kept. It ends at 'limit' or at a null byte, which no
    // path holds.
    void add_escaped(const char *s, size_t limit) noexcept {
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < limit && s[i] != '\0' && length < sizeof text - 8; ++i) {
            const unsigned char *c = reinterpret_cast<const unsigned char *>(s + i);
            size_t character = c[0] >= 0x80 ? utf8_character_length(c, limit - i) : 0;
            if (character != 0 && !(c[0] == 0xc2 && c[1] <= 0x9f) && length + character < sizeof text - 8) {
                for (size_t k = 0; k < character; ++k)
                    text[length++] = s[i + k];
                i += character - 1;
            } else if (c[0] < 0x20 || c[0] == 0x7f || c[0] == '\\' || (c[0] >= 0x80 && c[0] <= 0x9f) ||
                       (c[0] == 0xc2 && character != 0)) {
                text[length++] = '\\';
                text[length++] = 'x';
                text[length++] = hex[c[0] >> 4];
                text[length++] = hex[c[0] & 15];
            } else {
                text[length++] = static_cast<char>(c[0]);
            }
        }
    }
};

// ---- What the clock library made of a time() call ----
// SLEWTICK_OFFSET is found and read at each call by the clock library's own
// code (offset_value.h), so that the two agree on every call: a program may
// set, change or remove the variable as it runs.

// What a time() or __time64() call that the next definition answered with
// 'now' came to in the clock library ahead of this one: -1 if the clock
// failed; unshifted with no offset or a zero one; otherwise the sum, unless
// it does not fit the caller's time_t (32 bits past 2038), where the clock
// library fails with EOVERFLOW. Whether the clock library is ahead at all is
// asked once, at the end.
template <typename Time>
inline kind time_kind(Time now) noexcept {
    if (now == static_cast<Time>(-1))
        return time_failed;
    const char *offset_string = find_offset_string();
    if (offset_string == nullptr)
        return time_unshifted;
    parsed_offset offset = read_offset(offset_string);
    if (offset.fits && offset.seconds == 0)
        return time_unshifted;
    Time shifted;
    if (!offset.fits || __builtin_add_overflow(now, offset.seconds, &shifted))
        return time_overflowing;
    return time_shifted;
}

}  // namespace

SLEWTICK_EXPORT time_t time(time_t *t) SLEWTICK_AS_DECLARED;
extern "C" __attribute__((visibility("hidden"), alias("time"))) time_t own_time(time_t *) noexcept;

namespace {

// Whether the program's time() is another object's, ahead of this one: the
// clock library's, which shifted the calls counted here. Without it, as when
// only this library was preloaded, nothing shifted them.
bool clock_library_ahead() noexcept {
    void *first = dlsym(RTLD_DEFAULT, "time");
    dlerror();
    return first != nullptr && first != reinterpret_cast<void *>(&own_time);
}

// A 32-bit program's report may grow past 2 GiB, which open() refuses
// without it.
#ifdef O_LARGEFILE
constexpr int large_file = O_LARGEFILE;
#else
constexpr int large_file = 0;
#endif

bool names_standard_error(int fd) noexcept {
    file_status file;
    return file_status_of(fd, &file) == 0 && file.st_dev == report_device && file.st_ino == report_inode;
}

// One write, so that lines of processes writing at once never mix, with
// SIGPIPE blocked: a reader that has gone (a pipe into `true`) must not kill
// the program at its exit or exec, with a status that is not its own. The
// signal the write raised is taken back before the mask is restored, unless
// one was pending already, which is the program's; the write's own EPIPE
// failure is the one sign of it.
void write_without_signal(int fd, const line_buffer &line) noexcept {
    sigset_t pipe_signal, program_mask, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &program_mask) != 0)
        return;
    bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    while ((written = write(fd, line.text, line.length)) < 0 && errno == EINTR) {
    }
    if (written < 0 && errno == EPIPE && !was_pending) {
        const struct timespec no_wait = {0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
}

void write_line(const line_buffer &line) noexcept {
    if (report_target == report_to_stderr) {
        // The program may have closed fd 2 and reused the number for a file
        // of its own; then nothing is written.
        if (names_standard_error(2))
            write_without_signal(2, line);
        return;
    }
    // Opened without waiting: a FIFO whose reader has gone (one that read
    // the command's check to its end) would otherwise hold the program at its
    // exit or exec for as long as none comes. The write then waits as a
    // program's own would, so that a reader slower than the lines loses none.
    int fd = open(report_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | large_file, 0666);
    if (fd < 0)
        return;
    if (fcntl(fd, F_SETFL, O_APPEND) == 0)
        write_without_signal(fd, line);
    close(fd);
}

// Adds the time() part of the line: the calls the clock library shifted,
// those it did not, and those it failed, as they were counted at each call.
// Without the clock library ahead, nothing shifted them or failed them.
// Returns whether there were any, and sets how many were shifted.
bool add_time_calls(line_buffer &line, const unsigned long *totals, unsigned long *shifted_calls) noexcept {
    unsigned long shifted = totals[time_shifted];
    unsigned long unshifted = totals[time_unshifted];
    unsigned long overflowing = totals[time_overflowing];
    if (shifted + overflowing != 0 && !clock_library_ahead()) {
        unshifted += shifted + overflowing;
        shifted = overflowing = 0;
    }
    struct part {
        unsigned long calls;
        const char *what;
    } parts[] = {{shifted, " shifted"},
                 {unshifted, " not shifted"},
                 {overflowing, " failed (EOVERFLOW)"},
                 {totals[time_failed], " failed"}};
    bool first = true;
    for (const part &p : parts) {
        if (p.calls == 0)
            continue;
        line.add(first ? "time() " : ", ");
        line.add_number(p.calls);
        if (first)
            line.add(p.calls == 1 ? " call" : " calls");
        line.add(p.what);
        first = false;
    }
    *shifted_calls = shifted;
    return !first;
}

// Writes the process's line, if it read any clock since the last one and was
// asked to report, and marks what it reported as reported.
void report() noexcept {
    if (load_acquire(&setup_state) != 2 || report_target == no_report)
        return;
    // A vfork() child's counts are its parent's; in secure execution the
    // path is not the program's owner's to choose.
    if (counting_pid != getpid() || getauxval(AT_SECURE) != 0)
        return;
    unsigned long totals[kind_count] = {};
    for (const slot &s : slots) {
        for (unsigned k = 0; k < kind_count; ++k)
            totals[k] += load_relaxed(&s.counts[k]);
    }
    unsigned long any = 0;
    for (unsigned k = 0; k < kind_count; ++k) {
        totals[k] += load_relaxed(&shared_slot.counts[k]);
        unsigned long total = totals[k];
        totals[k] -= reported[k];
        reported[k] = total;
        any |= totals[k];
    }
    if (any == 0)
        return;

    line_buffer line;
    line.add("slewtick: ");
    char path[2048];
    // /proc/self is the main thread, whose link is gone once it has ended
    // and another thread calls exit(). The name the program was executed by
    // is then the nearest: /proc/thread-self/exe would name the emulator
    // under qemu or valgrind, which answer for /proc/self/exe alone.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    const char *executed = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (length >= 0)
        line.add_escaped(path, static_cast<size_t>(length));
    else if (executed != nullptr)
        line.add_escaped(executed, sizeof path);
    else
        line.add("(unknown program)");
    line.add("[");
    line.add_number(static_cast<unsigned long>(getpid()));
    line.add("]: ");

    unsigned long shifted;
    bool first = !add_time_calls(line, totals, &shifted);
    unsigned long wall_clock_reads = 0;
    for (unsigned k = time_failed + 1; k < kind_count; ++k) {
        if (totals[k] == 0)
            continue;
        if (!first)
            line.add("; ");
        first = false;
        const kind_name &name = kind_names[k];
        if (name.wall_clock) {
            wall_clock_reads += totals[k];
            line.add(name.name);
            line.add(" ");
            line.add_number(totals[k]);
            line.add(totals[k] == 1 ? " call not shifted" : " calls not shifted");
        } else {
            line.add_number(totals[k]);
            line.add(" ");
            line.add(name.name);
            line.add(totals[k] == 1 ? " read (not a date)" : " reads (not dates)");
        }
    }
    for (unsigned k = time_unshifted; k <= time_failed; ++k)
        wall_clock_reads += totals[k];
    // Said outright, since it answers the question a reader of the line asks.
    if (wall_clock_reads != 0 && shifted == 0)
        line.add("; none of its wall-clock reads was shifted");
    line.text[line.length++] = '\n';
    write_line(line);
}

// Before an exec, which replaces the image and would take the counts with
// it, and at exit; the caller's errno is left as it was.
void report_keeping_errno() noexcept {
    int saved_errno = errno;
    report();
    errno = saved_errno;
}

// Registered with libc at the first read. A program that ends through
// _exit() or a signal runs neither this nor the destructor, and writes
// nothing.
void report_from_exit_handler(void *) noexcept {
    report_keeping_errno();
}

// The fallback, for a process whose handler was not registered (libc could
// not grow its list), and the last word for one whose was: libc has run it
// at exit, ahead of the program's handlers registered before it, and this
// runs after them all, so that a clock one of them read is reported, on a
// line of its own. At a dlclose() the handler runs now and is taken off
// libc's list, which would otherwise call into an unmapped object at exit:
// what crtbeginS.o's destructor does for every other shared object.
__attribute__((destructor)) void report_at_exit() noexcept {
    if (load_relaxed(&exit_handler_registered))
        __cxa_finalize(&__dso_handle);
    report_keeping_errno();
}

// A fork() child counts its own reads from zero: called by our fork() and
// _Fork(), and on glibc as a fork handler, for the forks libc makes itself.
// Only the forking thread lives on in the child, so every other slot is
// free again.
// The stores are atomic like every other access to the slots, although the
// child has one thread: a thread checker cannot know that, and would take
// them for a race with the parent's threads' counts.
void start_counting_anew() noexcept {
    for (slot &s : slots) {
        for (unsigned long &c : s.counts)
            store_relaxed(&c, 0ul);
        store_relaxed(&s.claimed, static_cast<int>(&s == own_slot));
    }
    for (unsigned long &c : shared_slot.counts)
        store_relaxed(&c, 0ul);
    for (unsigned long &c : reported)
        c = 0;
    counting_pid = getpid();
}

using time_function = decltype(&::time);
using gettimeofday_function = int (*)(struct timeval *, void *);
using clock_gettime_function = decltype(&::clock_gettime);
using timespec_get_function = decltype(&::timespec_get);
using fork_function = decltype(&::fork);
using execve_function = decltype(&::execve);
using execv_function = decltype(&::execv);
using fexecve_function = decltype(&::fexecve);

time_function next_time;
gettimeofday_function next_gettimeofday;
clock_gettime_function next_clock_gettime;
timespec_get_function next_timespec_get;
fork_function next_fork;
execve_function next_execve;
execv_function next_execv;
execv_function next_execvp;
execve_function next_execvpe;
fexecve_function next_fexecve;

#ifdef SLEWTICK_TIME64
// The 64-bit time_t forms, whose structures this code only passes on.
using time64_function = int64_t (*)(int64_t *);
using gettimeofday64_function = int (*)(void *, void *);
using clock_gettime64_function = int (*)(clockid_t, void *);
using timespec_get64_function = int (*)(void *, int);
time64_function next_time64;
gettimeofday64_function next_gettimeofday64;
clock_gettime64_function next_clock_gettime64;
timespec_get64_function next_timespec_get64;
#endif

}  // namespace

// ---- The clock functions: counted, then handed on ----

// Counted after the call, by what it returned.
SLEWTICK_EXPORT time_t time(time_t *t) SLEWTICK_AS_DECLARED {
    time_function real = next(&next_time, "time");
    time_t now = real != nullptr ? real(t) : not_found<time_t>();
    count(time_kind(now));
    return now;
}

// glibc (for C++) and musl declare the obsolete timezone parameter as
// void *; the definition takes that shape.
SLEWTICK_EXPORT int gettimeofday(struct timeval *tv, void *tz) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int gettimeofday(struct timeval *tv, void *tz) SLEWTICK_AS_DECLARED {
    count(gettimeofday_calls);
    gettimeofday_function real = next(&next_gettimeofday, "gettimeofday");
    return real != nullptr ? real(tv, tz) : not_found<int>();
}

SLEWTICK_EXPORT int clock_gettime(clockid_t clock, struct timespec *now) SLEWTICK_AS_DECLARED {
    count(clock_kind(clock));
    clock_gettime_function real = next(&next_clock_gettime, "clock_gettime");
    return real != nullptr ? real(clock, now) : not_found<int>();
}

SLEWTICK_EXPORT int timespec_get(struct timespec *now, int base) SLEWTICK_AS_DECLARED {
    count(base == TIME_UTC ? timespec_get_utc_calls : other_clock_reads);
    timespec_get_function real = next(&next_timespec_get, "timespec_get");
    // timespec_get() reports failure as 0 and sets no errno.
    return real != nullptr ? real(now, base) : 0;
}

#ifdef SLEWTICK_REPORT_FTIME
// Deprecated in glibc, but still called by old programs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace {
using ftime_function = decltype(&::ftime);
ftime_function next_ftime;
}  // namespace

SLEWTICK_EXPORT int ftime(struct timeb *now) {
    count(ftime_calls);
    ftime_function real = next(&next_ftime, "ftime");
    return real != nullptr ? real(now) : not_found<int>();
}
#endif

#ifdef SLEWTICK_REPORT_NTP
// The NTP interface's read of the system clock. Declared here, not by
// <sys/timex.h>, which makes one name stand for another; the structure is
// only passed on.
namespace {
using ntp_gettime_function = int (*)(void *);
ntp_gettime_function next_ntp_gettime;
ntp_gettime_function next_ntp_gettimex;
}  // namespace

SLEWTICK_EXPORT int ntp_gettime(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int ntp_gettime(void *now) SLEWTICK_AS_DECLARED {
    count(ntp_gettime_calls);
    ntp_gettime_function real = next(&next_ntp_gettime, "ntp_gettime");
    return real != nullptr ? real(now) : not_found<int>();
}

SLEWTICK_EXPORT int ntp_gettimex(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int ntp_gettimex(void *now) SLEWTICK_AS_DECLARED {
    count(ntp_gettime_calls);
    ntp_gettime_function real = next(&next_ntp_gettimex, "ntp_gettimex");
    return real != nullptr ? real(now) : not_found<int>();
}

#ifdef SLEWTICK_TIME64
namespace {
ntp_gettime_function next_ntp_gettime64;
ntp_gettime_function next_ntp_gettimex64;
}  // namespace

SLEWTICK_EXPORT int __ntp_gettime64(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int __ntp_gettime64(void *now) SLEWTICK_AS_DECLARED {
    count(ntp_gettime_calls);
    ntp_gettime_function real = next(&next_ntp_gettime64, "__ntp_gettime64");
    return real != nullptr ? real(now) : not_found<int>();
}

SLEWTICK_EXPORT int __ntp_gettimex64(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int __ntp_gettimex64(void *now) SLEWTICK_AS_DECLARED {
    count(ntp_gettime_calls);
    ntp_gettime_function real = next(&next_ntp_gettimex64, "__ntp_gettimex64");
    return real != nullptr ? real(now) : not_found<int>();
}
#endif
#endif

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int64_t __time64(int64_t *t) SLEWTICK_AS_DECLARED {
    time64_function real = next(&next_time64, "__time64");
    int64_t now = real != nullptr ? real(t) : not_found<int64_t>();
    count(time_kind(now));
    return now;
}

SLEWTICK_EXPORT int __gettimeofday64(void *tv, void *tz) SLEWTICK_AS_DECLARED {
    count(gettimeofday_calls);
    gettimeofday64_function real = next(&next_gettimeofday64, "__gettimeofday64");
    return real != nullptr ? real(tv, tz) : not_found<int>();
}

SLEWTICK_EXPORT int __clock_gettime64(clockid_t clock, void *now) SLEWTICK_AS_DECLARED {
    count(clock_kind(clock));
    clock_gettime64_function real = next(&next_clock_gettime64, "__clock_gettime64");
    return real != nullptr ? real(clock, now) : not_found<int>();
}

SLEWTICK_EXPORT int __timespec_get64(void *now, int base) SLEWTICK_AS_DECLARED {
    count(base == TIME_UTC ? timespec_get_utc_calls : other_clock_reads);
    timespec_get64_function real = next(&next_timespec_get64, "__timespec_get64");
    return real != nullptr ? real(now, base) : 0;
}
#endif

// ---- fork: the child starts from zero ----

SLEWTICK_EXPORT pid_t fork(void) SLEWTICK_AS_DECLARED {
    fork_function real = next(&next_fork, "fork");
    if (real == nullptr)
        return not_found<pid_t>();
    pid_t child = real();
    // On glibc our fork handler has started the child's counts already, and
    // the program's handlers after it may have counted reads of the child.
    if (child == 0 && counting_pid != getpid())
        start_counting_anew();
    return child;
}

#ifdef SLEWTICK_REPORT_FORK_WITHOUT_HANDLERS
namespace {
fork_function next_fork_without_handlers;
}  // namespace

SLEWTICK_EXPORT pid_t _Fork(void) SLEWTICK_AS_DECLARED {
    fork_function real = next(&next_fork_without_handlers, "_Fork");
    if (real == nullptr)
        return not_found<pid_t>();
    pid_t child = real();
    // On glibc our fork handler has started the child's counts already, and
    // the program's handlers after it may have counted reads of the child.
    if (child == 0 && counting_pid != getpid())
        start_counting_anew();
    return child;
}
#endif

// ---- The exec functions: the line first, since the image is replaced ----
// libc's own exec functions call its execve() internally, not through the
// loader, so each is defined here.

SLEWTICK_EXPORT int execve(const char *path, char *const argv[], char *const envp[]) SLEWTICK_AS_DECLARED {
    report_keeping_errno();
    execve_function real = next(&next_execve, "execve");
    return real != nullptr ? real(path, argv, envp) : not_found<int>();
}

SLEWTICK_EXPORT int execv(const char *path, char *const argv[]) SLEWTICK_AS_DECLARED {
    report_keeping_errno();
    execv_function real = next(&next_execv, "execv");
    return real != nullptr ? real(path, argv) : not_found<int>();
}

SLEWTICK_EXPORT int execvp(const char *file, char *const argv[]) SLEWTICK_AS_DECLARED {
    report_keeping_errno();
    execv_function real = next(&next_execvp, "execvp");
    return real != nullptr ? real(file, argv) : not_found<int>();
}

SLEWTICK_EXPORT int execvpe(const char *file, char *const argv[], char *const envp[]) SLEWTICK_AS_DECLARED {
    report_keeping_errno();
    execve_function real = next(&next_execvpe, "execvpe");
    return real != nullptr ? real(file, argv, envp) : not_found<int>();
}

SLEWTICK_EXPORT int fexecve(int fd, char *const argv[], char *const envp[]) SLEWTICK_AS_DECLARED {
    report_keeping_errno();
    fexecve_function real = next(&next_fexecve, "fexecve");
    return real != nullptr ? real(fd, argv, envp) : not_found<int>();
}

#ifdef SLEWTICK_REPORT_EXECVEAT
namespace {
using execveat_function = decltype(&::execveat);
execveat_function next_execveat;
}  // namespace

SLEWTICK_EXPORT int execveat(int dirfd, const char *path, char *const argv[], char *const envp[],
                             int flags) SLEWTICK_AS_DECLARED {
    report_keeping_errno();
    execveat_function real = next(&next_execveat, "execveat");
    return real != nullptr ? real(dirfd, path, argv, envp, flags) : not_found<int>();
}
#endif

// The list forms gather their arguments on the stack, as libc's own do, and
// go on to the next execv(), execve() or execvp(): the line is written
// once, here.
namespace {
size_t count_arguments(va_list arguments) noexcept {
    size_t n = 1;
    while (va_arg(arguments, const char *) != nullptr)
        ++n;
    return n;
}

// Fills 'argv' (n + 1 entries, the last the null pointer) and leaves
// 'arguments' past it, where execle()'s environment follows.
void gather_arguments(const char **argv, const char *arg, size_t n, va_list *arguments) noexcept {
    argv[0] = arg;
    for (size_t i = 1; i <= n; ++i)
        argv[i] = va_arg(*arguments, const char *);
}
}  // namespace

SLEWTICK_EXPORT int execl(const char *path, const char *arg, ...) SLEWTICK_AS_DECLARED {
    va_list arguments;
    va_start(arguments, arg);
    size_t n = count_arguments(arguments);
    va_end(arguments);
    const char **argv = static_cast<const char **>(__builtin_alloca(sizeof(char *) * (n + 1)));
    va_start(arguments, arg);
    gather_arguments(argv, arg, n, &arguments);
    va_end(arguments);
    report_keeping_errno();
    execv_function real = next(&next_execv, "execv");
    return real != nullptr ? real(path, const_cast<char *const *>(argv)) : not_found<int>();
}

SLEWTICK_EXPORT int execlp(const char *file, const char *arg, ...) SLEWTICK_AS_DECLARED {
    va_list arguments;
    va_start(arguments, arg);
    size_t n = count_arguments(arguments);
    va_end(arguments);
    const char **argv = static_cast<const char **>(__builtin_alloca(sizeof(char *) * (n + 1)));
    va_start(arguments, arg);
    gather_arguments(argv, arg, n, &arguments);
    va_end(arguments);
    report_keeping_errno();
    execv_function real = next(&next_execvp, "execvp");
    return real != nullptr ? real(file, const_cast<char *const *>(argv)) : not_found<int>();
}

SLEWTICK_EXPORT int execle(const char *path, const char *arg, ...) SLEWTICK_AS_DECLARED {
    va_list arguments;
    va_start(arguments, arg);
    size_t n = count_arguments(arguments);
    va_end(arguments);
    const char **argv = static_cast<const char **>(__builtin_alloca(sizeof(char *) * (n + 1)));
    va_start(arguments, arg);
    gather_arguments(argv, arg, n, &arguments);
    char *const *envp = va_arg(arguments, char *const *);
    va_end(arguments);
    report_keeping_errno();
    execve_function real = next(&next_execve, "execve");
    return real != nullptr ? real(path, const_cast<char *const *>(argv), envp) : not_found<int>();
}

