// Reads the parts of an ELF file that the command needs, trusting no offset,
// size, count or terminator that the file gives: each is checked against the
// file's size before use, and each table is bounded.
#include "elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <type_traits>

namespace slewtick {

namespace {

// Far above what any real object holds, and low enough that a hostile file
// cannot make the command allocate or loop without end. A file beyond them
// is unreadable, not half read.
constexpr uint64_t max_program_header_bytes = 64 * 1024;  // the kernel's own limit
constexpr uint64_t max_interpreter_bytes = PATH_MAX;       // the kernel's own limit
constexpr uint64_t max_dynamic_entries = 16 * 1024;
constexpr uint64_t max_needed_bytes = 1024 * 1024;        // all DT_NEEDED names together
constexpr uint64_t max_sections = 64 * 1024;
constexpr uint64_t max_string_table_bytes = 64 * 1024 * 1024;
constexpr uint64_t max_symbols = 4 * 1024 * 1024;
constexpr uint64_t symbols_per_read = 1024;

// A reason the file cannot be read; thrown from deep inside the reading and
// caught once, so that every check stays a single line.
struct damage {
    std::string reason;
};

[[noreturn]] void fail(std::string reason) { throw damage{std::move(reason)}; }

void require(bool holds, const char *reason) {
    if (!holds)
        fail(reason);
}

// Where the bytes come from: a file read with pread, never mapped, so that a
// file truncated while we read it gives a short read rather than SIGBUS; or
// memory, for the fuzzer and the tests.
class byte_source {
public:
    byte_source(const unsigned char *data, uint64_t size) : data_(data), in_memory_(true), size_(size) {}
    byte_source(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}

    uint64_t size() const { return size_; }
    int error() const { return error_; }

    // Whether the file has 'length' bytes at 'offset', without overflow.
    bool holds(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    void read(uint64_t offset, void *out, uint64_t length, const char *outside) {
        require(holds(offset, length), outside);
        if (in_memory_) {
            if (length != 0)
                std::memcpy(out, data_ + offset, length);
            return;
        }
        auto *bytes = static_cast<unsigned char *>(out);
        uint64_t done = 0;
        while (done < length) {
            ssize_t got = pread(descriptor_, bytes + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error_ = errno;
                fail(std::string("read error: ") + std::strerror(error_));
            }
            if (got == 0)
                fail("the file shrank while being read");
            done += static_cast<uint64_t>(got);
        }
    }

    // 'count' items at 'offset', allocated only once the file is known to
    // hold them, so that no size read from the file is ever allocated first.
    template <class T> std::vector<T> read_array(uint64_t offset, uint64_t count, const char *outside) {
        require(count <= size_ / sizeof(T) && holds(offset, count * sizeof(T)), outside);
        std::vector<T> items(count);
        read(offset, items.data(), count * sizeof(T), outside);
        return items;
    }

    std::string read_string(uint64_t offset, uint64_t length, const char *outside) {
        require(holds(offset, length), outside);
        std::string bytes(length, '\0');
        read(offset, bytes.data(), length, outside);
        return bytes;
    }

private:
    const unsigned char *data_ = nullptr;
    bool in_memory_ = false;
    int descriptor_ = -1;
    uint64_t size_ = 0;
    int error_ = 0;
};

struct elf32 {
    using header = Elf32_Ehdr;
    using program_header = Elf32_Phdr;
    using section_header = Elf32_Shdr;
    using dynamic_entry = Elf32_Dyn;
    using symbol = Elf32_Sym;
    static constexpr int elf_class = ELFCLASS32;
};

struct elf64 {
    using header = Elf64_Ehdr;
    using program_header = Elf64_Phdr;
    using section_header = Elf64_Shdr;
    using dynamic_entry = Elf64_Dyn;
    using symbol = Elf64_Sym;
    static constexpr int elf_class = ELFCLASS64;
};

template <class T> T byte_swapped(T value) {
    using bits = std::make_unsigned_t<T>;
    bits b = static_cast<bits>(value);
    if constexpr (sizeof(T) == 2)
        b = __builtin_bswap16(b);
    else if constexpr (sizeof(T) == 4)
        b = __builtin_bswap32(b);
    else if constexpr (sizeof(T) == 8)
        b = __builtin_bswap64(b);
    return static_cast<T>(b);
}

constexpr int host_byte_order = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;

// Part of a PT_LOAD segment's file image, for finding the tables that the
// dynamic section names by address.
struct loaded_range {
    uint64_t address;
    uint64_t offset;
    uint64_t size;
};

struct file_span {
    uint64_t offset;
    uint64_t length;
};

} // namespace

class elf_reader {
public:
    elf_reader(byte_source &source, elf_detail detail) : source_(source), detail_(detail) {}

