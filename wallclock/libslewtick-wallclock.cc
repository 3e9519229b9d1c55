// libslewtick-wallclock: shifts the wall clocks a process reads other than
// through time() (clock_gettime(), gettimeofday() and their kin) by the signed
// number of seconds in SLEWTICK_OFFSET, and translates the absolute
// wall-clock deadlines the process hands to waits and timers back to the real
// clock, so that a wait on a shifted deadline neither hangs nor spins.
//
// It is preloaded beside libslewtick, which answers time() itself, and is a
// guest in other people's processes under the same rules: no C++ runtime, no
// constructor, no allocation, no lock and no output. Each function hands the
// call on to the next definition of its own name; a call that succeeds
// leaves errno as it was.

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>
#ifdef SLEWTICK_HAVE_FTIME
#include <sys/timeb.h>
#endif
#ifdef SLEWTICK_HAVE_THREADS_H
#include <threads.h>
#endif
#ifdef SLEWTICK_HAVE_TIMERFD
#include <sys/timerfd.h>
#endif

#include "guest_atomics.h"
#include "found_offset.h"
#include "offset_value.h"

#define SLEWTICK_EXPORT extern "C" __attribute__((visibility("default")))

// Weak, since the glibc build is loaded into musl programs too (one
// LD_PRELOAD serves both), and musl has no dladdr1().
#ifdef __GLIBC__
#pragma weak dladdr1
#endif

// Declared as the platform's headers declare them: noexcept where glibc's
// __THROW says so, plain for musl's.
#ifdef __THROW
#define SLEWTICK_AS_DECLARED __THROW
#else
#define SLEWTICK_AS_DECLARED
#endif

// 32-bit glibc has a second, 64-bit time_t entry point for each of these
// functions, which programs built with _TIME_BITS=64 call instead. musl has
// no such second names, and no __TIMESIZE.
#if defined(__GLIBC__) && __TIMESIZE == 32
#define SLEWTICK_TIME64 1
#endif

// Not every libc's headers name every wall clock.
#ifndef CLOCK_REALTIME_ALARM
#define CLOCK_REALTIME_ALARM 8
#endif
#ifndef CLOCK_TAI
#define CLOCK_TAI 11
#endif

#ifdef SLEWTICK_TIME64
// The 64-bit time_t layouts of 32-bit glibc, as its own headers give them to
// _TIME_BITS=64 programs; this file is built without _TIME_BITS, so that its
// plain names keep their 32-bit types.
struct timespec64 {
    int64_t tv_sec;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    int32_t padding;
    int32_t tv_nsec;
#else
    int32_t tv_nsec;
    int32_t padding;
#endif
};
struct timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};
struct itimerspec64 {
    timespec64 it_interval;
    timespec64 it_value;
};
// The 32-bit names of the NTP interface hand their structures to the 64-bit
// names in these layouts, field for field.
struct ntptimeval64 {
    timeval64 time;
    long maxerror;
    long esterror;
    long tai;
    long reserved[4];
};
struct timex64 {
    unsigned int modes;
    int padding1;
    long long offset;
    long long freq;
    long long maxerror;
    long long esterror;
    int status;
    int padding2;
    long long constant;
    long long precision;
    long long tolerance;
    timeval64 time;
    long long tick;
    long long ppsfreq;
    long long jitter;
    int shift;
    int padding3;
    long long stabil;
    long long jitcnt;
    long long calcnt;
    long long errcnt;
    long long stbcnt;
    int tai;
    int reserved[11];
};
static_assert(offsetof(timex64, time) == 72 && sizeof(timex64) == 208, "timex64 as glibc lays it out");
#endif

// glibc and musl declare stime() no longer, or only for some programs; old
// programs still call it.
extern "C" int stime(const time_t *when) SLEWTICK_AS_DECLARED;

// The functions whose next definitions are found, one entry each, in the
// order of their entry points below.
#define SLEWTICK_PLAIN_FUNCTIONS(F)                                                                       \
    F(clock_gettime) F(gettimeofday) F(timespec_get) F(adjtimex)                                          \
    F(clock_adjtime) F(clock_settime) F(settimeofday) F(pthread_cond_timedwait)           \
    F(pthread_mutex_timedlock) F(pthread_rwlock_timedrdlock) F(pthread_rwlock_timedwrlock)               \
    F(sem_timedwait) F(mq_timedsend) F(mq_timedreceive) F(clock_nanosleep) F(timer_create)               \
    F(timer_delete) F(timer_settime)
#ifdef SLEWTICK_HAVE_FTIME
#define SLEWTICK_FTIME_FUNCTIONS(F) F(ftime)
#else
#define SLEWTICK_FTIME_FUNCTIONS(F)
#endif
#ifdef SLEWTICK_HAVE_NTP_GETTIME
#define SLEWTICK_NTP_FUNCTIONS(F) F(ntp_gettime) F(ntp_gettimex)
#else
#define SLEWTICK_NTP_FUNCTIONS(F)
#endif
#ifdef SLEWTICK_HAVE_NTP_ADJTIME
#define SLEWTICK_NTP_ADJTIME_FUNCTIONS(F) F(ntp_adjtime)
#else
#define SLEWTICK_NTP_ADJTIME_FUNCTIONS(F)
#endif
#ifdef SLEWTICK_HAVE_CLOCKWAIT
#define SLEWTICK_CLOCKWAIT_FUNCTIONS(F)                                                                   \
    F(pthread_cond_clockwait) F(pthread_mutex_clocklock) F(pthread_rwlock_clockrdlock)                    \
    F(pthread_rwlock_clockwrlock) F(sem_clockwait) F(pthread_clockjoin_np)
#else
#define SLEWTICK_CLOCKWAIT_FUNCTIONS(F)
#endif
#ifdef SLEWTICK_HAVE_TIMEDJOIN
#define SLEWTICK_TIMEDJOIN_FUNCTIONS(F) F(pthread_timedjoin_np)
#else
#define SLEWTICK_TIMEDJOIN_FUNCTIONS(F)
#endif
#ifdef SLEWTICK_HAVE_THREADS_H
#define SLEWTICK_THREADS_FUNCTIONS(F) F(cnd_timedwait) F(mtx_timedlock)
#else
#define SLEWTICK_THREADS_FUNCTIONS(F)
#endif
#ifdef SLEWTICK_HAVE_TIMERFD
#define SLEWTICK_TIMERFD_FUNCTIONS(F) F(timerfd_create) F(timerfd_settime) F(close) F(dup2) F(dup3)
#else
#define SLEWTICK_TIMERFD_FUNCTIONS(F)
#endif
#ifdef SLEWTICK_TIME64
#define SLEWTICK_TIME64_FUNCTIONS(F)                                                                      \
    F(__clock_gettime64) F(__gettimeofday64) F(__timespec_get64) F(__ntp_gettime64) F(__ntp_gettimex64)  \
    F(___adjtimex64) F(__clock_adjtime64) F(__clock_settime64) F(__settimeofday64)                       \
    F(__pthread_cond_timedwait64) F(__pthread_cond_clockwait64) F(__pthread_mutex_timedlock64)           \
    F(__pthread_mutex_clocklock64) F(__pthread_rwlock_timedrdlock64) F(__pthread_rwlock_timedwrlock64)   \
    F(__pthread_rwlock_clockrdlock64) F(__pthread_rwlock_clockwrlock64) F(__sem_timedwait64)             \
    F(__sem_clockwait64) F(__pthread_timedjoin_np64) F(__pthread_clockjoin_np64)                        \
    F(__mq_timedsend_time64) F(__mq_timedreceive_time64) F(__cnd_timedwait64) F(__mtx_timedlock64)       \
    F(__clock_nanosleep_time64) F(__timer_settime64) F(__timerfd_settime64)
#else
#define SLEWTICK_TIME64_FUNCTIONS(F)
#endif
#define SLEWTICK_FUNCTIONS(F)                                                                             \
    SLEWTICK_PLAIN_FUNCTIONS(F) SLEWTICK_FTIME_FUNCTIONS(F) SLEWTICK_NTP_FUNCTIONS(F) SLEWTICK_NTP_ADJTIME_FUNCTIONS(F)     \
    SLEWTICK_CLOCKWAIT_FUNCTIONS(F)               \
    SLEWTICK_TIMEDJOIN_FUNCTIONS(F) SLEWTICK_THREADS_FUNCTIONS(F) SLEWTICK_TIMERFD_FUNCTIONS(F)           \
    SLEWTICK_TIME64_FUNCTIONS(F)

