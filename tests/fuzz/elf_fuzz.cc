// libFuzzer target: any bytes, read as an ELF image, must read cleanly under
// AddressSanitizer and UndefinedBehaviorSanitizer, and the levels of detail
// must agree: what a cheaper level reads is what a dearer one reads too.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "elf_file.h"

namespace {

using slewtick::elf_detail;
using slewtick::elf_file;
using slewtick::elf_status;

void check(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "elf_fuzz: %s\n", what);
        std::abort();
    }
}

// Every name, touched byte by byte so that a view past its storage is seen,
// and found again through the lookup that the command uses.
void touch(const elf_file &file) {
    check((file.status == elf_status::unreadable) == !file.reason.empty(), "a reason exactly when unreadable");
    check(file.interpreter.find('\0') == std::string::npos, "a NUL inside the interpreter path");
    for (const std::string &name : file.needed)
        check(name.find('\0') == std::string::npos, "a NUL inside a DT_NEEDED name");
    check(file.soname.find('\0') == std::string::npos, "a NUL inside DT_SONAME");
    for (std::string_view name : file.imported_names()) {
        check(name.find('\0') == std::string_view::npos && !name.empty(), "a bad imported name");
        check(file.imports(name), "an imported name that imports() does not find");
    }
    for (std::string_view name : file.exported_names()) {
        check(name.find('\0') == std::string_view::npos && !name.empty(), "a bad exported name");
        check(file.exports(name), "an exported name that exports() does not find");
    }
}

void check_same_headers(const elf_file &a, const elf_file &b) {
    check(a.status == elf_status::ok && b.status == elf_status::ok, "a cheaper level unreadable");
    check(a.elf_class == b.elf_class && a.byte_order == b.byte_order && a.machine == b.machine &&
              a.type == b.type,
          "levels disagree on the ELF header");
    check(a.has_interpreter == b.has_interpreter && a.interpreter == b.interpreter &&
              a.has_dynamic == b.has_dynamic,
          "levels disagree on the program headers");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const elf_file headers = slewtick::read_elf_image(data, size, elf_detail::program_headers);
    const elf_file dynamic = slewtick::read_elf_image(data, size, elf_detail::dynamic);
    const elf_file symbols = slewtick::read_elf_image(data, size, elf_detail::symbols);
    for (const elf_file *file : {&headers, &dynamic, &symbols})
        touch(*file);

    const bool magic = size >= SELFMAG && std::memcmp(data, ELFMAG, SELFMAG) == 0;
    for (const elf_file *file : {&headers, &dynamic, &symbols})
        check((file->status == elf_status::not_elf) == !magic, "not_elf decided by more than the magic");
    check(headers.needed.empty() && headers.imported_names().empty(), "program headers read more");
    check(dynamic.imported_names().empty() && dynamic.exported_names().empty(), "dynamic read symbols");
    if (dynamic.status == elf_status::ok)
        check_same_headers(headers, dynamic);
    if (symbols.status == elf_status::ok) {
        check_same_headers(dynamic, symbols);
        check(dynamic.needed == symbols.needed && dynamic.soname == symbols.soname, "levels disagree on DT_NEEDED");
    }
    return 0;
}
