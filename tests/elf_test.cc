// The ELF reader: small images damaged one field at a time, in both classes
// and byte orders, must read as unreadable with the reason; real objects on
// this machine must read as what they are.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "elf_file.h"
#include "elf_image.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using slewtick::elf_file;
using slewtick::elf_status;
using slewtick_test::elf_image;
using slewtick_test::elf_image_options;

// Passes the vector's length as the image size, so the reader sees exactly these bytes. An empty
// vector means size 0 and possibly a null data(), which the empty text and the prefix of no bytes
// both exercise.
elf_file read(const std::vector<unsigned char> &bytes) { return slewtick::read_elf_image(bytes.data(), bytes.size()); }

const char *status_name(elf_status status) {
    switch (status) {
    case elf_status::ok: return "ok";
    case elf_status::not_elf: return "not ELF";
    case elf_status::unreadable: return "unreadable";
    }
    return "?";
}

// What the fixture image holds (see elf_image.h).
void expect_image_contents(const elf_file &file, const elf_image &image) {
    // A fatal assertion in a helper leaves only the helper: the fields below are skipped for an
    // unreadable file, while the calling test goes on with its next layout.
    ASSERT_EQ(status_name(file.status), status_name(elf_status::ok)) << file.reason;
    EXPECT_EQ(file.elf_class, image.options.elf_class);
    EXPECT_EQ(file.byte_order, image.options.byte_order);
    EXPECT_EQ(file.machine, image.machine());
    EXPECT_EQ(file.type, unsigned{ET_DYN});
    EXPECT_EQ(file.has_interpreter, image.options.interpreter);
    EXPECT_EQ(file.interpreter, image.options.interpreter ? elf_image::expected_interpreter : "");
}

// The first program header of this type.
size_t segment(const elf_image &image, unsigned type) {
    // There is no end condition, so the image must hold a segment of this type. Rows built without
    // PT_INTERP therefore look up PT_DYNAMIC only, and nothing may look up PT_DYNAMIC after
    // add_note() has retyped it.
    for (size_t i = 0;; ++i)
        if (image.get(image.program_header(i), ELF_FIELD(Phdr, p_type)) == type)
            return image.program_header(i);
}

TEST(ElfImage, WellFormedImagesReadInEveryLayout) {
    for (bool interpreter : {true, false}) {
        for (elf_image_options options : slewtick_test::every_layout({})) {
            options.interpreter = interpreter;
            const elf_image image(options);
            SCOPED_TRACE(image.describe());
            expect_image_contents(read(image.bytes), image);
        }
    }
}

// A program of another machine reads as such, whatever its byte order, so
// that the command can say which machine it is for.
TEST(ElfImage, ForeignMachinesReadAsWhatTheyAre) {
    struct {
        int elf_class, byte_order;
        unsigned machine;
        const char *kind;
    } rows[] = {
        {.elf_class = ELFCLASS64, .byte_order = ELFDATA2MSB, .machine = EM_S390, .kind = "ELF 64-bit s390x, big-endian"},
        {.elf_class = ELFCLASS64, .byte_order = ELFDATA2LSB, .machine = EM_AARCH64, .kind = "ELF 64-bit AArch64"},
        {.elf_class = ELFCLASS32, .byte_order = ELFDATA2LSB, .machine = EM_ARM, .kind = "ELF 32-bit ARM"},
        {.elf_class = ELFCLASS64, .byte_order = ELFDATA2LSB, .machine = EM_PPC64, .kind = "ELF 64-bit PowerPC64"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.kind);
        elf_image_options options;
        options.elf_class = row.elf_class;
        options.byte_order = row.byte_order;
        options.machine = row.machine;
        const elf_image image(options);
        const elf_file file = read(image.bytes);
        expect_image_contents(file, image);
        EXPECT_EQ(slewtick::describe_elf_kind(file), row.kind);
    }
}

struct damage_case {
    const char *name;
    std::function<void(elf_image &)> damage;
    elf_status status;
    const char *reason;  // a part of the reason; for ok, the image reads whole
    bool interpreter = true;  // the image has a PT_INTERP before the damage
    bool static_pie = false;  // for ok: read as a static-pie program
    int exec_error = 0;       // what execve answers for such damage, where it does not depend on the rest
    const char *go_mark = "";  // for ok: where Go's mark was read
    const char *pascal_mark = "";  // for ok: where Free Pascal's was
};

