// libslewtick: answers the process's time() calls with the real time shifted
// by the signed number of seconds in SLEWTICK_OFFSET.
//
// The library is preloaded into other people's processes, so it brings no C++
// runtime with it: no exceptions, no RTTI, no constructors, no allocation, no
// locks and no output. Its only state is what a one-time lookup finds.

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "guest_atomics.h"
#include "offset_value.h"

#define SLEWTICK_EXPORT extern "C" __attribute__((visibility("default")))

// Weak, since the glibc build is loaded into musl programs too (one
// LD_PRELOAD serves both), and musl has no dladdr1().
#ifdef __GLIBC__
#pragma weak dladdr1
#endif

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

// The dynamic symbols of one loaded object, as the loader mapped them, for
// the copy test. Read from memory rather than asked of dlsym(): a lookup that
// finds nothing makes glibc and musl allocate their error text, which a first
// call from a signal handler must not do, and in the usual case the object
// asked (libc, or a library that only stands in for time()) has no such name.
struct symbol_table {
    uintptr_t address;  // in: an address within the object
    uintptr_t base;     // where the object is mapped, which its symbols' values are relative to
    const ElfW(Sym) *symbols;
    const char *names;
    // The symbols from here to 'end' are the ones the object may export. The
    // hash tables count them in 32-bit words; so kept, the whole table is
    // cleared with a few stores rather than a call to memset().
    uint32_t first;
    uint32_t end;
};

// glibc adds the object's base to these entries of the dynamic section as it
// loads it, except where that section is read-only (MIPS, RISC-V); musl never
// does. A relocated entry points into the object, at or above its base; an
// unrelocated one is an offset within the object, below a base that is
// mapped anywhere but at the very bottom of the address space.
uintptr_t mapped_address(uintptr_t base, uintptr_t entry) noexcept {
    return entry < base ? entry + base : entry;
}

// The number of symbols a GNU hash table covers: one past the highest index
// its chains reach, the last entry of a chain having its low bit set. The
// symbols below its 'first' index are not exported from the object.
void count_gnu_hashed(symbol_table *table, const uint32_t *hash) noexcept {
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
    table->first = first;
    if (buckets == 0 || last < first) {
        table->end = first;
        return;
    }
    while ((chain[last - first] & 1) == 0)
        ++last;
    table->end = last + 1;
}

// Takes the symbol table from the dynamic section of the object mapped at
// 'base'.
void read_symbol_table(symbol_table *table, uintptr_t base, const ElfW(Dyn) *dynamic) noexcept {
    table->base = base;
    const uint32_t *gnu_hash = nullptr;
    const Elf_Symndx *sysv_hash = nullptr;
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        uintptr_t address = mapped_address(base, entry->d_un.d_ptr);
        if (entry->d_tag == DT_SYMTAB)
            table->symbols = reinterpret_cast<const ElfW(Sym) *>(address);
        else if (entry->d_tag == DT_STRTAB)
            table->names = reinterpret_cast<const char *>(address);
        else if (entry->d_tag == DT_GNU_HASH)
            gnu_hash = reinterpret_cast<const uint32_t *>(address);
        else if (entry->d_tag == DT_HASH)
            sysv_hash = reinterpret_cast<const Elf_Symndx *>(address);
    }
    // Every object that exports a name has one of the two tables, since the
    // loader finds names through them; the SysV one gives the count outright.
    if (table->symbols == nullptr || table->names == nullptr)
        return;
    if (gnu_hash != nullptr) {
        count_gnu_hashed(table, gnu_hash);
    } else if (sysv_hash != nullptr) {
        table->first = 1;
        table->end = static_cast<uint32_t>(sysv_hash[1]);
    }
}

// dl_iterate_phdr() callback: when 'info' is the object that holds the
// address, takes its symbol table and ends the walk.
int take_symbol_table(dl_phdr_info *info, size_t, void *data) noexcept {
    symbol_table *table = static_cast<symbol_table *>(data);
    const ElfW(Phdr) *dynamic = nullptr;
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && table->address - start < segment.p_memsz)
            holds = true;
        else if (segment.p_type == PT_DYNAMIC)
            dynamic = &segment;
    }
    if (!holds)
        return 0;
    if (dynamic != nullptr)
        read_symbol_table(table, info->dlpi_addr,
                          reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + dynamic->p_vaddr));
    return 1;
}

