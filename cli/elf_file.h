// Reading what a run needs to know about an ELF file it did not write: its
// class, byte order, machine and type, the interpreter it names, and
// whether Go's linker made it. Any file, however damaged, reads cleanly.
#pragma once

#include <cstddef>
#include <string>

namespace slewtick {

enum class elf_status {
    ok,          // the header and the program headers were read
    not_elf,     // no ELF magic: a script, a text file, an empty file
    unreadable,  // cannot be opened or read, not a regular file, or ELF but
                 // damaged: 'reason' says which
};

// What was read. Unless status is ok, only 'reason', 'error' and
// 'exec_error' mean anything, and, with 'exec_error', the kind.
struct elf_file {
    elf_status status = elf_status::unreadable;
    std::string reason;  // unless ok: why, in a few words, without the file name
    int error = 0;       // the errno of a failed open, fstat or read, else 0
    // For damage that Linux's execve refuses in a program of the kernel's
    // machine whatever else the file holds, its answer (ENOEXEC, EIO); 0
    // where the reading cannot tell.
    int exec_error = 0;

    int elf_class = 0;     // ELFCLASS32 or ELFCLASS64
    int byte_order = 0;    // ELFDATA2LSB or ELFDATA2MSB
    unsigned machine = 0;  // e_machine: EM_X86_64, EM_386, EM_S390, ...
    unsigned type = 0;     // e_type: ET_EXEC, ET_DYN, ...

    // A program without PT_INTERP is not started by a dynamic loader, so
    // nothing is preloaded into it.
    bool has_interpreter = false;
    std::string interpreter;  // the path PT_INTERP names
    // ET_DYN with no PT_INTERP and DF_1_PIE in DT_FLAGS_1: a static-pie
    // program, which relocates itself; no loader runs. Unset where the
    // dynamic segment cannot be read.
    bool static_pie = false;
    // ET_DYN with DF_1_PIE, whether or not it has PT_INTERP: an executable,
    // which the loader will not load as a library.
    bool pie = false;
    // Where the file shows that Go's linker made it, for messages: its
    // PT_NOTE "Go" build ID, or, where no PT_NOTE holds one, a section of
    // Go's name; empty when it shows neither. Go's runtime reads the clock
    // through the vDSO itself, not through libc. Only a program is looked at.
    std::string go_mark;
    // Where it shows that Free Pascal made it: its section .fpcdata. Free
    // Pascal's runtime reads the clock by system calls of its own, even in
    // a program that links libc.
    std::string pascal_mark;
};

// Reads the file at 'path'. Only a regular file is read: anything else (a
// FIFO, a directory, a device) is unreadable at once, so that nothing blocks.
elf_file read_elf_file(const char *path);

// Reads an image held in memory, as the file of those bytes would read.
elf_file read_elf_image(const void *data, size_t size);

// Whether a loader that runs programs of one kind can load objects of the other.
bool same_elf_kind(const elf_file &a, const elf_file &b);

// "ELF 64-bit x86-64", "ELF 64-bit s390x, big-endian", for messages.
std::string describe_elf_kind(const elf_file &elf);

// What follows the last '/', as the loader and execvp name a file.
std::string base_name(const std::string &path);

} // namespace slewtick
