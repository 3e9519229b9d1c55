// std::future::wait_until() on a system_clock deadline 300 ms after now,
// which libstdc++ waits for by a raw futex on the real-time clock: prints
// the seconds it took, by the monotonic clock.
#include <chrono>
#include <cstdio>
#include <future>

int main() {
    std::promise<void> never;
    std::future<void> result = never.get_future();
    const auto started = std::chrono::steady_clock::now();
    const std::future_status status =
        result.wait_until(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s %.3f\n", status == std::future_status::timeout ? "timeout" : "other", taken);
    return 0;
}
