// Reads the ELF header, program headers and notes of a file (its section
// headers where they may show Go's mark), trusting no offset, size or count
// the file gives: each is checked against the file's size before use, and
// each table is bounded.
#include "elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

namespace slewtick {

namespace {

// The kernel's own limits: a file beyond them is unreadable, not half read.
constexpr uint64_t max_program_header_bytes = 64 * 1024;
constexpr uint64_t max_interpreter_bytes = PATH_MAX;
constexpr uint64_t max_dynamic_bytes = 64 * 1024;
// Far beyond what a linker writes: a build ID, an ABI tag, a few properties.
constexpr uint64_t max_note_bytes = 64 * 1024;
constexpr uint64_t max_section_header_bytes = 1024 * 1024;
constexpr uint64_t max_section_name_bytes = 64 * 1024;

// A reason the file cannot be read; thrown from deep inside the reading and
// caught once, so that every check stays a single line. 'exec_error' is
// what Linux's execve answers for such damage in a program of the kernel's
// machine, where that does not depend on the rest of the file.
struct damage {
    const char *reason;
    int exec_error = 0;
};

void require(bool holds, const char *reason, int exec_error = 0) {
    if (!holds)
        throw damage{reason, exec_error};
}

elf_file unreadable(std::string reason, int error) {
    elf_file file;
    file.reason = std::move(reason);
    file.error = error;
    return file;
}

// Where the bytes come from: a file read with pread, never mapped, so that a
// file truncated while we read it gives a short read rather than SIGBUS; or
// memory, for the fuzzer and the tests.
class byte_source {
public:
    byte_source(const unsigned char *data, uint64_t size) : data_(data), size_(size) {}
    byte_source(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}

    int error = 0;

    // Whether the file has 'length' bytes at 'offset', without overflow.
    bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

    void read(uint64_t offset, void *out, uint64_t length, const char *outside) {
        require(holds(offset, length), outside);
        if (data_ != nullptr) {
            if (length != 0)
                std::memcpy(out, data_ + offset, length);
            return;
        }
        auto *bytes = static_cast<unsigned char *>(out);
        for (uint64_t done = 0; done < length;) {
            ssize_t got = pread(descriptor_, bytes + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = errno;
                throw damage{"read error"};
            }
            require(got != 0, "the file shrank while being read");
            done += static_cast<uint64_t>(got);
        }
    }

private:
    const unsigned char *data_ = nullptr;
    int descriptor_ = -1;
    uint64_t size_ = 0;
};

// Room for a table read from the file: on the stack where it is small, as
// nearly every program's tables are, so that choosing a run's mode
// allocates nothing for them; on the heap past that. Not value-initialised:
// each read fills every byte it is used for.
template <class T> class file_table {
public:
    explicit file_table(uint64_t count) : data_(count <= inline_count ? inline_ : (heap_.reset(new T[count]), heap_.get())) {}
    T *get() { return data_; }
    const T &operator[](uint64_t i) const { return data_[i]; }

private:
    static constexpr uint64_t inline_count = 4096 / sizeof(T);
    T inline_[inline_count];
    std::unique_ptr<T[]> heap_;
    T *data_;
};

template <class T> T byte_swapped(T value) {
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(value)));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(value)));
    else
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(value)));
}

constexpr int host_byte_order = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;

template <class SectionHeader, class Header, class ProgramHeader>
void read_runtime_marks(byte_source &source, bool swap, const Header &header, const ProgramHeader *segments,
                        uint64_t count, elf_file &file);