    elf_file read() {
        try {
            elf_file file;
            file.status = read_into(file) ? elf_status::ok : elf_status::not_elf;
            return file;
        } catch (const damage &d) {
            return unreadable(d.reason, source_.error());
        } catch (const std::bad_alloc &) {
            return unreadable("out of memory", ENOMEM);
        }
    }

    static elf_file unreadable(std::string reason, int error) {
        elf_file file;
        file.status = elf_status::unreadable;
        file.reason = std::move(reason);
        file.error = error;
        return file;
    }

private:
    byte_source &source_;
    elf_detail detail_;
    bool swap_ = false;
    unsigned machine_ = 0;
    std::vector<loaded_range> loads_;
    bool has_dynamic_ = false;
    file_span dynamic_ = {0, 0};

    // What the dynamic section says, by address.
    struct dynamic_tables {
        std::vector<uint64_t> needed;
        bool has_soname = false;
        uint64_t soname = 0;
        bool has_strings = false, has_strings_size = false, has_symbols = false;
        uint64_t strings = 0, strings_size = 0, symbols = 0, symbol_size = 0;
        bool has_hash = false, has_gnu_hash = false;
        uint64_t hash = 0, gnu_hash = 0;
    } tables_;

    template <class T> T value(T field) const { return swap_ ? byte_swapped(field) : field; }

    // False when the file has no ELF magic.
    bool read_into(elf_file &file) {
        unsigned char ident[EI_NIDENT];
        if (!source_.holds(0, SELFMAG))
            return false;
        source_.read(0, ident, SELFMAG, "");
        if (std::memcmp(ident, ELFMAG, SELFMAG) != 0)
            return false;
        source_.read(0, ident, EI_NIDENT, "truncated ELF header");
        require(ident[EI_DATA] == ELFDATA2LSB || ident[EI_DATA] == ELFDATA2MSB, "unknown byte order");
        swap_ = ident[EI_DATA] != host_byte_order;
        file.byte_order = ident[EI_DATA];
        if (ident[EI_CLASS] == ELFCLASS32)
            read_class<elf32>(file);
        else if (ident[EI_CLASS] == ELFCLASS64)
            read_class<elf64>(file);
        else
            fail("unknown ELF class");
        return true;
    }

    template <class E> void read_class(elf_file &file) {
        typename E::header header;
        source_.read(0, &header, sizeof header, "truncated ELF header");
        file.elf_class = E::elf_class;
        machine_ = file.machine = value(header.e_machine);
        file.type = value(header.e_type);
        read_program_headers<E>(header, file);
        if (detail_ == elf_detail::program_headers)
            return;
        if (has_dynamic_)
            read_dynamic<E>(file);
        if (detail_ == elf_detail::dynamic)
            return;
        read_symbols<E>(header, file);
    }

    template <class E> void read_program_headers(const typename E::header &header, elf_file &file) {
        using program_header = typename E::program_header;
        const uint64_t count = value(header.e_phnum);
        if (count == 0)
            return;
        require(value(header.e_phentsize) == sizeof(program_header), "program header size is not its class's");
        require(count * sizeof(program_header) <= max_program_header_bytes, "too many program headers");
        const std::vector<program_header> table =
            source_.read_array<program_header>(value(header.e_phoff), count, "program headers past the end of the file");
        bool has_interpreter = false;
        for (const program_header &segment : table) {
            const uint64_t offset = value(segment.p_offset), size = value(segment.p_filesz);
            switch (value(segment.p_type)) {
            case PT_LOAD:
                loads_.push_back({value(segment.p_vaddr), offset, size});
                break;
            case PT_INTERP:
                // The kernel takes the first.
                if (!has_interpreter) {
                    has_interpreter = true;
                    file.interpreter = read_interpreter(offset, size);
                }
                break;
            case PT_DYNAMIC:
                if (!has_dynamic_) {
                    has_dynamic_ = true;
                    dynamic_ = {offset, size};
                }
                break;
            }
        }
        file.has_interpreter = has_interpreter;
        file.has_dynamic = has_dynamic_;
    }

