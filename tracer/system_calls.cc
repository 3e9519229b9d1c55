// The table of handled system calls, x86_64 and i386 side by side, and the
// register access of each machine.
#include "system_calls.h"

#include <time.h>

namespace slewtick::tracing {

// clang-format off
const system_call system_calls[] = {
    // name                       x86_64  i386  clock time flags  width               handling
    {"clock_gettime",               228,   265,   0,   1,   -1,  width::long_sized,  handling::read_timespec},
    {"clock_gettime64",              -1,   403,   0,   1,   -1,  width::bits64,      handling::read_timespec},
    {"gettimeofday",                 96,    78,  -1,   0,   -1,  width::long_sized,  handling::read_timeval},
    {"time",                        201,    13,  -1,   0,   -1,  width::long_sized,  handling::read_seconds},
    {"adjtimex",                    159,   124,  -1,   0,   -1,  width::long_sized,  handling::read_timex},
    {"clock_adjtime",               305,   343,   0,   1,   -1,  width::long_sized,  handling::read_timex},
    {"clock_adjtime64",              -1,   405,   0,   1,   -1,  width::bits64,      handling::read_timex},
    {"clock_nanosleep",             230,   267,   0,   2,    1,  width::long_sized,  handling::wait_sleep},
    {"clock_nanosleep_time64",       -1,   407,   0,   2,    1,  width::bits64,      handling::wait_sleep},
    {"futex",                       202,   240,  -1,   3,    1,  width::long_sized,  handling::wait_futex},
    {"futex_time64",                 -1,   422,  -1,   3,    1,  width::bits64,      handling::wait_futex},
    {"futex_waitv",                 449,   449,   4,   3,   -1,  width::bits64,      handling::wait_futexes},
    {"timer_settime",               223,   260,  -1,   2,    1,  width::long_sized,  handling::wait_timer},
    {"timer_settime64",              -1,   409,  -1,   2,    1,  width::bits64,      handling::wait_timer},
    {"timerfd_settime",             286,   325,  -1,   2,    1,  width::long_sized,  handling::wait_timerfd},
    {"timerfd_settime64",            -1,   411,  -1,   2,    1,  width::bits64,      handling::wait_timerfd},
    {"mq_timedsend",                242,   279,  -1,   4,   -1,  width::long_sized,  handling::wait_queue},
    {"mq_timedsend_time64",          -1,   418,  -1,   4,   -1,  width::bits64,      handling::wait_queue},
    {"mq_timedreceive",             243,   280,  -1,   4,   -1,  width::long_sized,  handling::wait_queue},
    {"mq_timedreceive_time64",       -1,   419,  -1,   4,   -1,  width::bits64,      handling::wait_queue},
    {"clock_settime",               227,   264,   0,   1,   -1,  width::long_sized,  handling::set_timespec},
    {"clock_settime64",              -1,   404,   0,   1,   -1,  width::bits64,      handling::set_timespec},
    {"settimeofday",                164,    79,  -1,   0,   -1,  width::long_sized,  handling::set_timeval},
    {"stime",                        -1,    25,  -1,   0,   -1,  width::long_sized,  handling::set_seconds},
};
// clang-format on
const size_t system_call_count = sizeof system_calls / sizeof system_calls[0];

const int wall_clocks[] = {CLOCK_REALTIME, CLOCK_REALTIME_COARSE, CLOCK_TAI, CLOCK_REALTIME_ALARM};
const size_t wall_clock_count = sizeof wall_clocks / sizeof wall_clocks[0];

// x86_64 passes arguments in rdi, rsi, rdx, r10, r8, r9; i386 in ebx, ecx,
// edx, esi, edi, ebp.
uint64_t registers::argument(int index) const {
    if (machine_ == machine::x86_64) {
        const unsigned long long values[] = {raw_.rdi, raw_.rsi, raw_.rdx, raw_.r10, raw_.r8, raw_.r9};
        return values[index];
    }
    const unsigned long long values[] = {raw_.rbx, raw_.rcx, raw_.rdx, raw_.rsi, raw_.rdi, raw_.rbp};
    return static_cast<uint32_t>(values[index]);
}

void registers::set_argument(int index, uint64_t value) {
    unsigned long long *x86_64_places[] = {&raw_.rdi, &raw_.rsi, &raw_.rdx, &raw_.r10, &raw_.r8, &raw_.r9};
    unsigned long long *i386_places[] = {&raw_.rbx, &raw_.rcx, &raw_.rdx, &raw_.rsi, &raw_.rdi, &raw_.rbp};
    *(machine_ == machine::x86_64 ? x86_64_places : i386_places)[index] = value;
}

uint64_t registers::stack_pointer() const {
    return machine_ == machine::x86_64 ? raw_.rsp : static_cast<uint32_t>(raw_.rsp);
}

// At a seccomp stop, a call number of -1 makes the kernel skip the call and
// return what the result register holds.
void registers::skip_call(int64_t result) {
    raw_.orig_rax = static_cast<unsigned long long>(-1);
    raw_.rax = static_cast<unsigned long long>(result);
}

// 0x23 is the 32-bit user code segment of an x86_64 kernel, 0x33 the 64-bit one.
machine registers::machine_of(const user_regs_struct &raw) {
    return raw.cs == 0x23 ? machine::i386 : machine::x86_64;
}

} // namespace slewtick::tracing
