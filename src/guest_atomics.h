// The accesses to state that the clock and report libraries share between
// threads: the compiler's atomic builtins, not <atomic>, so that both build
// against any libc's headers alone, musl's included, which come with no C++
// library.
#pragma once

// Internal to each library that includes it.
namespace {

#if defined(__arm__) && __ARM_ARCH < 6
// ARM before v6 has no exclusive loads and stores, so the compiler makes
// every __atomic access a call into libatomic, which a guest cannot bring.
// An aligned word or byte access is single-copy atomic there anyway, and
// libgcc's static __sync functions, which call the kernel's helpers (no
// import), give the barriers, the compare-and-swap and the addition.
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
template <typename T> inline bool compare_and_swap(T *p, T expected, T desired) noexcept {
    return __sync_bool_compare_and_swap(p, expected, desired);
}
template <typename T> inline void add_one(T *p) noexcept {
    __sync_fetch_and_add(p, 1);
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
// Acquire on success: the caller then owns what it claimed.
template <typename T> inline bool compare_and_swap(T *p, T expected, T desired) noexcept {
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
template <typename T> inline void add_one(T *p) noexcept {
    __atomic_fetch_add(p, 1, __ATOMIC_RELAXED);
}
#endif

}  // namespace