    std::string read_interpreter(uint64_t offset, uint64_t size) {
        require(size <= max_interpreter_bytes, "interpreter path longer than PATH_MAX");
        std::string path = source_.read_string(offset, size, "interpreter path past the end of the file");
        size_t end = path.find('\0');
        require(end != std::string::npos, "interpreter path without its NUL");
        require(end != 0, "empty interpreter path");
        path.resize(end);
        return path;
    }

    template <class E> void read_dynamic(elf_file &file) {
        using dynamic_entry = typename E::dynamic_entry;
        const uint64_t count = dynamic_.length / sizeof(dynamic_entry);
        // Only the entries up to DT_NULL count; the loader reads no further.
        const uint64_t read_count = count < max_dynamic_entries ? count : max_dynamic_entries;
        const std::vector<dynamic_entry> entries =
            source_.read_array<dynamic_entry>(dynamic_.offset, read_count, "dynamic section past the end of the file");
        dynamic_tables &t = tables_;
        bool ended = false;
        for (const dynamic_entry &entry : entries) {
            const int64_t tag = static_cast<int64_t>(value(entry.d_tag));
            const uint64_t v = value(entry.d_un.d_val);
            if (tag == DT_NULL) {
                ended = true;
                break;
            }
            switch (tag) {
            case DT_NEEDED: t.needed.push_back(v); break;
            case DT_SONAME: t.has_soname = true; t.soname = v; break;
            case DT_STRTAB: t.has_strings = true; t.strings = v; break;
            case DT_STRSZ: t.has_strings_size = true; t.strings_size = v; break;
            case DT_SYMTAB: t.has_symbols = true; t.symbols = v; break;
            case DT_SYMENT: t.symbol_size = v; break;
            case DT_HASH: t.has_hash = true; t.hash = v; break;
            case DT_GNU_HASH: t.has_gnu_hash = true; t.gnu_hash = v; break;
            }
        }
        require(ended || count <= max_dynamic_entries, "dynamic section too large");
        if (tables_.needed.empty() && !tables_.has_soname)
            return;

        const std::string strings = dynamic_strings();
        uint64_t total = 0;
        auto name = [&](uint64_t offset) {
            std::string_view found = name_in(strings, offset, "library name outside the string table");
            total += found.size();
            require(total <= max_needed_bytes, "library names too long");
            return std::string(found);
        };
        for (uint64_t offset : tables_.needed)
            file.needed.push_back(name(offset));
        if (tables_.has_soname)
            file.soname = name(tables_.soname);
    }

    // The bytes from 'address' to the end of the file image of the PT_LOAD
    // segment that holds it, as the loader would map them.
    file_span mapped(uint64_t address, const char *outside) const {
        for (const loaded_range &load : loads_) {
            if (address < load.address || address - load.address >= load.size)
                continue;
            const uint64_t into = address - load.address;
            uint64_t offset;
            if (__builtin_add_overflow(load.offset, into, &offset) || offset >= source_.size())
                continue;
            uint64_t length = load.size - into;
            if (length > source_.size() - offset)
                length = source_.size() - offset;
            return {offset, length};
        }
        fail(outside);
    }

    std::string dynamic_strings() {
        require(tables_.has_strings && tables_.has_strings_size, "names without a string table");
        const uint64_t size = tables_.strings_size;
        require(size <= max_string_table_bytes, "string table too large");
        const file_span span = mapped(tables_.strings, "string table outside the file");
        require(size <= span.length, "string table past the end of the file");
        return source_.read_string(span.offset, size, "string table past the end of the file");
    }

    // The name at 'offset', which must end in a NUL inside the table.
    static std::string_view name_in(const std::string &strings, uint64_t offset, const char *outside) {
        require(offset < strings.size(), outside);
        const size_t end = strings.find('\0', offset);
        require(end != std::string::npos, "a name runs past the end of its string table");
        return std::string_view(strings).substr(offset, end - offset);
    }

    template <class E> void read_symbols(const typename E::header &header, elf_file &file) {
        // The section headers give the symbol count outright. The loader does
        // not use them, so a file may lack them or carry broken ones and still
        // run: then the dynamic section, which the loader does use, decides.
        try {
            if (read_symbols_from_sections<E>(header, file))
                return;
        } catch (const damage &) {
        }
        file.symbol_strings_.clear();
        file.imported_.clear();
        file.exported_.clear();
        read_symbols_from_dynamic<E>(file);
    }