#ifdef SLEWTICK_TIME64
// The 64-bit time_t names, which no header declares to a build without
// _TIME_BITS=64.
extern "C" {
int __clock_gettime64(clockid_t clock, timespec64 *now) SLEWTICK_AS_DECLARED;
int __gettimeofday64(timeval64 *now, void *zone) SLEWTICK_AS_DECLARED;
int __timespec_get64(timespec64 *now, int base) SLEWTICK_AS_DECLARED;
int __ntp_gettime64(ntptimeval64 *now) SLEWTICK_AS_DECLARED;
int __ntp_gettimex64(ntptimeval64 *now) SLEWTICK_AS_DECLARED;
int ___adjtimex64(timex64 *now) SLEWTICK_AS_DECLARED;
int __clock_adjtime64(clockid_t clock, timex64 *now) SLEWTICK_AS_DECLARED;
int __clock_settime64(clockid_t clock, const timespec64 *when) SLEWTICK_AS_DECLARED;
int __settimeofday64(const timeval64 *when, const void *zone) SLEWTICK_AS_DECLARED;
int __pthread_cond_timedwait64(pthread_cond_t *cond, pthread_mutex_t *mutex, const timespec64 *deadline);
int __pthread_cond_clockwait64(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                               const timespec64 *deadline);
int __pthread_mutex_timedlock64(pthread_mutex_t *mutex, const timespec64 *deadline) SLEWTICK_AS_DECLARED;
int __pthread_mutex_clocklock64(pthread_mutex_t *mutex, clockid_t clock,
                                const timespec64 *deadline) SLEWTICK_AS_DECLARED;
int __pthread_rwlock_timedrdlock64(pthread_rwlock_t *lock, const timespec64 *deadline) SLEWTICK_AS_DECLARED;
int __pthread_rwlock_timedwrlock64(pthread_rwlock_t *lock, const timespec64 *deadline) SLEWTICK_AS_DECLARED;
int __pthread_rwlock_clockrdlock64(pthread_rwlock_t *lock, clockid_t clock,
                                   const timespec64 *deadline) SLEWTICK_AS_DECLARED;
int __pthread_rwlock_clockwrlock64(pthread_rwlock_t *lock, clockid_t clock,
                                   const timespec64 *deadline) SLEWTICK_AS_DECLARED;
int __sem_timedwait64(sem_t *semaphore, const timespec64 *deadline);
int __sem_clockwait64(sem_t *semaphore, clockid_t clock, const timespec64 *deadline);
int __pthread_timedjoin_np64(pthread_t thread, void **result, const timespec64 *deadline);
int __pthread_clockjoin_np64(pthread_t thread, void **result, clockid_t clock, const timespec64 *deadline);
int __mq_timedsend_time64(mqd_t queue, const char *message, size_t length, unsigned priority,
                          const timespec64 *deadline);
ssize_t __mq_timedreceive_time64(mqd_t queue, char *message, size_t length, unsigned *priority,
                                 const timespec64 *deadline);
int __cnd_timedwait64(cnd_t *cond, mtx_t *mutex, const timespec64 *deadline);
int __mtx_timedlock64(mtx_t *mutex, const timespec64 *deadline);
int __clock_nanosleep_time64(clockid_t clock, int flags, const timespec64 *request, timespec64 *remaining);
int __timer_settime64(timer_t timer, int flags, const itimerspec64 *value,
                      itimerspec64 *old) SLEWTICK_AS_DECLARED;
int __timerfd_settime64(int fd, int flags, const itimerspec64 *value, itimerspec64 *old) SLEWTICK_AS_DECLARED;
}
#endif

namespace {

// ---------------------------------------------------------------------------
// The next definitions

enum function_id : unsigned {
#define SLEWTICK_ID(name) id_##name,
    SLEWTICK_FUNCTIONS(SLEWTICK_ID)
#undef SLEWTICK_ID
    function_count
};

constexpr const char *function_names[function_count] = {
#define SLEWTICK_NAME(name) #name,
    SLEWTICK_FUNCTIONS(SLEWTICK_NAME)
#undef SLEWTICK_NAME
};

// Each found at its first call and kept; 'missing' marks a name no object
// after this one defines. A lookup may race on the first calls of several
// threads; each finds the same answer, so the last store wins harmlessly,
// and the release store of the address publishes 'handed_on' with it.
void *next_definitions[function_count];
char missing;

// Set for a name whose next definition is another copy of this library (a
// second LD_PRELOAD entry under another path or name): that copy shifts, so
// this one hands the call on unchanged and the offset is added once. Asked
// of each name's own next definition, so that copies in any order, or one
// of another build that lacks a name, shift each call exactly once.
bool handed_on[function_count];

// The dynamic symbols of one loaded object, read from memory as the loader
// mapped it. The next definitions are found here rather than asked of
// dlsym(), which resets the program's pending dlerror() (freeing its text,
// even inside a signal handler) on every call, and allocates an error of its
// own for a name it does not find.
struct loaded_object {
    uintptr_t base;
    const ElfW(Sym) *symbols;
    const char *names;
    const ElfW(Half) *versions;  // DT_VERSYM, or null for an unversioned object
    const char *soname;
    uint32_t first;  // the symbols from 'first' to 'end' are those it may export
    uint32_t end;
};

// glibc adds the object's base to the address entries of the dynamic section
// as it loads it, except where that section is read-only (MIPS, RISC-V);
// musl never does. A relocated entry points into the object, at or above its
// base; an unrelocated one is an offset below it.
inline uintptr_t mapped_address(uintptr_t base, uintptr_t entry) noexcept {
    return entry < base ? entry + base : entry;
}

// The number of symbols a GNU hash table covers: one past the highest index
// its chains reach, the last entry of a chain having its low bit set.
void count_gnu_hashed(loaded_object *object, const uint32_t *hash) noexcept {
    const uint32_t buckets = hash[0];
    const uint32_t first = hash[1];
    const uint32_t bloom_words = hash[2];
    const uint32_t *bucket = hash + 4 + bloom_words * (sizeof(ElfW(Addr)) / sizeof(uint32_t));
    const uint32_t *chain = bucket + buckets;
    uint32_t last = 0;
    for (uint32_t i = 0; i < buckets; ++i) {
        if (bucket[i] > last)
            last = bucket[i];
    }
    object->first = first;
    object->end = first;
    if (buckets == 0 || last < first)
        return;
    while ((chain[last - first] & 1) == 0)
        ++last;
    object->end = last + 1;
}

// False for an object that exports nothing (no symbol or string table).
bool read_object(loaded_object *object, uintptr_t base, const ElfW(Dyn) *dynamic) noexcept {
    object->base = base;
    object->symbols = nullptr;
    object->names = nullptr;
    object->versions = nullptr;
    object->soname = nullptr;
    object->first = object->end = 0;
    const uint32_t *gnu_hash = nullptr;
    const Elf_Symndx *sysv_hash = nullptr;
    bool has_soname = false;
    uintptr_t soname = 0;
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        uintptr_t address = mapped_address(base, entry->d_un.d_ptr);
        switch (entry->d_tag) {
        case DT_SYMTAB: object->symbols = reinterpret_cast<const ElfW(Sym) *>(address); break;
        case DT_STRTAB: object->names = reinterpret_cast<const char *>(address); break;
        case DT_GNU_HASH: gnu_hash = reinterpret_cast<const uint32_t *>(address); break;
        case DT_HASH: sysv_hash = reinterpret_cast<const Elf_Symndx *>(address); break;
        case DT_VERSYM: object->versions = reinterpret_cast<const ElfW(Half) *>(address); break;
        // An offset into the string table, not an address.
        case DT_SONAME: has_soname = true; soname = entry->d_un.d_val; break;
        default: break;
        }
    }
    if (object->symbols == nullptr || object->names == nullptr)
        return false;
    if (gnu_hash != nullptr) {
        count_gnu_hashed(object, gnu_hash);
    } else if (sysv_hash != nullptr) {
        object->first = 1;
        object->end = static_cast<uint32_t>(sysv_hash[1]);
    }
    if (has_soname)
        object->soname = object->names + soname;
    return true;
}

inline bool same_name(const char *a, const char *b) noexcept {
    while (*a == *b && *a != '\0') {
        ++a;
        ++b;
    }
    return *a == *b;
}

#ifndef AT_HWCAP2
#define AT_HWCAP2 26
#endif

// The address an unversioned lookup of 'name' binds to in 'object', or null:
// a defined function, global or weak, of the default version where the
// object has versions (a hidden one is an old version kept for old
// programs, as dlsym() and the loader skip it). An indirect function is
// resolved as the loader resolves it.
void *definition_in(const loaded_object &object, const char *name) noexcept {
    for (uint32_t i = object.first; i < object.end; ++i) {
        const ElfW(Sym) &symbol = object.symbols[i];
        const unsigned type = symbol.st_info & 0xf, binding = symbol.st_info >> 4;
        if (symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0 ||
            (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_NOTYPE) ||
            (binding != STB_GLOBAL && binding != STB_WEAK))
            continue;
        if (object.versions != nullptr && (object.versions[i] & 0x8000) != 0)
            continue;
        if (!same_name(object.names + symbol.st_name, name))
            continue;
        uintptr_t address = object.base + symbol.st_value;
        if (type != STT_GNU_IFUNC)
            return reinterpret_cast<void *>(address);
#ifdef __aarch64__
        // glibc's loader hands an aarch64 resolver its capabilities so.
        struct {
            unsigned long size, hwcap, hwcap2;
        } capabilities = {sizeof capabilities, getauxval(AT_HWCAP), getauxval(AT_HWCAP2)};
        return reinterpret_cast<void *(*)(unsigned long, const void *)>(address)(
            capabilities.hwcap | (1UL << 62), &capabilities);
#else
        return reinterpret_cast<void *(*)(unsigned long, unsigned long)>(address)(getauxval(AT_HWCAP),
                                                                                getauxval(AT_HWCAP2));
#endif
    }
    return nullptr;
}

// The vDSO is in the loader's list of objects but not in the order it
// searches; its clock_gettime() is not a definition to hand calls on to.
inline bool in_vdso(const void *dynamic) noexcept {
    uintptr_t vdso = getauxval(AT_SYSINFO_EHDR);
    return vdso != 0 && reinterpret_cast<uintptr_t>(dynamic) - vdso < 65536;
}

// What one lookup finds: the next definition and whether it is a copy's.
struct lookup {
    const char *name;
    uintptr_t self;  // an address within this library
    bool past_self;
    const char *own_soname;
    void *found;
    bool copy;
};

// Asks 'object', one of those after this library, for the name; true when
// the search ends there.
bool search(lookup *l, const loaded_object &object) noexcept {
    l->found = definition_in(object, l->name);
    if (l->found == nullptr)
        return false;
    l->copy = l->own_soname != nullptr && object.soname != nullptr && same_name(l->own_soname, object.soname);
    return true;
}