// DT_FLAGS_1 of a shared object's dynamic segment.
template <class Dynamic, class ProgramHeader>
void read_flags(byte_source &source, bool swap, const ProgramHeader *segments, uint64_t count, elf_file &file) {
    auto value = [swap](auto field) { return swap ? byte_swapped(field) : field; };
    // DT_FLAGS_1 tells a position-independent executable from a shared
    // object, and so, with no loader, a static-pie program from a shared
    // object or a loader run as a command. A dynamic segment out of the
    // file's bounds is the program's own to meet: the flag stays unread.
    for (const ProgramHeader &segment : std::basic_string_view<ProgramHeader>(segments, count)) {
        if (value(segment.p_type) != PT_DYNAMIC)
            continue;
        const uint64_t entries = std::min<uint64_t>(value(segment.p_filesz), max_dynamic_bytes) / sizeof(Dynamic);
        if (!source.holds(value(segment.p_offset), entries * sizeof(Dynamic)))
            return;
        file_table<Dynamic> dynamic(entries);
        source.read(value(segment.p_offset), dynamic.get(), entries * sizeof(Dynamic), "");
        for (const Dynamic &entry : std::basic_string_view<Dynamic>(dynamic.get(), entries)) {
            if (value(entry.d_tag) == DT_NULL)
                return;
            if (value(entry.d_tag) == DT_FLAGS_1) {
                file.pie = (value(entry.d_un.d_val) & DF_1_PIE) != 0;
                file.static_pie = file.pie && !file.has_interpreter;
                return;
            }
        }
        return;
    }
}

template <class Header, class ProgramHeader, class Dynamic, class SectionHeader>
void read_class(byte_source &source, bool swap, elf_file &file) {
    auto value = [swap](auto field) { return swap ? byte_swapped(field) : field; };
    Header header;
    source.read(0, &header, sizeof header, "truncated ELF header");
    file.machine = value(header.e_machine);
    file.type = value(header.e_type);
    const uint64_t count = value(header.e_phnum);
    // An object that is no program (a relocatable file, a core) may have
    // none; execve refuses a program without one.
    if (count == 0 && file.type != ET_EXEC && file.type != ET_DYN)
        return;
    require(count != 0, "no program headers", ENOEXEC);
    require(value(header.e_phentsize) == sizeof(ProgramHeader), "program header size is not its class's", ENOEXEC);
    require(count * sizeof(ProgramHeader) <= max_program_header_bytes, "too many program headers", ENOEXEC);
    const uint64_t table = value(header.e_phoff);
    require(source.holds(table, count * sizeof(ProgramHeader)), "program headers past the end of the file", ENOEXEC);
    file_table<ProgramHeader> segments(count);
    source.read(table, segments.get(), count * sizeof(ProgramHeader), "program headers past the end of the file");
    for (const ProgramHeader &segment : std::basic_string_view<ProgramHeader>(segments.get(), count)) {
        // The kernel takes the first PT_INTERP.
        if (value(segment.p_type) != PT_INTERP)
            continue;
        const uint64_t size = value(segment.p_filesz);
        require(size <= max_interpreter_bytes, "interpreter path longer than PATH_MAX", ENOEXEC);
        char path_bytes[max_interpreter_bytes];
        // The kernel's short read of it is an I/O error.
        require(source.holds(value(segment.p_offset), size), "interpreter path past the end of the file", EIO);
        source.read(value(segment.p_offset), path_bytes, size, "interpreter path past the end of the file");
        std::string path(path_bytes, size);
        // The kernel takes the segment's last byte for the path's end.
        require(size != 0 && path.back() == '\0', "interpreter path without its NUL at the segment's end", ENOEXEC);
        const size_t end = path.find('\0');
        require(end != 0, "empty interpreter path", ENOEXEC);
        path.resize(end);
        file.has_interpreter = true;
        file.interpreter = std::move(path);
        break;
    }
    if (file.type == ET_DYN)
        read_flags<Dynamic>(source, swap, segments.get(), count, file);
    read_runtime_marks<SectionHeader>(source, swap, header, segments.get(), count, file);
}

// Whether the notes of a PT_NOTE segment hold Go's build ID: owner "Go",
// type 4, as Go's linker writes it. A note that runs past its segment is
// damage: the segment cannot then tell whether the program is Go's.
bool holds_go_build_id(const unsigned char *notes, uint64_t size, uint64_t alignment, bool swap) {
    auto word = [&](uint64_t at) {
        uint32_t w;
        std::memcpy(&w, notes + at, sizeof w);
        return swap ? byte_swapped(w) : w;
    };
    auto padded = [alignment](uint64_t n) { return (n + alignment - 1) & ~(alignment - 1); };
    for (uint64_t at = 0; at < size;) {
        require(size - at >= sizeof(Elf32_Nhdr), "a note cut short in its PT_NOTE segment");
        const uint64_t name_size = word(at), description_size = word(at + 4), type = word(at + 8);
        const uint64_t name = at + sizeof(Elf32_Nhdr);
        require(name_size <= size - name, "a note's name past its PT_NOTE segment");
        // Padding aligns each part's start within the segment, as the loader reads it.
        const uint64_t description = padded(name + name_size);
        require(description_size == 0 || (description <= size && description_size <= size - description),
                "a note's descriptor past its PT_NOTE segment");
        // Go's linker writes the name "Go" in four bytes, NULs after it.
        const std::string_view owner(reinterpret_cast<const char *>(notes + name), name_size);
        if (type == 4 && owner.substr(0, owner.find('\0')) == "Go")
            return true;
        at = padded(description + description_size);
    }
    return false;
}

