// libFuzzer target: any bytes, read as an ELF image, must read cleanly under
// AddressSanitizer and UndefinedBehaviorSanitizer, and say only what the
// bytes hold.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elf_file.h"

namespace {

// Aborting, unlike an assert, still works under NDEBUG, and libFuzzer takes it as a crash and
// saves the input.
void check(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "elf_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using slewtick::elf_status;
    const slewtick::elf_file file = slewtick::read_elf_image(data, size);
    const bool magic = size >= SELFMAG && std::memcmp(data, ELFMAG, SELFMAG) == 0;
    check((file.status == elf_status::not_elf) == !magic, "not_elf decided by more than the magic");
    check((file.status == elf_status::unreadable) == !file.reason.empty(), "a reason exactly when unreadable");
    check(file.interpreter.find('\0') == std::string::npos, "a NUL inside the interpreter path");
    check(file.has_interpreter == !file.interpreter.empty(), "an interpreter exactly when PT_INTERP named one");
    check(file.interpreter.size() <= size, "an interpreter path longer than the file");
    check(!file.static_pie || (file.status == elf_status::ok && !file.has_interpreter && file.type == ET_DYN),
          "static-pie but for a readable ET_DYN without PT_INTERP");
    // A program: ET_EXEC, or ET_DYN with PT_INTERP or DF_1_PIE; a shared object's marks are not read.
    const bool program = file.status == elf_status::ok &&
                         (file.type == ET_EXEC || (file.type == ET_DYN && (file.has_interpreter || file.pie)));
    check(file.go_mark.empty() || program, "a Go mark but on a readable program");
    check(file.pascal_mark.empty() || program, "a Free Pascal mark but on a readable program");
    check(file.go_mark.empty() || file.pascal_mark.empty(), "the marks of two runtimes");
    if (file.status == elf_status::ok) {
        check(file.elf_class == data[EI_CLASS] && file.byte_order == data[EI_DATA], "a class or order not the file's");
        check(!slewtick::describe_elf_kind(file).empty(), "a kind without a description");
    }
    return 0;
}
