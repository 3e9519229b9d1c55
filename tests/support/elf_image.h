// Writes small ELF images byte by byte, in either class and byte order, so
// that a test can damage one field and see what reading the file does.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace slewtick_test {

// Where a member lies in its structure, for both classes: written with
// ELF_FIELD(Ehdr, e_phnum), ELF_FIELD(Dyn, d_un), ...
struct elf_field {
    size_t offset64, size64, offset32, size32;
};
#define ELF_FIELD(type, member)                                                              \
    (::slewtick_test::elf_field{offsetof(Elf64_##type, member), sizeof(Elf64_##type::member), \
                                offsetof(Elf32_##type, member), sizeof(Elf32_##type::member)})

enum class hash_style { sysv, gnu, none };

struct elf_image_options {
    int elf_class = ELFCLASS64;
    int byte_order = ELFDATA2LSB;
    bool interpreter = true;  // a PT_INTERP, as a program has
    bool sections = true;     // section headers for .dynsym and .dynstr
    hash_style hash = hash_style::sysv;
    unsigned machine = 0;  // e_machine; 0 for one of the class and byte order
};

// A well-formed image of one PT_LOAD segment that maps the whole file at
// load_address. It has:
//   PT_INTERP  expected_interpreter (when asked for)
//   DT_NEEDED  expected_needed, DT_SONAME expected_soname
//   imports    "time" (global) and "clock_gettime" (weak)
//   exports    "init_slewtick" and "get_libc"; also defines "hidden_helper"
//              (hidden) and "local_helper" (local), which are not exported.
// The last name in the string table is "get_libc", so shortening the table by
// one byte leaves it without its NUL.
class elf_image {
public:
    explicit elf_image(const elf_image_options &options = {});

    static constexpr char expected_interpreter[] = "/lib/ld-image.so.1";
    static constexpr char expected_soname[] = "libimage.so.1";
    static const std::vector<std::string> expected_needed;
    static constexpr uint64_t load_address = 0x10000;

    elf_image_options options;
    std::vector<unsigned char> bytes;

    // Where the parts are, as file offsets; the tables' sizes in bytes.
    size_t program_headers = 0, interpreter = 0, strings = 0, strings_size = 0, symbols = 0,
           symbol_count = 0, hash = 0, dynamic = 0, section_headers = 0;

    bool is64() const { return options.elf_class == ELFCLASS64; }
    unsigned machine() const;

    // A member of the structure at 'at', in the image's class and byte order.
    void set(size_t at, elf_field field, uint64_t value);
    uint64_t get(size_t at, elf_field field) const;
    // A word of a hash table, in the image's byte order.
    void set_word(size_t at, uint32_t value) { put(at, value, 4); }
    // DT_HASH words are 64-bit on 64-bit s390 and Alpha, 32-bit elsewhere.
    size_t hash_word_size() const;

    size_t program_header(size_t index) const;
    size_t section_header(size_t index) const;
    size_t symbol(size_t index) const;
    // The entry of the dynamic section with this tag; the test fails if none.
    size_t dynamic_entry(int64_t tag) const;
    size_t program_header_size() const { return is64() ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr); }
    size_t section_header_size() const { return is64() ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr); }
    size_t symbol_size() const { return is64() ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym); }
    size_t dynamic_entry_size() const { return is64() ? sizeof(Elf64_Dyn) : sizeof(Elf32_Dyn); }

    // The largest value of an address or offset in this class.
    uint64_t all_ones() const { return is64() ? UINT64_MAX : UINT32_MAX; }

    std::string describe() const;  // "64-bit little-endian, sysv hash, sections"

private:
    void put(size_t at, uint64_t value, size_t size);
    uint64_t take(size_t at, size_t size) const;
    size_t dynamic_count_ = 0;
};

// The image layouts every case is tried in: both classes, both byte orders.
std::vector<elf_image_options> every_layout(const elf_image_options &base = {});

} // namespace slewtick_test
