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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "elf_file.h"
#include "elf_image.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using slewtick::elf_detail;
using slewtick::elf_file;
using slewtick::elf_status;
using slewtick_test::elf_image;
using slewtick_test::elf_image_options;
using slewtick_test::hash_style;

elf_file read(const std::vector<unsigned char> &bytes, elf_detail detail = elf_detail::symbols) {
    return slewtick::read_elf_image(bytes.data(), bytes.size(), detail);
}

std::vector<std::string> sorted(const std::vector<std::string_view> &names) {
    std::vector<std::string> result(names.begin(), names.end());
    std::sort(result.begin(), result.end());
    return result;
}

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
    ASSERT_EQ(status_name(file.status), status_name(elf_status::ok)) << file.reason;
    EXPECT_EQ(file.elf_class, image.options.elf_class);
    EXPECT_EQ(file.byte_order, image.options.byte_order);
    EXPECT_EQ(file.machine, image.machine());
    EXPECT_EQ(file.type, unsigned{ET_DYN});
    EXPECT_EQ(file.has_interpreter, image.options.interpreter);
    EXPECT_EQ(file.interpreter, image.options.interpreter ? elf_image::expected_interpreter : "");
    EXPECT_TRUE(file.has_dynamic);
    EXPECT_EQ(file.needed, elf_image::expected_needed);
    EXPECT_EQ(file.soname, elf_image::expected_soname);
    EXPECT_EQ(sorted(file.imported_names()), (std::vector<std::string>{"clock_gettime", "time"}));
    EXPECT_EQ(sorted(file.exported_names()), (std::vector<std::string>{"get_libc", "init_slewtick"}));
    EXPECT_TRUE(file.imports("time"));
    EXPECT_FALSE(file.imports("tim"));
    EXPECT_FALSE(file.imports("init_slewtick"));
    EXPECT_TRUE(file.exports("init_slewtick"));
    EXPECT_FALSE(file.exports("time"));
    EXPECT_FALSE(file.exports("hidden_helper"));
    EXPECT_FALSE(file.exports("local_helper"));
}

elf_image_options with(bool sections, hash_style hash) {
    elf_image_options options;
    options.sections = sections;
    options.hash = hash;
    return options;
}

// The first program header of this type.
size_t segment(const elf_image &image, unsigned type) {
    for (size_t i = 0;; ++i)
        if (image.get(image.program_header(i), ELF_FIELD(Phdr, p_type)) == type)
            return image.program_header(i);
}

TEST(ElfImage, WellFormedImagesReadInEveryLayout) {
    for (hash_style hash : {hash_style::sysv, hash_style::gnu}) {
        for (bool sections : {true, false}) {
            for (bool interpreter : {true, false}) {
                for (const elf_image_options &options : slewtick_test::every_layout({})) {
                    elf_image_options chosen = options;
                    chosen.hash = hash;
                    chosen.sections = sections;
                    chosen.interpreter = interpreter;
                    const elf_image image(chosen);
                    SCOPED_TRACE(image.describe());
                    expect_image_contents(read(image.bytes), image);
                }
            }
        }
    }
    // With section headers, no hash table is needed to count the symbols.
    elf_image_options options;
    options.hash = hash_style::none;
    const elf_image image(options);
    expect_image_contents(read(image.bytes), image);
    // Where DT_HASH has 64-bit words, read as 32-bit ones its count would be
    // the high half of nbucket.
    for (unsigned machine : {EM_S390, EM_ALPHA}) {
        for (const elf_image_options &layout : slewtick_test::every_layout(with(false, hash_style::sysv))) {
            elf_image_options chosen = layout;
            chosen.machine = machine;
            const elf_image wide(chosen);
            SCOPED_TRACE(wide.describe());
            expect_image_contents(read(wide.bytes), wide);
        }
    }
}

