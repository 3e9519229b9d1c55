// libslewtick-report: preloaded behind the clock libraries, counts the clock
// reads of a process by function, clock and outcome, and writes them at its
// end.
//
// Like the clock libraries it is a guest in other people's processes: no C++
// runtime, no allocation, no lock of its own, and no output while the
// program runs. Every function it defines hands the call on to the next
// definition unchanged (result, errno, what it stores); the counting is all
// it adds, and a read may come from a signal handler, so nothing on that
// path allocates, locks or asks the loader anything but the one lookup of
// the next definition.
// What must be registered with libc (the exit handler that writes the line,
// the fork handler) is registered by a constructor, at load, before the
// program has any signal handler and while libc's lists are in their static
// blocks. The line is written by that exit handler, which glibc runs after
// every destructor, so that reads in other libraries' destructors are in it;
// to standard error also by one kept on top of the program's own exit
// handlers, ahead of the one a GNU program closes standard error in; and
// before an exec replaces the image.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#ifdef SLEWTICK_REPORT_FTIME
#include <sys/timeb.h>
#endif

#include "found_offset.h"
#include "guest_atomics.h"
#include "offset_value.h"
#include "utf8_character.h"

#define SLEWTICK_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef __GLIBC__
// What pthread_atfork() calls, with the handle that files the handlers
// under the object they belong to. Weak: the same object is preloaded into
// musl programs, whose libc has no such name and whose loader would refuse
// to start the program for a strong reference to it.
extern "C" __attribute__((weak)) int __register_atfork(void (*prepare)(void), void (*parent)(void),
                                                       void (*child)(void), void *object) noexcept;
#endif
// The handle our exit handlers are filed under, which crtbeginS.o defines in
// every other shared object and -nostartfiles leaves out. The library is
// linked -z nodelete, so that a dlclose() never unmaps the code they call.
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

// What a read is counted as: the function and clock a programmer wrote.
// The 64-bit time_t forms count with their 32-bit twins.
enum kind : unsigned {
    time_calls,
    gettimeofday_calls,
    realtime_reads,
    realtime_coarse_reads,
    tai_reads,
    realtime_alarm_reads,
    timespec_get_utc_calls,
    ftime_calls,
    ntp_gettime_calls,  // and ntp_gettimex(), which glibc's header calls in its place
    monotonic_reads,    // monotonic and boot-time clocks
    cpu_time_reads,     // process and thread CPU clocks, and dynamic clock ids
    other_clock_reads,  // clock ids this build does not know, timespec_get's other bases
    kind_count
};

struct kind_name {
    const char *name;
    bool wall_clock;
};

