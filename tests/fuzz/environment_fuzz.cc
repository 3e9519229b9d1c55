// libFuzzer target: the library finds SLEWTICK_OFFSET in the environment
// itself, and must find the entry getenv() finds. Input: the environment's
// entries, one a line, set as environ itself so that any shape is met (no
// '=', one name twice, empty entries); an empty input is a null environ.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr time_t fixture_now = 1700000000;
constexpr int errno_marker = 1234;

// The fixture clock's setting goes last, after what the fuzzer chose; its
// name does not begin the way the variable's does.
char clock_entry[] = "FIXTURE_CLOCK=1700000000";

// What the value getenv() found means, on the reading's own terms: strtoll
// in the C locale reads blanks, a sign and decimal digits, like the library.
struct expectation {
    time_t result;
    int error;
};

expectation expected_for(const char *value) {
    if (value == nullptr)
        return {fixture_now, errno_marker};
    errno = 0;
    long long offset = std::strtoll(value, nullptr, 10);
    time_t sum;
    if (errno == ERANGE || __builtin_add_overflow(fixture_now, offset, &sum))
        return {-1, EOVERFLOW};
    return {sum, errno_marker};
}

// As in offset_fuzz: the sanitizer runtime's own time() stands ahead of the
// library, so the library's is called by name.
time_t (*library_time)(time_t *) = [] {
    void *library = dlopen("libslewtick.so", RTLD_NOW | RTLD_NOLOAD);
    void *symbol = library != nullptr ? dlsym(library, "time") : nullptr;
    if (symbol == nullptr) {
        std::fprintf(stderr, "environment_fuzz: libslewtick.so is not loaded\n");
        std::abort();
    }
    return reinterpret_cast<time_t (*)(time_t *)>(symbol);
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Each entry a buffer of exactly its length, so that AddressSanitizer
    // catches a read past an entry's end.
    std::vector<std::unique_ptr<char[]>> entries;
    std::vector<char *> environment;
    if (size > 0) {
        size_t start = 0;
        for (size_t i = 0; i <= size; ++i) {
            if (i == size || data[i] == '\n') {
                entries.emplace_back(new char[i - start + 1]);
                std::memcpy(entries.back().get(), data + start, i - start);
                entries.back()[i - start] = '\0';
                environment.push_back(entries.back().get());
                start = i + 1;
            }
        }
        environment.push_back(clock_entry);
        environment.push_back(nullptr);
    }

    char **saved = environ;
    environ = size > 0 ? environment.data() : nullptr;
    const char *found = getenv("SLEWTICK_OFFSET");
    const expectation expected = expected_for(found);
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    errno = errno_marker;
    const time_t result = library_time(nullptr);
    const int error = errno;
    clock_gettime(CLOCK_REALTIME, &after);
    environ = saved;

    // With a null environ the fixture reads the platform clock, so the
    // result is bracketed by two readings of it.
    if (size == 0) {
        if (result < before.tv_sec || result > after.tv_sec || error != errno_marker) {
            std::fprintf(stderr, "null environ: got %lld errno %d\n", static_cast<long long>(result), error);
            std::abort();
        }
        return 0;
    }
    if (result != expected.result || error != expected.error) {
        std::fprintf(stderr, "getenv() found %s%s%s: got %lld errno %d, wanted %lld errno %d\n",
                     found != nullptr ? "'" : "", found != nullptr ? found : "nothing",
                     found != nullptr ? "'" : "", static_cast<long long>(result), error,
                     static_cast<long long>(expected.result), expected.error);
        std::abort();
    }
    return 0;
}
