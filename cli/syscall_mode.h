// The command's side of syscall mode: whether the tracer can run here, its
// start, and the environment a traced run gets (no preload of ours).
#pragma once

#include <cstdint>
#include <string>

namespace slewtick {

// Whether this build has the tracer (an x86_64 machine with libseccomp).
bool syscall_mode_built();

// Why syscall mode cannot work here, or empty when it can: not built for
// this machine, ptrace or seccomp refused, this process traced already.
std::string syscall_mode_unavailable();

// Whether a tracer of ours traces this process already (a nested command),
// which then answers each program with the offset its environment gives.
bool inside_syscall_mode();

// Starts the tracer, which follows this process from its next execve() on
// and, for --report, writes each process's line (to standard error where
// 'report_file' is empty); empty on success, else why not, with this
// process as it was.
std::string begin_syscall_mode(int64_t offset, bool report, const std::string &report_file);

// LD_PRELOAD less our libraries, which would shift a traced read once more;
// the user's own entries stay, in their order.
std::string preload_without_ours(const char *existing);

} // namespace slewtick
