// Where SLEWTICK_OFFSET was last found, kept so that a read that finds it
// there again pays nothing for the environment's size: shared by the
// wall-clock library, which shifts by it, and the report library, which
// judges each call by it. Guests both: compiler builtins and C only.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/auxv.h>

#include "guest_atomics.h"
#include "offset_value.h"

// Internal to each library that includes it: each keeps its own.
namespace {

// In the loader's secure-execution mode (set-user-ID, set-group-ID, file
// capabilities) the variable is ignored, so that an unprivileged user cannot
// move the clock a privileged program checks expiry dates against. The mode
// cannot change while the program runs, so it is asked once: 0 not yet, 1
// normal, 2 secure. Threads that race here each store the same answer.
signed char execution_mode;

bool secure_execution() noexcept {
    signed char mode = load_relaxed(&execution_mode);
    if (__builtin_expect(mode == 0, 0)) {
        int saved_errno = errno;
        mode = getauxval(AT_SECURE) != 0 ? 2 : 1;
        errno = saved_errno;
        store_relaxed(&execution_mode, mode);
    }
    return mode == 2;
}

// Where SLEWTICK_OFFSET was last found: the environment array, the slot
// and the entry in it. A read checks all three and reads the value afresh
// from the entry, so it pays nothing for the environment's size, and still
// sees every change a program can make at its very next call: setenv() and
// putenv() of it put a new entry in its slot, unsetenv() of it or of an
// earlier variable moves another entry into the slot, a grown array or an
// assigned environ is another array, clearenv() leaves none, and a write into
// a putenv() buffer is read in the entry itself. Where a check fails, the
// environment is searched as time() searches it. The three are read and
// written one at a time, so a reader may meet a mix of two finds, which can
// pass the checks only when its slot does hold an entry of that name.
struct found_offset {
    char **environment;
    size_t slot;
    const char *entry;
};
found_offset last_found;

// The search of the environment, out of line and alone: inlined into each
// read, or sharing a function with what follows, the compiler lays its loop
// out longer or saves more registers around it, which a call with the
// variable absent, the common case, pays at every call.
[[gnu::noinline]] const char *searched_offset_string(char **environment) noexcept {
    return find_offset_string_in(environment);
}

// A found value kept for the next calls, once it has passed the
// secure-execution test, which a kept find therefore need not make again.
[[gnu::noinline]] const char *kept_offset_string(char **environment, const char *value) noexcept {
    if (secure_execution())
        return nullptr;
    const char *entry = value - offset_prefix_length;
    size_t slot = 0;
    while (environment[slot] != entry)
        ++slot;
    store_relaxed(&last_found.environment, static_cast<char **>(nullptr));
    store_relaxed(&last_found.slot, slot);
    store_relaxed(&last_found.entry, entry);
    store_relaxed(&last_found.environment, environment);
    return value;
}

// The value of SLEWTICK_OFFSET as the environment holds it now, or null
// where it is absent or ignored: read at every call, as time() reads it, so
// that a change the program makes takes effect at its next call.
[[gnu::always_inline]] inline const char *offset_string_now() noexcept {
    char **environment = __environ;
    if (environment != nullptr && environment == load_relaxed(&last_found.environment)) {
        const char *entry = load_relaxed(&last_found.entry);
        if (environment[load_relaxed(&last_found.slot)] == entry) {
            if (const char *value = value_if_named_offset(entry))
                return value;
        }
    }
    const char *value = searched_offset_string(environment);
    return value != nullptr ? kept_offset_string(environment, value) : nullptr;
}

}  // namespace