TEST(ElfImage, EachDetailReadsItsPartOnly) {
    const elf_image image;
    elf_file headers = read(image.bytes, elf_detail::program_headers);
    ASSERT_EQ(headers.status, elf_status::ok) << headers.reason;
    EXPECT_EQ(headers.interpreter, elf_image::expected_interpreter);
    EXPECT_TRUE(headers.needed.empty());
    EXPECT_TRUE(headers.imported_names().empty());
    elf_file dynamic = read(image.bytes, elf_detail::dynamic);
    ASSERT_EQ(dynamic.status, elf_status::ok) << dynamic.reason;
    EXPECT_EQ(dynamic.needed, elf_image::expected_needed);
    EXPECT_TRUE(dynamic.imported_names().empty());

    // A run asks only for what its check needs, so damage beyond that level
    // must not make the file unreadable to it.
    elf_image broken_dynamic;
    broken_dynamic.set(segment(broken_dynamic, PT_DYNAMIC), ELF_FIELD(Phdr, p_offset), broken_dynamic.bytes.size());
    EXPECT_EQ(read(broken_dynamic.bytes, elf_detail::program_headers).status, elf_status::ok);
    EXPECT_EQ(read(broken_dynamic.bytes, elf_detail::dynamic).status, elf_status::unreadable);
    elf_image broken_symbols;
    broken_symbols.set(broken_symbols.symbol(2), ELF_FIELD(Sym, st_name), broken_symbols.strings_size);
    EXPECT_EQ(read(broken_symbols.bytes, elf_detail::dynamic).status, elf_status::ok);
    EXPECT_EQ(read(broken_symbols.bytes, elf_detail::symbols).status, elf_status::unreadable);
}

struct damage_case {
    const char *name;
    bool sections;
    hash_style hash;
    std::function<void(elf_image &)> damage;
    elf_status status;
    const char *reason;  // a part of the reason; for ok, the image reads whole
};

void set_dynamic(elf_image &image, int64_t tag, uint64_t value) {
    image.set(image.dynamic_entry(tag), ELF_FIELD(Dyn, d_un), value);
}

const elf_status ok = elf_status::ok, unreadable = elf_status::unreadable;
const hash_style sysv = hash_style::sysv, gnu = hash_style::gnu, no_hash = hash_style::none;

// The words of the GNU hash table: nbuckets, symoffset, bloom_size, and the
// first bucket after the bloom words.
size_t gnu_bucket(const elf_image &image) { return image.hash + 16 + (image.is64() ? 8 : 4); }