// dl_iterate_phdr() callback: the objects in load order, the order the
// loader searches a preloaded library's next definitions in.
int search_object(dl_phdr_info *info, size_t, void *data) noexcept {
    lookup *l = static_cast<lookup *>(data);
    const ElfW(Dyn) *dynamic = nullptr;
    bool holds_self = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && l->self - start < segment.p_memsz)
            holds_self = true;
        else if (segment.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(start);
    }
    loaded_object object;
    if (dynamic == nullptr || in_vdso(dynamic) || !read_object(&object, info->dlpi_addr, dynamic))
        return 0;
    if (holds_self) {
        l->past_self = true;
        l->own_soname = object.soname;
        return 0;
    }
    return l->past_self && search(l, object) ? 1 : 0;
}

// Walks the objects after this one. On glibc through the loader's list of
// link maps, from this library's own, which dladdr1() gives: glibc's
// dl_iterate_phdr() takes a lock that a child forked while another thread
// walks the objects (an unwinder, a profiler) inherits held for good, so
// that its first call would hang. dladdr1() is weak, since the glibc build is
// loaded into musl programs too, whose libc lacks it and whose
// dl_iterate_phdr() holds no lock while it calls back.
void find_next(lookup *l) noexcept {
#ifdef __GLIBC__
    if (&dladdr1 != nullptr) {
        Dl_info info;
        void *map = nullptr;
        if (dladdr1(reinterpret_cast<const void *>(l->self), &info, &map, RTLD_DL_LINKMAP) == 0 || map == nullptr)
            return;
        const link_map *self = static_cast<const link_map *>(map);
        loaded_object object;
        if (read_object(&object, self->l_addr, self->l_ld))
            l->own_soname = object.soname;
        for (const link_map *next = self->l_next; next != nullptr; next = next->l_next) {
            if (next->l_ld == nullptr || in_vdso(next->l_ld) || !read_object(&object, next->l_addr, next->l_ld))
                continue;
            if (search(l, object))
                return;
        }
        return;
    }
#endif
    dl_iterate_phdr(search_object, l);
}

[[gnu::noinline, gnu::cold]] void *look_up(function_id id) noexcept {
    // The loader may leave its own errno behind, which is not ours to report.
    int saved_errno = errno;
    lookup l{function_names[id], reinterpret_cast<uintptr_t>(&look_up), false, nullptr, nullptr, false};
    find_next(&l);
    void *found = l.found != nullptr ? l.found : &missing;
    store_relaxed(&handed_on[id], l.copy);
    store_release(&next_definitions[id], found);
    errno = saved_errno;
    return found;
}

// The next definition of the function 'id' names, or null where there is
// none (a library this one stands ahead of that is not loaded).
inline void *next_definition(function_id id) noexcept {
    void *found = load_acquire(&next_definitions[id]);
    if (__builtin_expect(found == nullptr, 0))
        found = look_up(id);
    return found == &missing ? nullptr : found;
}

#define SLEWTICK_NEXT(name) reinterpret_cast<decltype(&::name)>(next_definition(id_##name))

// Whether calls of 'id' go to another copy of this library, unchanged.
inline bool behind_a_copy(function_id id) noexcept {
    next_definition(id);
    return load_relaxed(&handed_on[id]);
}

// Whether a pointer the caller passed is null. The headers declare most of
// these pointers never null, which lets a compiler drop a plain test; a
// program may pass null all the same, and such a call must reach the
// platform to fail there as it would without this library, not fault here.
inline bool absent(const void *pointer) noexcept {
    __asm__("" : "+r"(pointer));
    return pointer == nullptr;
}

// What a call without a next definition answers, in the two ways these
// functions report failure.
inline int fail_with_errno(int error) noexcept {
    errno = error;
    return -1;
}

// ---------------------------------------------------------------------------
// The offset in force

// What the call in progress shifts by. Zero with 'fits' when the variable is
// absent, reads as zero, or is ignored; a value beyond 64 bits cannot be
// honoured, and makes every read fail as the sum would.
struct shift {
    int64_t seconds;
    bool fits;
};

inline bool nothing_to_shift(shift by) noexcept {
    return by.fits && by.seconds == 0;
}

inline shift read_shift(const char *offset_string) noexcept {
    parsed_offset offset = read_offset(offset_string);
    return {offset.seconds, offset.fits};
}

// Behind another copy of this library the copy shifts, and this one passes
// the call on as it came; asked only once the variable is found, so that the
// common call, with it absent, pays for the search alone.
[[gnu::always_inline]] inline shift current_shift(function_id id) noexcept {
    const char *offset_string = offset_string_now();
    if (offset_string == nullptr || behind_a_copy(id))
        return {0, true};
    return read_shift(offset_string);
}

// The clocks a program reads dates from. The monotonic, boot-time and CPU
// clocks count from boot or from a start and are never shifted; neither are
// another process's CPU clocks or dynamic (descriptor) clocks, whose ids are
// negative.
inline bool wall_clock(clockid_t clock) noexcept {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI ||
           clock == CLOCK_REALTIME_ALARM;
}

[[gnu::always_inline]] inline shift shift_for(function_id id, clockid_t clock) noexcept {
    if (!wall_clock(clock))
        return {0, true};
    return current_shift(id);
}

// ---------------------------------------------------------------------------
// Reads: the real value into a local, then the sum into the caller's, so
// that the caller never sees the unshifted value, not even briefly, and sees
// nothing changed when the sum does not fit its time_t.

// 'seconds' moved by the shift, or false when the sum does not fit 'Seconds'.
template <typename Seconds> inline bool shifted_seconds(int64_t real, shift by, Seconds *seconds) noexcept {
    return by.fits && !__builtin_add_overflow(real, by.seconds, seconds);
}

// Wide: the 64-bit form of each structure where the platform has one, so
// that a 32-bit name computes through the 64-bit one, shifting a real time
// past 2038 into range or failing as glibc does with EOVERFLOW.
#ifdef SLEWTICK_TIME64
using wide_timespec = timespec64;
using wide_timeval = timeval64;
#else
using wide_timespec = struct timespec;
using wide_timeval = struct timeval;
#endif

#ifdef SLEWTICK_TIME64
// A 32-bit time for the 64-bit name: a deadline of "for ever" in 32 bits
// (the largest time_t) so stays beyond 2038 on the real clock at any offset.
inline timespec64 widened(const struct timespec &time) noexcept {
    timespec64 wide{};
    wide.tv_sec = time.tv_sec;
    wide.tv_nsec = static_cast<int32_t>(time.tv_nsec);
    return wide;
}
#endif

template <typename Spec> inline void copy_timespec(Spec *to, int64_t seconds, long nanoseconds) noexcept {
    to->tv_sec = static_cast<decltype(to->tv_sec)>(seconds);
    to->tv_nsec = static_cast<decltype(to->tv_nsec)>(nanoseconds);
}

// clock_gettime() on the wide clock, shifted into the caller's timespec.
template <typename Spec, typename Next> int read_clock(Next next, clockid_t clock, Spec *now, shift by) noexcept {
    wide_timespec real;
    int result = next(clock, &real);
    if (result != 0)
        return result;
    decltype(now->tv_sec) sum;
    if (!shifted_seconds(static_cast<int64_t>(real.tv_sec), by, &sum))
        return fail_with_errno(EOVERFLOW);
    now->tv_sec = sum;
    now->tv_nsec = real.tv_nsec;
    return 0;
}

} // namespace

