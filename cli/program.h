// What a run starts, found without running it: COMMAND as execvp finds it,
// the interpreters of #! scripts, the command of an env interpreter, and
// whether the kernel starts each program in secure-execution mode.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf_file.h"

namespace slewtick {

// Where execvp finds 'command' when PATH is 'path_variable' (null when
// unset): the path it hands to execve, or the errno it fails with.
struct command_search {
    std::string path;  // empty when not found
    int error = 0;     // when not found: ENOENT (127) or another errno (126)
};
command_search find_command(const std::string &command, const char *path_variable);

// One file in the chain from COMMAND to the program that runs.
struct program_step {
    enum class kind {
        elf,         // an ELF file: 'elf' says what it is
        script,      // a #! script: 'interpreter' and 'argument' are its line
        other,       // neither: execvp hands it to /bin/sh
        unreadable,  // cannot be read: 'problem' says why
    };
    kind kind = kind::unreadable;
    std::string path;
    std::string role;  // how the run comes to it, for --explain: "COMMAND", ...
    elf_file elf;
    std::string interpreter;
    std::string argument;
    std::string problem;
    // For an ELF program: why the kernel starts it in secure-execution mode,
    // or empty.
    std::string secure_because;
    // A dynamic loader run as a command: it starts the program its operand
    // names, and preloads into that one. 'system_loader' when it is the
    // system's own loader for its kind, whose $LIB is known.
    bool loader = false;
    bool system_loader = false;
};

struct program_chain {
    std::vector<program_step> steps;  // COMMAND first, the program that runs last
    // Set when the chain stops short of a program: what a run meets there,
    // and the status execvp's failure maps to (126 or 127), or 0 when the
    // chain only cannot be followed further (an env with options).
    std::string stopped;
    int stopped_status = 0;
    // Set when an env in the chain clears the environment or removes the
    // run's variables before it runs its command ("env -i clears the
    // environment"): what it runs is not shifted.
    std::string environment_cleared;

    // The program the kernel and loader run, when the chain reaches one.
    const program_step *program() const;
    // Whether the system's loader for its kind starts that program (as its
    // interpreter, or run as a command), the one whose $LIB is known.
    bool started_by_system_loader() const;
};

// Follows the chain from 'path' (as find_command gave it, run with
// 'arguments'), reading each ELF file to 'detail'. Only regular files are
// opened.
program_chain follow_command(const std::string &path, const std::vector<std::string> &arguments,
                             elf_detail detail, const char *path_variable);

// What the kernel looks at to decide secure execution. Kept apart from the
// system calls that fill it, so that the decision can be tested whole.
struct file_credentials {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool nosuid_mount = false;
    bool has_capabilities = false;  // a security.capability entry that applies here
    bool capabilities_effective = false;
    uint64_t capabilities_permitted = 0;
    uint64_t capabilities_inheritable = 0;
};
struct caller_credentials {
    uid_t uid = 0;  // real
    gid_t gid = 0;  // real
    bool no_new_privileges = false;
    uint64_t permitted = 0;
    uint64_t inheritable = 0;
    uint64_t bounding = 0;
};

// Why the kernel starts a program with these credentials in secure-execution
// mode, or nothing when it does not.
std::optional<std::string> secure_execution_reason(const file_credentials &file, const caller_credentials &caller);

// Reads a security.capability value; false when it is not one the kernel
// applies in this user namespace.
bool read_capabilities(const void *value, size_t size, file_credentials &file);

// The same, for the file at 'path' and this process; empty when the kernel
// starts it normally or when it cannot be examined.
std::string secure_execution_of(const std::string &path);

// "ELF 64-bit x86-64", for messages.
std::string describe_elf_kind(const elf_file &elf);

// Whether 'object' (read with its symbols) calls a time() whose time_t has
// 32 bits, which cannot answer a moment outside 1901-12-13T20:45:52Z to
// 2038-01-19T03:14:07Z.
bool has_32bit_time(const elf_file &object);
bool same_elf_kind(const elf_file &a, const elf_file &b);

// Whether the two paths name one file (device and inode).
bool same_file(const std::string &a, const std::string &b);

// The system's glibc loader for programs of this kind, as ldd knows them,
// or null when this system has none.
const char *loader_for(const elf_file &program);

// Whether the program is started by the system's loader for its kind, whose
// expansion of $LIB the command relies on; musl's loader, or a loader of
// another glibc, may expand it otherwise or not at all.
bool started_by_system_loader(const elf_file &program);

} // namespace slewtick