const damage_case damage_cases[] = {
    {"header cut short", true, sysv, [](elf_image &i) { i.bytes.resize(40); }, unreadable, "truncated ELF header"},
    {"the magic alone", true, sysv, [](elf_image &i) { i.bytes.resize(4); }, unreadable, "truncated ELF header"},
    {"unknown class", true, sysv, [](elf_image &i) { i.bytes[EI_CLASS] = 3; }, unreadable, "unknown ELF class"},
    {"unknown byte order", true, sysv, [](elf_image &i) { i.bytes[EI_DATA] = 0; }, unreadable, "unknown byte order"},
    {"e_phnum past the file", true, sysv,
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), i.bytes.size() / i.program_header_size() + 1); },
     unreadable, "program headers past the end of the file"},
    {"e_phoff whose end wraps around", true, sysv,
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phoff), i.all_ones() - 8); },
     unreadable, "program headers past the end of the file"},
    {"e_phnum of 65535", true, sysv, [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), 0xffff); },
     unreadable, "too many program headers"},
    {"e_phentsize not the class's", true, sysv,
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phentsize), i.program_header_size() + 8); },
     unreadable, "program header size"},
    {"PT_INTERP past the file", true, sysv,
     [](elf_image &i) { i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_offset), i.bytes.size() - 4); },
     unreadable, "interpreter path past the end of the file"},
    {"PT_INTERP without its NUL", true, sysv,
     [](elf_image &i) {
         i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), sizeof elf_image::expected_interpreter - 1);
     },
     unreadable, "interpreter path without its NUL"},
    {"PT_INTERP of a megabyte", true, sysv,
     [](elf_image &i) { i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), 1 << 20); },
     unreadable, "interpreter path longer than PATH_MAX"},
    {"PT_DYNAMIC past the file", true, sysv,
     [](elf_image &i) { i.set(segment(i, PT_DYNAMIC), ELF_FIELD(Phdr, p_offset), i.bytes.size() + 64); },
     unreadable, "dynamic section past the end of the file"},
    {"PT_DYNAMIC whose end wraps around", true, sysv,
     [](elf_image &i) { i.set(segment(i, PT_DYNAMIC), ELF_FIELD(Phdr, p_offset), i.all_ones() - 8); },
     unreadable, "dynamic section past the end of the file"},
    {"DT_STRTAB outside every PT_LOAD", true, sysv, [](elf_image &i) { set_dynamic(i, DT_STRTAB, 16); },
     unreadable, "string table outside the file"},
    {"PT_LOAD whose file offset wraps around", true, sysv,
     [](elf_image &i) { i.set(segment(i, PT_LOAD), ELF_FIELD(Phdr, p_offset), i.all_ones() - 8); },
     unreadable, "string table outside the file"},
    {"DT_STRSZ past the segment", true, sysv, [](elf_image &i) { set_dynamic(i, DT_STRSZ, 2 * i.bytes.size()); },
     unreadable, "string table past the end of the file"},
    {"string table without its NUL", true, sysv,
     [](elf_image &i) {
         set_dynamic(i, DT_STRSZ, i.strings_size - 1);
         i.set(i.section_header(2), ELF_FIELD(Shdr, sh_size), i.strings_size - 1);
     },
     unreadable, "a name runs past the end of its string table"},
    {"string table without its NUL, no sections", false, gnu,
     [](elf_image &i) { set_dynamic(i, DT_STRSZ, i.strings_size - 1); },
     unreadable, "a name runs past the end of its string table"},
    {"DT_NEEDED outside the string table", true, sysv,
     [](elf_image &i) { set_dynamic(i, DT_NEEDED, i.strings_size + 100); },
     unreadable, "library name outside the string table"},
    {"symbol name outside the string table", true, sysv,
     [](elf_image &i) { i.set(i.symbol(2), ELF_FIELD(Sym, st_name), i.strings_size + 5); },
     unreadable, "symbol name outside the string table"},
    {"DT_HASH counting 2^32 - 1 symbols", false, sysv, [](elf_image &i) { i.set_word(i.hash + 4, 0xffffffff); },
     unreadable, "symbol count past the end of the file"},
    {"sections counting 2^32 symbols, DT_HASH 2^32 - 1", true, sysv,
     [](elf_image &i) {
         i.set(i.section_header(1), ELF_FIELD(Shdr, sh_size),
               i.is64() ? (uint64_t{1} << 32) * i.symbol_size() : i.all_ones());
         i.set_word(i.hash + 4, 0xffffffff);
     },
     unreadable, "symbol count past the end of the file"},
    {"GNU hash bucket before its first symbol", false, gnu,
     [](elf_image &i) { i.set_word(i.hash + 4, 0xffffffff); }, unreadable,
     "GNU hash bucket before the first hashed symbol"},
    {"GNU hash of no buckets and 2^32 - 1 unhashed symbols", false, gnu,
     [](elf_image &i) {
         i.set_word(i.hash + 4, 0xffffffff);
         i.set_word(gnu_bucket(i), 0);
     },
     unreadable, "symbol count past the end of the file"},
    {"GNU hash bucket past the file", false, gnu,
     [](elf_image &i) { i.set_word(gnu_bucket(i), 1 << 20); }, unreadable,
     "GNU hash chain past the end of the file"},
    {"GNU hash of 2^32 - 1 buckets", false, gnu, [](elf_image &i) { i.set_word(i.hash, 0xffffffff); },
     unreadable, "GNU hash table too large"},
    {"GNU hash bloom filter past the file", false, gnu,
     [](elf_image &i) { i.set_word(i.hash + 8, 0xffffffff); }, unreadable,
     "GNU hash table past the end of the file"},
    {"no section headers and no hash table", false, no_hash, [](elf_image &) {}, unreadable,
     "symbols without a count"},
    {"DT_SYMENT not the class's", false, sysv, [](elf_image &i) { set_dynamic(i, DT_SYMENT, 7); }, unreadable,
     "symbol size is not its class's"},
    // The loader reads no section headers, so broken ones leave the dynamic
    // section to tell.
    {"section headers past the file", true, sysv,
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_shoff), i.bytes.size()); }, ok, ""},
    {"sh_entsize not the class's", true, sysv,
     [](elf_image &i) { i.set(i.section_header(1), ELF_FIELD(Shdr, sh_entsize), 7); }, ok, ""},
    {"sh_link past the section headers", true, sysv,
     [](elf_image &i) { i.set(i.section_header(1), ELF_FIELD(Shdr, sh_link), 99); }, ok, ""},
    {"section count of 2^30 in the first header", true, sysv,
     [](elf_image &i) {
         i.set(0, ELF_FIELD(Ehdr, e_shnum), 0);
         i.set(i.section_header(0), ELF_FIELD(Shdr, sh_size), 1 << 30);
     },
     ok, ""},
};

TEST(ElfImage, DamagedImagesReadCleanlyInEveryLayout) {
    for (const damage_case &row : damage_cases) {
        for (const elf_image_options &options : slewtick_test::every_layout(with(row.sections, row.hash))) {
            elf_image image(options);
            row.damage(image);
            SCOPED_TRACE(std::string(row.name) + ", " + image.describe());
            const elf_file file = read(image.bytes);
            if (row.status == ok) {
                expect_image_contents(file, elf_image(options));
                continue;
            }
            EXPECT_STREQ(status_name(file.status), status_name(row.status));
            EXPECT_NE(file.reason.find(row.reason), std::string::npos) << "reason: " << file.reason;
            EXPECT_EQ(file.needed.size() + file.imported_names().size(), 0u) << "an unreadable file reports nothing";
        }
    }
}

