// Syscall mode: a tracer in a process of its own answers the clock's system
// calls of this process's next program and of everything it starts, so that
// static programs, Go programs and raw system calls read the shifted time.
#pragma once

#include <cstdint>
#include <string>

namespace slewtick {

// Why syscall mode cannot work here (ptrace or seccomp refused, this
// process traced already), or empty when it can.
std::string syscall_mode_refusal();

// Whether this process is traced by a slewtick tracer already, which then
// answers with the offset of the environment each program starts with.
bool traced_by_slewtick();

struct trace_settings {
    int64_t offset = 0;  // for a program that starts without SLEWTICK_OFFSET
    // --report: one line per process, as the report library writes it, to
    // standard error or appended to 'report_file' (an absolute path).
    bool report = false;
    std::string report_file;
};

// Starts the tracer, which follows this process from its next execve() on.
// Empty on success; else why not, and this process is as it was.
std::string start_tracer(const trace_settings &settings);

} // namespace slewtick
