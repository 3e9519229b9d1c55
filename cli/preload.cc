// Finds the libraries beside the command and composes LD_PRELOAD. The build
// tree and the installed tree share one layout, so the library is found
// relative to this executable in both.
#include "preload.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "messages.h"
#include "utf8_character.h"

// The command's own ELF header, where the linker puts this name.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace slewtick {

namespace {

const char clock_name[] = "libslewtick.so";
const char wallclock_name[] = "libslewtick-wallclock.so";
const char report_name[] = "libslewtick-report.so";

// The parts one after another, in one allocation.
std::string joined(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

bool regular_file(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// /proc/self/exe is canonical, so the prefix is found by taking components
// off it, with no lookup of its own.
std::string installation_prefix(const char *bin_to_prefix) {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) == sizeof buffer)
        fail(exit_failure, std::string("cannot find my own executable: ") + std::strerror(errno));
    std::string prefix(buffer, static_cast<size_t>(length));
    prefix.resize(prefix.rfind('/'));
    for (const char *up = bin_to_prefix; *up != '\0'; ++up)
        if (up[0] == '.' && up[1] == '.')
            prefix.resize(prefix.rfind('/'));
    return prefix;
}

// The loader splits LD_PRELOAD at blanks and colons and expands '$' tokens.
bool preloadable(const std::string &path) {
    for (char c : path)
        if (c == ' ' || c == ':' || c == '\t' || c == '\n' || c == '$')
            return false;
    return true;
}

void require_preloadable(const std::string &path) {
    if (!preloadable(path))
        fail(exit_failure,
             "cannot preload " + escaped(path) + ": LD_PRELOAD cannot carry a path with a blank, a colon or a '$'");
}

std::string shell_quoted(const std::string &value) {
    std::string quoted = "'";
    for (char c : value)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What in 'value' a shell would change in env $(slewtick --env ...), which
// it splits at blanks and expands as file patterns: the character, or empty.
// An interactive bash may have extglob on, which makes "+(", "@(" and "!("
// patterns too; a backslash is one for some bash releases.
std::string unquotable(const std::string &value) {
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\0' && std::strchr(" \t*?[\\", value[i]) != nullptr)
            return value[i] == ' ' ? "a space" : value[i] == '\t' ? "a tab" : std::string("'") + value[i] + "'";
        if (value[i] == '(' && i > 0 && std::strchr("+@!", value[i - 1]) != nullptr)
            return "'" + value.substr(i - 1, 2) + "'";
    }
    return "";
}

// The first of 'names' that the ELF shared object at 'path' does not define
// in its dynamic symbol table (.dynsym, which strip keeps), "" when it
// defines them all, or nullopt when the table cannot be read.
std::optional<std::string> first_undefined(const std::string &path, std::initializer_list<const char *> names) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    std::string image;
    // Far above any clock library: an object this large is read no further.
    constexpr off_t largest = 64 << 20;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= largest) {
        image.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < image.size()) {
            const ssize_t got = read(fd, &image[done], image.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        image.resize(done);
    }
    close(fd);
    if (image.size() < EI_NIDENT)
        return std::nullopt;
    const bool wide = image[EI_CLASS] == ELFCLASS64, big = image[EI_DATA] == ELFDATA2MSB;
    bool bad = false;
    // An unsigned field of 'width' bytes at 'at', in the file's byte order.
    auto field = [&](uint64_t at, unsigned width) -> uint64_t {
        if (at > image.size() || image.size() - at < width) {
            bad = true;
            return 0;
        }
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value |= uint64_t{static_cast<unsigned char>(image[at + (big ? width - 1 - i : i)])} << (8 * i);
        return value;
    };
    const unsigned word = wide ? 8 : 4;
    const uint64_t section_table = field(wide ? 0x28 : 0x20, word), section_size = field(wide ? 0x3a : 0x2e, 2),
                   sections = field(wide ? 0x3c : 0x30, 2);
    for (uint64_t i = 0; i < sections && !bad; ++i) {
        const uint64_t header = section_table + i * section_size;
        if (field(header + 4, 4) != SHT_DYNSYM)
            continue;
        const uint64_t symbols = field(header + (wide ? 24 : 16), word), size = field(header + (wide ? 32 : 20), word);
        const uint64_t strings_header = section_table + field(header + (wide ? 40 : 24), 4) * section_size;
        const uint64_t strings = field(strings_header + (wide ? 24 : 16), word),
                       strings_size = field(strings_header + (wide ? 32 : 20), word);
        if (bad || strings > image.size() || strings_size > image.size() - strings)
            return std::nullopt;
        const std::string_view table(image.data() + strings, strings_size);
        const uint64_t entry = wide ? 24 : 16;
        for (const char *name : names) {
            bool defined = false;
            for (uint64_t at = symbols; at + entry <= symbols + size && !bad && !defined; at += entry) {
                const uint64_t offset = field(at, 4);
                const uint64_t section = field(at + (wide ? 6 : 14), 2);
                const size_t end = offset < table.size() ? table.find('\0', offset) : std::string_view::npos;
                defined = section != SHN_UNDEF && end != std::string_view::npos &&
                          table.substr(offset, end - offset) == name;
            }
            if (bad)
                return std::nullopt;
            if (!defined)
                return std::string(name);
        }
        return std::string();
    }
    return std::nullopt;
}