// The DT_SONAME entry made DT_FLAGS_1 with these flags.
void set_flags_1(elf_image &i, uint64_t flags) {
    // The entry is retagged first, since the next line looks it up by its new tag; swapped, that
    // lookup would search for an entry that is not there yet.
    i.set(i.dynamic_entry(DT_SONAME), ELF_FIELD(Dyn, d_tag), DT_FLAGS_1);
    i.set(i.dynamic_entry(DT_FLAGS_1), ELF_FIELD(Dyn, d_un), flags);
}

const elf_status ok = elf_status::ok, unreadable = elf_status::unreadable;

// The PT_DYNAMIC segment made a PT_NOTE over one note appended to the image
// (owner 'name' with its NULs, 'type', a descriptor of 'description_size'
// bytes); its program header.
size_t add_note(elf_image &i, const std::string &name, uint32_t type, size_t description_size = 8) {
    // The note starts at the next multiple of 8 at or past the current end: an image of 100 bytes
    // puts it at 104.
    const size_t at = (i.bytes.size() + 7) & ~size_t{7};
    // Twelve bytes of note header, then the name, rounded up to 4. From 104, a four-byte name and
    // a three-byte one both put the descriptor at 120 (104 + 12 + 4, and 119 rounded up), so the
    // two Go build ID rows differ only in the stated name size.
    const size_t description = (at + 12 + name.size() + 3) & ~size_t{3};
    // An eight-byte descriptor at 120 ends the note at 128, so the segment is 24 bytes long; later
    // rows shrink or move it relative to that size.
    const size_t end = (description + description_size + 3) & ~size_t{3};
    i.bytes.resize(end, 0);
    // A note header is three words in this order: name size, descriptor size, type. The sizes are
    // stored unrounded, and the reader has to apply the padding itself.
    i.set_word(at, name.size());
    i.set_word(at + 4, description_size);
    i.set_word(at + 8, type);
    std::copy(name.begin(), name.end(), i.bytes.begin() + at + 12);
    // The lookup goes by type, so it must come before the header is retyped on the next line.
    const size_t header = segment(i, PT_DYNAMIC);
    i.set(header, ELF_FIELD(Phdr, p_type), PT_NOTE);
    i.set(header, ELF_FIELD(Phdr, p_offset), at);
    i.set(header, ELF_FIELD(Phdr, p_filesz), end - at);
    i.set(header, ELF_FIELD(Phdr, p_align), 4);
    return header;
}
// The explicit length keeps both NULs; built from the literal alone, the string would stop after
// two characters.
const std::string go_owner("Go\0\0", 4);  // as Go's linker writes it

// A second PT_INTERP, after the first, naming 'path' (with its NUL, unless
// 'terminated' is false), made of the PT_DYNAMIC header.
void add_interpreter(elf_image &i, const std::string &path, bool terminated = true) {
    const size_t at = i.bytes.size();
    i.bytes.insert(i.bytes.end(), path.begin(), path.end());
    if (terminated)
        i.bytes.push_back('\0');
    const size_t header = segment(i, PT_DYNAMIC);
    i.set(header, ELF_FIELD(Phdr, p_type), PT_INTERP);
    i.set(header, ELF_FIELD(Phdr, p_offset), at);
    i.set(header, ELF_FIELD(Phdr, p_filesz), i.bytes.size() - at);
}

// The section names made a table appended to the image that names section 1
// 'name', after 'before' bytes of other names.
void name_section(elf_image &i, const std::string &name, size_t before = 0) {
    const size_t at = i.bytes.size();
    i.bytes.resize(at + 1 + before, 'x');
    i.bytes[at] = '\0';
    i.bytes.back() = '\0';
    i.bytes.insert(i.bytes.end(), name.c_str(), name.c_str() + name.size() + 1);
    i.set(i.section_header(2), ELF_FIELD(Shdr, sh_offset), at);
    i.set(i.section_header(2), ELF_FIELD(Shdr, sh_size), before + name.size() + 2);
    i.set(0, ELF_FIELD(Ehdr, e_shstrndx), 2);
    i.set(i.section_header(1), ELF_FIELD(Shdr, sh_name), 1 + before);
}

