// Writes the small ELF images that the reader's tests damage.
#include "elf_image.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace slewtick_test {

// Builds a small shared object in memory for either word size and byte order, whatever the host's
// own. The constructor gathers the strings, works out where each table goes, and only then
// allocates the bytes and fills them, because the headers point forward to tables whose places
// must be known. Numbers are written through put, mostly by way of set, which picks a field's
// offset and width for the class. The locators and get read the same layout back, so a test can
// find one field and overwrite it.
const std::vector<std::string> elf_image::expected_needed = {"libc.so.6", "libfixture.so.1"};

namespace {

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t aligned(size_t n) { return (n + 7) & ~size_t{7}; }

// What the constructor needs for one symbol. The binding goes into the high four bits of st_info,
// and defined decides both the section index and whether the symbol has an address.
struct symbol_row {
    const char *name;
    bool defined;
    unsigned binding;
    unsigned visibility;
};

// Locals first, then the undefined, then the defined: the order a linker
// writes, which a GNU hash table needs (it hashes the defined ones only).
const symbol_row symbol_rows[] = {
    {"local_helper", true, STB_LOCAL, STV_DEFAULT},
    {"time", false, STB_GLOBAL, STV_DEFAULT},
    {"clock_gettime", false, STB_WEAK, STV_DEFAULT},
    {"init_slewtick", true, STB_GLOBAL, STV_DEFAULT},
    {"hidden_helper", true, STB_GLOBAL, STV_HIDDEN},
    {"get_libc", true, STB_GLOBAL, STV_DEFAULT},
};
// Must follow any change to symbol_rows: the null symbol is 0, the local 1, the two undefined ones
// 2 and 3. The GNU table's size, bucket and chain all count from here.
constexpr size_t first_hashed = 4;  // the index of init_slewtick, counting the null symbol

} // namespace

// A machine chosen in the options wins. Zero means a default that fits the class and byte order,
// so a 32-bit big-endian image becomes EM_PPC.
unsigned elf_image::machine() const {
    if (options.machine != 0)
        return options.machine;
    if (options.byte_order == ELFDATA2LSB)
        return is64() ? EM_X86_64 : EM_386;
    return is64() ? EM_PPC64 : EM_PPC;
}

// 64-bit s390 and Alpha use 8-byte words in the DT_HASH table, unlike other ELF targets. The GNU
// table's counts and chains stay 4 bytes wide.
size_t elf_image::hash_word_size() const {
    return is64() && (machine() == EM_S390 || machine() == EM_ALPHA) ? 8 : 4;
}

void elf_image::put(size_t at, uint64_t value, size_t size) {
    // Comparing at first keeps the subtraction from wrapping round, and at + size is never formed,
    // so a huge offset throws too.
    if (at > bytes.size() || size > bytes.size() - at)
        throw std::out_of_range("elf_image: write outside the image");
    for (size_t i = 0; i < size; ++i) {
        // Byte i holds the i-th lowest byte in little-endian order and the i-th highest in
        // big-endian: 0x0102 in two bytes is 02 01 or 01 02. Bits above size bytes are dropped,
        // and size must not exceed 8.
        const size_t shift = 8 * (options.byte_order == ELFDATA2LSB ? i : size - 1 - i);
        bytes[at + i] = static_cast<unsigned char>(value >> shift);
    }
}

uint64_t elf_image::take(size_t at, size_t size) const {
    if (at > bytes.size() || size > bytes.size() - at)
        throw std::out_of_range("elf_image: read outside the image");
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        const size_t shift = 8 * (options.byte_order == ELFDATA2LSB ? i : size - 1 - i);
        value |= uint64_t{bytes[at + i]} << shift;
    }
    // Narrow fields come back zero-extended, never sign-extended.
    return value;
}

// Here at is the start of the structure, not of the field.
void elf_image::set(size_t at, elf_field field, uint64_t value) {
    put(at + (is64() ? field.offset64 : field.offset32), value, is64() ? field.size64 : field.size32);
}