// The marks of the runtimes that read the clock by their own system calls
// (elf_file::go_mark, pascal_mark). The PT_NOTE segments are read whole and
// must read cleanly; the section headers, which no loader needs, are read
// only where no Go note was found, and any damage there leaves the marks
// unread.
template <class SectionHeader, class Header, class ProgramHeader>
void read_runtime_marks(byte_source &source, bool swap, const Header &header, const ProgramHeader *segments,
                        uint64_t count, elf_file &file) {
    // Only a program: a shared object (no PT_INTERP, no DF_1_PIE) is none,
    // and the command reads its libraries' headers at every start.
    if ((file.type != ET_EXEC && file.type != ET_DYN) ||
        (file.type == ET_DYN && !file.has_interpreter && !file.pie))
        return;
    auto value = [swap](auto field) { return swap ? byte_swapped(field) : field; };
    for (const ProgramHeader &segment : std::basic_string_view<ProgramHeader>(segments, count)) {
        if (value(segment.p_type) != PT_NOTE)
            continue;
        const uint64_t size = value(segment.p_filesz);
        require(size <= max_note_bytes, "a PT_NOTE segment larger than 64 KiB");
        file_table<unsigned char> notes(size);
        source.read(value(segment.p_offset), notes.get(), size, "a PT_NOTE segment past the end of the file");
        // Notes are aligned to 4 bytes, or to 8 in a segment that says so.
        if (holds_go_build_id(notes.get(), size, value(segment.p_align) == 8 ? 8 : 4, swap)) {
            file.go_mark = "PT_NOTE \"Go\" build ID";
            return;
        }
    }
    uint64_t sections = value(header.e_shnum);
    uint64_t names_index = value(header.e_shstrndx);
    const uint64_t table = value(header.e_shoff);
    if (table == 0 || value(header.e_shentsize) != sizeof(SectionHeader) ||
        !source.holds(table, sizeof(SectionHeader)))
        return;
    SectionHeader first;
    source.read(table, &first, sizeof first, "");
    // Past 0xff00 sections the counts move into the first section header.
    if (sections == 0)
        sections = value(first.sh_size);
    if (names_index == SHN_XINDEX)
        names_index = value(first.sh_link);
    if (sections > max_section_header_bytes / sizeof(SectionHeader) || names_index >= sections ||
        !source.holds(table, sections * sizeof(SectionHeader)))
        return;
    file_table<SectionHeader> headers(sections);
    source.read(table, headers.get(), sections * sizeof(SectionHeader), "");
    const SectionHeader &names_header = headers[names_index];
    const uint64_t names_size = value(names_header.sh_size);
    if (value(names_header.sh_type) == SHT_NOBITS || names_size > max_section_name_bytes ||
        !source.holds(value(names_header.sh_offset), names_size))
        return;
    file_table<char> name_bytes(names_size);
    source.read(value(names_header.sh_offset), name_bytes.get(), names_size, "");
    const std::string_view names(name_bytes.get(), names_size);
    // Compared in place, and only past a second byte that one of the marks
    // has: a program has dozens of sections, and a run reads them all to
    // choose its mode. A name ends at its NUL or at the table's end.
    auto named = [&names](uint64_t at, std::string_view mark) {
        const std::string_view rest = names.substr(at);
        return rest.substr(0, rest.find('\0')) == mark;
    };
    for (const SectionHeader &section : std::basic_string_view<SectionHeader>(headers.get(), sections)) {
        const uint64_t at = value(section.sh_name);
        if (at + 1 >= names.size() || names[at] != '.')
            continue;
        const char second = names[at + 1];
        if (second == 'n' && named(at, ".note.go.buildid")) {
            file.go_mark = "section .note.go.buildid";
            return;
        }
        if (second == 'g' && named(at, ".go.buildinfo")) {
            file.go_mark = "section .go.buildinfo";
            return;
        }
        if (second == 'f' && named(at, ".fpcdata")) {
            file.pascal_mark = "section .fpcdata";
            return;
        }
    }
}

