// A C++ program that reads std::chrono::system_clock and waits until a
// system_clock deadline, as programs written against the standard library
// do: a real program for the wall-clock library's tests, not a host of
// steps. Prints one number:
//   now              system_clock::now(), in seconds since the epoch
//   wait_until       condition_variable::wait_until(now + 300 ms): the seconds it took
//   try_lock_until   timed_mutex::try_lock_until(now + 300 ms) on a held mutex: likewise
//   sleep_until      this_thread::sleep_until(now + 300 ms): likewise
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using std::chrono::system_clock;
constexpr auto wait = std::chrono::milliseconds(300);

template <typename Wait> double seconds_taken(Wait wait_for_deadline) {
    auto started = std::chrono::steady_clock::now();
    wait_for_deadline(system_clock::now() + wait);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: system_clock_host now|wait_until|try_lock_until|sleep_until\n");
        return 2;
    }
    const char *what = argv[1];
    if (std::strcmp(what, "now") == 0) {
        std::printf("%.6f\n", std::chrono::duration<double>(system_clock::now().time_since_epoch()).count());
    } else if (std::strcmp(what, "wait_until") == 0) {
        std::mutex mutex;
        std::condition_variable condition;
        std::unique_lock<std::mutex> lock(mutex);
        std::printf("%.6f\n", seconds_taken([&](system_clock::time_point deadline) {
                        while (condition.wait_until(lock, deadline) != std::cv_status::timeout) {
                        }
                    }));
    } else if (std::strcmp(what, "try_lock_until") == 0) {
        std::timed_mutex mutex;
        mutex.lock();
        double taken = 0;
        std::thread other([&] {
            taken = seconds_taken([&](system_clock::time_point deadline) {
                if (mutex.try_lock_until(deadline))
                    mutex.unlock();
            });
        });
        other.join();
        mutex.unlock();
        std::printf("%.6f\n", taken);
    } else if (std::strcmp(what, "sleep_until") == 0) {
        std::printf("%.6f\n",
                    seconds_taken([](system_clock::time_point deadline) { std::this_thread::sleep_until(deadline); }));
    } else {
        std::fprintf(stderr, "system_clock_host: unknown '%s'\n", what);
        return 2;
    }
    return 0;
}