// What in 'value' an env file would refuse or change, as docker's
// --env-file and systemd's EnvironmentFile= document their files: the
// description and what the consumer does with it, or empty. Both refuse a
// file that is not UTF-8, systemd one holding U+FEFF or a noncharacter, and
// both drop a carriage return at the end of a line. (Our values start with
// '/' or a digit, or are empty, so no leading blank or quote can reach them.)
std::string env_file_change(const std::string &value) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(value.data());
    for (size_t at = 0; at < value.size();) {
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        const size_t length = utf8_character_length(bytes + at, value.size() - at);
        if (length == 0)
            return "bytes that are not UTF-8, which docker's --env-file and systemd's EnvironmentFile= refuse";
        uint32_t point = bytes[at] & (0x7f >> length);
        for (size_t i = 1; i < length; ++i)
            point = point << 6 | (bytes[at + i] & 0x3f);
        if (point == 0xfeff)
            return "U+FEFF (a byte order mark), which systemd's EnvironmentFile= refuses";
        if ((point >= 0xfdd0 && point <= 0xfdef) || (point & 0xfffe) == 0xfffe) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(point));
            return std::string("the noncharacter ") + code + ", which systemd's EnvironmentFile= refuses";
        }
        at += length;
    }
    if (!value.empty() && value.back() == '\r')
        return "a carriage return at its end, which docker's --env-file and systemd's EnvironmentFile= drop";
    return "";
}

} // namespace

const std::string *preload_libraries::clock_for(const elf_file &program) const {
    const size_t kind = kind_of(program);
    return kind < clock_files_.size() ? &clock_files_[kind] : nullptr;
}

const std::string *preload_libraries::wallclock_for(const elf_file &program) const {
    const size_t kind = kind_of(program);
    return kind < wallclock_files_.size() ? &wallclock_files_[kind] : nullptr;
}

size_t preload_libraries::kind_of(const elf_file &program) const {
    // The native library is of this build's kind, which the command's own
    // header, mapped by the loader, tells without a read.
    elf_file own;
    own.elf_class = __ehdr_start.e_ident[EI_CLASS];
    own.byte_order = __ehdr_start.e_ident[EI_DATA];
    own.machine = __ehdr_start.e_machine;
    // musl's loader is the one a program names as ld-musl-<arch>.so.1.
    const std::string_view interpreter = program.interpreter;
    const libc_kind libc = !program.has_interpreter ? libc_kind::any
                           : interpreter.substr(interpreter.rfind('/') + 1).substr(0, 8) == "ld-musl-" ? libc_kind::musl
                                                                                                      : libc_kind::glibc;
    auto serves = [&](size_t i) {
        return clock_libcs_[i] == libc_kind::any || libc == libc_kind::any || clock_libcs_[i] == libc;
    };
    if (native_first_ && same_elf_kind(own, program) && serves(0))
        return 0;
    find_other_kinds();
    if (kinds_.size() != clock_files_.size())
        for (size_t i = kinds_.size(); i < clock_files_.size(); ++i)
            kinds_.push_back(read_elf_file(clock_files_[i].c_str()));
    for (size_t i = 0; i < clock_files_.size(); ++i)
        if (kinds_[i].status == elf_status::ok && same_elf_kind(kinds_[i], program) && serves(i))
            return i;
    return clock_files_.size();
}