// As name_section, with the section headers moved to a table of 'count'
// appended to the image: the image's own first, empty ones after them, and
// the named one last, so that a reader goes through them all, past the room
// it keeps for the table of a usual program.
void name_last_of_many_sections(elf_image &i, const std::string &name, size_t count) {
    name_section(i, name);
    const size_t size = i.section_header_size(), own = i.get(0, ELF_FIELD(Ehdr, e_shnum));
    const size_t at = (i.bytes.size() + 7) & ~size_t{7};
    i.bytes.resize(at + count * size, 0);
    std::copy_n(i.bytes.begin() + static_cast<std::ptrdiff_t>(i.section_headers), own * size,
                i.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    const uint64_t named = i.get(i.section_header(1), ELF_FIELD(Shdr, sh_name));
    i.section_headers = at;
    i.set(i.section_header(1), ELF_FIELD(Shdr, sh_name), 0);
    i.set(i.section_header(count - 1), ELF_FIELD(Shdr, sh_name), named);
    i.set(0, ELF_FIELD(Ehdr, e_shoff), at);
    i.set(0, ELF_FIELD(Ehdr, e_shnum), count);
}

const damage_case damage_cases[] = {
    {"header cut short", [](elf_image &i) { i.bytes.resize(40); }, unreadable, "truncated ELF header"},
    {"the magic alone", [](elf_image &i) { i.bytes.resize(4); }, unreadable, "truncated ELF header"},
    {"unknown class", [](elf_image &i) { i.bytes[EI_CLASS] = 3; }, unreadable, "unknown ELF class"},
    {"unknown byte order", [](elf_image &i) { i.bytes[EI_DATA] = 0; }, unreadable, "unknown byte order"},
    {"e_phnum past the file",
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), i.bytes.size() / i.program_header_size() + 1); },
     unreadable, "program headers past the end of the file", true, false, ENOEXEC},
    {"e_phoff whose end wraps around",
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phoff), i.all_ones() - 8); },
     unreadable, "program headers past the end of the file", true, false, ENOEXEC},
    {"e_phnum of 65535", [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), 0xffff); },
     unreadable, "too many program headers", true, false, ENOEXEC},
    {"e_phnum of 0", [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), 0); },
     unreadable, "no program headers", true, false, ENOEXEC},
    {.name = "e_phnum of 0 without PT_INTERP", .damage = [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), 0); },
     .status = unreadable, .reason = "no program headers", .interpreter = false, .exec_error = ENOEXEC},
    {"e_phentsize not the class's",
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phentsize), i.program_header_size() + 8); },
     unreadable, "program header size", true, false, ENOEXEC},
    {"PT_INTERP past the file",
     [](elf_image &i) { i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_offset), i.bytes.size() - 4); },
     unreadable, "interpreter path past the end of the file", true, false, EIO},
    {"PT_INTERP without its NUL",
     [](elf_image &i) {
         i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), sizeof elf_image::expected_interpreter - 1);
     },
     unreadable, "interpreter path without its NUL", true, false, ENOEXEC},
    {"PT_INTERP with a byte after its NUL",
     [](elf_image &i) {
         i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), sizeof elf_image::expected_interpreter + 1);
         i.bytes[i.interpreter + sizeof elf_image::expected_interpreter] = 'x';
     },
     unreadable, "interpreter path without its NUL at the segment's end", true, false, ENOEXEC},
    {"PT_INTERP of a NUL alone",
     [](elf_image &i) {
         i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), 1);
         i.bytes[i.interpreter] = 0;
     },
     unreadable, "empty interpreter path", true, false, ENOEXEC},
    {"PT_INTERP of a megabyte",
     [](elf_image &i) { i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), 1 << 20); },
     unreadable, "interpreter path longer than PATH_MAX", true, false, ENOEXEC},
    // Only what a run needs is read: damage elsewhere leaves it to the loader.
    {"PT_DYNAMIC past the file",
     [](elf_image &i) { i.set(segment(i, PT_DYNAMIC), ELF_FIELD(Phdr, p_offset), i.bytes.size() + 64); }, ok, ""},
    {"section headers past the file", [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_shoff), i.bytes.size()); }, ok,
     ""},
    // Go's mark: the note Go's linker writes, or where no PT_NOTE holds it,
    // a section of Go's name. A damaged note leaves it unknown; damaged
    // section headers leave it unread, as no loader reads them.
    // The kernel takes the first PT_INTERP, and reads no other.
    {.name = "second PT_INTERP", .damage = [](elf_image &i) { add_interpreter(i, "/lib/ld-second.so.1"); },
     .status = ok, .reason = ""},
    {.name = "second PT_INTERP without its NUL",
     .damage = [](elf_image &i) { add_interpreter(i, "/lib/ld-second.so.1", false); }, .status = ok, .reason = ""},
    {.name = "Go build ID note", .damage = [](elf_image &i) { add_note(i, go_owner, 4); }, .status = ok,
     .reason = "", .go_mark = "PT_NOTE \"Go\" build ID"},
    {.name = "Go build ID note with a name of three bytes",
     .damage = [](elf_image &i) { add_note(i, std::string("Go", 3), 4); }, .status = ok, .reason = "",
     .go_mark = "PT_NOTE \"Go\" build ID"},
    {.name = "Go note of another type", .damage = [](elf_image &i) { add_note(i, go_owner, 1); }, .status = ok,
     .reason = ""},
    {.name = "GNU build ID note", .damage = [](elf_image &i) { add_note(i, std::string("GNU", 4), 4, 20); },
     .status = ok, .reason = ""},
    {"PT_NOTE past the file",
     [](elf_image &i) {
         const size_t header = add_note(i, go_owner, 4);
         i.set(header, ELF_FIELD(Phdr, p_offset), i.bytes.size() - 8);
     },
     unreadable, "a PT_NOTE segment past the end of the file"},
    {"PT_NOTE of a megabyte", [](elf_image &i) { i.set(add_note(i, go_owner, 4), ELF_FIELD(Phdr, p_filesz), 1 << 20); },
     unreadable, "a PT_NOTE segment larger than 64 KiB"},
    {"note cut short", [](elf_image &i) { i.set(add_note(i, go_owner, 4), ELF_FIELD(Phdr, p_filesz), 8); },
     unreadable, "a note cut short"},
    {"note name past its segment",
     [](elf_image &i) { i.set(add_note(i, go_owner, 4), ELF_FIELD(Phdr, p_filesz), 14); }, unreadable,
     "a note's name past its PT_NOTE segment"},
    {"note descriptor past its segment",
     [](elf_image &i) {
         const size_t header = add_note(i, go_owner, 4);
         i.set_word(i.get(header, ELF_FIELD(Phdr, p_offset)) + 4, 0xfffffff0);
     },
     unreadable, "a note's descriptor past its PT_NOTE segment"},
    {.name = "section .go.buildinfo", .damage = [](elf_image &i) { name_section(i, ".go.buildinfo"); }, .status = ok,
     .reason = "", .go_mark = "section .go.buildinfo"},
    {.name = "section .note.go.buildid", .damage = [](elf_image &i) { name_section(i, ".note.go.buildid"); },
     .status = ok, .reason = "", .go_mark = "section .note.go.buildid"},
    // Free Pascal's mark is a section of its own; a name that only starts
    // like a mark is none.
    {.name = "section .fpcdata", .damage = [](elf_image &i) { name_section(i, ".fpcdata"); }, .status = ok,
     .reason = "", .pascal_mark = "section .fpcdata"},
    {.name = "section .fpcdata.more", .damage = [](elf_image &i) { name_section(i, ".fpcdata.more"); },
     .status = ok, .reason = ""},
    {.name = "section .go.build", .damage = [](elf_image &i) { name_section(i, ".go.build"); }, .status = ok,
     .reason = ""},
    {.name = "section .fpcdata at the end of a name table without its NUL",
     .damage = [](elf_image &i) {
         name_section(i, ".fpcdata");
         i.set(i.section_header(2), ELF_FIELD(Shdr, sh_size), i.get(i.section_header(2), ELF_FIELD(Shdr, sh_size)) - 1);
     },
     .status = ok, .reason = "", .pascal_mark = "section .fpcdata"},
    {.name = "section .fpcdata last of 300",
     .damage = [](elf_image &i) { name_last_of_many_sections(i, ".fpcdata", 300); }, .status = ok, .reason = "",
     .pascal_mark = "section .fpcdata"},
    {.name = "section .go.buildinfo after 10 KiB of names",
     .damage = [](elf_image &i) { name_section(i, ".go.buildinfo", 10 * 1024); }, .status = ok, .reason = "",
     .go_mark = "section .go.buildinfo"},
    {.name = "section of Go's name under e_shstrndx past the table",
     .damage = [](elf_image &i) {
         name_section(i, ".go.buildinfo");
         i.set(0, ELF_FIELD(Ehdr, e_shstrndx), 3);
     },
     .status = ok, .reason = ""},
    {.name = "section of Go's name in a name table past the file",
     .damage = [](elf_image &i) {
         name_section(i, ".go.buildinfo");
         i.set(i.section_header(2), ELF_FIELD(Shdr, sh_size), i.bytes.size());
     },
     .status = ok, .reason = ""},
    // No PT_INTERP: DT_FLAGS_1 says whether it is a static-pie program.
    {.name = "DF_1_PIE without PT_INTERP", .damage = [](elf_image &i) { set_flags_1(i, DF_1_NOW | DF_1_PIE); },
     .status = ok, .reason = "", .interpreter = false, .static_pie = true},
    {.name = "DF_1_PIE with PT_INTERP", .damage = [](elf_image &i) { set_flags_1(i, DF_1_PIE); }, .status = ok,
     .reason = ""},
    {.name = "DT_FLAGS_1 without DF_1_PIE", .damage = [](elf_image &i) { set_flags_1(i, DF_1_NOW); }, .status = ok,
     .reason = "", .interpreter = false},
    {.name = "DF_1_PIE after DT_NULL",
     .damage = [](elf_image &i) {
         set_flags_1(i, DF_1_PIE);
         i.set(i.dynamic_entry(DT_NEEDED), ELF_FIELD(Dyn, d_tag), DT_NULL);
     },
     .status = ok, .reason = "", .interpreter = false},
    {.name = "DF_1_PIE with PT_DYNAMIC past the file",
     .damage = [](elf_image &i) {
         set_flags_1(i, DF_1_PIE);
         i.set(segment(i, PT_DYNAMIC), ELF_FIELD(Phdr, p_offset), i.bytes.size() - 8);
     },
     .status = ok, .reason = "", .interpreter = false},
    {.name = "DF_1_PIE with PT_DYNAMIC of a gigabyte",
     .damage = [](elf_image &i) {
         set_flags_1(i, DF_1_PIE);
         i.set(segment(i, PT_DYNAMIC), ELF_FIELD(Phdr, p_filesz), 1 << 30);
     },
     .status = ok, .reason = "", .interpreter = false},
};

