// Reading what the command needs to know about an ELF file it did not write:
// its class and machine, its interpreter, the libraries it needs and the
// symbols it imports and exports. Any file, however damaged, reads cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace slewtick {

enum class elf_status {
    ok,          // read as far as was asked
    not_elf,     // no ELF magic: a script, a text file, an empty file
    unreadable,  // cannot be opened or read, not a regular file, or ELF but
                 // damaged: 'reason' says which
};

// How far to read. Each level includes the ones before it and costs more, so
// a run asks only for what its checks need.
enum class elf_detail {
    program_headers,  // the ELF header, PT_INTERP and PT_DYNAMIC
    dynamic,          // and the dynamic section: DT_NEEDED, DT_SONAME
    symbols,          // and the dynamic symbol table
};

// What was read. Unless status is ok, only 'reason' and 'error' mean
// anything; fields beyond the detail asked for stay empty.
class elf_file {
public:
    elf_status status = elf_status::unreadable;
    std::string reason;  // unless ok: why, in a few words, without the file name
    int error = 0;       // the errno of a failed open, fstat or read, else 0

    // From the ELF header.
    int elf_class = 0;      // ELFCLASS32 or ELFCLASS64
    int byte_order = 0;     // ELFDATA2LSB or ELFDATA2MSB
    unsigned machine = 0;   // e_machine: EM_X86_64, EM_386, EM_AARCH64, ...
    unsigned type = 0;      // e_type: ET_EXEC, ET_DYN, ...

    // From the program headers. A program without PT_INTERP is not started by
    // the dynamic loader, so nothing is preloaded into it; a static-pie has
    // PT_DYNAMIC but no PT_INTERP. A shared library usually has neither
    // PT_INTERP nor a reason to.
    bool has_interpreter = false;
    std::string interpreter;  // the path PT_INTERP names
    bool has_dynamic = false;

    // From the dynamic section (elf_detail::dynamic and up).
    std::vector<std::string> needed;  // DT_NEEDED, in the file's order
    std::string soname;               // DT_SONAME, or empty

    // From the dynamic symbol table (elf_detail::symbols). Imported: undefined
    // and global or weak, such as a program's "time"; exported: defined,
    // global or weak, and visible outside the object. Names are bare, without
    // a version ("time", not "time@GLIBC_2.2.5").
    bool imports(std::string_view name) const;
    bool exports(std::string_view name) const;
    // The views point into this object: they live as long as it does and
    // is not moved or assigned to.
    std::vector<std::string_view> imported_names() const;
    std::vector<std::string_view> exported_names() const;

private:
    friend class elf_reader;
    // Symbol names are kept as places in one copy of their string table, so
    // that many symbols sharing one long name cost no more than the table.
    struct name_place {
        uint32_t offset;
        uint32_t length;
    };
    std::string symbol_strings_;
    std::vector<name_place> imported_;
    std::vector<name_place> exported_;
    bool has_name(const std::vector<name_place> &names, std::string_view name) const;
    std::vector<std::string_view> views(const std::vector<name_place> &names) const;
};

// Reads the file at 'path'. Only a regular file is read: anything else (a
// FIFO, a directory, a device) is unreadable at once, so that nothing blocks.
elf_file read_elf_file(const char *path, elf_detail detail);

// Reads an image held in memory, as the file of those bytes would read.
elf_file read_elf_image(const void *data, size_t size, elf_detail detail);

} // namespace slewtick