void preload_libraries::find_other_kinds() const {
    if (!others_pending_)
        return;
    others_pending_ = false;
    const std::string &prefix = others_prefix_;
    // A kind of program is served only where both of its libraries are (the
    // clock library alone with -t).
    auto serve = [&](std::string kind_directory, libc_kind libc, bool canonical) {
        std::string clock = kind_directory + clock_name, beside = kind_directory + wallclock_name;
        if (!regular_file(clock) || (!time_only && !regular_file(beside)))
            return;
        if (canonical) {
            // Named as the files the link leads to, for messages.
            char *resolved = realpath(kind_directory.c_str(), nullptr);
            if (resolved == nullptr)
                return;
            kind_directory = std::string(resolved) + "/";
            std::free(resolved);
            clock = kind_directory + clock_name;
            beside = kind_directory + wallclock_name;
        }
        clock_files_.push_back(std::move(clock));
        clock_libcs_.push_back(libc);
        if (!time_only)
            wallclock_files_.push_back(std::move(beside));
        if (reporting_ && regular_file(kind_directory + report_name))
            report_files_.push_back(kind_directory + report_name);
    };
    // glibc's loaders expand $LIB to libdir for native programs and to
    // libdir32 for i386 ones; musl's opens the path as written, which the
    // link "$LIB" in the prefix leads to its build.
    serve(joined({prefix, "/", libdir32_, "/slewtick/"}), libc_kind::glibc, false);
    serve(joined({prefix, "/$LIB/slewtick/"}), libc_kind::musl, true);
}

std::string preload_libraries::other_libc_for(const elf_file &program) const {
    if (clock_for(program) != nullptr)
        return "";
    // kind_of has read every kind for a program it found no library for.
    for (size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i].status == elf_status::ok && same_elf_kind(kinds_[i], program) &&
            clock_libcs_[i] != libc_kind::any)
            return clock_libcs_[i] == libc_kind::glibc ? "glibc" : "musl";
    return "";
}

std::string preload_libraries::kinds() const {
    clock_for(elf_file{});
    std::vector<std::string> described;
    for (const elf_file &kind : kinds_) {
        std::string text = kind.status == elf_status::ok ? describe_elf_kind(kind) : "unreadable (" + kind.reason + ")";
        if (std::find(described.begin(), described.end(), text) == described.end())
            described.push_back(std::move(text));
    }
    std::string text;
    for (const std::string &kind : described)
        text += (text.empty() ? "" : " and ") + kind;
    return text;
}

bool preload_libraries::is_ours(const std::string &path) const {
    return shifts(path) || std::find(report_files_.begin(), report_files_.end(), path) != report_files_.end();
}

bool preload_libraries::shifts(const std::string &path) const {
    find_other_kinds();
    for (const auto *files : {&clock_files_, &wallclock_files_})
        for (const std::string &file : *files)
            if (file == path)
                return true;
    return false;
}

preload_libraries preload_libraries::as_time_only() const {
    preload_libraries libraries = *this;
    if (time_only)
        return libraries;
    libraries.time_only = true;
    // Every kind's wall-clock library has one name, which its entries end in.
    auto wallclock_entry = [](const std::string &entry) { return base_name(entry) == wallclock_name; };
    libraries.entries.erase(std::remove_if(libraries.entries.begin(), libraries.entries.end(), wallclock_entry),
                            libraries.entries.end());
    libraries.wallclock_files_.clear();
    return libraries;
}