TEST(ElfImage, DamagedImagesReadCleanlyInEveryLayout) {
    for (const damage_case &row : damage_cases) {
        elf_image_options base;
        base.interpreter = row.interpreter;
        for (const elf_image_options &options : slewtick_test::every_layout(base)) {
            elf_image image(options);
            row.damage(image);
            SCOPED_TRACE(std::string(row.name) + ", " + image.describe());
            const elf_file file = read(image.bytes);
            if (row.status == ok) {
                expect_image_contents(file, elf_image(options));
                EXPECT_EQ(file.static_pie, row.static_pie);
                EXPECT_EQ(file.go_mark, row.go_mark);
                EXPECT_EQ(file.pascal_mark, row.pascal_mark);
                continue;
            }
            EXPECT_STREQ(status_name(file.status), status_name(row.status));
            EXPECT_NE(file.reason.find(row.reason), std::string::npos) << "reason: " << file.reason;
            EXPECT_EQ(file.exec_error, row.exec_error) << "reason: " << file.reason;
            EXPECT_FALSE(file.has_interpreter) << "an unreadable file reports nothing";
        }
    }
}

// Any prefix of a file is what a download cut short looks like: it reads as
// unreadable, or as the whole file when what was cut was not needed (all
// past the interpreter path), but never as anything else.
TEST(ElfImage, EveryPrefixReadsAsUnreadableOrAsTheWhole) {
    {
        for (const elf_image_options &options : slewtick_test::every_layout({})) {
            const elf_image image(options);
            SCOPED_TRACE(image.describe());
            for (size_t size = 0; size < image.bytes.size(); ++size) {
                SCOPED_TRACE("first " + std::to_string(size) + " bytes");
                // The prefix is copied to a vector of its own, instead of passing a smaller size
                // with the full bytes, so that a memory checker can catch a read past the cut.
                const std::vector<unsigned char> prefix(image.bytes.begin(), image.bytes.begin() + size);
                const elf_file file = read(prefix);
                // Sizes 0 to 3 cannot hold the four magic bytes; from 4 on the file is ELF,
                // complete or not.
                if (size < SELFMAG)
                    EXPECT_EQ(file.status, elf_status::not_elf);
                else if (file.status == elf_status::ok)
                    expect_image_contents(file, image);
                else
                    EXPECT_EQ(file.status, elf_status::unreadable);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

TEST(ElfImage, BytesWithoutTheMagicAreNotElf) {
    // The literals are split after the 0x7f escape because E and e are hex digits, which the
    // escape would otherwise swallow. The three-byte text stops one short of the magic, and the
    // last one departs from it only in the case of its letters.
    for (std::string text : {"", "\x7f", "\x7f" "EL", "#!/bin/sh\necho hello\n", "root:x:0:0:root:/root:/bin/sh\n",
                             "\x7f" "elf and more than enough bytes for an ELF header, which is 64"}) {
        SCOPED_TRACE(text);
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        const elf_file file = read(bytes);
        EXPECT_EQ(file.status, elf_status::not_elf) << file.reason;
    }
}

class ElfFile : public testing::Test {
protected:
    std::string write(const std::string &name, const std::vector<unsigned char> &bytes) {
        const std::string path = place(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned to be read.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return path;
    }
    // Only forms the path and creates nothing, so tests can make a FIFO there or rely on its
    // absence.
    std::string place(const std::string &name) { return directory_ / name; }
    slewtick_test::scratch_directory directory_;
};

TEST_F(ElfFile, AFileReadsAsItsImage) {
    const elf_image image;
    expect_image_contents(slewtick::read_elf_file(write("image", image.bytes).c_str()), image);
    elf_image damaged;
    damaged.set(segment(damaged, PT_INTERP), ELF_FIELD(Phdr, p_offset), damaged.bytes.size() - 4);
    const elf_file file = slewtick::read_elf_file(write("damaged", damaged.bytes).c_str());
    EXPECT_EQ(file.status, elf_status::unreadable);
    EXPECT_EQ(file.reason, read(damaged.bytes).reason);
    // A nonzero error stands for a failed system call; here the file was read and only its content
    // is bad.
    EXPECT_EQ(file.error, 0);
}

// A FIFO must not block the command (it would wait for a writer forever),
// and a device or directory is no program to describe.
TEST_F(ElfFile, OnlyRegularFilesAreRead) {
    const std::string fifo = place("fifo");
    // The owner may read and write the FIFO, so a refusal comes from the file type and not from
    // its mode.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0700), 0);
    // /dev/null would read as an empty file, hence not ELF, and /dev/zero has no end; both must be
    // turned away by type before their content matters.
    for (const std::string &path : {fifo, directory_.path().string(), std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const elf_file file = slewtick::read_elf_file(path.c_str());
        EXPECT_EQ(file.status, elf_status::unreadable);
        EXPECT_EQ(file.reason, "not a regular file");
    }
}

TEST_F(ElfFile, AMissingFileIsUnreadableWithTheError) {
    const elf_file missing = slewtick::read_elf_file(place("missing").c_str());
    EXPECT_EQ(missing.status, elf_status::unreadable);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_NE(missing.reason.find("No such file"), std::string::npos) << missing.reason;
}

TEST_F(ElfFile, AFileWithoutReadPermissionIsUnreadableWithTheError) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which can read a file of mode 000";
    const std::string closed = write("closed", elf_image().bytes);
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    const elf_file file = slewtick::read_elf_file(closed.c_str());
    EXPECT_EQ(file.status, elf_status::unreadable);
    EXPECT_EQ(file.error, EACCES);
}

TEST_F(ElfFile, TextFilesAreNotElf) {
    for (const std::string &path : {write("script", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}),
                                    write("empty", {}), std::string("/etc/passwd")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(slewtick::read_elf_file(path.c_str()).status, elf_status::not_elf);
    }
}

elf_file read_path(const std::string &path) {
    elf_file file = slewtick::read_elf_file(path.c_str());
    EXPECT_EQ(status_name(file.status), status_name(elf_status::ok)) << path << ": " << file.reason;
    return file;
}

// The C library this test runs with, found through a function no sanitizer
// intercepts.
std::string libc_path() {
    Dl_info info;
    // dladdr() returns 0 on failure, the reverse of most calls. The empty path then makes the
    // directory empty as well, and opendir() fails on that, so the test that uses it stops at its
    // assertion.
    if (dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

TEST(ElfRealObjects, ADynamicProgramNamesItsLoader) {
    const elf_file own = read_path("/proc/self/exe");
    const elf_file program = read_path("/bin/true");
    EXPECT_TRUE(slewtick::same_elf_kind(program, own));
    EXPECT_TRUE(program.type == ET_DYN || program.type == ET_EXEC);
    EXPECT_TRUE(program.has_interpreter);
    EXPECT_EQ(program.interpreter.substr(0, 1), "/");
    const elf_file loader = read_path(program.interpreter);
    EXPECT_EQ(loader.type, unsigned{ET_DYN});
    EXPECT_FALSE(loader.has_interpreter);
}

TEST(ElfRealObjects, TheLibraryIsASharedObjectOfItsKind) {
    const elf_file library = read_path(SLEWTICK_LIBRARY);
    EXPECT_EQ(library.type, unsigned{ET_DYN});
    EXPECT_FALSE(library.has_interpreter);
    EXPECT_TRUE(slewtick::same_elf_kind(library, read_path("/proc/self/exe")));
}

TEST(ElfRealObjects, AStaticProgramHasNoInterpreter) {
    if (std::string(TIME_HOST_STATIC).empty())
        GTEST_SKIP() << "no static host in a sanitizer build: sanitizer runtimes cannot be linked statically";
    const elf_file program = read_path(TIME_HOST_STATIC);
    EXPECT_FALSE(program.has_interpreter);
    EXPECT_EQ(program.type, unsigned{ET_EXEC});
    // Only TIME_HOST_STATIC is checked above, so the two static hosts must be built together or
    // not at all.
    const elf_file pie = read_path(TIME_HOST_STATIC_PIE);
    EXPECT_FALSE(pie.has_interpreter);
    EXPECT_TRUE(pie.static_pie);
    // A loader run as a command has no PT_INTERP either, and no DF_1_PIE.
    EXPECT_FALSE(read_path(read_path("/bin/true").interpreter).static_pie);
}

TEST(ElfRealObjects, ThirtyTwoBitObjectsReadAsSuch) {
    if (std::string(SLEWTICK_LIBRARY32).empty())
        GTEST_SKIP() << "no 32-bit build (see the configure summary)";
    const elf_file library = read_path(SLEWTICK_LIBRARY32);
    EXPECT_EQ(slewtick::describe_elf_kind(library), "ELF 32-bit i386");
    const elf_file program = read_path(TIME_HOST32);
    EXPECT_TRUE(slewtick::same_elf_kind(program, library));
    EXPECT_TRUE(program.has_interpreter);
}

// The worst the reader can do to the command is call a good file unreadable:
// every ELF file in the C library's directory must read.
TEST(ElfRealObjects, EveryObjectBesideTheCLibraryReads) {
    const std::string path = libc_path();
    const std::string directory = path.substr(0, path.rfind('/'));
    DIR *listing = opendir(directory.c_str());
    ASSERT_NE(listing, nullptr) << directory;
    int read_ok = 0;
    while (const dirent *entry = readdir(listing)) {
        const std::string file_path = directory + "/" + entry->d_name;
        struct stat status;
        // lstat() does not follow links, so a library reached through several links is read once;
        // directories, "." and "..", and dangling links are passed over.
        if (lstat(file_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // Called directly and not through read_path(), because linker scripts and archives may lie
        // here too and are no failure.
        const elf_file file = slewtick::read_elf_file(file_path.c_str());
        if (file.status == elf_status::not_elf)
            continue;
        EXPECT_EQ(status_name(file.status), status_name(elf_status::ok)) << file_path << ": " << file.reason;
        ++read_ok;
    }
    closedir(listing);
    // Guards against a scan that passes because it met no ELF files.
    EXPECT_GT(read_ok, 10);
}

} // namespace
