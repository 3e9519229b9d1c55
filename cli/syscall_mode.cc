// The command's side of syscall mode, and the words it uses where this build
// has no tracer (a machine other than x86_64).
#include "syscall_mode.h"

#include <linux/seccomp.h>
#include <sys/auxv.h>
#include <sys/prctl.h>

#include <string_view>

#ifdef SLEWTICK_HAVE_TRACER
#include "tracer.h"
#endif

namespace slewtick {

#ifdef SLEWTICK_HAVE_TRACER
bool syscall_mode_built() {
    return true;
}

std::string syscall_mode_unavailable() {
    return syscall_mode_refusal();
}

bool inside_syscall_mode() {
    // The tracer hides the vDSO from every image it sees, and every process
    // of its tree runs under its seccomp filter: a process that has a vDSO,
    // or no filter (as under valgrind, which maps no vDSO either), is traced
    // by no tracer of ours, and /proc need not be read.
    return getauxval(AT_SYSINFO_EHDR) == 0 && prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == SECCOMP_MODE_FILTER &&
           traced_by_slewtick();
}

std::string begin_syscall_mode(int64_t offset, bool report, const std::string &report_file) {
    trace_settings settings;
    settings.offset = offset;
    settings.report = report;
    settings.report_file = report_file;
    return start_tracer(settings);
}
#else
bool syscall_mode_built() {
    return false;
}

std::string syscall_mode_unavailable() {
    return "syscall mode is not available on this machine: its tracer is built for x86_64 kernels";
}

bool inside_syscall_mode() {
    return false;
}

std::string begin_syscall_mode(int64_t, bool, const std::string &) {
    return syscall_mode_unavailable();
}
#endif

std::string preload_without_ours(const char *existing) {
    std::string result;
    if (existing == nullptr)
        return result;
    const std::string_view list = existing;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find_first_of(" :", start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view entry = list.substr(start, end - start);
        const std::string_view name = entry.substr(entry.rfind('/') + 1);
        if (!entry.empty() && name != "libslewtick.so" && name != "libslewtick-wallclock.so" &&
            name != "libslewtick-report.so")
            result.append(result.empty() ? "" : ":").append(entry);
        start = end + 1;
    }
    return result;
}

} // namespace slewtick