preload_libraries find_libraries(const install_layout &layout, const char *chosen, bool report, bool time_only) {
    preload_libraries ours;
    ours.time_only = time_only;
    ours.reporting_ = report;
    std::string directory;
    if (chosen != nullptr) {
        // Its directory made absolute, its name kept: a link names the
        // library it leads to, and the wall-clock library is the one beside
        // the link, as the user sees it.
        const std::string given = chosen;
        const size_t slash = given.rfind('/');
        const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
        char *absolute = realpath(slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash).c_str(),
                                  nullptr);
        std::string path;
        if (absolute != nullptr) {
            path = std::string(absolute) + (absolute[1] == '\0' ? "" : "/") + name;
            std::free(absolute);
        }
        struct stat status;
        if (path.empty() || stat(path.c_str(), &status) != 0)
            fail(exit_failure, "library not found: " + escaped(chosen) + ": " + std::strerror(errno));
        elf_file library = read_elf_file(path.c_str());
        if (library.status != elf_status::ok || library.type != ET_DYN)
            fail(exit_failure, "cannot preload " + escaped(path) + ": " +
                                   (library.status == elf_status::unreadable ? library.reason
                                                                              : "not an ELF shared object"));
        // The report library, the wall-clock library or libc would run
        // unshifted and be called so: a clock library defines these.
        const std::optional<std::string> missing = first_undefined(path, {"init_slewtick", "get_libc", "time"});
        if (!missing)
            fail(exit_failure, "cannot preload " + escaped(path) + ": its dynamic symbol table cannot be read, so "
                               "it cannot be checked for the clock library's functions");
        if (!missing->empty())
            fail(exit_failure, "cannot preload " + escaped(path) + ": it is not slewtick's clock library (it defines no " +
                                   *missing + "())");
        require_preloadable(path);
        ours.entries.push_back(path);
        ours.clock_files_.push_back(path);
        ours.clock_libcs_.push_back(libc_kind::any);
        directory = path.substr(0, path.rfind('/'));
        if (!time_only) {
            // Beside it, of its kind: the two serve one kind of program.
            const std::string wallclock = joined({directory, "/", wallclock_name});
            if (!regular_file(wallclock))
                fail(exit_failure, "wall-clock library not found: " + escaped(wallclock) +
                                       " (it goes beside --library's; -t, --time-only shifts time() alone)");
            const elf_file beside = read_elf_file(wallclock.c_str());
            if (beside.status != elf_status::ok || beside.type != ET_DYN || !same_elf_kind(beside, library))
                fail(exit_failure, "cannot preload " + escaped(wallclock) +
                                       ": not an ELF shared object of the kind of " + escaped(path));
            ours.entries.push_back(wallclock);
            ours.wallclock_files_.push_back(wallclock);
        }
    } else {
        std::string prefix = installation_prefix(layout.bin_to_prefix);
        std::string native = joined({prefix, "/", layout.libdir, "/slewtick/", clock_name});
        if (!regular_file(native))
            fail(exit_failure, "library not found: " + escaped(native) + " (use --library PATH)");
        require_preloadable(native);
        std::string wallclock = joined({prefix, "/", layout.libdir, "/slewtick/", wallclock_name});
        if (!time_only && !regular_file(wallclock))
            fail(exit_failure, "wall-clock library not found: " + escaped(wallclock) +
                                   " (-t, --time-only shifts time() alone without it)");
        ours.native_first_ = true;
        ours.entries.reserve(3);
        if (!layout.lib_token) {
            // No loader's $LIB names these directories: the native paths alone.
            ours.entries.push_back(native);
            if (!time_only)
                ours.entries.push_back(wallclock);
        }
        ours.clock_files_.push_back(std::move(native));
        ours.clock_libcs_.push_back(layout.lib_token ? libc_kind::glibc : libc_kind::any);
        if (!time_only)
            ours.wallclock_files_.push_back(std::move(wallclock));
        if (layout.lib_token) {
            // One entry per library, which each loader reads as its own
            // file and none prints a line for: glibc's expand $LIB, to
            // libdir for native programs and libdir32 for i386 ones; musl's
            // opens the path as written, which the link "$LIB" in the prefix
            // leads to its build. The files of those other kinds are looked
            // for when a program of theirs is met.
            ours.entries.push_back(joined({prefix, "/$LIB/slewtick/", clock_name}));
            if (!time_only)
                ours.entries.push_back(joined({prefix, "/$LIB/slewtick/", wallclock_name}));
            ours.others_pending_ = true;
            ours.others_prefix_ = std::move(prefix);
            ours.libdir32_ = layout.libdir32;
        }
    }
    if (!report)
        return ours;
    if (directory.empty())
        directory = ours.clock_files_[0].substr(0, ours.clock_files_[0].rfind('/'));
    const std::string report_native = directory + "/" + report_name;
    if (!regular_file(report_native))
        fail(exit_failure, "report library not found: " + escaped(report_native));
    if (chosen != nullptr || !layout.lib_token)
        ours.entries.push_back(report_native);
    else
        ours.entries.push_back(ours.entries[0].substr(0, ours.entries[0].rfind('/') + 1) + report_name);
    ours.report_entries = 1;
    ours.report_files_.push_back(report_native);
    return ours;
}