elf_file read_source(byte_source &source) {
    elf_file file;
    unsigned char ident[EI_NIDENT];
    try {
        if (!source.holds(0, SELFMAG) || (source.read(0, ident, SELFMAG, ""), std::memcmp(ident, ELFMAG, SELFMAG) != 0)) {
            file.status = elf_status::not_elf;
            return file;
        }
        source.read(0, ident, EI_NIDENT, "truncated ELF header");
        require(ident[EI_DATA] == ELFDATA2LSB || ident[EI_DATA] == ELFDATA2MSB, "unknown byte order");
        file.byte_order = ident[EI_DATA];
        file.elf_class = ident[EI_CLASS];
        const bool swap = ident[EI_DATA] != host_byte_order;
        if (ident[EI_CLASS] == ELFCLASS32) {
            read_class<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Shdr>(source, swap, file);
        } else if (ident[EI_CLASS] == ELFCLASS64) {
            read_class<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Shdr>(source, swap, file);
        } else
            throw damage{"unknown ELF class"};
        file.status = elf_status::ok;
        return file;
    } catch (const damage &d) {
        elf_file damaged = unreadable(
            source.error != 0 ? d.reason + std::string(": ") + std::strerror(source.error) : d.reason, source.error);
        // The kind as far as it was read, for whether execve's answer holds.
        damaged.exec_error = d.exec_error;
        damaged.elf_class = file.elf_class;
        damaged.byte_order = file.byte_order;
        damaged.machine = file.machine;
        return damaged;
    }
}

} // namespace

elf_file read_elf_file(const char *path) {
    // stat first, so that a device is never even opened (opening some has
    // effects); fstat after, for the file actually opened.
    struct stat status;
    if (stat(path, &status) != 0)
        return unreadable(std::string("cannot open: ") + std::strerror(errno), errno);
    if (!S_ISREG(status.st_mode))
        return unreadable("not a regular file", 0);
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return unreadable(std::string("cannot open: ") + std::strerror(errno), errno);
    elf_file file;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        file = unreadable("not a regular file", 0);
    } else {
        byte_source source(descriptor, static_cast<uint64_t>(status.st_size));
        file = read_source(source);
    }
    close(descriptor);
    return file;
}

elf_file read_elf_image(const void *data, size_t size) {
    static const unsigned char nothing = 0;
    byte_source source(size == 0 ? &nothing : static_cast<const unsigned char *>(data), size);
    return read_source(source);
}

bool same_elf_kind(const elf_file &a, const elf_file &b) {
    return a.elf_class == b.elf_class && a.byte_order == b.byte_order && a.machine == b.machine;
}

std::string describe_elf_kind(const elf_file &elf) {
    const bool wide = elf.elf_class == ELFCLASS64;
    std::string machine;
    switch (elf.machine) {
    case EM_X86_64: machine = "x86-64"; break;
    case EM_386: machine = "i386"; break;
    case EM_AARCH64: machine = "AArch64"; break;
    case EM_ARM: machine = "ARM"; break;
    case EM_MIPS: machine = wide ? "MIPS64" : "MIPS"; break;
    case EM_PPC64: machine = "PowerPC64"; break;
    case EM_PPC: machine = "PowerPC"; break;
    case EM_S390: machine = wide ? "s390x" : "s390"; break;
    case EM_RISCV: machine = wide ? "RISC-V 64" : "RISC-V 32"; break;
    default: machine = "machine " + std::to_string(elf.machine);
    }
    return std::string("ELF ") + (wide ? "64-bit " : "32-bit ") + machine +
           (elf.byte_order == ELFDATA2MSB ? ", big-endian" : "");
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

} // namespace slewtick