constexpr kind_name kind_names[kind_count] = {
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

// How a call came out: shifted by a clock library ahead of or behind this
// one, answered unshifted, or failed, by the errno it failed with. A read
// the clock library made fail (a sum past the caller's time_t) is a failure
// with EOVERFLOW, as the program saw it.
enum outcome : unsigned {
    shifted,
    not_shifted,
    failed_eoverflow,
    failed_einval,
    failed_efault,
    failed_enosys,
    failed_eperm,
    failed_otherwise,  // another errno, or none (timespec_get() sets none)
    // Past 2038 through the wall-clock library's 64-bit read, from a caller
    // this library could not place: shifted for a 64-bit time_t, failed
    // with EOVERFLOW for a 32-bit one.
    shifted_or_eoverflow,
    outcome_count
};

constexpr const char *outcome_names[outcome_count] = {
    " shifted", " not shifted", " failed (EOVERFLOW)", " failed (EINVAL)", " failed (EFAULT)",
    " failed (ENOSYS)", " failed (EPERM)", " failed",
    " shifted past 2038, or failed (EOVERFLOW) if the caller's time_t has 32 bits (cannot tell which)",
};

outcome failure(int error) noexcept {
    switch (error) {
    case EOVERFLOW:
        return failed_eoverflow;
    case EINVAL:
        return failed_einval;
    case EFAULT:
        return failed_efault;
    case ENOSYS:
        return failed_enosys;
    case EPERM:
        return failed_eperm;
    default:
        return failed_otherwise;
    }
}

// A count that does not wrap in any program's lifetime: 64 bits on every
// target. Where a word has 32 bits, the low word's carry goes into the high
// one, so that each addition is still one word-sized atomic instruction (no
// libatomic, no 64-bit compare-and-swap loop) and a signal handler that
// counts between the two halves loses nothing.
#if defined(__arm__) && __ARM_ARCH < 6
inline unsigned long fetch_add_one(unsigned long *p) noexcept { return __sync_fetch_and_add(p, 1ul); }
#else
inline unsigned long fetch_add_one(unsigned long *p) noexcept { return __atomic_fetch_add(p, 1ul, __ATOMIC_RELAXED); }
#endif

#if __SIZEOF_LONG__ >= 8
struct tally {
    unsigned long value;
};
inline void add_one(tally *t) noexcept { add_one(&t->value); }
inline uint64_t value_of(const tally &t) noexcept { return load_relaxed(&t.value); }
inline void clear(tally *t) noexcept { store_relaxed(&t->value, 0ul); }
#else
struct tally {
    unsigned long low;
    unsigned long high;
};
inline void add_one(tally *t) noexcept {
    if (fetch_add_one(&t->low) == ~0ul)
        add_one(&t->high);
}
inline uint64_t value_of(const tally &t) noexcept {
    return uint64_t{load_relaxed(&t.high)} << 32 | load_relaxed(&t.low);
}
inline void clear(tally *t) noexcept {
    store_relaxed(&t->low, 0ul);
    store_relaxed(&t->high, 0ul);
}
#endif

using totals_table = uint64_t[kind_count][outcome_count];

// One thread's counts, written by that thread alone, so that a call's
// addition finds the cache line its own and never waits for another core.
// The addition is atomic all the same: a signal handler that reads a clock
// may run between a plain load and store, and its count would be lost; on
// a line no other core writes it costs no more than they do.
struct alignas(128) slot {
    tally counts[kind_count][outcome_count];
    int claimed;
};

// Enough for the threads a program has running at once; a thread that finds
// every slot claimed counts in 'shared_slot' instead: its counts stay exact,
// only its calls get dearer, as the threads that share it pass its line
// around. A slot is given back when its thread ends, with its counts, which
// the next thread to claim it adds to: the sum over the slots is the same,
// and a program that has run many short-lived threads still finds free ones.
constexpr int slot_count = 256;
slot slots[slot_count];
slot shared_slot;

// The key whose destructor gives a thread's slot back as the thread ends,
// made at load; -1 where it could not be, or where setting its value could
// allocate (glibc keeps the first 32 keys' values in the thread's own
// block, and allocates for the others), as a first read in a signal handler
// must not.
pthread_key_t slot_key;
bool slots_given_back;

// The thread's slot, claimed at its first read. Initial-exec, so that finding
// it is one load from the thread pointer, with no call that might allocate;
// a preloaded object's thread storage is static.
__attribute__((tls_model("initial-exec"))) __thread slot *own_slot;

// ---- Set up at load ----
// Everything the line needs that is not a count is read by the constructor,
// once: the settings (so that a program that clears its environment later
// still reports where it was asked to), the standard error the process
// started with, its path, and which clock libraries stand around this one.

enum target_kind { no_report, report_to_stderr, report_to_file };
target_kind report_target;
char report_path[4096];
// Standard error as the process started with it, by device and inode: the
// line goes to fd 2 only if it still names that file, and not to a file of
// the program's own that took the number after it closed fd 2 (one opened
// before the first read included). No descriptor of ours is kept: one would
// hold a pipe open in every child that forks without an exec, as a daemon
// does, and keep its reader waiting. glibc's plain fstat() on a 32-bit
// target fails with EOVERFLOW for a file whose inode number needs 64 bits;
// its 64-bit form does not. musl's is 64-bit throughout.
#ifdef __GLIBC__
using file_status = struct stat64;
inline int file_status_of(int fd, file_status *status) noexcept { return fstat64(fd, status); }
#else
using file_status = struct stat;
inline int file_status_of(int fd, file_status *status) noexcept { return fstat(fd, status); }
#endif
// The same file is not enough: a program that closed fd 2 may open the file
// standard error was redirected to again, for its own records, and the line
// must not go into them. Without a descriptor of ours to compare with, the
// open file is known by what its flags were at load as well: the access mode
// and O_APPEND, which a new open of the same file for records rarely repeats.
bool had_standard_error;
decltype(file_status::st_dev) standard_error_device;
decltype(file_status::st_ino) standard_error_inode;
decltype(file_status::st_mode) standard_error_type;
int standard_error_flags;
constexpr int identifying_flags = O_ACCMODE | O_APPEND;
// /proc/self/exe as it read at load: it names the main thread, whose link is
// gone once that thread has ended and another calls exit().
char program_path[4096];
ssize_t program_path_length = -1;
// The process whose counts these are: a vfork() child shares them with its
// parent and must not report them; fork()'s child sets it anew.
pid_t counting_pid;
// Set last by the constructor, with release: report() runs only after it.
int setup_done;

// Where a clock library stands from this one in the search order: ahead,
// where this one sees the real time and judges what it made of each call
// from the offset as it read at the call; behind, where this one sees the
// call as it shifted it; or not loaded, where nothing shifted anything.
enum position { absent, ahead, behind };
position clock_library;       // libslewtick: time()
position wall_clock_library;  // libslewtick-wallclock: every other wall-clock read
// Set, with release, once the two are known: by the constructor, or by a read
// that comes before it (a linked library's constructor runs before this one's).
int clock_libraries_found;
void find_clock_libraries() noexcept;

inline position clock_library_position() noexcept {
    if (__builtin_expect(load_acquire(&clock_libraries_found) == 0, 0))
        find_clock_libraries();
    return clock_library;
}

inline position wall_clock_library_position() noexcept {
    if (__builtin_expect(load_acquire(&clock_libraries_found) == 0, 0))
        find_clock_libraries();
    return wall_clock_library;
}

#ifdef SLEWTICK_TIME64
// On 32-bit glibc the wall-clock library reads a 32-bit caller's clock
// through the 64-bit function, which is this library's, and then fails the
// call with EOVERFLOW where the sum does not fit 32 bits: which caller it
// was, only the return address into the wall-clock library's own function
// tells. Its functions' extents, by their symbols, found at load.
struct code_range {
    uintptr_t start;
    uintptr_t end;
};
enum wide_read {
    wide_clock_gettime,
    wide_gettimeofday,
    wide_timespec_get,
    wide_ntp_gettime,
    wide_ntp_gettimex,
    wide_read_count
};
code_range narrow_callers[wide_read_count];  // clock_gettime, gettimeofday, timespec_get, the NTP reads
code_range wide_callers[wide_read_count];    // their __*64 forms
#endif

// The exit handlers. The final one is registered at load, ahead of the
// loader's own (glibc registers that as the program starts), so it runs
// after every destructor; the one on top is registered again after each
// handler the program registers, while the report goes to standard error.
bool final_handler_registered;
bool final_handler_ran;
unsigned long top_handler_generation;

// The objects loaded with the program, by the extent of their segments,
// noted at load: they are never unloaded, so what is filed under them runs
// only at exit. A handler filed under another object (a plugin's, which its
// dlclose() runs and frees) gets none of ours above it: ours would stay in
// libc's list after the plugin's had gone, and keep libc from reusing their
// slots, so that a program loading and unloading a plugin grew for ever.
struct object_extent {
    uintptr_t start;
    uintptr_t end;
};
constexpr int startup_object_limit = 256;
object_extent startup_objects[startup_object_limit];
int startup_object_count;
bool more_startup_objects;  // past the limit: an object not found is taken as one of them

// The counts reported already, by an earlier line (before an exec that
// failed, or by the handler on top); the next line reports only what came
// after. How many were shifted, over every line, for the note.
totals_table reported;
uint64_t shifted_reported;
// A line lost to a file that could not be opened or written is said once
// on standard error.
bool loss_said;

void start_counting_anew() noexcept;

// Whether exit handlers filed under 'object' stay until exit: those of no
// object, and those of an object loaded with the program.
bool stays_until_exit(const void *object) noexcept {
    if (object == nullptr)
        return true;
    uintptr_t address = reinterpret_cast<uintptr_t>(object);
    for (int i = 0; i < startup_object_count; ++i) {
        if (address >= startup_objects[i].start && address < startup_objects[i].end)
            return true;
    }
    return more_startup_objects;
}

// Runs inside a program's call, whose errno must be the call's own
// (pthread_setspecific() returns its error, and should set none).
[[gnu::noinline, gnu::cold]] slot *claim_slot() noexcept {
    int saved_errno = errno;
    slot *claimed = &shared_slot;
    for (slot &candidate : slots) {
        if (load_relaxed(&candidate.claimed) == 0 && compare_and_swap(&candidate.claimed, 0, 1)) {
            claimed = &candidate;
            break;
        }
    }
    own_slot = claimed;
    if (claimed != &shared_slot && load_acquire(&slots_given_back))
        pthread_setspecific(slot_key, claimed);
    errno = saved_errno;
    return claimed;
}

// The destructor of the slot's key, as the thread ends. A read in another
// key's destructor after it claims a slot again.
void give_back_slot(void *claimed) noexcept {
    own_slot = nullptr;
    store_release(&static_cast<slot *>(claimed)->claimed, 0);
}

inline void count(kind k, outcome o) noexcept {
    slot *s = own_slot;
    if (__builtin_expect(s == nullptr, 0))
        s = claim_slot();
    add_one(&s->counts[k][o]);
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

// ---- What a clock library made of a call ----
// SLEWTICK_OFFSET is found and read at each call by the clock libraries' own
// code (found_offset.h, offset_value.h), so that this one judges each call by
// the rules they shift by: a program may set, change or remove the variable
// as it runs. Where it was last found is kept, as the wall-clock library
// keeps it, so that a judgement costs the same at any size of environment.
// (Another thread that changes it between the clock library's reading and
// this one's makes the two disagree on that call; see the manual.)

// The offset as it reads now, and whether a clock library shifts by it:
// not where it is absent or ignored, or reads as zero.
struct current_offset {
    parsed_offset offset;
    bool shifts;
};

inline current_offset offset_now() noexcept {
    const char *offset_string = offset_string_now();
    if (offset_string == nullptr)
        return {{0, true}, false};
    parsed_offset offset = read_offset(offset_string);
    return {offset, !(offset.fits && offset.seconds == 0)};
}

// A call that succeeded with 'seen' the seconds it answered (the real time
// where the library is ahead), as the library at 'where' made it with the
// offset 'now': unshifted with no offset or a zero one; shifted, unless the
// sum does not fit the caller's time_t (a 32-bit one past 2038) or the offset
// does not fit 64 bits, where the library ahead fails the call with
// EOVERFLOW. Behind this one, it has failed such a call already, and this one
// never saw a success.
template <typename Time>
inline outcome judged_by(Time seen, position where, const current_offset &now) noexcept {
    if (!now.shifts)
        return not_shifted;
    if (where == behind)
        return shifted;
    Time sum;
    if (!now.offset.fits || __builtin_add_overflow(seen, now.offset.seconds, &sum))
        return failed_eoverflow;
    return shifted;
}

// The same, with no look at the environment where no library shifts.
template <typename Time>
inline outcome judged(Time seen, position where) noexcept {
    if (where == absent)
        return not_shifted;
    return judged_by(seen, where, offset_now());
}

// A wall-clock read that stores what it read in a structure whose first
// member is the seconds, of type Time: a timespec, timeval, timeb or
// ntptimeval, or their 64-bit time_t forms. 'answer' is null where the
// caller asked for nothing to be stored: then there was nothing to shift.
template <typename Time>
inline outcome wall_clock_outcome(bool succeeded, const void *answer) noexcept {
    if (!succeeded)
        return failure(errno);
    if (answer == nullptr)
        return not_shifted;
    return judged(*static_cast<const Time *>(answer), wall_clock_library_position());
}

#ifdef SLEWTICK_TIME64
inline bool within(const code_range &range, uintptr_t address) noexcept {
    return address >= range.start && address < range.end;
}

// A 64-bit form's read, whose caller may be the wall-clock library's
// 32-bit function: judged for the caller the return address shows, by the
// offset read once for both questions.
inline outcome wide_outcome(bool succeeded, const void *answer, wide_read read, uintptr_t caller) noexcept {
    if (!succeeded)
        return failure(errno);
    position where = wall_clock_library_position();
    if (answer == nullptr || where == absent)
        return not_shifted;
    int64_t seen = *static_cast<const int64_t *>(answer);
    current_offset now = offset_now();
    outcome judgement = judged_by(seen, where, now);
    if (judgement != shifted || where != ahead)
        return judgement;
    int32_t narrow;
    if (!__builtin_add_overflow(seen, now.offset.seconds, &narrow))
        return shifted;
    if (within(narrow_callers[read], caller))
        return failed_eoverflow;
    return within(wide_callers[read], caller) ? shifted : shifted_or_eoverflow;
}
#endif

inline bool is_wall_clock(kind k) noexcept { return kind_names[k].wall_clock; }

// ---- The line ----

struct line_buffer {
    // Short enough for one write to a pipe to be atomic (PIPE_BUF).
    char text[4096];
    size_t length = 0;

    void add(const char *s) noexcept {
        while (*s != '\0' && length < sizeof text - 1)
            text[length++] = *s++;
    }
    // 64 bits divided by ten sixteen bits at a time, in 32-bit arithmetic: a
    // 64-bit division on a 32-bit target would pull in a libgcc helper, and
    // with it an import of raise().
    void add_number(uint64_t n) noexcept {
        char digits[24];
        int count = 0;
        do {
            uint64_t quotient = 0;
            uint32_t remainder = 0;
            for (int shift = 48; shift >= 0; shift -= 16) {
                uint32_t part = remainder << 16 | static_cast<uint32_t>(n >> shift & 0xffff);
                quotient = quotient << 16 | part / 10;
                remainder = part % 10;
            }
            digits[count++] = static_cast<char>('0' + remainder);
            n = quotient;
        } while (n != 0);
        while (count > 0 && length < sizeof text - 1)
            text[length++] = digits[--count];
    }
    // A path is outside input: control characters (C0, DEL, and C1 as a
    // byte or as its UTF-8 form, which a terminal may obey) and backslashes
    // are written as \xHH, so that the line stays one line and reads back;
    // other UTF-8 is kept. It ends at 'limit' or at a null byte, which no
    // path holds. Past 'most' bytes of the line it is cut, so that the
    // counts after it always fit, and "\..." marks the cut: a backslash of
    // the path itself is written \x5c, so the mark is never part of one.
    void add_escaped(const char *s, size_t limit, size_t most = 2048) noexcept {
        static const char hex[] = "0123456789abcdef";
        const size_t end = length + most < sizeof text - 8 ? length + most : sizeof text - 8;
        size_t i = 0;
        for (; i < limit && s[i] != '\0'; ++i) {
            const unsigned char *c = reinterpret_cast<const unsigned char *>(s + i);
            size_t character = c[0] >= 0x80 ? utf8_character_length(c, limit - i) : 0;
            if (character != 0 && !(c[0] == 0xc2 && c[1] <= 0x9f)) {
                if (length + character > end)
                    break;
                for (size_t k = 0; k < character; ++k)
                    text[length++] = s[i + k];
                i += character - 1;
            } else if (c[0] < 0x20 || c[0] == 0x7f || c[0] == '\\' || (c[0] >= 0x80 && c[0] <= 0x9f) ||
                       (c[0] == 0xc2 && character != 0)) {
                if (length + 4 > end)
                    break;
                text[length++] = '\\';
                text[length++] = 'x';
                text[length++] = hex[c[0] >> 4];
                text[length++] = hex[c[0] & 15];
            } else {
                if (length + 1 > end)
                    break;
                text[length++] = static_cast<char>(c[0]);
            }
        }
        if (i < limit && s[i] != '\0')
            add("\\...");
    }
};


// The names of the errors a report's file can meet at its open or write, for the one
// sentence that says the line was lost; strerror() reads the locale, which
// is not safe where an exec in a signal handler writes the line.
const char *errno_name(int error) noexcept {
    switch (error) {
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EROFS: return "EROFS";
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENOSPC: return "ENOSPC";
    case EDQUOT: return "EDQUOT";
    case ELOOP: return "ELOOP";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENXIO: return "ENXIO";
    case ETXTBSY: return "ETXTBSY";
    case EINTR: return "EINTR";
    case ENOMEM: return "ENOMEM";
    case EIO: return "EIO";
    case EFBIG: return "EFBIG";
    default: return nullptr;
    }
}

// A 32-bit program's report may grow past 2 GiB, which open() refuses
// without it.
#ifdef O_LARGEFILE
constexpr int large_file = O_LARGEFILE;
#else
constexpr int large_file = 0;
#endif

// Whether fd 2 is still the standard error the process started with: the
// same device and the same inode (another file on the same file system, as
// one the program opened after closing fd 2, has the device too).
bool is_standard_error() noexcept {
    file_status file;
    if (!had_standard_error || file_status_of(2, &file) != 0 || file.st_dev != standard_error_device ||
        file.st_ino != standard_error_inode)
        return false;
    int flags = fcntl(2, F_GETFL);
    return flags != -1 && (flags & identifying_flags) == standard_error_flags;
}

// One write, so that lines of processes writing at once never mix, with
// SIGPIPE and SIGXFSZ blocked: a reader that has gone (a pipe into `true`),
// or a file past the program's limit on file sizes, must not kill the
// program at its exit or exec, with a status that is not its own. The
// signal the write raised is taken back before the mask is restored, unless
// one was pending already, which is the program's; the write's own EPIPE or
// EFBIG failure is the one sign of it.
// Returns what write() returned, with its errno.
ssize_t write_without_signal(int fd, const char *text, size_t length) noexcept {
    sigset_t write_signals, program_mask, pending;
    sigemptyset(&write_signals);
    sigaddset(&write_signals, SIGPIPE);
    sigaddset(&write_signals, SIGXFSZ);
    if (pthread_sigmask(SIG_BLOCK, &write_signals, &program_mask) != 0)
        return -1;
    bool pending_before = sigpending(&pending) == 0;
    bool pipe_was_pending = pending_before && sigismember(&pending, SIGPIPE) == 1;
    bool size_was_pending = pending_before && sigismember(&pending, SIGXFSZ) == 1;
    ssize_t written;
    while ((written = write(fd, text, length)) < 0 && errno == EINTR) {
    }
    int error = errno;
    int raised = 0;
    if (written < 0 && error == EPIPE && !pipe_was_pending)
        raised = SIGPIPE;
    else if (written < 0 && error == EFBIG && !size_was_pending)
        raised = SIGXFSZ;
    if (raised != 0) {
        sigset_t taken;
        sigemptyset(&taken);
        sigaddset(&taken, raised);
        const struct timespec no_wait = {0, 0};
        sigtimedwait(&taken, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
    errno = error;
    return written;
}

ssize_t write_without_signal(int fd, const line_buffer &line) noexcept {
    return write_without_signal(fd, line.text, line.length);
}

// How a line to standard error came out: written, not written for good (fd 2
// is no longer standard error, or its reader has gone), or not written
// because it would have had to wait, which the next line makes up for.
enum class delivery { written, lost, would_wait };

// The line is written only where that cannot block the program: a pipe
// whose reader reads only after the program has ended (a parent collecting
// its output) would otherwise hold it at its exit for ever. Into a pipe, by
// a descriptor of the same pipe opened without waiting, so that the one
// write of at most PIPE_BUF bytes either fits whole or fails, and the
// program's own open file keeps its flags; into a socket, by a send that
// does not wait; into anything else (a file, a terminal) as the program's
// own writes go.
delivery write_to_standard_error(const line_buffer &line) noexcept {
    if (!is_standard_error())
        return delivery::lost;
    ssize_t written = -1;
    if (S_ISFIFO(standard_error_type)) {
        int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            file_status reopened;
            if (file_status_of(fd, &reopened) == 0 && reopened.st_dev == standard_error_device &&
                reopened.st_ino == standard_error_inode)
                written = write_without_signal(fd, line);
            else
                errno = EBADF;
            close(fd);
        } else if (errno != ENXIO) {
            // No /proc: written only if it fits the room the pipe has now.
            int capacity = fcntl(2, F_GETPIPE_SZ);
            int queued = 0;
            if (capacity > 0 && ioctl(2, FIONREAD, &queued) == 0 && queued >= 0 &&
                static_cast<size_t>(capacity - queued) >= line.length)
                written = write_without_signal(2, line);
            else
                errno = EAGAIN;
        }
    } else if (S_ISSOCK(standard_error_type)) {
        while ((written = send(2, line.text, line.length, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
    } else {
        written = write_without_signal(2, line);
    }
    if (written >= 0)
        return delivery::written;
    return errno == EAGAIN || errno == EWOULDBLOCK ? delivery::would_wait : delivery::lost;
}

void add_program(line_buffer &line) noexcept {
    line.add("slewtick: ");
    const char *executed = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (program_path_length >= 0)
        line.add_escaped(program_path, static_cast<size_t>(program_path_length));
    else if (executed != nullptr)
        line.add_escaped(executed, sizeof program_path);
    else
        line.add("(unknown program)");
    line.add("[");
    line.add_number(static_cast<uint64_t>(getpid()));
    line.add("]: ");
}

// The sentence for a line that was lost because its file could not be
// opened or written ('what' says which), on standard error if it is still
// the one the process started with, once; otherwise nowhere, as there is
// nowhere left to say it.
void say_loss(const char *what, int error) noexcept {
    if (loss_said || !is_standard_error())
        return;
    loss_said = true;
    line_buffer line;
    add_program(line);
    line.add("the report's line is lost: cannot ");
    line.add(what);
    line.add(" ");
    line.add_escaped(report_path, sizeof report_path);
    const char *name = errno_name(error);
    line.add(" (");
    if (name != nullptr) {
        line.add(name);
    } else {
        line.add("errno ");
        line.add_number(static_cast<uint64_t>(error));
    }
    line.add(")");
    line.text[line.length++] = '\n';
    write_to_standard_error(line);
}

// A line cut short (no space left on the file system, the program's limit
// on file sizes) would end mid-word, glued to the next process's line. Its
// rest is written once more; if that fails too, the part written is taken
// back, where nothing has been appended after it, and the line is lost
// whole. Returns the length written, or -1 with the rest's errno.
#ifdef __GLIBC__
inline off64_t end_of_write(int fd) noexcept { return lseek64(fd, 0, SEEK_CUR); }
inline int cut_back(int fd, off64_t length) noexcept { return ftruncate64(fd, length); }
#else
inline off_t end_of_write(int fd) noexcept { return lseek(fd, 0, SEEK_CUR); }
inline int cut_back(int fd, off_t length) noexcept { return ftruncate(fd, length); }
#endif

ssize_t finish_or_take_back(int fd, const line_buffer &line, size_t written) noexcept {
    ssize_t rest = write_without_signal(fd, line.text + written, line.length - written);
    if (rest >= 0 && static_cast<size_t>(rest) == line.length - written)
        return static_cast<ssize_t>(line.length);
    int error = rest < 0 ? errno : ENOSPC;
    size_t part = written + (rest > 0 ? static_cast<size_t>(rest) : 0);
    auto end = end_of_write(fd);
    file_status file;
    if (end >= 0 && file_status_of(fd, &file) == 0 && file.st_size == end &&
        static_cast<size_t>(end) >= part)
        cut_back(fd, end - static_cast<decltype(end)>(part));
    errno = error;
    return -1;
}

// Returns false where the line could not be written now but may be later,
// with its counts.
bool write_line(const line_buffer &line) noexcept {
    if (report_target == report_to_stderr)
        return write_to_standard_error(line) != delivery::would_wait;
    // Opened without waiting: a FIFO whose reader has gone (one that read
    // the command's check to its end) would otherwise hold the program at its
    // exit or exec for as long as none comes. The write then waits as a
    // program's own would, so that a reader slower than the lines loses none.
    int fd = open(report_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | large_file, 0666);
    if (fd < 0) {
        say_loss("open", errno);
        return true;
    }
    if (fcntl(fd, F_SETFL, O_APPEND) == 0) {
        ssize_t written = write_without_signal(fd, line);
        if (written >= 0 && static_cast<size_t>(written) < line.length)
            written = finish_or_take_back(fd, line, static_cast<size_t>(written));
        if (written < 0)
            say_loss("write", errno);
    }
    close(fd);
    return true;
}

// Adds one kind's part of the line, if it has any calls: "NAME 3 calls
// shifted, 1 not shifted, 1 failed (EINVAL)" for a wall clock, "4 NAME
// reads (not dates), 1 failed (EINVAL)" for another. Returns whether it
// added one.
bool add_kind(line_buffer &line, kind k, const uint64_t *outcomes, bool first_of_line) noexcept {
    const kind_name &name = kind_names[k];
    bool first = true;
    for (unsigned o = 0; o < outcome_count; ++o) {
        uint64_t calls = outcomes[o];
        if (calls == 0)
            continue;
        if (first) {
            if (!first_of_line)
                line.add("; ");
            if (name.wall_clock) {
                line.add(name.name);
                line.add(" ");
                line.add_number(calls);
                line.add(calls == 1 ? " call" : " calls");
                line.add(outcome_names[o]);
            } else {
                line.add_number(calls);
                line.add(" ");
                line.add(name.name);
                line.add(calls == 1 ? " read" : " reads");
                line.add(o == not_shifted ? (calls == 1 ? " (not a date)" : " (not dates)") : outcome_names[o]);
            }
            first = false;
        } else {
            line.add(", ");
            line.add_number(calls);
            line.add(outcome_names[o]);
        }
    }
    return !first;
}

// Writes the process's line, if it read any clock since the last one and was
// asked to report, and marks what it reported as reported. Safe wherever an
// exec may be called, a signal handler included: it reads what the
// constructor set up, and calls nothing that allocates or locks.
void report() noexcept {
    if (load_acquire(&setup_done) == 0 || report_target == no_report)
        return;
    // A vfork() child's counts are its parent's; in secure execution the
    // path is not the program's owner's to choose.
    if (counting_pid != getpid() || getauxval(AT_SECURE) != 0)
        return;
    totals_table totals = {};
    for (const slot &s : slots) {
        for (unsigned k = 0; k < kind_count; ++k) {
            for (unsigned o = 0; o < outcome_count; ++o)
                totals[k][o] += value_of(s.counts[k][o]);
        }
    }
    uint64_t any = 0, shifted_now = 0, wall_clock_reads = 0;
    for (unsigned k = 0; k < kind_count; ++k) {
        for (unsigned o = 0; o < outcome_count; ++o) {
            uint64_t total = totals[k][o] + value_of(shared_slot.counts[k][o]);
            totals[k][o] = total - reported[k][o];
            reported[k][o] = total;
            any |= totals[k][o];
        }
        // A call that may have been shifted keeps the note off too.
        shifted_now += totals[k][shifted] + totals[k][shifted_or_eoverflow];
        if (is_wall_clock(static_cast<kind>(k)))
            wall_clock_reads += totals[k][shifted] + totals[k][not_shifted];
    }
    if (any == 0)
        return;
    shifted_reported += shifted_now;

    line_buffer line;
    add_program(line);
    bool first = true;
    for (unsigned k = 0; k < kind_count; ++k) {
        if (add_kind(line, static_cast<kind>(k), totals[k], first))
            first = false;
    }
    // Said outright, since it answers the question a reader of the line asks;
    // only where the line has wall-clock reads, and only if none of the
    // process's was shifted, on an earlier line either.
    if (wall_clock_reads != 0 && shifted_reported == 0)
        line.add("; none of its wall-clock reads was shifted");
    line.text[line.length++] = '\n';
    if (!write_line(line)) {
        // Not reported after all: the next line counts them.
        for (unsigned k = 0; k < kind_count; ++k) {
            for (unsigned o = 0; o < outcome_count; ++o)
                reported[k][o] -= totals[k][o];
        }
        shifted_reported -= shifted_now;
    }
}

// Before an exec, which replaces the image and would take the counts with
// it, and at exit; the caller's errno is left as it was.
void report_keeping_errno() noexcept {
    int saved_errno = errno;
    report();
    errno = saved_errno;
}

// Registered at load, ahead of the loader's handler that runs the
// destructors (glibc's; musl runs them after every handler): the line at
// exit, with every read the program's handlers and destructors made. A
// program that ends through _exit() or a signal runs none of these, and
// writes nothing.
void report_at_the_end(void *) noexcept {
    store_relaxed(&final_handler_ran, true);
    report_keeping_errno();
}

// Whether any count has not been reported yet.
bool has_unreported_counts() noexcept {
    for (unsigned k = 0; k < kind_count; ++k) {
        for (unsigned o = 0; o < outcome_count; ++o) {
            uint64_t total = value_of(shared_slot.counts[k][o]);
            for (const slot &s : slots)
                total += value_of(s.counts[k][o]);
            if (total != reported[k][o])
                return true;
        }
    }
    return false;
}

// With a report to a file, what the line at the end will meet there, while
// standard error is still open to say so: a file the process may not open
// (one made by another user) loses the line, and a GNU program's exit
// handler has closed standard error by the time the line is written. A
// file not there yet is made by the line's own open.
void check_the_file_ahead_of_the_end() noexcept {
    if (load_acquire(&setup_done) == 0 || counting_pid != getpid() || getauxval(AT_SECURE) != 0 ||
        !has_unreported_counts())
        return;
    int fd = open(report_path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | large_file);
    if (fd >= 0)
        close(fd);
    else if (errno != ENOENT)
        say_loss("open", errno);
}

// Kept on top of the program's own exit handlers: a GNU program closes
// standard error in one, and the line to it must be written before, as must
// what is said of a file the line cannot go to. Only the newest
// registration acts; the older ones, below a handler of the program's
// registered since, do nothing.
void report_ahead_of_the_programs_handlers(void *generation) noexcept {
    if (reinterpret_cast<uintptr_t>(generation) != load_relaxed(&top_handler_generation))
        return;
    int saved_errno = errno;
    if (report_target == report_to_stderr)
        report();
    else
        check_the_file_ahead_of_the_end();
    errno = saved_errno;
}

// glibc runs this from the loader's exit handler, before the final one,
// which then reports everything; musl runs it after, for what the program's
// destructors read; where the final handler could not be registered it
// writes the whole line.
__attribute__((destructor)) void report_from_destructor() noexcept {
    if (!load_relaxed(&final_handler_registered) || load_relaxed(&final_handler_ran))
        report_keeping_errno();
}

// A fork() child counts its own reads from zero: called by our fork(),
// _Fork() and clone(), and on glibc as a fork handler, for the forks libc
// makes itself. Only the forking thread lives on in the child, so every
// other slot is free again.
// The stores are atomic like every other access to the slots, although the
// child has one thread: a thread checker cannot know that, and would take
// them for a race with the parent's threads' counts.
void start_counting_anew() noexcept {
    for (slot &s : slots) {
        for (auto &by_kind : s.counts) {
            for (tally &t : by_kind)
                clear(&t);
        }
        store_relaxed(&s.claimed, static_cast<int>(&s == own_slot));
    }
    for (auto &by_kind : shared_slot.counts) {
        for (tally &t : by_kind)
            clear(&t);
    }
    for (auto &by_kind : reported) {
        for (uint64_t &c : by_kind)
            c = 0;
    }
    shifted_reported = 0;
    loss_said = false;
    counting_pid = getpid();
}

using cxa_atexit_function = int (*)(void (*)(void *), void *, void *);
cxa_atexit_function next_cxa_atexit;

// The exit handler that writes the line at the end, registered once: by the
// constructor, or before it, at the first exit handler another object
// registers (a linked library's constructor runs ahead of this one's), so
// that ours runs after every one registered before the program started.
int final_handler_claimed;

void register_final_handler() noexcept {
    if (load_relaxed(&final_handler_claimed) != 0 || !compare_and_swap(&final_handler_claimed, 0, 1))
        return;
    cxa_atexit_function register_handler = next(&next_cxa_atexit, "__cxa_atexit");
    if (register_handler != nullptr && register_handler(report_at_the_end, nullptr, &__dso_handle) == 0)
        store_relaxed(&final_handler_registered, true);
}

// Before the constructor has read the settings: registered if a report is
// asked for and could be written.
void register_final_handler_before_setup() noexcept {
    if (load_acquire(&setup_done) != 0 || load_relaxed(&final_handler_claimed) != 0)
        return;
    int saved_errno = errno;
    if (getenv("SLEWTICK_REPORT") != nullptr && getauxval(AT_SECURE) == 0)
        register_final_handler();
    errno = saved_errno;
}

// Ours registered again above a handler the program just registered under
// 'object'.
void keep_ours_on_top(const void *object) noexcept {
    if (load_acquire(&setup_done) == 0 || report_target == no_report || getauxval(AT_SECURE) != 0 ||
        !stays_until_exit(object) || next_cxa_atexit == nullptr)
        return;
    int saved_errno = errno;
    uintptr_t generation = fetch_add_one(&top_handler_generation) + 1;
    next_cxa_atexit(report_ahead_of_the_programs_handlers, reinterpret_cast<void *>(generation), &__dso_handle);
    errno = saved_errno;
}

}  // namespace

SLEWTICK_EXPORT time_t time(time_t *t) SLEWTICK_AS_DECLARED;
extern "C" __attribute__((visibility("hidden"), alias("time"))) time_t own_time(time_t *) noexcept;

namespace {

#ifdef SLEWTICK_TIME64
// The extent of the function at 'address', from its symbol's size.
code_range extent_of(void *address) noexcept {
    Dl_info info;
    void *found = nullptr;
    if (address == nullptr || dladdr1(address, &info, &found, RTLD_DL_SYMENT) == 0 || found == nullptr)
        return {0, 0};
    const ElfW(Sym) *symbol = static_cast<const ElfW(Sym) *>(found);
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    return {start, start + symbol->st_size};
}
#endif

// Where the clock libraries stand from this one: by their places in the
// loader's list of objects, the order it searches them in. A call that
// reaches this library came through those ahead of it, whichever object's
// definition the program called first (a program's own time() that hands
// on to the next definition included), and those behind it answer what this
// one hands on. The clock library is the object that defines
// init_slewtick(), the wall-clock library the one of its file's name.
struct placing {
    uintptr_t own;    // an address in this library
    uintptr_t clock;  // init_slewtick(), or 0
    int index;
    int own_index;
    int clock_index;
    int wall_clock_index;
};

bool contains(const struct dl_phdr_info *info, uintptr_t address) noexcept {
    for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && address >= start && address - start < segment.p_memsz)
            return true;
    }
    return false;
}

bool has_base_name(const char *path, const char *name) noexcept {
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    for (; *base == *name; ++base, ++name) {
        if (*base == '\0')
            return true;
    }
    return false;
}

int place_object(struct dl_phdr_info *info, size_t, void *data) noexcept {
    placing *p = static_cast<placing *>(data);
    if (p->own_index < 0 && contains(info, p->own))
        p->own_index = p->index;
    else if (p->clock_index < 0 && p->clock != 0 && contains(info, p->clock))
        p->clock_index = p->index;
    else if (p->wall_clock_index < 0 && info->dlpi_name != nullptr &&
             has_base_name(info->dlpi_name, "libslewtick-wallclock.so"))
        p->wall_clock_index = p->index;
    ++p->index;
    return 0;
}

position placed(int index, int own_index) noexcept {
    if (index < 0 || own_index < 0)
        return absent;
    return index < own_index ? ahead : behind;
}

// Asks the loader, which is safe at load and before it (a read in a linked
// library's constructor); the caller's errno and the program's dlerror()
// stay as they were.
void find_clock_libraries() noexcept {
    int saved_errno = errno;
    placing p = {reinterpret_cast<uintptr_t>(&own_time),
                 reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "init_slewtick")), 0, -1, -1, -1};
    dl_iterate_phdr(place_object, &p);
    clock_library = placed(p.clock_index, p.own_index);
    wall_clock_library = placed(p.wall_clock_index, p.own_index);
#ifdef SLEWTICK_TIME64
    if (wall_clock_library == ahead) {
        const char *narrow[] = {"clock_gettime", "gettimeofday", "timespec_get", "ntp_gettime", "ntp_gettimex"};
        const char *wide[] = {"__clock_gettime64", "__gettimeofday64", "__timespec_get64", "__ntp_gettime64",
                              "__ntp_gettimex64"};
        for (int read = 0; read < wide_read_count; ++read) {
            narrow_callers[read] = extent_of(dlsym(RTLD_DEFAULT, narrow[read]));
            wide_callers[read] = extent_of(dlsym(RTLD_DEFAULT, wide[read]));
        }
    }
#endif
    dlerror();
    errno = saved_errno;
    store_release(&clock_libraries_found, 1);
}

// At load, where no signal handler of the program can interrupt it yet and
// libc's lists of exit and fork handlers are in their static blocks (glibc
// and musl keep 32 exit handlers there, glibc 48 fork handlers), so that
// registering allocates nothing; the loader's lookups are safe here too.
int note_startup_object(struct dl_phdr_info *info, size_t, void *) noexcept {
    if (startup_object_count == startup_object_limit) {
        more_startup_objects = true;
        return 1;
    }
    uintptr_t start = UINTPTR_MAX, end = 0;
    for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        if (from < start)
            start = from;
        if (from + segment.p_memsz > end)
            end = from + segment.p_memsz;
    }
    if (start < end)
        startup_objects[startup_object_count++] = {start, end};
    return 0;
}

void look_up_every_next_definition() noexcept;

__attribute__((constructor)) void set_up_report() noexcept {
    int saved_errno = errno;
    counting_pid = getpid();
    file_status standard_error;
    int standard_error_open_flags = fcntl(2, F_GETFL);
    if (standard_error_open_flags != -1 && file_status_of(2, &standard_error) == 0) {
        had_standard_error = true;
        standard_error_device = standard_error.st_dev;
        standard_error_inode = standard_error.st_ino;
        standard_error_type = standard_error.st_mode & S_IFMT;
        standard_error_flags = standard_error_open_flags & identifying_flags;
    }
    look_up_every_next_definition();
    const char *where = getenv("SLEWTICK_REPORT");
    if (where == nullptr) {
        report_target = no_report;
    } else if (*where == '\0') {
        report_target = had_standard_error ? report_to_stderr : no_report;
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
    // In secure execution nothing is written, so nothing is registered.
    if (report_target != no_report && getauxval(AT_SECURE) == 0) {
        program_path_length = readlink("/proc/self/exe", program_path, sizeof program_path);
        find_clock_libraries();
        dl_iterate_phdr(note_startup_object, nullptr);
#ifdef __GLIBC__
        constexpr unsigned keys_in_the_threads_block = 32;
#else
        constexpr unsigned keys_in_the_threads_block = ~0u;
#endif
        if (pthread_key_create(&slot_key, give_back_slot) == 0) {
            if (static_cast<unsigned>(slot_key) < keys_in_the_threads_block)
                store_release(&slots_given_back, true);
            else
                pthread_key_delete(slot_key);
        }
        register_final_handler();
#ifdef __GLIBC__
        // glibc's own forks, as daemon() makes, call no fork() of ours but
        // run these handlers. musl's pthread_atfork() allocates, and in a
        // musl program the name is missing.
        if (__register_atfork != nullptr)
            __register_atfork(nullptr, nullptr, start_counting_anew, &__dso_handle);
#endif
    }
    // Without a report nothing is judged: no read need ask the loader.
    store_release(&clock_libraries_found, 1);
    dlerror();
    errno = saved_errno;
    store_release(&setup_done, 1);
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
// The 64-bit time_t forms, whose structures this code only passes on and
// reads the seconds of.
using time64_function = int64_t (*)(int64_t *);
using gettimeofday64_function = int (*)(void *, void *);
using clock_gettime64_function = int (*)(clockid_t, void *);
using timespec_get64_function = int (*)(void *, int);
time64_function next_time64;
gettimeofday64_function next_gettimeofday64;
clock_gettime64_function next_clock_gettime64;
timespec_get64_function next_timespec_get64;
#endif

// A read that failed is counted by the errno it left, which nothing here
// changes: on the counting path only the first claim of a slot and the first
// look for the clock libraries call what may set errno, and they keep it.

// A clock_gettime() call as it came out, counted.
template <typename Time>
inline void count_clock_read(clockid_t clock, int result, const void *now) noexcept {
    kind k = clock_kind(clock);
    if (is_wall_clock(k))
        count(k, wall_clock_outcome<Time>(result == 0, now));
    else
        count(k, result == 0 ? not_shifted : failure(errno));
}

// time() and __time64(): judged by what the clock library made of them.
template <typename Time>
inline void count_time_call(Time now) noexcept {
    count(time_calls, now == static_cast<Time>(-1) ? failure(errno) : judged(now, clock_library_position()));
}

template <typename Time>
inline void count_wall_clock_read(kind k, bool succeeded, const void *answer) noexcept {
    count(k, wall_clock_outcome<Time>(succeeded, answer));
}

#ifdef SLEWTICK_TIME64
inline void count_wide_read(kind k, bool succeeded, const void *answer, wide_read read, uintptr_t caller) noexcept {
    count(k, wide_outcome(succeeded, answer, read, caller));
}
#endif

}  // namespace

// ---- The clock functions: handed on, then counted by how they came out ----

SLEWTICK_EXPORT time_t time(time_t *t) SLEWTICK_AS_DECLARED {
    time_function real = next(&next_time, "time");
    time_t now = real != nullptr ? real(t) : not_found<time_t>();
    count_time_call(now);
    return now;
}

// glibc (for C++) and musl declare the obsolete timezone parameter as
// void *; the definition takes that shape.
SLEWTICK_EXPORT int gettimeofday(struct timeval *tv, void *tz) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int gettimeofday(struct timeval *tv, void *tz) SLEWTICK_AS_DECLARED {
    gettimeofday_function real = next(&next_gettimeofday, "gettimeofday");
    int result = real != nullptr ? real(tv, tz) : not_found<int>();
    count_wall_clock_read<time_t>(gettimeofday_calls, result == 0, tv);
    return result;
}

SLEWTICK_EXPORT int clock_gettime(clockid_t clock, struct timespec *now) SLEWTICK_AS_DECLARED {
    clock_gettime_function real = next(&next_clock_gettime, "clock_gettime");
    int result = real != nullptr ? real(clock, now) : not_found<int>();
    count_clock_read<time_t>(clock, result, now);
    return result;
}

// timespec_get() reports failure as 0 and sets no errno.
SLEWTICK_EXPORT int timespec_get(struct timespec *now, int base) SLEWTICK_AS_DECLARED {
    timespec_get_function real = next(&next_timespec_get, "timespec_get");
    int result = real != nullptr ? real(now, base) : 0;
    if (base == TIME_UTC)
        count_wall_clock_read<time_t>(timespec_get_utc_calls, result != 0, now);
    else
        count(other_clock_reads, result != 0 ? not_shifted : failed_otherwise);
    return result;
}

#ifdef SLEWTICK_REPORT_FTIME
// Deprecated in glibc, but still called by old programs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
namespace {
using ftime_function = decltype(&::ftime);
ftime_function next_ftime;
}  // namespace

SLEWTICK_EXPORT int ftime(struct timeb *now) {
    ftime_function real = next(&next_ftime, "ftime");
    int result = real != nullptr ? real(now) : not_found<int>();
    count_wall_clock_read<time_t>(ftime_calls, result == 0, now);
    return result;
}
#endif

#ifdef SLEWTICK_REPORT_NTP
// The NTP interface's read of the system clock. Declared here, not by
// <sys/timex.h>, which makes one name stand for another; the structure is
// only passed on, and its first member is the time as a timeval. It
// returns the clock's state, or -1 when it fails.
namespace {
using ntp_gettime_function = int (*)(void *);
ntp_gettime_function next_ntp_gettime;
ntp_gettime_function next_ntp_gettimex;
}  // namespace

SLEWTICK_EXPORT int ntp_gettime(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int ntp_gettime(void *now) SLEWTICK_AS_DECLARED {
    ntp_gettime_function real = next(&next_ntp_gettime, "ntp_gettime");
    int result = real != nullptr ? real(now) : not_found<int>();
    count_wall_clock_read<time_t>(ntp_gettime_calls, result != -1, now);
    return result;
}

SLEWTICK_EXPORT int ntp_gettimex(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int ntp_gettimex(void *now) SLEWTICK_AS_DECLARED {
    ntp_gettime_function real = next(&next_ntp_gettimex, "ntp_gettimex");
    int result = real != nullptr ? real(now) : not_found<int>();
    count_wall_clock_read<time_t>(ntp_gettime_calls, result != -1, now);
    return result;
}

#ifdef SLEWTICK_TIME64
namespace {
ntp_gettime_function next_ntp_gettime64;
ntp_gettime_function next_ntp_gettimex64;
}  // namespace

SLEWTICK_EXPORT int __ntp_gettime64(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int __ntp_gettime64(void *now) SLEWTICK_AS_DECLARED {
    ntp_gettime_function real = next(&next_ntp_gettime64, "__ntp_gettime64");
    int result = real != nullptr ? real(now) : not_found<int>();
    count_wide_read(ntp_gettime_calls, result != -1, now, wide_ntp_gettime,
                    reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    return result;
}

SLEWTICK_EXPORT int __ntp_gettimex64(void *now) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int __ntp_gettimex64(void *now) SLEWTICK_AS_DECLARED {
    ntp_gettime_function real = next(&next_ntp_gettimex64, "__ntp_gettimex64");
    int result = real != nullptr ? real(now) : not_found<int>();
    count_wide_read(ntp_gettime_calls, result != -1, now, wide_ntp_gettimex,
                    reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    return result;
}
#endif
#endif

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int64_t __time64(int64_t *t) SLEWTICK_AS_DECLARED {
    time64_function real = next(&next_time64, "__time64");
    int64_t now = real != nullptr ? real(t) : not_found<int64_t>();
    count_time_call(now);
    return now;
}

SLEWTICK_EXPORT int __gettimeofday64(void *tv, void *tz) SLEWTICK_AS_DECLARED {
    gettimeofday64_function real = next(&next_gettimeofday64, "__gettimeofday64");
    int result = real != nullptr ? real(tv, tz) : not_found<int>();
    count_wide_read(gettimeofday_calls, result == 0, tv, wide_gettimeofday,
                    reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    return result;
}

SLEWTICK_EXPORT int __clock_gettime64(clockid_t clock, void *now) SLEWTICK_AS_DECLARED {
    clock_gettime64_function real = next(&next_clock_gettime64, "__clock_gettime64");
    int result = real != nullptr ? real(clock, now) : not_found<int>();
    kind k = clock_kind(clock);
    if (is_wall_clock(k))
        count_wide_read(k, result == 0, now, wide_clock_gettime,
                        reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    else
        count_clock_read<int64_t>(clock, result, now);
    return result;
}

SLEWTICK_EXPORT int __timespec_get64(void *now, int base) SLEWTICK_AS_DECLARED {
    timespec_get64_function real = next(&next_timespec_get64, "__timespec_get64");
    int result = real != nullptr ? real(now, base) : 0;
    if (base == TIME_UTC)
        count_wide_read(timespec_get_utc_calls, result != 0, now, wide_timespec_get,
                        reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    else
        count(other_clock_reads, result != 0 ? not_shifted : failed_otherwise);
    return result;
}
#endif

// ---- The program's exit handlers: ours kept on top, for standard error ----

// Every handler the program registers (atexit() in glibc programs comes
// here, and C++'s destructors of statics) is handed on unchanged; while the
// report goes to standard error, ours is registered again above it. Called
// where the program registers, never from a signal handler.
SLEWTICK_EXPORT int __cxa_atexit(void (*handler)(void *), void *argument, void *object) SLEWTICK_AS_DECLARED;
SLEWTICK_EXPORT int __cxa_atexit(void (*handler)(void *), void *argument, void *object) SLEWTICK_AS_DECLARED {
    cxa_atexit_function real = next(&next_cxa_atexit, "__cxa_atexit");
    if (real == nullptr)
        return -1;
    register_final_handler_before_setup();
    int result = real(handler, argument, object);
    if (result == 0)
        keep_ours_on_top(object);
    return result;
}

#ifdef SLEWTICK_REPORT_ON_EXIT
// glibc's other registry of exit handlers, which a library's constructor
// may call before this library's has run.
namespace {
using on_exit_function = int (*)(void (*)(int, void *), void *);
on_exit_function next_on_exit;
}  // namespace

SLEWTICK_EXPORT int on_exit(void (*handler)(int, void *), void *argument) SLEWTICK_AS_DECLARED {
    on_exit_function real = next(&next_on_exit, "on_exit");
    if (real == nullptr)
        return -1;
    register_final_handler_before_setup();
    int result = real(handler, argument);
    if (result == 0)
        keep_ours_on_top(nullptr);
    return result;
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

#ifdef SLEWTICK_REPORT_CLONE
// ---- clone() without CLONE_VM: a child process, which counts anew ----
// The child has a copy of the caller's memory, the start below included,
// which outlives the call in the child; with CLONE_VM it is a thread or a
// vfork()-like child, which shares the counts, and passes through.
namespace {
using clone_function = int (*)(int (*)(void *), void *, int, void *, ...);
clone_function next_clone;

struct clone_start {
    int (*function)(void *);
    void *argument;
};

int start_cloned(void *start) noexcept {
    const clone_start *program = static_cast<const clone_start *>(start);
    start_counting_anew();
    int status = program->function(program->argument);
    // The child ends as its function returns, through no exit handler: its
    // line is written here.
    report_keeping_errno();
    return status;
}
}  // namespace

// The three optional arguments are read whether or not the caller passed
// them, as libc's own clone() reads them, and handed on; the kernel looks
// only at those the flags name.
SLEWTICK_EXPORT int clone(int (*function)(void *), void *stack, int flags, void *argument, ...) SLEWTICK_AS_DECLARED {
    va_list more;
    va_start(more, argument);
    pid_t *parent_tid = va_arg(more, pid_t *);
    void *tls = va_arg(more, void *);
    pid_t *child_tid = va_arg(more, pid_t *);
    va_end(more);
    clone_function real = next(&next_clone, "clone");
    if (real == nullptr)
        return not_found<int>();
    if ((flags & CLONE_VM) != 0 || function == nullptr)
        return real(function, stack, flags, argument, parent_tid, tls, child_tid);
    clone_start start = {function, argument};
    return real(start_cloned, stack, flags, &start, parent_tid, tls, child_tid);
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


// ---- Every next definition, looked up at load ----

namespace {
// Called by the constructor, where taking the loader's lock is safe. Looked
// up at the first call instead, a definition would be asked of the loader
// in a child that fork() or _Fork() made while another thread held its lock
// (inside a plugin's constructor): the child would wait for that thread, or
// for ever after _Fork(), whose child has no thread left to release it.
void look_up_every_next_definition() noexcept {
    next(&next_time, "time");
    next(&next_gettimeofday, "gettimeofday");
    next(&next_clock_gettime, "clock_gettime");
    next(&next_timespec_get, "timespec_get");
    next(&next_fork, "fork");
    next(&next_execve, "execve");
    next(&next_execv, "execv");
    next(&next_execvp, "execvp");
    next(&next_execvpe, "execvpe");
    next(&next_fexecve, "fexecve");
    next(&next_cxa_atexit, "__cxa_atexit");
#ifdef SLEWTICK_REPORT_FTIME
    next(&next_ftime, "ftime");
#endif
#ifdef SLEWTICK_REPORT_NTP
    next(&next_ntp_gettime, "ntp_gettime");
    next(&next_ntp_gettimex, "ntp_gettimex");
#ifdef SLEWTICK_TIME64
    next(&next_ntp_gettime64, "__ntp_gettime64");
    next(&next_ntp_gettimex64, "__ntp_gettimex64");
#endif
#endif
#ifdef SLEWTICK_TIME64
    next(&next_time64, "__time64");
    next(&next_gettimeofday64, "__gettimeofday64");
    next(&next_clock_gettime64, "__clock_gettime64");
    next(&next_timespec_get64, "__timespec_get64");
#endif
#ifdef SLEWTICK_REPORT_FORK_WITHOUT_HANDLERS
    next(&next_fork_without_handlers, "_Fork");
#endif
#ifdef SLEWTICK_REPORT_CLONE
    next(&next_clone, "clone");
#endif
#ifdef SLEWTICK_REPORT_EXECVEAT
    next(&next_execveat, "execveat");
#endif
#ifdef SLEWTICK_REPORT_ON_EXIT
    next(&next_on_exit, "on_exit");
#endif
}
}  // namespace
