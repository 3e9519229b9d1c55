// libslewtick: answers the process's time() calls with the real time shifted
// by the signed number of seconds in SLEWTICK_OFFSET.
//
// The library is preloaded into other people's processes, so it brings no C++
// runtime with it: no exceptions, no RTTI, no constructors, no allocation, no
// locks and no output. Its only state is what a one-time lookup finds.

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define SLEWTICK_EXPORT extern "C" __attribute__((visibility("default")))

// Our time() and __time64() are declared as the platform's headers declare
// them: noexcept where glibc's __THROW says so, plain for musl's.
#ifdef __THROW
#define SLEWTICK_AS_DECLARED __THROW
#else
#define SLEWTICK_AS_DECLARED
#endif

namespace {

using real_time_function = decltype(&::time);

// 32-bit glibc also offers a 64-bit time_t entry point, which programs built
// with _TIME_BITS=64 call instead of time(); it is shifted the same way. musl
// has no such second entry point on 64-bit targets, and no __TIMESIZE.
#if defined(__GLIBC__) && __TIMESIZE == 32
#define SLEWTICK_TIME64 1
using real_time64_function = __time64_t (*)(__time64_t *);
#endif

// The state below is shared between threads through the compiler's atomic
// builtins rather than <atomic>, so that the file builds against any libc's
// headers alone, musl's included, which come with no C++ library.
#if defined(__arm__) && __ARM_ARCH < 6
// ARM before v6 has no exclusive loads and stores, so the compiler makes
// every __atomic access a call into libatomic, which a guest cannot bring.
// An aligned word or byte access is single-copy atomic there anyway, and
// __sync_synchronize() (libgcc's static call of the kernel's barrier helper,
// no import) gives the acquire load and the release store their order.
template <typename T> inline T load_relaxed(const T *p) noexcept {
    return *static_cast<const volatile T *>(p);
}
template <typename T> inline T load_acquire(const T *p) noexcept {
    T value = load_relaxed(p);
    __sync_synchronize();
    return value;
}
template <typename T> inline void store_relaxed(T *p, T value) noexcept {
    *static_cast<volatile T *>(p) = value;
}
template <typename T> inline void store_release(T *p, T value) noexcept {
    __sync_synchronize();
    store_relaxed(p, value);
}
#else
template <typename T> inline T load_relaxed(const T *p) noexcept {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
template <typename T> inline T load_acquire(const T *p) noexcept {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T> inline void store_relaxed(T *p, T value) noexcept {
    __atomic_store_n(p, value, __ATOMIC_RELAXED);
}
template <typename T> inline void store_release(T *p, T value) noexcept {
    __atomic_store_n(p, value, __ATOMIC_RELEASE);
}
#endif

// Written once by the lookup and read by every call. The lookup may race on
// the first calls of several threads; each finds the same address, so the
// last store wins harmlessly.
real_time_function real_time;
#ifdef SLEWTICK_TIME64
real_time64_function real_time64;
#endif

// Set by the lookup when every call must go to the next time() unchanged:
// - in the loader's secure-execution mode (set-user-ID, set-group-ID, file
//   capabilities), so that an unprivileged user cannot move the clock a
//   privileged program checks expiry dates against. This is what
//   secure_getenv() tests, decided once rather than at every call, since the
//   mode cannot change while the program runs;
// - when the next time() is another copy of this library, preloaded twice
//   under another path or name, which adds the offset itself; adding it here
//   too would shift twice.
// Each entry point has its own: a copy behind this one may stand in for
// time() alone.
bool hand_on;
#ifdef SLEWTICK_TIME64
bool hand_on64;
#endif

// Used when the loader has no time() after ours, as when libc stands ahead of
// the library in the search order. Reading the platform clock directly keeps
// us from calling through a null pointer or back into ourselves. It uses
// gettimeofday() rather than clock_gettime(): it is as old as libc itself, so
// it adds no symbol version for the loader to check at every start-up.
time_t clock_time(time_t *t) noexcept {
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        return static_cast<time_t>(-1);
    if (t != nullptr)
        *t = now.tv_sec;
    return now.tv_sec;
}

#ifdef SLEWTICK_TIME64
// The 32-bit clock_gettime() cannot report a time past 2038, so ask the
// kernel for its 64-bit clock, whose layout is fixed by the system call ABI.
__time64_t clock_time64(__time64_t *t) noexcept {
    struct {
        int64_t tv_sec;
        int64_t tv_nsec;
    } now;
    if (syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now) != 0)
        return -1;
    if (t != nullptr)
        *t = now.tv_sec;
    return now.tv_sec;
}
#endif

} // namespace

SLEWTICK_EXPORT void *get_libc(void) noexcept {
    return RTLD_NEXT;
}

SLEWTICK_EXPORT time_t time(time_t *t) SLEWTICK_AS_DECLARED;
#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT __time64_t __time64(__time64_t *t) SLEWTICK_AS_DECLARED;
#endif

// Addresses of our own entry points that the loader cannot redirect, to tell
// them apart from the next definitions.
extern "C" __attribute__((visibility("hidden"), alias("time"))) time_t own_time(time_t *) noexcept;
#ifdef SLEWTICK_TIME64
extern "C" __attribute__((visibility("hidden"), alias("__time64"))) __time64_t
own_time64(__time64_t *) noexcept;
#endif

namespace {

// Whether 'next', the time() found after ours, is defined by another copy of
// this library: an object that also defines the lookup's two entry points.
bool is_another_copy(void *next) noexcept {
    void *next_init = dlsym(get_libc(), "init_slewtick");
    void *next_get_libc = dlsym(get_libc(), "get_libc");
    Dl_info time_object, init_object, get_libc_object;
    return next_init != nullptr && next_get_libc != nullptr && dladdr(next, &time_object) != 0 &&
           dladdr(next_init, &init_object) != 0 && dladdr(next_get_libc, &get_libc_object) != 0 &&
           time_object.dli_fbase == init_object.dli_fbase &&
           time_object.dli_fbase == get_libc_object.dli_fbase;
}

// Kept out of line so that the test every time() call makes stays small
// enough to inline.
[[gnu::noinline, gnu::cold]] void look_up_real_time() noexcept {
    // The loader may leave its own errno behind, which is not ours to report.
    int saved_errno = errno;
    bool copy = false;
    void *next = dlsym(get_libc(), "time");
    if (next == nullptr || next == reinterpret_cast<void *>(&own_time))
        next = reinterpret_cast<void *>(&clock_time);
    else
        copy = is_another_copy(next);
    store_relaxed(&real_time, reinterpret_cast<real_time_function>(next));
    bool secure = getauxval(AT_SECURE) != 0;
    store_relaxed(&hand_on, copy || secure);
#ifdef SLEWTICK_TIME64
    bool copy64 = false;
    void *next64 = dlsym(get_libc(), "__time64");
    if (next64 == nullptr || next64 == reinterpret_cast<void *>(&own_time64))
        next64 = reinterpret_cast<void *>(&clock_time64);
    else
        copy64 = is_another_copy(next64);
    store_relaxed(&real_time64, reinterpret_cast<real_time64_function>(next64));
    store_relaxed(&hand_on64, copy64 || secure);
#endif
    // A lookup that found nothing leaves its message for the next dlerror();
    // the host did not ask for it, so it must not find it there.
    dlerror();
    errno = saved_errno;
}

} // namespace

SLEWTICK_EXPORT void init_slewtick(void) noexcept {
    // Release on 'done' publishes what the lookup stored before it: a thread
    // that sees the lookup done also sees its result.
    static int done;
    if (__builtin_expect(load_acquire(&done) != 0, 1))
        return;
    look_up_real_time();
    store_release(&done, 1);
}

namespace {

constexpr char offset_prefix[] = "SLEWTICK_OFFSET=";
constexpr size_t offset_prefix_length = sizeof offset_prefix - 1;

// The value of an entry whose first two bytes are the name's, if the rest of
// the name and '=' follow, or null. Compared up to the first difference only,
// which an entry's end is, so no byte past it is read. Kept out of line so
// that the search's loop stays at the few instructions an entry costs.
[[gnu::noinline]] const char *value_if_named_offset(const char *entry) noexcept {
    // Unrolled, each byte is a comparison with a constant.
#pragma GCC unroll 16
    for (size_t i = 0; i < offset_prefix_length; ++i) {
        if (entry[i] != offset_prefix[i])
            return nullptr;
    }
    return entry + offset_prefix_length;
}

// The value of an entry named SLEWTICK_OFFSET, or null. Most entries differ
// at the first two bytes, tested here; the second is read only when the
// first is not the entry's end.
inline const char *offset_value(const char *entry) noexcept {
    if (__builtin_expect(entry[0] != offset_prefix[0], 1) || entry[1] != offset_prefix[1])
        return nullptr;
    return value_if_named_offset(entry);
}

// What getenv("SLEWTICK_OFFSET") returns: the value of the first entry named
// exactly SLEWTICK_OFFSET, or null. It reads environ as getenv() does, and so
// under its rules about concurrent changes. Done here because getenv()'s call
// and its measuring of the name cost more than the search itself in a short
// environment.
inline const char *find_offset_string() noexcept {
    char **entry = environ;
    if (entry == nullptr)
        return nullptr;
    // Two entries a turn, so that the loop's own step and branch are paid
    // once for both: the search then costs fewer instructions an entry than
    // getenv()'s, which compares two bytes at once.
    for (;; entry += 2) {
        if (entry[0] == nullptr)
            return nullptr;
        if (const char *value = offset_value(entry[0]))
            return value;
        if (entry[1] == nullptr)
            return nullptr;
        if (const char *value = offset_value(entry[1]))
            return value;
    }
}

// SLEWTICK_OFFSET is read the way atoi() reads it (leading blanks, an
// optional sign, decimal digits up to the first other character, 0 when there
// are none), but into 64 bits and without the locale, so that a 64-bit time_t
// can be shifted by more than an int holds. A value outside int64_t cannot
// be honoured and is reported through 'fits'.
struct parsed_offset {
    int64_t seconds;
    bool fits;
};

// Up to this many digits, a magnitude fits in 63 bits whatever they are.
constexpr long digits_that_fit = 18;

// The digits of a value longer than digits_that_fit, read again with a test
// at every digit; leading zeros can still make it fit.
[[gnu::noinline, gnu::cold]] parsed_offset read_long_offset(const char *digits, bool negative) noexcept {
    // The limit is |INT64_MIN|, so the most negative value reads too; the
    // comparison against a constant avoids a 64-bit division, which on i386
    // would pull in a libgcc helper.
    constexpr uint64_t limit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    for (const char *p = digits; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude > limit / 10)
            return {0, false};
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > limit)
            return {0, false};
    }
    if (negative)
        return {static_cast<int64_t>(0 - magnitude), true};
    if (magnitude == limit)
        return {0, false};
    return {static_cast<int64_t>(magnitude), true};
}