// Finds the object that holds the table's address. glibc's dladdr1() takes
// the loader's main lock, which glibc gives a fork()ed child free; its
// dl_iterate_phdr() takes another, which a child forked while some thread
// walks the objects (an unwinder, a profiler) inherits held for good, so
// that the child's first call would hang. musl's dl_iterate_phdr() holds no
// lock while it calls back, and musl's fork() takes the loader's lock around
// the fork.
void find_symbol_table(symbol_table *table) noexcept {
#ifdef __GLIBC__
    if (&dladdr1 != nullptr) {
        Dl_info info;
        void *map = nullptr;
        if (dladdr1(reinterpret_cast<const void *>(table->address), &info, &map, RTLD_DL_LINKMAP) != 0 &&
            map != nullptr) {
            const link_map *object = static_cast<const link_map *>(map);
            read_symbol_table(table, object->l_addr, object->l_ld);
        }
        return;
    }
#endif
    dl_iterate_phdr(take_symbol_table, table);
}

// The table's object's own definition of 'name', as it exports it, or null.
const ElfW(Sym) *definition(const symbol_table &table, const char *name) noexcept {
    for (uint32_t i = table.first; i < table.end; ++i) {
        const ElfW(Sym) &symbol = table.symbols[i];
        if (symbol.st_shndx == SHN_UNDEF)
            continue;
        const char *candidate = table.names + symbol.st_name;
        size_t j = 0;
        while (candidate[j] == name[j] && name[j] != '\0')
            ++j;
        if (candidate[j] == name[j])
            return &symbol;
    }
    return nullptr;
}

using lookup_function = void (*)();

// When 'next', a time() or __time64() found after ours, is defined by another
// copy of this library, that copy's init_slewtick(), else null: asked of the
// object that defines it, which is a copy when it also defines the lookup's
// two entry points. A copy found behind some other object is not asked about
// here; that object hands the call on, and it is the copy's own lookup that
// decides for it.
lookup_function lookup_of_copy(void *next) noexcept {
    symbol_table table{reinterpret_cast<uintptr_t>(next), 0, nullptr, nullptr, 0, 0};
    find_symbol_table(&table);
    const ElfW(Sym) *lookup = definition(table, "init_slewtick");
    if (lookup == nullptr || definition(table, "get_libc") == nullptr)
        return nullptr;
    return reinterpret_cast<lookup_function>(table.base + lookup->st_value);
}

// Kept out of line so that the test every time() call makes stays small
// enough to inline.
[[gnu::noinline, gnu::cold]] void look_up_real_time() noexcept {
    // The loader may leave its own errno behind, which is not ours to report.
    // glibc 2.36 and musl 1.2.3 leave errno alone in every lookup made here,
    // so no test can see this; it keeps a loader that does not from making a
    // successful time() look failed.
    int saved_errno = errno;
    lookup_function copy = nullptr;
    void *next = dlsym(get_libc(), "time");
    if (next == nullptr || next == reinterpret_cast<void *>(&own_time))
        next = reinterpret_cast<void *>(&clock_time);
    else
        copy = lookup_of_copy(next);
    store_relaxed(&real_time, reinterpret_cast<real_time_function>(next));
    bool secure = getauxval(AT_SECURE) != 0;
    store_relaxed(&hand_on, copy != nullptr || secure);
    // The calls handed on run the copy's lookup too: done now, so that a host
    // that calls init_slewtick() early has every lookup its time() calls
    // reach done, however many copies stand behind this one.
    if (copy != nullptr)
        copy();
#ifdef SLEWTICK_TIME64
    lookup_function copy64 = nullptr;
    void *next64 = dlsym(get_libc(), "__time64");
    if (next64 == nullptr || next64 == reinterpret_cast<void *>(&own_time64))
        next64 = reinterpret_cast<void *>(&clock_time64);
    else
        copy64 = lookup_of_copy(next64);
    store_relaxed(&real_time64, reinterpret_cast<real_time64_function>(next64));
    store_relaxed(&hand_on64, copy64 != nullptr || secure);
    if (copy64 != nullptr && copy64 != copy)
        copy64();
#endif
    // Only a library that stands behind libc finds no next time(); its failed
    // lookup leaves a message for the next dlerror(), which the host did not
    // ask for, so it must not find it there.
    bool found_nothing = next == reinterpret_cast<void *>(&clock_time);
#ifdef SLEWTICK_TIME64
    found_nothing = found_nothing || next64 == reinterpret_cast<void *>(&clock_time64);
#endif
    if (found_nothing)
        dlerror();
    errno = saved_errno;
}

} // namespace

SLEWTICK_EXPORT void init_slewtick(void) noexcept {
    // Release on 'done' publishes what the lookup stored before it: a thread
    // that sees the lookup done also sees its result. x86, and qemu-user
    // running other ABIs on it, never reorder these stores, so no test here
    // can see a relaxed one; the pairing with the acquire below is what
    // keeps weaker machines right.
    static int done;
    if (__builtin_expect(load_acquire(&done) != 0, 1))
        return;
    look_up_real_time();
    store_release(&done, 1);
}

namespace {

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