    template <class E> bool read_symbols_from_sections(const typename E::header &header, elf_file &file) {
        using section_header = typename E::section_header;
        const uint64_t offset = value(header.e_shoff);
        uint64_t count = value(header.e_shnum);
        if (offset == 0)
            return false;
        require(value(header.e_shentsize) == sizeof(section_header), "section header size is not its class's");
        if (count == 0) {
            // More sections than e_shnum holds: the first header has the count.
            section_header first;
            source_.read(offset, &first, sizeof first, "section headers past the end of the file");
            count = value(first.sh_size);
        }
        require(count <= max_sections, "too many sections");
        const std::vector<section_header> table =
            source_.read_array<section_header>(offset, count, "section headers past the end of the file");
        for (const section_header &section : table) {
            if (value(section.sh_type) != SHT_DYNSYM)
                continue;
            require(value(section.sh_entsize) == sizeof(typename E::symbol), "symbol size is not its class's");
            const uint64_t link = value(section.sh_link);
            require(link < count, "symbol table linked to no string table");
            const section_header &strings = table[link];
            require(value(strings.sh_type) == SHT_STRTAB, "symbol table linked to no string table");
            read_symbol_table<E>(file, value(section.sh_offset), value(section.sh_size) / sizeof(typename E::symbol),
                                 value(strings.sh_offset), value(strings.sh_size));
            return true;
        }
        return false;
    }

    template <class E> void read_symbols_from_dynamic(elf_file &file) {
        using symbol = typename E::symbol;
        if (!tables_.has_symbols)
            return;
        require(tables_.symbol_size == 0 || tables_.symbol_size == sizeof(symbol), "symbol size is not its class's");
        uint64_t count;
        if (tables_.has_hash)
            count = hash_symbol_count<E>();
        else if (tables_.has_gnu_hash)
            count = gnu_hash_symbol_count<E>();
        else
            fail("symbols without a count: no section headers and no hash table");
        const file_span symbols = mapped(tables_.symbols, "symbol table outside the file");
        require(count <= symbols.length / sizeof(symbol), "symbol count past the end of the file");
        require(tables_.has_strings && tables_.has_strings_size, "symbols without a string table");
        const file_span strings = mapped(tables_.strings, "string table outside the file");
        require(tables_.strings_size <= strings.length, "string table past the end of the file");
        read_symbol_table<E>(file, symbols.offset, count, strings.offset, tables_.strings_size);
    }

    // DT_HASH: nbucket, nchain, then the buckets and chains; nchain is the
    // number of symbols. Its words are 64-bit on 64-bit s390 and Alpha.
    template <class E> uint64_t hash_symbol_count() {
        const file_span span = mapped(tables_.hash, "hash table outside the file");
        if (E::elf_class == ELFCLASS64 && (machine_ == EM_S390 || machine_ == EM_ALPHA)) {
            uint64_t words[2];
            require(span.length >= sizeof words, "hash table past the end of the file");
            source_.read(span.offset, words, sizeof words, "hash table past the end of the file");
            return value(words[1]);
        }
        uint32_t words[2];
        require(span.length >= sizeof words, "hash table past the end of the file");
        source_.read(span.offset, words, sizeof words, "hash table past the end of the file");
        return value(words[1]);
    }

    // DT_GNU_HASH names no count: the symbols before symoffset are not
    // hashed, and the last hashed symbol is found by walking the chain of the
    // highest bucket to its end, marked by the low bit.
    template <class E> uint64_t gnu_hash_symbol_count() {
        const file_span span = mapped(tables_.gnu_hash, "GNU hash table outside the file");
        uint32_t head[4];
        require(span.length >= sizeof head, "GNU hash table past the end of the file");
        source_.read(span.offset, head, sizeof head, "GNU hash table past the end of the file");
        const uint64_t buckets = value(head[0]), first_hashed = value(head[1]), bloom_words = value(head[2]);
        const uint64_t bloom_word_size = E::elf_class == ELFCLASS64 ? 8 : 4;
        require(buckets <= max_symbols, "GNU hash table too large");
        const uint64_t buckets_at = sizeof head + bloom_words * bloom_word_size;
        require(buckets_at <= span.length && buckets * 4 <= span.length - buckets_at,
                "GNU hash table past the end of the file");
        const std::vector<uint32_t> bucket =
            source_.read_array<uint32_t>(span.offset + buckets_at, buckets, "GNU hash table past the end of the file");
        uint64_t last = 0;
        for (uint32_t b : bucket)
            if (value(b) > last)
                last = value(b);
        if (last == 0)
            return first_hashed;
        require(last >= first_hashed, "GNU hash bucket before the first hashed symbol");
        const uint64_t chains_at = buckets_at + buckets * 4;
        uint32_t chain[256];
        for (uint64_t index = last;;) {
            require(index < max_symbols, "too many symbols");
            const uint64_t at = chains_at + (index - first_hashed) * 4;
            require(at < span.length && span.length - at >= 4, "GNU hash chain past the end of the file");
            uint64_t words = (span.length - at) / 4;
            if (words > sizeof chain / sizeof chain[0])
                words = sizeof chain / sizeof chain[0];
            source_.read(span.offset + at, chain, words * 4, "GNU hash chain past the end of the file");
            for (uint64_t i = 0; i < words; ++i, ++index)
                if (value(chain[i]) & 1)
                    return index + 1;
        }
    }

