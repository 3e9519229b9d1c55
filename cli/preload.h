// The library a run preloads and the environment it sets: the LD_PRELOAD
// entry (with the loader's $LIB token only where it is known to resolve),
// the user's entries kept after it, and the lines --env and --export print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_file.h"
#include "program.h"

namespace slewtick {

// One of the files the entry names. Its header is read when first asked
// for, so that a run reads only the library its program needs.
class library_file {
public:
    library_file(std::string path, elf_detail detail) : path(std::move(path)), detail_(detail) {}
    std::string path;
    // Its class and machine, as the loader matches them; fails (125) when it
    // is no ELF shared object.
    const elf_file &elf() const;

private:
    elf_detail detail_;
    mutable bool read_ = false;
    mutable elf_file elf_;
};

struct library_entry {
    std::string entry;                    // what goes first in LD_PRELOAD
    std::vector<library_file> libraries;  // the files it can name, one per kind of program
    // The 32-bit library is installed but the entry cannot reach it: why.
    std::string unreachable_32bit;
    std::string path_32bit;  // where the 32-bit library is looked for
};

// The library installed with this executable; fails (125) when it is
// missing or LD_PRELOAD cannot carry its path.
library_entry default_library_entry();
// The library --library names; fails (125) unless it is an ELF shared
// object that defines time() and LD_PRELOAD can carry its path.
library_entry chosen_library_entry(const char *path);

// The library among the entry's that a program of this kind loads, or null.
const library_file *library_for(const library_entry &ours, const elf_file &program);
// When there is none: why, for "cannot preload the library into PROGRAM: ...".
std::string why_no_library_for(const library_entry &ours, const elf_file &program);

// The entry for a run that starts 'chain': the $LIB form only where the
// system's loader, whose expansion is known, starts its program (or it
// reaches no ELF program); otherwise the plain path of the library of its kind,
// for musl's loader or another glibc's expand $LIB otherwise or not at all.
library_entry for_program(library_entry ours, const program_chain &chain);

// Ours first, the user's entries after it, without any other copy of the
// library: a second copy would add the offset twice.
std::string compose_preload(const library_entry &ours, const char *existing);

// The environment a run sets, as --env (NAME=VALUE) or --export (POSIX
// shell) prints it; nothing in either is expanded by a shell or by env.
std::string environment_lines(const std::string &preload, int64_t offset, bool for_shell);

} // namespace slewtick