inline parsed_offset read_offset(const char *offset_string) noexcept {
    const char *p = offset_string;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    // The common value is read without a test for overflow at each digit;
    // unsigned arithmetic keeps a longer one's wrapping harmless until it is
    // read again.
    const char *digits = p;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    if (__builtin_expect(p - digits > digits_that_fit, 0))
        return read_long_offset(digits, negative);
    return {negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude), true};
}

// The shift itself, for a call that found the variable set. errno is set
// here alone, and only when the call fails. Kept out of line so that the
// unshifted path of time() needs no stack frame of its own.
template <typename Time, typename RealTime>
[[gnu::noinline]] Time shift_time(Time *t, const char *offset_string, RealTime next_time,
                                  const bool *hand_on_flag) noexcept {
    // Tested here rather than before the search, so that the common call,
    // with the variable absent, does not pay for it: that call goes to the
    // next time() unchanged anyway.
    if (load_relaxed(hand_on_flag))
        return next_time(t);
    parsed_offset offset = read_offset(offset_string);
    if (offset.fits && offset.seconds == 0)
        return next_time(t);

    // The real time goes into a local so that the caller never sees the
    // unshifted value, not even briefly.
    Time ourtime;
    if (next_time(&ourtime) == static_cast<Time>(-1))
        return static_cast<Time>(-1);
    Time shifted;
    if (!offset.fits || __builtin_add_overflow(ourtime, offset.seconds, &shifted)) {
        errno = EOVERFLOW;
        return static_cast<Time>(-1);
    }
    if (t != nullptr)
        *t = shifted;
    return shifted;
}

// The body of time() and, on 32-bit platforms, of __time64(): one clock
// width each.
template <typename Time, typename RealTime>
inline Time shifted_time(Time *t, RealTime *real, const bool *hand_on_flag) noexcept {
    const char *offset_string = find_offset_string();
    RealTime next_time = load_relaxed(real);
    if (offset_string == nullptr)
        return next_time(t);
    return shift_time(t, offset_string, next_time, hand_on_flag);
}

} // namespace

SLEWTICK_EXPORT time_t time(time_t *t) SLEWTICK_AS_DECLARED {
    init_slewtick();
    return shifted_time(t, &real_time, &hand_on);
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT __time64_t __time64(__time64_t *t) SLEWTICK_AS_DECLARED {
    init_slewtick();
    return shifted_time(t, &real_time64, &hand_on64);
}
#endif