// clock_gettime(): the wall clocks shifted, on success only; every other
// clock handed on untouched, without a look at the environment.
SLEWTICK_EXPORT int clock_gettime(clockid_t clock, struct timespec *now) SLEWTICK_AS_DECLARED {
    shift by = shift_for(id_clock_gettime, clock);
    if (nothing_to_shift(by) || absent(now)) {
        auto next = SLEWTICK_NEXT(clock_gettime);
        return next != nullptr ? next(clock, now) : fail_with_errno(ENOSYS);
    }
#ifdef SLEWTICK_TIME64
    auto next = SLEWTICK_NEXT(__clock_gettime64);
#else
    auto next = SLEWTICK_NEXT(clock_gettime);
#endif
    return next != nullptr ? read_clock(next, clock, now, by) : fail_with_errno(ENOSYS);
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __clock_gettime64(clockid_t clock, timespec64 *now) SLEWTICK_AS_DECLARED {
    shift by = shift_for(id___clock_gettime64, clock);
    auto next = SLEWTICK_NEXT(__clock_gettime64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (nothing_to_shift(by) || absent(now))
        return next(clock, now);
    return read_clock(next, clock, now, by);
}
#endif

namespace {

template <typename Val, typename Next> int read_timeofday(Next next, Val *now, void *zone, shift by) noexcept {
    wide_timeval real;
    int result = next(&real, zone);
    if (result != 0)
        return result;
    decltype(now->tv_sec) sum;
    if (!shifted_seconds(static_cast<int64_t>(real.tv_sec), by, &sum))
        return fail_with_errno(EOVERFLOW);
    now->tv_sec = sum;
    now->tv_usec = static_cast<decltype(now->tv_usec)>(real.tv_usec);
    return 0;
}

} // namespace

// gettimeofday(): the time zone, where asked for, is the platform's alone.
SLEWTICK_EXPORT int gettimeofday(struct timeval *__restrict now, void *__restrict zone) SLEWTICK_AS_DECLARED {
    shift by = current_shift(id_gettimeofday);
    if (nothing_to_shift(by) || absent(now)) {
        auto next = SLEWTICK_NEXT(gettimeofday);
        return next != nullptr ? next(now, zone) : fail_with_errno(ENOSYS);
    }
#ifdef SLEWTICK_TIME64
    auto next = SLEWTICK_NEXT(__gettimeofday64);
#else
    auto next = SLEWTICK_NEXT(gettimeofday);
#endif
    return next != nullptr ? read_timeofday(next, now, zone, by) : fail_with_errno(ENOSYS);
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __gettimeofday64(timeval64 *now, void *zone) SLEWTICK_AS_DECLARED {
    shift by = current_shift(id___gettimeofday64);
    auto next = SLEWTICK_NEXT(__gettimeofday64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (nothing_to_shift(by) || absent(now))
        return next(now, zone);
    return read_timeofday(next, now, zone, by);
}
#endif

namespace {

// timespec_get() returns its base on success and 0 on failure; only TIME_UTC
// is the wall clock.
template <typename Spec, typename Next> int read_timespec(Next next, Spec *now, int base, shift by) noexcept {
    wide_timespec real;
    int result = next(&real, base);
    if (result == 0)
        return 0;
    decltype(now->tv_sec) sum;
    if (!shifted_seconds(static_cast<int64_t>(real.tv_sec), by, &sum)) {
        errno = EOVERFLOW;
        return 0;
    }
    now->tv_sec = sum;
    now->tv_nsec = real.tv_nsec;
    return result;
}

inline shift shift_for_base(function_id id, int base) noexcept {
    if (base != TIME_UTC)
        return {0, true};
    return current_shift(id);
}

} // namespace

SLEWTICK_EXPORT int timespec_get(struct timespec *now, int base) SLEWTICK_AS_DECLARED {
    shift by = shift_for_base(id_timespec_get, base);
    if (nothing_to_shift(by) || absent(now)) {
        auto next = SLEWTICK_NEXT(timespec_get);
        if (next == nullptr) {
            errno = ENOSYS;
            return 0;
        }
        return next(now, base);
    }
#ifdef SLEWTICK_TIME64
    auto next = SLEWTICK_NEXT(__timespec_get64);
#else
    auto next = SLEWTICK_NEXT(timespec_get);
#endif
    if (next == nullptr) {
        errno = ENOSYS;
        return 0;
    }
    return read_timespec(next, now, base, by);
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __timespec_get64(timespec64 *now, int base) SLEWTICK_AS_DECLARED {
    shift by = shift_for_base(id___timespec_get64, base);
    auto next = SLEWTICK_NEXT(__timespec_get64);
    if (next == nullptr) {
        errno = ENOSYS;
        return 0;
    }
    if (nothing_to_shift(by) || absent(now))
        return next(now, base);
    return read_timespec(next, now, base, by);
}
#endif

#ifdef SLEWTICK_HAVE_FTIME
// ftime() has no 64-bit time_t name: its 32-bit field is shifted in 64 bits
// and fails with EOVERFLOW where the sum does not fit. glibc's header marks
// it deprecated, which is for programs that call it, not for this one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
SLEWTICK_EXPORT int ftime(struct timeb *now) {
    shift by = current_shift(id_ftime);
    auto next = SLEWTICK_NEXT(ftime);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (nothing_to_shift(by) || absent(now))
        return next(now);
    struct timeb real;
    int result = next(&real);
    if (result != 0)
        return result;
    decltype(now->time) sum;
    if (!shifted_seconds(static_cast<int64_t>(real.time), by, &sum))
        return fail_with_errno(EOVERFLOW);
    *now = real;
    now->time = sum;
    return result;
}
#pragma GCC diagnostic pop
#endif

namespace {

// The NTP interface returns the clock's state (TIME_OK to TIME_ERROR, each a
// successful read) or -1, and fills a structure whose 'time' field is the
// wall clock. The kernel fills that field on every successful adjtimex(),
// whatever the modes set, so it is shifted on every success; the modes
// themselves set nothing absolute (ADJ_SETOFFSET is a step relative to the
// clock, the same step whichever clock the program reads), so nothing going
// in is translated. The platform fills a local copy (adjtimex() reads the
// modes from it too), which reaches the caller only with the time shifted.
template <typename Structure> int shift_ntp_time(Structure *real, shift by) noexcept {
    if (nothing_to_shift(by))
        return 0;
    if (!shifted_seconds(static_cast<int64_t>(real->time.tv_sec), by, &real->time.tv_sec))
        return fail_with_errno(EOVERFLOW);
    return 0;
}

template <typename Structure, typename Call> int read_ntp(Call call, Structure *now, shift by) noexcept {
    if (absent(now) || nothing_to_shift(by))
        return call(now);
    Structure real = *now;
    int state = call(&real);
    if (state == -1 || shift_ntp_time(&real, by) != 0)
        return -1;
    *now = real;
    return state;
}

#ifdef SLEWTICK_TIME64
// The 32-bit names compute through the 64-bit ones, as glibc's own do, so
// that a real time past 2038 that the offset brings back is answered, and
// one it does not fails with EOVERFLOW.
template <typename Narrow, typename Wide> inline bool narrowed(Wide wide, Narrow *narrow) noexcept {
    return !__builtin_add_overflow(wide, 0, narrow);
}

inline void widen(const struct timex &from, timex64 *to) noexcept {
    *to = timex64{};
    to->modes = from.modes;
    to->offset = from.offset;
    to->freq = from.freq;
    to->maxerror = from.maxerror;
    to->esterror = from.esterror;
    to->status = from.status;
    to->constant = from.constant;
    to->precision = from.precision;
    to->tolerance = from.tolerance;
    to->time.tv_sec = from.time.tv_sec;
    to->time.tv_usec = from.time.tv_usec;
    to->tick = from.tick;
    to->ppsfreq = from.ppsfreq;
    to->jitter = from.jitter;
    to->shift = from.shift;
    to->stabil = from.stabil;
    to->jitcnt = from.jitcnt;
    to->calcnt = from.calcnt;
    to->errcnt = from.errcnt;
    to->stbcnt = from.stbcnt;
    to->tai = from.tai;
}

// False when a field does not fit: only the time can be out of range, and
// only past 2038.
inline bool narrow(const timex64 &from, struct timex *to) noexcept {
    struct timex result = *to;
    result.modes = from.modes;
    bool fits = narrowed(from.offset, &result.offset) && narrowed(from.freq, &result.freq) &&
                narrowed(from.maxerror, &result.maxerror) && narrowed(from.esterror, &result.esterror) &&
                narrowed(from.constant, &result.constant) && narrowed(from.precision, &result.precision) &&
                narrowed(from.tolerance, &result.tolerance) && narrowed(from.time.tv_sec, &result.time.tv_sec) &&
                narrowed(from.time.tv_usec, &result.time.tv_usec) && narrowed(from.tick, &result.tick) &&
                narrowed(from.ppsfreq, &result.ppsfreq) && narrowed(from.jitter, &result.jitter) &&
                narrowed(from.stabil, &result.stabil) && narrowed(from.jitcnt, &result.jitcnt) &&
                narrowed(from.calcnt, &result.calcnt) && narrowed(from.errcnt, &result.errcnt) &&
                narrowed(from.stbcnt, &result.stbcnt);
    if (!fits)
        return false;
    result.status = from.status;
    result.shift = from.shift;
    result.tai = from.tai;
    *to = result;
    return true;
}

template <typename Call> int adjust_through_wide(Call call, struct timex *now, shift by) noexcept {
    timex64 wide;
    widen(*now, &wide);
    int state = call(&wide);
    if (state == -1 || shift_ntp_time(&wide, by) != 0)
        return -1;
    if (!narrow(wide, now))
        return fail_with_errno(EOVERFLOW);
    return state;
}

// 'fields' is how much of the caller's structure the name it called fills:
// the old ntp_gettime() fills the time and the two error fields alone.
inline int read_ntp_through_wide(int (*next)(ntptimeval64 *), struct ntptimeval *now, shift by,
                                 bool all_fields) noexcept {
    ntptimeval64 wide{};
    int state = next(&wide);
    if (state == -1 || shift_ntp_time(&wide, by) != 0)
        return -1;
    struct timeval time;
    if (!narrowed(wide.time.tv_sec, &time.tv_sec) || !narrowed(wide.time.tv_usec, &time.tv_usec))
        return fail_with_errno(EOVERFLOW);
    now->time = time;
    now->maxerror = wide.maxerror;
    now->esterror = wide.esterror;
    if (all_fields) {
        now->tai = wide.tai;
        now->__glibc_reserved1 = wide.reserved[0];
        now->__glibc_reserved2 = wide.reserved[1];
        now->__glibc_reserved3 = wide.reserved[2];
        now->__glibc_reserved4 = wide.reserved[3];
    }
    return state;
}
#endif

} // namespace

#ifdef SLEWTICK_HAVE_NTP_GETTIME
// glibc's header sends ntp_gettime() to ntp_gettimex(); programs built
// before ntp_gettimex() existed call this name, with a shorter structure:
// the time and the two error fields. Only those reach the caller.
extern "C" int slewtick_ntp_gettime(struct ntptimeval *now) SLEWTICK_AS_DECLARED __asm__("ntp_gettime");
extern "C" __attribute__((visibility("default"))) int slewtick_ntp_gettime(struct ntptimeval *now)
    SLEWTICK_AS_DECLARED {
    auto next = reinterpret_cast<int (*)(struct ntptimeval *)>(next_definition(id_ntp_gettime));
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    shift by = current_shift(id_ntp_gettime);
    if (absent(now) || nothing_to_shift(by))
        return next(now);
#ifdef SLEWTICK_TIME64
    if (auto next64 = SLEWTICK_NEXT(__ntp_gettime64))
        return read_ntp_through_wide(next64, now, by, false);
#endif
    struct ntptimeval real{};
    int state = next(&real);
    if (state == -1 || shift_ntp_time(&real, by) != 0)
        return -1;
    now->time = real.time;
    now->maxerror = real.maxerror;
    now->esterror = real.esterror;
    return state;
}

SLEWTICK_EXPORT int ntp_gettimex(struct ntptimeval *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(ntp_gettimex);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    shift by = current_shift(id_ntp_gettimex);
#ifdef SLEWTICK_TIME64
    if (!absent(now) && !nothing_to_shift(by)) {
        if (auto next64 = SLEWTICK_NEXT(__ntp_gettimex64))
            return read_ntp_through_wide(next64, now, by, true);
    }
#endif
    return read_ntp([next](struct ntptimeval *n) { return next(n); }, now, by);
}
#endif

// adjtimex(), ntp_adjtime() and clock_adjtime(): one body, with the call
// that reaches the platform's 32-bit name and, on 32-bit glibc, its 64-bit
// one.
#ifdef SLEWTICK_TIME64
#define SLEWTICK_ADJUST(next, next64, call, call64, now, by)                  \
    if (next == nullptr)                                                       \
        return fail_with_errno(ENOSYS);                                        \
    if (!absent(now) && !nothing_to_shift(by) && next64 != nullptr)            \
        return adjust_through_wide([&](timex64 *n) { return call64; }, now, by); \
    return read_ntp([&](struct timex *n) { return call; }, now, by)
#else
#define SLEWTICK_ADJUST(next, next64, call, call64, now, by) \
    if (next == nullptr)                                      \
        return fail_with_errno(ENOSYS);                       \
    return read_ntp([&](struct timex *n) { return call; }, now, by)
#endif

SLEWTICK_EXPORT int adjtimex(struct timex *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(adjtimex);
#ifdef SLEWTICK_TIME64
    auto next64 = SLEWTICK_NEXT(___adjtimex64);
#endif
    shift by = current_shift(id_adjtimex);
    SLEWTICK_ADJUST(next, next64, next(n), next64(n), now, by);
}

#ifdef SLEWTICK_HAVE_NTP_ADJTIME
SLEWTICK_EXPORT int ntp_adjtime(struct timex *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(ntp_adjtime);
#ifdef SLEWTICK_TIME64
    // glibc's 64-bit header sends ntp_adjtime() to ___adjtimex64() too.
    auto next64 = SLEWTICK_NEXT(___adjtimex64);
#endif
    shift by = current_shift(id_ntp_adjtime);
    SLEWTICK_ADJUST(next, next64, next(n), next64(n), now, by);
}
#endif

SLEWTICK_EXPORT int clock_adjtime(clockid_t clock, struct timex *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(clock_adjtime);
#ifdef SLEWTICK_TIME64
    auto next64 = SLEWTICK_NEXT(__clock_adjtime64);
#endif
    shift by = shift_for(id_clock_adjtime, clock);
    SLEWTICK_ADJUST(next, next64, next(clock, n), next64(clock, n), now, by);
}

#ifdef SLEWTICK_TIME64
// The 64-bit forms read the 64-bit layout directly: nothing to narrow.
SLEWTICK_EXPORT int __ntp_gettime64(ntptimeval64 *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(__ntp_gettime64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    return read_ntp([next](ntptimeval64 *n) { return next(n); }, now, current_shift(id___ntp_gettime64));
}

SLEWTICK_EXPORT int __ntp_gettimex64(ntptimeval64 *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(__ntp_gettimex64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    return read_ntp([next](ntptimeval64 *n) { return next(n); }, now, current_shift(id___ntp_gettimex64));
}

SLEWTICK_EXPORT int ___adjtimex64(timex64 *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(___adjtimex64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    return read_ntp([next](timex64 *n) { return next(n); }, now, current_shift(id____adjtimex64));
}

SLEWTICK_EXPORT int __clock_adjtime64(clockid_t clock, timex64 *now) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(__clock_adjtime64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    return read_ntp([next, clock](timex64 *n) { return next(clock, n); }, now, shift_for(id___clock_adjtime64, clock));
}
#endif

// ---------------------------------------------------------------------------
// Setting the clock. A program that reads the shifted time and writes it
// back, with or without a small correction, means the correction: the value
// is translated back by the offset, so that the system clock does not move
// by the offset itself.

namespace {

// 'seconds' less the shift, or false when that does not fit: the value is
// then one the platform could not set either (EINVAL).
template <typename Seconds> inline bool real_seconds(int64_t shifted, shift by, Seconds *seconds) noexcept {
    return by.fits && !__builtin_sub_overflow(shifted, by.seconds, seconds);
}

} // namespace

SLEWTICK_EXPORT int clock_settime(clockid_t clock, const struct timespec *when) SLEWTICK_AS_DECLARED {
    shift by = shift_for(id_clock_settime, clock);
    auto next = SLEWTICK_NEXT(clock_settime);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (nothing_to_shift(by) || absent(when))
        return next(clock, when);
#ifdef SLEWTICK_TIME64
    // Through the 64-bit name, so that a value the offset takes past 2038
    // is set as it is.
    if (auto next64 = SLEWTICK_NEXT(__clock_settime64)) {
        timespec64 real = widened(*when);
        if (!real_seconds(real.tv_sec, by, &real.tv_sec))
            return fail_with_errno(EINVAL);
        return next64(clock, &real);
    }
#endif
    struct timespec real = *when;
    if (!real_seconds(static_cast<int64_t>(when->tv_sec), by, &real.tv_sec))
        return fail_with_errno(EINVAL);
    return next(clock, &real);
}

SLEWTICK_EXPORT int settimeofday(const struct timeval *when, const struct timezone *zone) SLEWTICK_AS_DECLARED {
    shift by = current_shift(id_settimeofday);
    auto next = SLEWTICK_NEXT(settimeofday);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (nothing_to_shift(by) || absent(when))
        return next(when, zone);
#ifdef SLEWTICK_TIME64
    if (auto next64 = SLEWTICK_NEXT(__settimeofday64)) {
        timeval64 real{when->tv_sec, when->tv_usec};
        if (!real_seconds(real.tv_sec, by, &real.tv_sec))
            return fail_with_errno(EINVAL);
        return next64(&real, zone);
    }
#endif
    struct timeval real = *when;
    if (!real_seconds(static_cast<int64_t>(when->tv_sec), by, &real.tv_sec))
        return fail_with_errno(EINVAL);
    return next(&real, zone);
}

// stime() is settimeofday() to the second; glibc keeps it for old programs
// only, under a version no lookup by name finds, so it is answered here
// through clock_settime(), translated as that is.
SLEWTICK_EXPORT int stime(const time_t *when) SLEWTICK_AS_DECLARED {
    if (absent(when))
        return fail_with_errno(EFAULT);
    struct timespec value;
    value.tv_sec = *when;
    value.tv_nsec = 0;
    return clock_settime(CLOCK_REALTIME, &value);
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __clock_settime64(clockid_t clock, const timespec64 *when) SLEWTICK_AS_DECLARED {
    shift by = shift_for(id___clock_settime64, clock);
    auto next = SLEWTICK_NEXT(__clock_settime64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (nothing_to_shift(by) || absent(when))
        return next(clock, when);
    timespec64 real = *when;
    if (!real_seconds(when->tv_sec, by, &real.tv_sec))
        return fail_with_errno(EINVAL);
    return next(clock, &real);
}

SLEWTICK_EXPORT int __settimeofday64(const timeval64 *when, const void *zone) SLEWTICK_AS_DECLARED {
    shift by = current_shift(id___settimeofday64);
    auto next = SLEWTICK_NEXT(__settimeofday64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (nothing_to_shift(by) || absent(when))
        return next(when, zone);
    timeval64 real = *when;
    if (!real_seconds(when->tv_sec, by, &real.tv_sec))
        return fail_with_errno(EINVAL);
    return next(&real, zone);
}
#endif

// ---------------------------------------------------------------------------
// Waits. A program computes an absolute deadline from the shifted time it
// reads; the platform waits for it on the real clock. Handed on unchanged,
// a deadline one second after the shifted now is a year away at +1y and a
// year past at -1y, where a loop "until now >= deadline" then spins. So a
// deadline on a wall clock is translated back by the offset before it is
// handed on: the wait then ends when the shifted clock reaches it.

namespace {

constexpr long nanoseconds_per_second = 1000000000;

// The deadline on the real clock, in 'real', or null to hand the caller's on
// unchanged: no shift in force, or an invalid tv_nsec, which the platform
// must see to answer EINVAL. A deadline that would go below zero is clamped
// at zero (already past, as it was on the shifted clock); one past the
// largest time_t saturates there (as good as for ever). A deadline that was
// below zero already is handed on as it came, so that the platform's answer
// to it stays its own.
template <typename Spec> const Spec *real_deadline(const Spec *deadline, shift by, Spec *real) noexcept {
    if (absent(deadline) || nothing_to_shift(by) || !by.fits)
        return nullptr;
    if (deadline->tv_nsec < 0 || deadline->tv_nsec >= nanoseconds_per_second || deadline->tv_sec < 0)
        return nullptr;
    *real = *deadline;
    if (__builtin_sub_overflow(deadline->tv_sec, by.seconds, &real->tv_sec)) {
        if (by.seconds > 0) {
            real->tv_sec = 0;
            real->tv_nsec = 0;
        } else {
            real->tv_sec = static_cast<decltype(real->tv_sec)>(~0ULL >> (65 - 8 * sizeof real->tv_sec));
            real->tv_nsec = nanoseconds_per_second - 1;
        }
    } else if (real->tv_sec < 0) {
        real->tv_sec = 0;
        real->tv_nsec = 0;
    }
    return real;
}


// The clock a condition variable waits on, as the platform keeps it in the
// variable itself (pthread_condattr_setclock()): JVMs and node make theirs
// monotonic, and a deadline on those must not be translated. glibc keeps it
// in bit 1 of the variable's waiter-reference word; musl keeps the clock id
// itself in the variable's fifth int.
//
// Which of the two rules holds is asked of the C library the process runs,
// not fixed at build time: the command preloads the glibc build first, and a
// musl program loads it too (musl's loader expands no $LIB). Only glibc
// answers confstr(_CS_GNU_LIBC_VERSION); musl fails it with EINVAL. The
// library cannot change while the process runs, so it is asked once: 0 not
// yet, 1 glibc, 2 another. Threads that race here store the same answer.
// The musl build needs musl's libc.so, which only musl's loader maps.
constexpr unsigned musl_clock_word = 4;

#ifdef __GLIBC__
signed char running_libc;

constexpr int gnu_libc_version_name = 2;  // _CS_GNU_LIBC_VERSION

bool glibc_runs() noexcept {
    signed char kind = load_relaxed(&running_libc);
    if (__builtin_expect(kind == 0, 0)) {
        int saved_errno = errno;
        kind = confstr(gnu_libc_version_name, nullptr, 0) != 0 ? 1 : 2;
        errno = saved_errno;
        store_relaxed(&running_libc, kind);
    }
    return kind == 1;
}
#endif

inline clockid_t clock_of(const pthread_cond_t *cond) noexcept {
#ifdef __GLIBC__
    if (glibc_runs())
        return (load_relaxed(&cond->__data.__wrefs) & 2) != 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME;
#endif
    return static_cast<clockid_t>(load_relaxed(&reinterpret_cast<const int *>(cond)[musl_clock_word]));
}

} // namespace

// The type a deadline pointer points to, without its const, for the local
// copy that carries the translation.
template <typename T> struct unconst {
    using type = T;
};
template <typename T> struct unconst<const T> {
    using type = T;
};

// Each wait comes in up to three forms: a plain one, whose deadline is on the
// real-time clock (or the condition variable's own); a clock form, which
// names the clock; and on 32-bit glibc the 64-bit time_t name of each.
//
// SLEWTICK_WAIT is the body of one entry point: the next definition of
// 'name' called with the arguments before the deadline and the deadline on
// 'clock', translated; 'missing' is the answer when there is no next
// definition.
#define SLEWTICK_WAIT(name, missing, clock, deadline, ...)                                                \
    auto next = SLEWTICK_NEXT(name);                                                                      \
    if (next == nullptr)                                                                                  \
        return missing;                                                                                   \
    typename unconst<__typeof__(*(deadline))>::type real;                                                 \
    const auto *translated = real_deadline(deadline, shift_for(id_##name, clock), &real);                            \
    return next(__VA_ARGS__ translated != nullptr ? translated : (deadline))

// A 32-bit name on 32-bit glibc hands a translated deadline, widened, to the
// 64-bit name, so that "for ever" (the largest 32-bit time_t) stays beyond
// 2038 on the real clock at any offset; an untranslated one goes to its own
// next definition as it came.
#ifdef SLEWTICK_TIME64
#define SLEWTICK_WAIT32(name, name64, missing, clock, deadline, ...)                                      \
    do {                                                                                                  \
        shift by = shift_for(id_##name, clock);                                                                      \
        if (!nothing_to_shift(by) && !absent(deadline)) {                                             \
            timespec64 wide = widened(*(deadline));                                                       \
            timespec64 real64;                                                                            \
            auto next64 = SLEWTICK_NEXT(name64);                                                          \
            const timespec64 *translated64 = real_deadline(&wide, by, &real64);                           \
            if (translated64 != nullptr && next64 != nullptr)                                             \
                return next64(__VA_ARGS__ translated64);                                                  \
        }                                                                                                 \
    } while (0);                                                                                          \
    SLEWTICK_WAIT(name, missing, clock, deadline, __VA_ARGS__)
#else
#define SLEWTICK_WAIT32(name, name64, missing, clock, deadline, ...) \
    SLEWTICK_WAIT(name, missing, clock, deadline, __VA_ARGS__)
#endif
#define SLEWTICK_WAIT64(name, missing, clock, deadline, ...) SLEWTICK_WAIT(name, missing, clock, deadline, __VA_ARGS__)

SLEWTICK_EXPORT int pthread_cond_timedwait(pthread_cond_t *__restrict cond, pthread_mutex_t *__restrict mutex,
                                           const struct timespec *__restrict deadline) {
    SLEWTICK_WAIT32(pthread_cond_timedwait, __pthread_cond_timedwait64, ENOSYS, clock_of(cond), deadline, cond,
                    mutex, );
}

SLEWTICK_EXPORT int pthread_mutex_timedlock(pthread_mutex_t *__restrict mutex,
                                            const struct timespec *__restrict deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT32(pthread_mutex_timedlock, __pthread_mutex_timedlock64, ENOSYS, CLOCK_REALTIME, deadline,
                    mutex, );
}

SLEWTICK_EXPORT int pthread_rwlock_timedrdlock(pthread_rwlock_t *__restrict lock,
                                               const struct timespec *__restrict deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT32(pthread_rwlock_timedrdlock, __pthread_rwlock_timedrdlock64, ENOSYS, CLOCK_REALTIME, deadline,
                    lock, );
}

SLEWTICK_EXPORT int pthread_rwlock_timedwrlock(pthread_rwlock_t *__restrict lock,
                                               const struct timespec *__restrict deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT32(pthread_rwlock_timedwrlock, __pthread_rwlock_timedwrlock64, ENOSYS, CLOCK_REALTIME, deadline,
                    lock, );
}

SLEWTICK_EXPORT int sem_timedwait(sem_t *__restrict semaphore, const struct timespec *__restrict deadline) {
    SLEWTICK_WAIT32(sem_timedwait, __sem_timedwait64, fail_with_errno(ENOSYS), CLOCK_REALTIME, deadline,
                    semaphore, );
}

SLEWTICK_EXPORT int mq_timedsend(mqd_t queue, const char *message, size_t length, unsigned priority,
                                 const struct timespec *deadline) {
    SLEWTICK_WAIT32(mq_timedsend, __mq_timedsend_time64, fail_with_errno(ENOSYS), CLOCK_REALTIME, deadline, queue,
                    message, length, priority, );
}

SLEWTICK_EXPORT ssize_t mq_timedreceive(mqd_t queue, char *__restrict message, size_t length,
                                        unsigned *__restrict priority, const struct timespec *__restrict deadline) {
    SLEWTICK_WAIT32(mq_timedreceive, __mq_timedreceive_time64, fail_with_errno(ENOSYS), CLOCK_REALTIME, deadline,
                    queue, message, length, priority, );
}

#ifdef SLEWTICK_HAVE_CLOCKWAIT
SLEWTICK_EXPORT int pthread_cond_clockwait(pthread_cond_t *__restrict cond, pthread_mutex_t *__restrict mutex,
                                           clockid_t clock, const struct timespec *__restrict deadline) {
    SLEWTICK_WAIT32(pthread_cond_clockwait, __pthread_cond_clockwait64, ENOSYS, clock, deadline, cond, mutex,
                    clock, );
}

SLEWTICK_EXPORT int pthread_mutex_clocklock(pthread_mutex_t *__restrict mutex, clockid_t clock,
                                            const struct timespec *__restrict deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT32(pthread_mutex_clocklock, __pthread_mutex_clocklock64, ENOSYS, clock, deadline, mutex, clock, );
}

SLEWTICK_EXPORT int pthread_rwlock_clockrdlock(pthread_rwlock_t *__restrict lock, clockid_t clock,
                                               const struct timespec *__restrict deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT32(pthread_rwlock_clockrdlock, __pthread_rwlock_clockrdlock64, ENOSYS, clock, deadline, lock,
                    clock, );
}

SLEWTICK_EXPORT int pthread_rwlock_clockwrlock(pthread_rwlock_t *__restrict lock, clockid_t clock,
                                               const struct timespec *__restrict deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT32(pthread_rwlock_clockwrlock, __pthread_rwlock_clockwrlock64, ENOSYS, clock, deadline, lock,
                    clock, );
}

SLEWTICK_EXPORT int sem_clockwait(sem_t *__restrict semaphore, clockid_t clock,
                                  const struct timespec *__restrict deadline) {
    SLEWTICK_WAIT32(sem_clockwait, __sem_clockwait64, fail_with_errno(ENOSYS), clock, deadline, semaphore,
                    clock, );
}

SLEWTICK_EXPORT int pthread_clockjoin_np(pthread_t thread, void **result, clockid_t clock,
                                         const struct timespec *deadline) {
    SLEWTICK_WAIT32(pthread_clockjoin_np, __pthread_clockjoin_np64, ENOSYS, clock, deadline, thread, result,
                    clock, );
}
#endif

#ifdef SLEWTICK_HAVE_TIMEDJOIN
SLEWTICK_EXPORT int pthread_timedjoin_np(pthread_t thread, void **result, const struct timespec *deadline) {
    SLEWTICK_WAIT32(pthread_timedjoin_np, __pthread_timedjoin_np64, ENOSYS, CLOCK_REALTIME, deadline, thread,
                    result, );
}
#endif

#ifdef SLEWTICK_HAVE_THREADS_H
// C11's waits are on TIME_UTC, the real-time clock.
SLEWTICK_EXPORT int cnd_timedwait(cnd_t *__restrict cond, mtx_t *__restrict mutex,
                                  const struct timespec *__restrict deadline) {
    SLEWTICK_WAIT32(cnd_timedwait, __cnd_timedwait64, thrd_error, CLOCK_REALTIME, deadline, cond, mutex, );
}

SLEWTICK_EXPORT int mtx_timedlock(mtx_t *__restrict mutex, const struct timespec *__restrict deadline) {
    SLEWTICK_WAIT32(mtx_timedlock, __mtx_timedlock64, thrd_error, CLOCK_REALTIME, deadline, mutex, );
}
#endif

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __pthread_cond_timedwait64(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                               const timespec64 *deadline) {
    SLEWTICK_WAIT64(__pthread_cond_timedwait64, ENOSYS, clock_of(cond), deadline, cond, mutex, );
}
SLEWTICK_EXPORT int __pthread_cond_clockwait64(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                                               const timespec64 *deadline) {
    SLEWTICK_WAIT64(__pthread_cond_clockwait64, ENOSYS, clock, deadline, cond, mutex, clock, );
}
SLEWTICK_EXPORT int __pthread_mutex_timedlock64(pthread_mutex_t *mutex,
                                                const timespec64 *deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT64(__pthread_mutex_timedlock64, ENOSYS, CLOCK_REALTIME, deadline, mutex, );
}
SLEWTICK_EXPORT int __pthread_mutex_clocklock64(pthread_mutex_t *mutex, clockid_t clock,
                                                const timespec64 *deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT64(__pthread_mutex_clocklock64, ENOSYS, clock, deadline, mutex, clock, );
}
SLEWTICK_EXPORT int __pthread_rwlock_timedrdlock64(pthread_rwlock_t *lock,
                                                   const timespec64 *deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT64(__pthread_rwlock_timedrdlock64, ENOSYS, CLOCK_REALTIME, deadline, lock, );
}
SLEWTICK_EXPORT int __pthread_rwlock_timedwrlock64(pthread_rwlock_t *lock,
                                                   const timespec64 *deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT64(__pthread_rwlock_timedwrlock64, ENOSYS, CLOCK_REALTIME, deadline, lock, );
}
SLEWTICK_EXPORT int __pthread_rwlock_clockrdlock64(pthread_rwlock_t *lock, clockid_t clock,
                                                   const timespec64 *deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT64(__pthread_rwlock_clockrdlock64, ENOSYS, clock, deadline, lock, clock, );
}
SLEWTICK_EXPORT int __pthread_rwlock_clockwrlock64(pthread_rwlock_t *lock, clockid_t clock,
                                                   const timespec64 *deadline) SLEWTICK_AS_DECLARED {
    SLEWTICK_WAIT64(__pthread_rwlock_clockwrlock64, ENOSYS, clock, deadline, lock, clock, );
}
SLEWTICK_EXPORT int __sem_timedwait64(sem_t *semaphore, const timespec64 *deadline) {
    SLEWTICK_WAIT64(__sem_timedwait64, fail_with_errno(ENOSYS), CLOCK_REALTIME, deadline, semaphore, );
}
SLEWTICK_EXPORT int __sem_clockwait64(sem_t *semaphore, clockid_t clock, const timespec64 *deadline) {
    SLEWTICK_WAIT64(__sem_clockwait64, fail_with_errno(ENOSYS), clock, deadline, semaphore, clock, );
}
SLEWTICK_EXPORT int __pthread_timedjoin_np64(pthread_t thread, void **result, const timespec64 *deadline) {
    SLEWTICK_WAIT64(__pthread_timedjoin_np64, ENOSYS, CLOCK_REALTIME, deadline, thread, result, );
}
SLEWTICK_EXPORT int __pthread_clockjoin_np64(pthread_t thread, void **result, clockid_t clock,
                                             const timespec64 *deadline) {
    SLEWTICK_WAIT64(__pthread_clockjoin_np64, ENOSYS, clock, deadline, thread, result, clock, );
}
SLEWTICK_EXPORT int __mq_timedsend_time64(mqd_t queue, const char *message, size_t length, unsigned priority,
                                          const timespec64 *deadline) {
    SLEWTICK_WAIT64(__mq_timedsend_time64, fail_with_errno(ENOSYS), CLOCK_REALTIME, deadline, queue, message,
                    length, priority, );
}
SLEWTICK_EXPORT ssize_t __mq_timedreceive_time64(mqd_t queue, char *message, size_t length, unsigned *priority,
                                                 const timespec64 *deadline) {
    SLEWTICK_WAIT64(__mq_timedreceive_time64, fail_with_errno(ENOSYS), CLOCK_REALTIME, deadline, queue, message,
                    length, priority, );
}
SLEWTICK_EXPORT int __cnd_timedwait64(cnd_t *cond, mtx_t *mutex, const timespec64 *deadline) {
    SLEWTICK_WAIT64(__cnd_timedwait64, thrd_error, CLOCK_REALTIME, deadline, cond, mutex, );
}
SLEWTICK_EXPORT int __mtx_timedlock64(mtx_t *mutex, const timespec64 *deadline) {
    SLEWTICK_WAIT64(__mtx_timedlock64, thrd_error, CLOCK_REALTIME, deadline, mutex, );
}
#endif

// clock_nanosleep() returns its error rather than setting errno, and only
// its TIMER_ABSTIME form takes a deadline; the relative form, like
// nanosleep(), needs nothing.
SLEWTICK_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                                    struct timespec *remaining) {
    const struct timespec *deadline = (flags & TIMER_ABSTIME) != 0 ? request : nullptr;
    shift by = !absent(deadline) ? shift_for(id_clock_nanosleep, clock) : shift{0, true};
#ifdef SLEWTICK_TIME64
    if (!nothing_to_shift(by)) {
        timespec64 wide = widened(*deadline);
        timespec64 real64;
        auto next64 = SLEWTICK_NEXT(__clock_nanosleep_time64);
        // An absolute sleep leaves 'remaining' alone.
        if (real_deadline(&wide, by, &real64) != nullptr && next64 != nullptr)
            return next64(clock, flags, &real64, nullptr);
    }
#endif
    auto next = SLEWTICK_NEXT(clock_nanosleep);
    if (next == nullptr)
        return ENOSYS;
    struct timespec real;
    const struct timespec *translated = real_deadline(deadline, by, &real);
    return next(clock, flags, translated != nullptr ? translated : request, remaining);
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const timespec64 *request,
                                             timespec64 *remaining) {
    auto next = SLEWTICK_NEXT(__clock_nanosleep_time64);
    if (next == nullptr)
        return ENOSYS;
    timespec64 real;
    const timespec64 *translated =
        (flags & TIMER_ABSTIME) != 0 ? real_deadline(request, shift_for(id___clock_nanosleep_time64, clock), &real) : nullptr;
    return next(clock, flags, translated != nullptr ? translated : request, remaining);
}
#endif

// ---------------------------------------------------------------------------
// Timers. An absolute expiry (TIMER_ABSTIME) is on the timer's own clock,
// which the platform does not tell for a POSIX timer: timer_create() records
// the timers on a wall clock, timer_delete() forgets them. A timerfd's clock
// is recorded by timerfd_create(), and asked of the kernel only for a
// descriptor the record does not know. An expiry of zero disarms, and is
// never translated.

namespace {

// The POSIX timers on a wall clock, each under the process that made it: a
// fork()ed child, which has none of its parent's timers, sees the parent's
// records as free. 'owner' is 0 for a free record, -1 while one is written,
// otherwise the process id; one word, so that a compare-and-swap claims a
// free or a stale record without a lock. The first block is static; more are
// mapped as they are needed and never unmapped, so there is no limit but
// the kernel's own on a process's timers.
struct timer_record {
    int owner;
    timer_t timer;
};

constexpr unsigned records_per_block = 250;

struct timer_block {
    timer_record records[records_per_block];
    timer_block *next;
};

timer_block first_timer_block;

// getpid() is a system call, paid by timer calls alone, which are system
// calls themselves.
inline int this_process() noexcept {
    return static_cast<int>(getpid());
}

// The block after 'block', mapped and linked when 'grow' asks for it and
// there is none; null when there is none (or no memory for one).
timer_block *block_after(timer_block *block, bool grow) noexcept {
    timer_block *next = load_acquire(&block->next);
    if (next != nullptr || !grow)
        return next;
    int saved_errno = errno;
    void *mapped = mmap(nullptr, sizeof(timer_block), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        errno = saved_errno;
        return nullptr;
    }
    timer_block *fresh = static_cast<timer_block *>(mapped);
    // Another thread may have linked a block meanwhile: that one is used.
    if (!compare_and_swap(&block->next, static_cast<timer_block *>(nullptr), fresh)) {
        munmap(mapped, sizeof(timer_block));
        fresh = load_acquire(&block->next);
    }
    errno = saved_errno;
    return fresh;
}

timer_record *record_of(timer_t timer, int process) noexcept {
    for (timer_block *block = &first_timer_block; block != nullptr; block = block_after(block, false)) {
        for (timer_record &record : block->records) {
            if (load_acquire(&record.owner) == process && load_relaxed(&record.timer) == timer)
                return &record;
        }
    }
    return nullptr;
}

void forget_timer(timer_t timer, int process) noexcept {
    if (timer_record *record = record_of(timer, process))
        store_release(&record->owner, 0);
}

// A record claimed for 'timer': a free one, or one another process (a
// parent before fork()) left.
void record_timer(timer_t timer, int process) noexcept {
    for (timer_block *block = &first_timer_block; block != nullptr; block = block_after(block, true)) {
        for (timer_record &record : block->records) {
            int owner = load_relaxed(&record.owner);
            if (owner == process || owner == -1 || !compare_and_swap(&record.owner, owner, -1))
                continue;
            store_relaxed(&record.timer, timer);
            store_release(&record.owner, process);
            return;
        }
    }
}

// The new setting with its expiry on the real clock, in 'real', or null to
// hand the caller's on.
template <typename Setting> const Setting *real_setting(const Setting *value, shift by, Setting *real) noexcept {
    if (absent(value) || (value->it_value.tv_sec == 0 && value->it_value.tv_nsec == 0))
        return nullptr;
    decltype(real->it_value) expiry;
    if (real_deadline(&value->it_value, by, &expiry) == nullptr)
        return nullptr;
    *real = *value;
    real->it_value = expiry;
    // Clamped to zero, the expiry would disarm the timer rather than fire it
    // at once, as the past deadline it was: the first nanosecond fires it.
    if (real->it_value.tv_sec == 0 && real->it_value.tv_nsec == 0)
        real->it_value.tv_nsec = 1;
    return real;
}

#ifdef SLEWTICK_TIME64
template <typename Handle> using settime64_function = int (*)(Handle, int, const itimerspec64 *, itimerspec64 *);
#endif

// The body of timer_settime() and timerfd_settime(), which differ in what
// names the timer and how its clock is known ('by' is the shift for it). On
// 32-bit glibc a translated setting goes, widened, to the 64-bit name.
template <typename Handle, typename Next>
int set_timer(Next next,
#ifdef SLEWTICK_TIME64
              settime64_function<Handle> next64,
#endif
              Handle handle, int flags, const struct itimerspec *value, struct itimerspec *old, shift by) noexcept {
#ifdef SLEWTICK_TIME64
    if (!nothing_to_shift(by) && !absent(value) && next64 != nullptr) {
        itimerspec64 wide{};
        wide.it_interval = widened(value->it_interval);
        wide.it_value = widened(value->it_value);
        itimerspec64 real;
        if (const itimerspec64 *translated = real_setting(&wide, by, &real)) {
            itimerspec64 wide_old;
            int result = next64(handle, flags, translated, old != nullptr ? &wide_old : nullptr);
            if (result == 0 && old != nullptr) {
                // What is left of the old setting is relative, and fits.
                copy_timespec(&old->it_interval, wide_old.it_interval.tv_sec, wide_old.it_interval.tv_nsec);
                copy_timespec(&old->it_value, wide_old.it_value.tv_sec, wide_old.it_value.tv_nsec);
            }
            return result;
        }
    }
#endif
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    struct itimerspec real;
    const struct itimerspec *translated = real_setting(value, by, &real);
    return next(handle, flags, translated != nullptr ? translated : value, old);
}

} // namespace

// A new timer takes over any record of its id, which the platform may hand
// out again once a timer is deleted (a SIGEV_THREAD timer's id is a heap
// pointer on glibc).
SLEWTICK_EXPORT int timer_create(clockid_t clock, struct sigevent *__restrict event,
                                 timer_t *__restrict timer) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(timer_create);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    int result = next(clock, event, timer);
    if (result == 0) {
        int saved_errno = errno;
        int process = this_process();
        forget_timer(*timer, process);
        if (wall_clock(clock))
            record_timer(*timer, process);
        errno = saved_errno;
    }
    return result;
}

// The record goes before the timer does: once the platform has deleted it,
// another thread's timer_create() may be given its id at once, and that
// timer's record must not be the one taken away.
SLEWTICK_EXPORT int timer_delete(timer_t timer) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(timer_delete);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    int saved_errno = errno;
    forget_timer(timer, this_process());
    errno = saved_errno;
    return next(timer);
}

namespace {

inline shift shift_for_timer(function_id id, timer_t timer, int flags) noexcept {
    if ((flags & TIMER_ABSTIME) == 0)
        return {0, true};
    shift by = current_shift(id);
    if (nothing_to_shift(by))
        return by;
    int saved_errno = errno;
    bool recorded = record_of(timer, this_process()) != nullptr;
    errno = saved_errno;
    return recorded ? by : shift{0, true};
}

} // namespace

SLEWTICK_EXPORT int timer_settime(timer_t timer, int flags, const struct itimerspec *__restrict value,
                                  struct itimerspec *__restrict old) SLEWTICK_AS_DECLARED {
    return set_timer(SLEWTICK_NEXT(timer_settime),
#ifdef SLEWTICK_TIME64
                     SLEWTICK_NEXT(__timer_settime64),
#endif
                     timer, flags, value, old, shift_for_timer(id_timer_settime, timer, flags));
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __timer_settime64(timer_t timer, int flags, const itimerspec64 *value,
                                      itimerspec64 *old) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(__timer_settime64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    itimerspec64 real;
    const itimerspec64 *translated =
        real_setting(value, shift_for_timer(id___timer_settime64, timer, flags), &real);
    return next(timer, flags, translated != nullptr ? translated : value, old);
}
#endif

#ifdef SLEWTICK_HAVE_TIMERFD
namespace {

// The clock of each timerfd this process made, by descriptor number: 0 not
// known, 1 a wall clock, 2 another. Recorded by timerfd_create() and
// forgotten by close(), dup2() and dup3() before the number is given up, so
// that a number handed out again is never judged by the old descriptor's
// clock. A descriptor the record does not know (past the table, made by
// dup() or received over a socket, inherited across exec, or closed through
// libc's own close, as fclose() does) is asked of the kernel.
constexpr int recorded_descriptors = 4096;
unsigned char timerfd_clocks[recorded_descriptors];

enum : unsigned char { clock_unknown = 0, clock_wall = 1, clock_other = 2 };

inline void forget_descriptor(int fd) noexcept {
    if (fd >= 0 && fd < recorded_descriptors)
        store_relaxed(&timerfd_clocks[fd], static_cast<unsigned char>(clock_unknown));
}

// Whether the timerfd 'fd' runs on a wall clock, from the "clockid:" line the
// kernel gives in the calling thread's own descriptor table (a thread may
// have one of its own, after unshare(CLONE_FILES)), /proc/thread-self/fdinfo.
// Read through system calls, which unlike libc's open() and read() are no
// cancellation points, into a buffer on the stack; where there is no /proc,
// no descriptor free, or no answer, false, and the expiry is handed on as it
// came.
bool kernel_says_wall_clock(int fd) noexcept {
    char path[48] = "/proc/thread-self/fdinfo/";
    size_t length = sizeof "/proc/thread-self/fdinfo/" - 1;
    char digits[12];
    size_t count = 0;
    unsigned value = static_cast<unsigned>(fd);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        path[length++] = digits[--count];
    path[length] = '\0';

    int saved_errno = errno;
    long info = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (info < 0) {
        errno = saved_errno;
        return false;
    }
    char text[512];
    long got = syscall(SYS_read, info, text, sizeof text - 1);
    syscall(SYS_close, info);
    errno = saved_errno;
    if (got <= 0)
        return false;
    text[got] = '\0';
    static const char key[] = "\nclockid:";
    for (const char *line = text; *line != '\0'; ++line) {
        size_t i = 0;
        while (key[i] != '\0' && line[i] == key[i])
            ++i;
        if (key[i] != '\0')
            continue;
        const char *p = line + i;
        while (*p == ' ' || *p == '\t')
            ++p;
        int clock = 0;
        bool any = false;
        while (*p >= '0' && *p <= '9' && clock < 1000000) {
            clock = clock * 10 + (*p++ - '0');
            any = true;
        }
        return any && wall_clock(clock);
    }
    return false;
}

bool timerfd_on_wall_clock(int fd) noexcept {
    if (fd >= 0 && fd < recorded_descriptors) {
        unsigned char known = load_relaxed(&timerfd_clocks[fd]);
        if (known != clock_unknown)
            return known == clock_wall;
    }
    return kernel_says_wall_clock(fd);
}

inline shift shift_for_timerfd(function_id id, int fd, int flags) noexcept {
    if ((flags & TFD_TIMER_ABSTIME) == 0)
        return {0, true};
    shift by = current_shift(id);
    if (nothing_to_shift(by) || !timerfd_on_wall_clock(fd))
        return {0, true};
    return by;
}

} // namespace

SLEWTICK_EXPORT int timerfd_create(clockid_t clock, int flags) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(timerfd_create);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    int fd = next(clock, flags);
    if (fd >= 0 && fd < recorded_descriptors)
        store_relaxed(&timerfd_clocks[fd], static_cast<unsigned char>(wall_clock(clock) ? clock_wall : clock_other));
    return fd;
}

SLEWTICK_EXPORT int close(int fd) {
    auto next = SLEWTICK_NEXT(close);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    forget_descriptor(fd);
    return next(fd);
}

SLEWTICK_EXPORT int dup2(int fd, int onto) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(dup2);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (onto != fd)
        forget_descriptor(onto);
    return next(fd, onto);
}

SLEWTICK_EXPORT int dup3(int fd, int onto, int flags) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(dup3);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    if (onto != fd)
        forget_descriptor(onto);
    return next(fd, onto, flags);
}

SLEWTICK_EXPORT int timerfd_settime(int fd, int flags, const struct itimerspec *value,
                                    struct itimerspec *old) SLEWTICK_AS_DECLARED {
    return set_timer(SLEWTICK_NEXT(timerfd_settime),
#ifdef SLEWTICK_TIME64
                     SLEWTICK_NEXT(__timerfd_settime64),
#endif
                     fd, flags, value, old, shift_for_timerfd(id_timerfd_settime, fd, flags));
}

#ifdef SLEWTICK_TIME64
SLEWTICK_EXPORT int __timerfd_settime64(int fd, int flags, const itimerspec64 *value,
                                        itimerspec64 *old) SLEWTICK_AS_DECLARED {
    auto next = SLEWTICK_NEXT(__timerfd_settime64);
    if (next == nullptr)
        return fail_with_errno(ENOSYS);
    itimerspec64 real;
    const itimerspec64 *translated =
        real_setting(value, shift_for_timerfd(id___timerfd_settime64, fd, flags), &real);
    return next(fd, flags, translated != nullptr ? translated : value, old);
}
#endif
#endif
