// libFuzzer target: drives the reading of SLEWTICK_OFFSET through time()
// itself, with the fixture clock behind it, against an independent oracle.
// Input: the first byte picks the fixture's "now", the rest is the value.
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <algorithm>
#include <string>

namespace {

constexpr int errno_marker = 1234;
constexpr time_t sentinel = 42;

// Ordinary times and the edges of time_t; never -1, which the fixture's
// clock would mean as a failure.
const long long nows[] = {
    1700000000LL, 0, 1, -86400, INT32_MAX, 4102444800LL,
    INT64_MAX, INT64_MAX - 1000, INT64_MIN, INT64_MIN + 1000,
};

struct expectation {
    time_t result;
    int error;
};

// strtoll in the C locale reads what the library should read: blanks, a sign,
// decimal digits up to the first other character. Inside int, atoi's answer
// is the contract; beyond it, the wide value, or an overflow report when even
// 64 bits cannot hold it.
expectation oracle(const char *value, long long now) {
    errno = 0;
    long long offset = std::strtoll(value, nullptr, 10);
    if (errno == ERANGE)
        return {-1, EOVERFLOW};
    if (offset >= INT_MIN && offset <= INT_MAX)
        offset = std::atoi(value);
    if (offset == 0)
        return {static_cast<time_t>(now), errno_marker};
    time_t sum;
    if (__builtin_add_overflow(static_cast<time_t>(now), offset, &sum))
        return {-1, EOVERFLOW};
    return {sum, errno_marker};
}

[[noreturn]] void report(const char *what, const std::string &value, long long now, long long got,
                         long long wanted) {
    std::fprintf(stderr, "%s: value '%s', now %lld: got %lld, wanted %lld\n", what, value.c_str(), now,
                 got, wanted);
    std::abort();
}

// clang links the sanitizer runtime into the program, whose own time()
// interceptor then stands ahead of the library (and stores nothing through
// its argument for a result of -1), so call the library's time() by name.
time_t (*library_time)(time_t *) = [] {
    void *library = dlopen("libslewtick.so", RTLD_NOW | RTLD_NOLOAD);
    void *symbol = library != nullptr ? dlsym(library, "time") : nullptr;
    if (symbol == nullptr) {
        std::fprintf(stderr, "offset_fuzz: libslewtick.so is not loaded\n");
        std::abort();
    }
    return reinterpret_cast<time_t (*)(time_t *)>(symbol);
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const long long now = nows[data[0] % (sizeof nows / sizeof nows[0])];
    const std::string value(reinterpret_cast<const char *>(data + 1),
                            std::find(data + 1, data + size, '\0') - (data + 1));
    // setenv() never frees the strings it replaces, which a long run would
    // feel, so the environment takes buffers of ours: the clock's changed in
    // place, and the value's of exactly its length, so that AddressSanitizer
    // catches a read past its end.
    static char clock_entry[64];
    std::snprintf(clock_entry, sizeof clock_entry, "FIXTURE_CLOCK=%lld", now);
    putenv(clock_entry);
    const std::string entry = "SLEWTICK_OFFSET=" + value;
    std::unique_ptr<char[]> offset_entry(new char[entry.size() + 1]);
    std::memcpy(offset_entry.get(), entry.c_str(), entry.size() + 1);
    putenv(offset_entry.get());

    const expectation expected = oracle(value.c_str(), now);
    errno = errno_marker;
    time_t result = library_time(nullptr);
    if (result != expected.result)
        report("result", value, now, result, expected.result);
    if (errno != expected.error)
        report("errno", value, now, errno, expected.error);

    time_t stored = sentinel;
    errno = errno_marker;
    result = library_time(&stored);
    const time_t wanted_store = expected.error == errno_marker ? expected.result : sentinel;
    if (result != expected.result || stored != wanted_store)
        report("stored", value, now, stored, wanted_store);
    unsetenv("SLEWTICK_OFFSET");
    return 0;
}