// Any prefix of a file is what a download cut short looks like: it reads as
// unreadable, or as the whole file when what was cut was not needed (section
// headers, with the dynamic section intact), but never as anything else.
TEST(ElfImage, EveryPrefixReadsAsUnreadableOrAsTheWhole) {
    for (hash_style hash : {hash_style::sysv, hash_style::gnu}) {
        for (const elf_image_options &options : slewtick_test::every_layout(with(true, hash))) {
            const elf_image image(options);
            SCOPED_TRACE(image.describe());
            for (size_t size = 0; size < image.bytes.size(); ++size) {
                SCOPED_TRACE("first " + std::to_string(size) + " bytes");
                const std::vector<unsigned char> prefix(image.bytes.begin(), image.bytes.begin() + size);
                const elf_file file = read(prefix);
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
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return path;
    }
    std::string place(const std::string &name) { return directory_ / name; }
    slewtick_test::scratch_directory directory_;
};

TEST_F(ElfFile, AFileReadsAsItsImage) {
    const elf_image image;
    expect_image_contents(slewtick::read_elf_file(write("image", image.bytes).c_str(), elf_detail::symbols), image);
    elf_image damaged;
    set_dynamic(damaged, DT_STRSZ, 2 * damaged.bytes.size());
    const elf_file file = slewtick::read_elf_file(write("damaged", damaged.bytes).c_str(), elf_detail::symbols);
    EXPECT_EQ(file.status, elf_status::unreadable);
    EXPECT_EQ(file.reason, read(damaged.bytes).reason);
    EXPECT_EQ(file.error, 0);
}

// A FIFO must not block the command (it would wait for a writer forever),
// and a device or directory is no program to describe.
TEST_F(ElfFile, OnlyRegularFilesAreRead) {
    const std::string fifo = place("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0700), 0);
    for (const std::string &path : {fifo, directory_.path().string(), std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const elf_file file = slewtick::read_elf_file(path.c_str(), elf_detail::symbols);
        EXPECT_EQ(file.status, elf_status::unreadable);
        EXPECT_EQ(file.reason, "not a regular file");
    }
}

TEST_F(ElfFile, AMissingFileIsUnreadableWithTheError) {
    const elf_file missing = slewtick::read_elf_file(place("missing").c_str(), elf_detail::symbols);
    EXPECT_EQ(missing.status, elf_status::unreadable);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_NE(missing.reason.find("No such file"), std::string::npos) << missing.reason;
}

TEST_F(ElfFile, AFileWithoutReadPermissionIsUnreadableWithTheError) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which can read a file of mode 000";
    const std::string closed = write("closed", elf_image().bytes);
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    const elf_file file = slewtick::read_elf_file(closed.c_str(), elf_detail::symbols);
    EXPECT_EQ(file.status, elf_status::unreadable);
    EXPECT_EQ(file.error, EACCES);
}

TEST_F(ElfFile, TextFilesAreNotElf) {
    for (const std::string &path : {write("script", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}),
                                    write("empty", {}), std::string("/etc/passwd")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(slewtick::read_elf_file(path.c_str(), elf_detail::symbols).status, elf_status::not_elf);
    }
}

elf_file read_path(const std::string &path, elf_detail detail = elf_detail::symbols) {
    elf_file file = slewtick::read_elf_file(path.c_str(), detail);
    EXPECT_EQ(status_name(file.status), status_name(elf_status::ok)) << path << ": " << file.reason;
    return file;
}

// The C library this test runs with, found through a function no sanitizer
// intercepts.
std::string libc_path() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

TEST(ElfRealObjects, ADynamicProgramNeedsLibcAndImportsFromIt) {
    const elf_file own = read_path("/proc/self/exe", elf_detail::program_headers);
    const elf_file program = read_path("/bin/true");
    EXPECT_EQ(program.elf_class, own.elf_class);
    EXPECT_EQ(program.machine, own.machine);
    EXPECT_TRUE(program.type == ET_DYN || program.type == ET_EXEC);
    EXPECT_TRUE(program.has_interpreter);
    EXPECT_EQ(program.interpreter.substr(0, 1), "/");
    EXPECT_TRUE(program.has_dynamic);
    EXPECT_NE(std::find(program.needed.begin(), program.needed.end(), "libc.so.6"), program.needed.end());
    EXPECT_TRUE(program.imports("__libc_start_main"));
    EXPECT_FALSE(program.exports("__libc_start_main"));
}

TEST(ElfRealObjects, TheCLibraryExportsTheClocks) {
    const std::string path = libc_path();
    ASSERT_NE(path, "");
    const elf_file libc = read_path(path);
    EXPECT_EQ(libc.type, unsigned{ET_DYN});
    EXPECT_EQ(libc.soname, "libc.so.6");
    for (const char *name : {"time", "clock_gettime", "gettimeofday", "timespec_get", "__libc_start_main"}) {
        EXPECT_TRUE(libc.exports(name)) << name;
        EXPECT_FALSE(libc.imports(name)) << name;
    }
}

TEST(ElfRealObjects, TheLibraryExportsWhatMarksACopyOfIt) {
    const elf_file library = read_path(SLEWTICK_LIBRARY);
    EXPECT_EQ(library.type, unsigned{ET_DYN});
    EXPECT_FALSE(library.has_interpreter);
    for (const char *name : {"time", "init_slewtick", "get_libc"})
        EXPECT_TRUE(library.exports(name)) << name;
}

TEST(ElfRealObjects, AStaticProgramHasNoInterpreter) {
    if (std::string(TIME_HOST_STATIC).empty())
        GTEST_SKIP() << "no static host in a sanitizer build: sanitizer runtimes cannot be linked statically";
    const elf_file program = read_path(TIME_HOST_STATIC);
    EXPECT_FALSE(program.has_interpreter);
    EXPECT_TRUE(program.needed.empty());
    EXPECT_FALSE(program.imports("time"));
}

TEST(ElfRealObjects, ThirtyTwoBitObjectsReadAsSuch) {
    if (std::string(SLEWTICK_LIBRARY32).empty())
        GTEST_SKIP() << "no 32-bit build (see the configure summary)";
    const elf_file library = read_path(SLEWTICK_LIBRARY32);
    EXPECT_EQ(library.elf_class, ELFCLASS32);
    EXPECT_EQ(library.machine, unsigned{EM_386});
    EXPECT_TRUE(library.exports("__time64"));
    EXPECT_TRUE(library.exports("init_slewtick"));
    const elf_file program = read_path(TIME_HOST32);
    EXPECT_EQ(program.elf_class, ELFCLASS32);
    EXPECT_TRUE(program.has_interpreter);
    EXPECT_TRUE(program.imports("time"));
    EXPECT_NE(std::find(program.needed.begin(), program.needed.end(), "libc.so.6"), program.needed.end());
}

std::vector<unsigned char> contents(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Without section headers the count comes from the hash tables: stripped of
// them, a real object must list the same symbols.
void expect_same_symbols_without_sections(const std::string &path) {
    SCOPED_TRACE(path);
    const elf_file whole = read_path(path);
    std::vector<unsigned char> bytes = contents(path);
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
    if (whole.elf_class == ELFCLASS64) {
        Elf64_Ehdr header;
        std::memcpy(&header, bytes.data(), sizeof header);
        header.e_shoff = 0;
        std::memcpy(bytes.data(), &header, sizeof header);
    } else {
        Elf32_Ehdr header;
        std::memcpy(&header, bytes.data(), sizeof header);
        header.e_shoff = 0;
        std::memcpy(bytes.data(), &header, sizeof header);
    }
    const elf_file stripped = read(bytes);
    ASSERT_EQ(stripped.status, elf_status::ok) << stripped.reason;
    EXPECT_EQ(sorted(stripped.imported_names()), sorted(whole.imported_names()));
    EXPECT_EQ(sorted(stripped.exported_names()), sorted(whole.exported_names()));
    EXPECT_FALSE(whole.exported_names().empty() && whole.imported_names().empty());
}

TEST(ElfRealObjects, TheDynamicSectionCountsTheSymbolsTheSectionsDo) {
    std::vector<std::string> paths = {"/bin/true", libc_path(), SLEWTICK_LIBRARY, SYSV_HASH_LIBRARY};
    if (!std::string(SLEWTICK_LIBRARY32).empty())
        paths.insert(paths.end(), {SLEWTICK_LIBRARY32, TIME_HOST32});
    for (const std::string &path : paths)
        expect_same_symbols_without_sections(path);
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
        if (lstat(file_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const elf_file file = slewtick::read_elf_file(file_path.c_str(), elf_detail::symbols);
        if (file.status == elf_status::not_elf)
            continue;
        EXPECT_EQ(status_name(file.status), status_name(elf_status::ok)) << file_path << ": " << file.reason;
        ++read_ok;
    }
    closedir(listing);
    EXPECT_GT(read_ok, 10);
}

} // namespace
