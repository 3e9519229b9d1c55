// The system calls syscall mode's tracer handles, one table for both
// machines it traces (x86_64 and i386 programs on an x86_64 kernel), and the
// one place that knows where each machine keeps a call's arguments.
#pragma once

#include <sys/user.h>

#include <cstddef>
#include <cstdint>

namespace slewtick::tracing {

enum class machine : unsigned { x86_64 = 0, i386 = 1 };

// How wide the time a call reads or writes is: a C long on the caller's
// machine (32 bits for an i386 program's time32 calls), or 64 bits always
// (i386's time64 calls, and every x86_64 call).
enum class width { long_sized, bits64 };

// What the tracer does at a call's stop.
enum class handling {
    read_timespec,  // clock_gettime(): the shifted time written, the call skipped
    read_timeval,   // gettimeofday(): the same, and the time zone the kernel keeps
    read_seconds,   // time(): the shifted seconds returned, and stored where asked
    read_timex,     // adjtimex(), clock_adjtime() that set nothing: the 'time' field shifted
    // Absolute deadlines on a wall clock, translated back to the real clock
    // in a copy below the stack pointer, which the call is pointed to; the
    // program's own copy is left as it was.
    wait_sleep,     // clock_nanosleep() with TIMER_ABSTIME
    wait_futex,     // futex() waits on the real-time clock (FUTEX_LOCK_PI always is)
    wait_futexes,   // futex_waitv() on CLOCK_REALTIME: a 64-bit timespec on both machines
    wait_timer,     // timer_settime() with TIMER_ABSTIME: the timer's clock as /proc/PID/timers says it
    wait_timerfd,   // timerfd_settime() with TFD_TIMER_ABSTIME: its clock as /proc/PID/fdinfo/FD says it
    wait_queue,     // mq_timedsend(), mq_timedreceive(): always the real-time clock
    // Settings of a wall clock, brought back to the real clock in a copy the
    // same way, so that the kernel sets what the program meant.
    set_timespec,   // clock_settime()
    set_timeval,    // settimeofday(): the time, when one is given
    set_seconds,    // stime(), i386's alone
};

struct system_call {
    const char *name;
    int x86_64;  // the call's number there, or -1 where the machine has none
    int i386;
    int clock;   // the argument naming the clock, or -1 where the call or its object has it
    int time;    // the argument pointing to the time
    int flags;   // the argument whose flags make a deadline absolute (futex's operation), or -1
    width time_width;
    handling action;

    int number(machine m) const { return m == machine::x86_64 ? x86_64 : i386; }
};

extern const system_call system_calls[];
extern const size_t system_call_count;

// The clocks a program reads dates from; the tracer stops only for these.
extern const int wall_clocks[];
extern const size_t wall_clock_count;

// A stopped thread's registers through the eyes of the machine it runs as.
// An i386 program's registers are the x86_64 ones, zero-extended.
class registers {
public:
    registers(const user_regs_struct &raw, machine m) : raw_(raw), machine_(m) {}
    static machine machine_of(const user_regs_struct &raw);  // by the code segment it runs in

    uint64_t argument(int index) const;
    void set_argument(int index, uint64_t value);
    uint64_t stack_pointer() const;
    // The call is not made; the program sees 'result' as its return value.
    void skip_call(int64_t result);

    const user_regs_struct &raw() const { return raw_; }
    machine which() const { return machine_; }
    size_t word_size() const { return machine_ == machine::x86_64 ? 8 : 4; }

private:
    user_regs_struct raw_;
    machine machine_;
};

} // namespace slewtick::tracing