uint64_t elf_image::get(size_t at, elf_field field) const {
    return take(at + (is64() ? field.offset64 : field.offset32), is64() ? field.size64 : field.size32);
}

size_t elf_image::program_header(size_t index) const { return program_headers + index * program_header_size(); }
size_t elf_image::section_header(size_t index) const { return section_headers + index * section_header_size(); }
size_t elf_image::symbol(size_t index) const { return symbols + index * symbol_size(); }

// Searches the bytes as they stand now, so an entry whose tag a test has overwritten is no longer
// found. With repeated tags, such as DT_NEEDED, the first wins.
size_t elf_image::dynamic_entry(int64_t tag) const {
    for (size_t i = 0; i < dynamic_count_; ++i) {
        const size_t at = dynamic + i * dynamic_entry_size();
        // The cast sign-extends a negative tag to 64 bits, while a 32-bit d_tag reads back
        // zero-extended; without the mask the two would not match.
        if (get(at, ELF_FIELD(Dyn, d_tag)) == (static_cast<uint64_t>(tag) & all_ones()))
            return at;
    }
    throw std::invalid_argument("elf_image: no dynamic entry with tag " + std::to_string(tag));
}

std::string elf_image::describe() const {
    const char *hash_name = options.hash == hash_style::sysv ? "sysv hash" :
                            options.hash == hash_style::gnu  ? "GNU hash" :
                                                               "no hash";
    return std::string(is64() ? "64-bit " : "32-bit ") +
           (options.byte_order == ELFDATA2LSB ? "little-endian, " : "big-endian, ") + hash_name +
           (options.sections ? ", sections" : ", no sections") + (options.interpreter ? ", PT_INTERP" : "") +
           ", machine " + std::to_string(machine());
}

