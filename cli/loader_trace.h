// Asking a program's own loader where its symbols bind: glibc's loader in
// trace mode, run on the program without running any of its code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "elf_file.h"

namespace slewtick {

struct binding {
    std::string from, to, symbol, version;
};

struct loader_answer {
    bool answered = false;
    std::string why_not;
    std::vector<binding> bindings;  // those of the symbols asked for
    std::vector<std::string> missing;  // DT_NEEDED libraries the loader does not find
};

// Asks the loader 'interpreter' (PT_INTERP of 'program', whose ELF file
// 'program_elf' is) where each symbol binds with LD_PRELOAD 'preload'; keeps
// the bindings of the symbols 'wanted' accepts. Only a root-owned system
// loader of the program's own kind is run.
loader_answer ask_loader(const std::string &interpreter, const elf_file &program_elf, const std::string &program,
                         const std::string &preload, const std::function<bool(const std::string &)> &wanted);

} // namespace slewtick
