// The waits the wait host makes, one row each: the wall-clock library's
// tests run every row in every ABI's host, and syscall mode's in its static
// hosts, so that a row added here reaches both.
#pragma once

namespace slewtick_test {

struct wait_case {
    const char *api;
    const char *zero_outcome;      // a timer given {0,0} is disarmed
    // A fixture library preloaded behind the wall-clock library, in place of
    // fixture_clock: a row of that library's own, which syscall mode skips.
    const char *behind = nullptr;
};

const wait_case wait_cases[] = {
    {"pthread_cond_timedwait", "timeout"},
    {"pthread_cond_timedwait_monotonic", "timeout"},
    {"pthread_cond_clockwait_realtime", "timeout"},
    {"pthread_cond_clockwait_monotonic", "timeout"},
    {"pthread_mutex_timedlock", "timeout"},
    {"pthread_mutex_clocklock_realtime", "timeout"},
    {"pthread_mutex_clocklock_monotonic", "timeout"},
    {"pthread_rwlock_timedrdlock", "timeout"},
    {"pthread_rwlock_timedwrlock", "timeout"},
    {"pthread_rwlock_clockrdlock_realtime", "timeout"},
    {"pthread_rwlock_clockrdlock_monotonic", "timeout"},
    {"pthread_rwlock_clockwrlock_realtime", "timeout"},
    {"pthread_rwlock_clockwrlock_monotonic", "timeout"},
    {"sem_timedwait", "timeout"},
    {"sem_clockwait_realtime", "timeout"},
    {"sem_clockwait_monotonic", "timeout"},
    {"pthread_timedjoin_np", "timeout"},
    {"pthread_clockjoin_np_realtime", "timeout"},
    {"pthread_clockjoin_np_monotonic", "timeout"},
    {"mq_timedreceive", "timeout"},
    {"mq_timedsend", "timeout"},
    {"cnd_timedwait", "timeout"},
    {"mtx_timedlock", "timeout"},
    {"clock_nanosleep_realtime", "timeout"},
    {"clock_nanosleep_tai", "timeout"},
    {"clock_nanosleep_monotonic", "timeout"},
    {"clock_nanosleep_relative", "timeout"},
    {"timer_settime_realtime", "disarmed"},
    {"timer_settime_monotonic", "disarmed"},
    {"timer_settime_relative", "disarmed"},
    {"timerfd_settime_realtime", "disarmed"},
    {"timerfd_settime_monotonic", "disarmed"},
    {"timerfd_settime_relative", "disarmed"},
    // Timers past any fixed number of records, after fork, after many made
    // and deleted, and with ids the platform hands out again.
    {"timer_settime_periodic", "disarmed"},
    {"timer_settime_after_300_timers", "disarmed"},
    {"timer_settime_first_of_300_timers", "disarmed"},
    {"timer_settime_after_300_deleted", "disarmed"},
    {"timer_settime_in_a_fork_child", "disarmed"},
    {"timer_settime_monotonic_on_a_reused_id", "disarmed"},
    {"timer_settime_made_during_a_delete", "disarmed", "fixture_timer_delete"},
    // Timer descriptors the record of timerfd_create() does not know, or
    // where the kernel cannot be asked.
    {"timerfd_settime_after_dup", "disarmed"},
    {"timerfd_settime_over_a_socket", "disarmed"},
    {"timerfd_settime_monotonic_on_a_reused_number", "disarmed"},
    {"timerfd_settime_realtime_at_123_beside_a_monotonic_at_321", "disarmed"},
    {"timerfd_settime_monotonic_at_321_beside_a_realtime_at_123", "disarmed"},
    {"timerfd_settime_after_100_settings", "disarmed"},
    {"timerfd_settime_at_the_descriptor_limit", "disarmed"},
    {"timerfd_settime_without_proc", "disarmed"},
    {"timerfd_settime_with_a_cancel_pending", "disarmed"},
    {"timerfd_settime_in_a_thread_with_its_own_descriptors", "disarmed"},
};

} // namespace slewtick_test