elf_image::elf_image(const elf_image_options &chosen) : options(chosen) {
    // The string table, and where each name starts in it.
    std::string table(1, '\0');
    // Returns the name's offset in the table. The leading NUL makes offset 0 the empty name, so
    // libc.so.6 lands at 1 and libfixture.so.1 at 11.
    auto add_string = [&](const std::string &s) {
        const size_t at = table.size();
        table += s;
        table += '\0';
        return at;
    };
    std::vector<size_t> needed_names;
    for (const std::string &name : expected_needed)
        needed_names.push_back(add_string(name));
    const size_t soname_name = add_string(expected_soname);
    std::vector<size_t> symbol_names;
    for (const symbol_row &row : symbol_rows)
        symbol_names.push_back(add_string(row.name));

    // The extra one is the null symbol at index 0, which makes 7; row i - 1 therefore describes
    // symbol i.
    symbol_count = 1 + sizeof symbol_rows / sizeof symbol_rows[0];
    const size_t bloom_word = is64() ? 8 : 4;
    size_t hash_size = 0;
    // Two counts, one bucket and a chain word per symbol: 10 words, or 40 bytes with 4-byte words.
    if (options.hash == hash_style::sysv)
        hash_size = hash_word_size() * (2 + 1 + symbol_count);
    else if (options.hash == hash_style::gnu)
        hash_size = 16 + bloom_word + 4 + 4 * (symbol_count - first_hashed);
    const size_t program_header_count = options.interpreter ? 3 : 2;
    // Six are the single entries from DT_SONAME to the closing DT_NULL. This must equal the number
    // of dynamic_tag calls below, since it reserves their room: one call too many would write into
    // the section headers or throw.
    dynamic_count_ = expected_needed.size() + 6 + (options.hash == hash_style::none ? 0 : 1);

    // The layout: header, program headers, interpreter path, strings,
    // symbols, hash table, dynamic section, section headers.
    size_t at = is64() ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    program_headers = at;
    at += program_header_count * program_header_size();
    interpreter = at;
    if (options.interpreter)
        at += sizeof expected_interpreter;
    strings = at;
    strings_size = table.size();
    at = aligned(at + strings_size);
    symbols = at;
    at += symbol_count * symbol_size();
    hash = at = aligned(at);
    at = aligned(at + hash_size);
    dynamic = at;
    at += dynamic_count_ * dynamic_entry_size();
    section_headers = at;
    if (options.sections)
        at += 3 * section_header_size();
    // Nothing can be put before this, as the image has no bytes yet. The zeros also serve as the
    // padding, the null symbol and the null section header.
    bytes.assign(at, 0);
    auto address = [](size_t offset) { return load_address + offset; };

    const unsigned char ident[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, static_cast<unsigned char>(options.elf_class),
                                   static_cast<unsigned char>(options.byte_order), EV_CURRENT};
    std::copy(std::begin(ident), std::end(ident), bytes.begin());
    set(0, ELF_FIELD(Ehdr, e_type), ET_DYN);
    set(0, ELF_FIELD(Ehdr, e_machine), machine());
    set(0, ELF_FIELD(Ehdr, e_version), EV_CURRENT);
    set(0, ELF_FIELD(Ehdr, e_phoff), program_headers);
    set(0, ELF_FIELD(Ehdr, e_ehsize), program_headers);
    set(0, ELF_FIELD(Ehdr, e_phentsize), program_header_size());
    set(0, ELF_FIELD(Ehdr, e_phnum), program_header_count);
    if (options.sections) {
        set(0, ELF_FIELD(Ehdr, e_shoff), section_headers);
        set(0, ELF_FIELD(Ehdr, e_shentsize), section_header_size());
        set(0, ELF_FIELD(Ehdr, e_shnum), 3);
    }

    auto segment = [&](size_t index, unsigned type, size_t offset, size_t size) {
        const size_t h = program_header(index);
        set(h, ELF_FIELD(Phdr, p_type), type);
        set(h, ELF_FIELD(Phdr, p_offset), offset);
        set(h, ELF_FIELD(Phdr, p_vaddr), address(offset));
        set(h, ELF_FIELD(Phdr, p_filesz), size);
        set(h, ELF_FIELD(Phdr, p_memsz), size);
        set(h, ELF_FIELD(Phdr, p_flags), PF_R);
        set(h, ELF_FIELD(Phdr, p_align), 8);
    };
    // Counts up as segments are added, so the later ones move down a place when there is no
    // PT_INTERP, which ELF wants ahead of any PT_LOAD.
    size_t index = 0;
    if (options.interpreter) {
        segment(index++, PT_INTERP, interpreter, sizeof expected_interpreter);
        std::copy(std::begin(expected_interpreter), std::end(expected_interpreter), bytes.begin() + interpreter);
    }
    // One segment maps the whole file, so address() holds for every offset in it.
    segment(index++, PT_LOAD, 0, bytes.size());
    set(program_header(index - 1), ELF_FIELD(Phdr, p_vaddr), load_address);
    segment(index++, PT_DYNAMIC, dynamic, dynamic_count_ * dynamic_entry_size());

    std::copy(table.begin(), table.end(), bytes.begin() + strings);
    for (size_t i = 1; i < symbol_count; ++i) {
        const symbol_row &row = symbol_rows[i - 1];
        const size_t s = symbol(i);
        set(s, ELF_FIELD(Sym, st_name), symbol_names[i - 1]);
        set(s, ELF_FIELD(Sym, st_info), (row.binding << 4) | STT_FUNC);
        set(s, ELF_FIELD(Sym, st_other), row.visibility);
        set(s, ELF_FIELD(Sym, st_shndx), row.defined ? 1 : SHN_UNDEF);
        set(s, ELF_FIELD(Sym, st_value), row.defined ? load_address + 0x100 * i : 0);
    }

    if (options.hash == hash_style::sysv) {
        // One bucket, one chain through every symbol: only nchain matters to
        // the reader, but the table is whole.
        const size_t word = hash_word_size();
        put(hash, 1, word);
        put(hash + word, symbol_count, word);
        // The bucket starts at symbol 6 and each chain word names the symbol before, 6, 5 and so
        // on down to 0, which ends the chain. Chain word 0 keeps its zero.
        put(hash + 2 * word, symbol_count - 1, word);
        for (size_t i = 1; i < symbol_count; ++i)
            put(hash + (3 + i) * word, i - 1, word);
    } else if (options.hash == hash_style::gnu) {
        // In order: one bucket, the first hashed symbol, one bloom word and the bloom shift. A
        // filter of all ones rejects no name.
        put(hash, 1, 4);
        put(hash + 4, first_hashed, 4);
        put(hash + 8, 1, 4);
        put(hash + 12, 6, 4);
        put(hash + 16, all_ones(), bloom_word);
        const size_t buckets = hash + 16 + bloom_word;
        // The chain words become 8, 10 and 13. A reader that counts symbols by walking from here
        // stops at the odd word, at index 6, and gets 7.
        put(buckets, first_hashed, 4);
        // Even hashes, the last one odd: the end of the bucket's chain.
        for (size_t i = first_hashed; i < symbol_count; ++i)
            put(buckets + 4 + 4 * (i - first_hashed), 2 * i + (i + 1 == symbol_count ? 1 : 0), 4);
    }

    size_t entry = dynamic;
    auto dynamic_tag = [&](int64_t tag, uint64_t value) {
        set(entry, ELF_FIELD(Dyn, d_tag), static_cast<uint64_t>(tag));
        set(entry, ELF_FIELD(Dyn, d_un), value);
        entry += dynamic_entry_size();
    };
    for (size_t name : needed_names)
        dynamic_tag(DT_NEEDED, name);
    dynamic_tag(DT_SONAME, soname_name);
    // The tables are given by address, whereas the names above are offsets into the string table.
    dynamic_tag(DT_STRTAB, address(strings));
    dynamic_tag(DT_STRSZ, strings_size);
    dynamic_tag(DT_SYMTAB, address(symbols));
    dynamic_tag(DT_SYMENT, symbol_size());
    if (options.hash == hash_style::sysv)
        dynamic_tag(DT_HASH, address(hash));
    else if (options.hash == hash_style::gnu)
        dynamic_tag(DT_GNU_HASH, address(hash));
    dynamic_tag(DT_NULL, 0);

    if (options.sections) {
        auto section = [&](size_t index, unsigned type, size_t offset, size_t size, size_t link, size_t entry_size) {
            const size_t h = section_header(index);
            set(h, ELF_FIELD(Shdr, sh_type), type);
            set(h, ELF_FIELD(Shdr, sh_flags), SHF_ALLOC);
            set(h, ELF_FIELD(Shdr, sh_addr), address(offset));
            set(h, ELF_FIELD(Shdr, sh_offset), offset);
            set(h, ELF_FIELD(Shdr, sh_size), size);
            set(h, ELF_FIELD(Shdr, sh_link), link);
            set(h, ELF_FIELD(Shdr, sh_entsize), entry_size);
        };
        // The link, 2, is the index of the string table section below, where the symbols' names
        // are.
        section(1, SHT_DYNSYM, symbols, symbol_count * symbol_size(), 2, symbol_size());
        set(section_header(1), ELF_FIELD(Shdr, sh_info), 2);  // the first global symbol
        section(2, SHT_STRTAB, strings, strings_size, 0, 0);
    }
}

// Four copies of base, 64-bit before 32-bit and little-endian before big-endian. Everything else
// is kept, so a machine set in base is used for all four, while zero lets each take its own
// default.
std::vector<elf_image_options> every_layout(const elf_image_options &base) {
    std::vector<elf_image_options> layouts;
    for (int elf_class : {ELFCLASS64, ELFCLASS32}) {
        for (int byte_order : {ELFDATA2LSB, ELFDATA2MSB}) {
            elf_image_options options = base;
            options.elf_class = elf_class;
            options.byte_order = byte_order;
            layouts.push_back(options);
        }
    }
    return layouts;
}

} // namespace slewtick_test