    template <class E>
    void read_symbol_table(elf_file &file, uint64_t offset, uint64_t count, uint64_t strings_offset,
                           uint64_t strings_size) {
        using symbol = typename E::symbol;
        require(count <= source_.size() / sizeof(symbol) && source_.holds(offset, count * sizeof(symbol)),
                "symbol table past the end of the file");
        require(count <= max_symbols, "too many symbols");
        require(strings_size <= max_string_table_bytes, "string table too large");
        file.symbol_strings_ = source_.read_string(strings_offset, strings_size, "string table past the end of the file");
        const std::string &strings = file.symbol_strings_;
        std::vector<symbol> chunk;
        for (uint64_t done = 0; done < count;) {
            const uint64_t n = count - done < symbols_per_read ? count - done : symbols_per_read;
            chunk.resize(n);
            source_.read(offset + done * sizeof(symbol), chunk.data(), n * sizeof(symbol),
                         "symbol table past the end of the file");
            done += n;
            for (const symbol &s : chunk) {
                const unsigned binding = ELF64_ST_BIND(value(s.st_info));
                if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)
                    continue;
                const uint64_t name = value(s.st_name);
                if (name == 0)
                    continue;
                const std::string_view found = name_in(strings, name, "symbol name outside the string table");
                if (found.empty())
                    continue;
                const elf_file::name_place place = {static_cast<uint32_t>(name), static_cast<uint32_t>(found.size())};
                if (value(s.st_shndx) == SHN_UNDEF) {
                    file.imported_.push_back(place);
                } else {
                    const unsigned visibility = ELF64_ST_VISIBILITY(value(s.st_other));
                    if (visibility == STV_DEFAULT || visibility == STV_PROTECTED)
                        file.exported_.push_back(place);
                }
            }
        }
    }
};

bool elf_file::has_name(const std::vector<name_place> &names, std::string_view name) const {
    for (const name_place &place : names)
        if (place.length == name.size() && symbol_strings_.compare(place.offset, place.length, name) == 0)
            return true;
    return false;
}

std::vector<std::string_view> elf_file::views(const std::vector<name_place> &names) const {
    std::vector<std::string_view> result;
    result.reserve(names.size());
    for (const name_place &place : names)
        result.push_back(std::string_view(symbol_strings_).substr(place.offset, place.length));
    return result;
}

bool elf_file::imports(std::string_view name) const { return has_name(imported_, name); }
bool elf_file::exports(std::string_view name) const { return has_name(exported_, name); }
std::vector<std::string_view> elf_file::imported_names() const { return views(imported_); }
std::vector<std::string_view> elf_file::exported_names() const { return views(exported_); }

elf_file read_elf_file(const char *path, elf_detail detail) {
    auto failed = [](const char *what) {
        const int error = errno;
        return elf_reader::unreadable(std::string(what) + std::strerror(error), error);
    };
    // stat first, so that a device is never even opened (opening some has
    // effects); fstat after, for the file actually opened.
    struct stat status;
    if (stat(path, &status) != 0)
        return failed("cannot open: ");
    if (!S_ISREG(status.st_mode))
        return elf_reader::unreadable("not a regular file", 0);
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return failed("cannot open: ");
    elf_file file;
    if (fstat(descriptor, &status) != 0) {
        file = failed("cannot open: ");
    } else if (!S_ISREG(status.st_mode)) {
        file = elf_reader::unreadable("not a regular file", 0);
    } else {
        byte_source source(descriptor, static_cast<uint64_t>(status.st_size));
        file = elf_reader(source, detail).read();
    }
    close(descriptor);
    return file;
}

elf_file read_elf_image(const void *data, size_t size, elf_detail detail) {
    byte_source source(static_cast<const unsigned char *>(data), size);
    return elf_reader(source, detail).read();
}

} // namespace slewtick