std::string compose_preload(const preload_libraries &ours, const char *existing) {
    // The report library goes after the user's entries: the clock library's
    // next time() is then a renamed copy's, which it hands on to, not the
    // report library's, and the report library still sees each call on its
    // way to libc.
    const size_t clock_entries = ours.entries.size() - ours.report_entries;
    size_t size = existing != nullptr ? std::strlen(existing) : 0;
    for (const std::string &entry : ours.entries)
        size += entry.size() + 1;
    std::string result;
    result.reserve(size);
    result = ours.entries[0];
    for (size_t i = 1; i < clock_entries; ++i)
        result.append(1, ':').append(ours.entries[i]);
    auto report_entries = [&] {
        for (size_t i = clock_entries; i < ours.entries.size(); ++i)
            result.append(1, ':').append(ours.entries[i]);
    };
    if (existing == nullptr) {
        report_entries();
        return result;
    }
    // The loader's own separators. An entry of an outer run, or of another
    // installation, is dropped: a second clock or wall-clock library would
    // add the offset twice, and one left from a default run would shift a
    // --time-only run's other clocks. Copies under another name stay, since
    // the library hands its calls on to such a copy.
    const std::string_view list = existing;
    for (size_t start = 0; start <= list.size();) {
        size_t end = start;
        while (end < list.size() && list[end] != ' ' && list[end] != ':')
            ++end;
        const std::string_view entry = list.substr(start, end - start);
        const std::string_view name = entry.substr(entry.rfind('/') + 1);
        bool drop = entry.empty() || name == clock_name || name == wallclock_name ||
                    (name == report_name && ours.report_entries != 0);
        for (const std::string &mine : ours.entries)
            drop = drop || mine == entry;
        if (!drop)
            result.append(1, ':').append(entry);
        start = end + 1;
    }
    report_entries();
    return result;
}

std::vector<std::string> assignments(const run_environment &environment) {
    // to_chars, not to_string, whose fill costs the start-up of every run a
    // libc function bound.
    char offset[24];
    const std::string_view digits(offset, std::to_chars(offset, offset + sizeof offset, environment.offset).ptr - offset);
    // Built in place: a list's initialiser would copy each string again.
    std::vector<std::string> variables;
    variables.reserve(3);
    variables.push_back(joined({"LD_PRELOAD=", environment.preload}));
    variables.push_back(joined({"SLEWTICK_OFFSET=", digits}));
    if (environment.report)
        variables.push_back(joined({"SLEWTICK_REPORT=", *environment.report}));
    return variables;
}

std::string environment_lines(const run_environment &environment, bool for_shell) {
    std::string lines;
    for (const std::string &variable : assignments(environment)) {
        const std::string name = variable.substr(0, variable.find('=')), value = variable.substr(name.size() + 1);
        if (value.find('\n') != std::string::npos)
            fail(exit_failure, "cannot print " + name + ": it holds a newline, which would end the line: " + escaped(value));
        if (const std::string what = unquotable(value); !for_shell && !what.empty())
            fail(exit_failure, "cannot print " + name + " as NAME=VALUE: it holds " + what + ", which env $(...) would " +
                                   (what[0] == 'a' ? "split the value at" : "expand as a file pattern") +
                                   " (--export quotes it): " + escaped(value));
        if (const std::string what = env_file_change(value); !for_shell && !what.empty())
            fail(exit_failure, "cannot print " + name + " as NAME=VALUE: it holds " + what + " (--export quotes it): " +
                                   escaped(value));
        lines += for_shell ? "export " + name + "=" + shell_quoted(value) + "\n" : variable + "\n";
    }
    return lines;
}

} // namespace slewtick
