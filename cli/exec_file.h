// What the kernel and execvp run for a command, judged from the files
// without running them: the path execvp finds, the #! line the kernel
// follows, and the error execve would give.
#pragma once

#include <optional>
#include <string>

namespace slewtick {

// The first bytes of a file, as much as the kernel reads to decide how to
// run it (BINPRM_BUF_SIZE), or none when the file cannot be read; opened
// without blocking, so that a FIFO put in its place cannot hang us.
std::optional<std::string> read_start(const std::string &path);

// The #! line of 'start' as the kernel reads it: false where the kernel
// refuses the line (ENOEXEC) or there is none.
bool interpreter_line(const std::string &start, std::string &interpreter, std::optional<std::string> &argument);

// What execve would answer for the file itself (0 where it would start),
// judged from its type and mode without calling it.
int predicted_error(const std::string &path);

// Where execvp finds 'command' when PATH is 'path_variable': the path, or
// the errno it fails with (ENOENT, EACCES, ...) in 'error'.
std::string resolve_command(const std::string &command, const char *path_variable, int &error);

// What to say after "cannot run 'PATH': " when execve failed with 'error':
// for a file that is there, the interpreter that is not or cannot run.
std::string why_execve_failed(const std::string &path, int error);

// 127 for ENOENT, else 126.
int exit_status_for(int error);

// The file 'path' names, symbolic links resolved, when root owns it and its
// directory and neither is writable by group or others; else empty.
std::string system_file(const std::string &path);

} // namespace slewtick
