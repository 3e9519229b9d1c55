// Finds the libraries beside the command and composes LD_PRELOAD. The build
// tree and the installed tree share one layout, so the library is found
// relative to this executable in both.
#include "preload.h"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "messages.h"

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

} // namespace

const std::string *preload_libraries::clock_for(const elf_file &program) const {
    const size_t kind = kind_of(program);
    return kind < clock_files.size() ? &clock_files[kind] : nullptr;
}

const std::string *preload_libraries::wallclock_for(const elf_file &program) const {
    const size_t kind = kind_of(program);
    return kind < wallclock_files.size() ? &wallclock_files[kind] : nullptr;
}

size_t preload_libraries::kind_of(const elf_file &program) const {
    // The native library is of this build's kind, which the command's own
    // header, mapped by the loader, tells without a read.
    elf_file own;
    own.elf_class = __ehdr_start.e_ident[EI_CLASS];
    own.byte_order = __ehdr_start.e_ident[EI_DATA];
    own.machine = __ehdr_start.e_machine;
    // musl's loader is the one a program names as ld-musl-<arch>.so.1.
    const libc_kind libc = !program.has_interpreter ? libc_kind::any
                           : base_name(program.interpreter).rfind("ld-musl-", 0) == 0 ? libc_kind::musl
                                                                                        : libc_kind::glibc;
    auto serves = [&](size_t i) {
        return clock_libcs[i] == libc_kind::any || libc == libc_kind::any || clock_libcs[i] == libc;
    };
    if (native_first && same_elf_kind(own, program) && serves(0))
        return 0;
    if (kinds_.empty())
        for (const std::string &file : clock_files)
            kinds_.push_back(read_elf_file(file.c_str()));
    for (size_t i = 0; i < clock_files.size(); ++i)
        if (kinds_[i].status == elf_status::ok && same_elf_kind(kinds_[i], program) && serves(i))
            return i;
    return clock_files.size();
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
    return shifts(path) || std::find(report_files.begin(), report_files.end(), path) != report_files.end();
}

bool preload_libraries::shifts(const std::string &path) const {
    for (const auto *files : {&clock_files, &wallclock_files})
        for (const std::string &file : *files)
            if (file == path)
                return true;
    return false;
}

preload_libraries find_libraries(const install_layout &layout, const char *chosen, bool report, bool time_only) {
    preload_libraries ours;
    ours.time_only = time_only;
    std::string directory;
    if (chosen != nullptr) {
        char *absolute = realpath(chosen, nullptr);
        if (absolute == nullptr)
            fail(exit_failure, "library not found: " + escaped(chosen) + ": " + std::strerror(errno));
        std::string path = absolute;
        std::free(absolute);
        elf_file library = read_elf_file(path.c_str());
        if (library.status != elf_status::ok || library.type != ET_DYN)
            fail(exit_failure, "cannot preload " + escaped(path) + ": " +
                                   (library.status == elf_status::unreadable ? library.reason
                                                                              : "not an ELF shared object"));
        require_preloadable(path);
        ours.entries.push_back(path);
        ours.clock_files.push_back(path);
        ours.clock_libcs.push_back(libc_kind::any);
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
            ours.wallclock_files.push_back(wallclock);
        }
    } else {
        const std::string prefix = installation_prefix(layout.bin_to_prefix);
        directory = joined({prefix, "/", layout.libdir, "/slewtick"});
        std::string native = joined({directory, "/", clock_name});
        if (!regular_file(native))
            fail(exit_failure, "library not found: " + escaped(native) + " (use --library PATH)");
        require_preloadable(native);
        std::string wallclock = joined({directory, "/", wallclock_name});
        if (!time_only && !regular_file(wallclock))
            fail(exit_failure, "wall-clock library not found: " + escaped(wallclock) +
                                   " (-t, --time-only shifts time() alone without it)");
        ours.native_first = true;
        ours.clock_files.push_back(native);
        ours.clock_libcs.push_back(layout.lib_token ? libc_kind::glibc : libc_kind::any);
        if (!time_only)
            ours.wallclock_files.push_back(wallclock);
        if (!layout.lib_token) {
            // No loader's $LIB names these directories: the native paths alone.
            ours.entries.push_back(std::move(native));
            if (!time_only)
                ours.entries.push_back(std::move(wallclock));
        } else {
            // One entry per library, which each loader reads as its own
            // file and none prints a line for: glibc's expand $LIB, to
            // libdir for native programs and libdir32 for i386 ones; musl's
            // opens the path as written, which the link "$LIB" in the prefix
            // leads to its build. A kind of program is served only where
            // both of its libraries are (the clock library alone with -t).
            const std::string token_directory = joined({prefix, "/$LIB/slewtick/"});
            ours.entries.push_back(token_directory + clock_name);
            if (!time_only)
                ours.entries.push_back(token_directory + wallclock_name);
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
                ours.clock_files.push_back(std::move(clock));
                ours.clock_libcs.push_back(libc);
                if (!time_only)
                    ours.wallclock_files.push_back(std::move(beside));
            };
            serve(joined({prefix, "/", layout.libdir32, "/slewtick/"}), libc_kind::glibc, false);
            serve(token_directory, libc_kind::musl, true);
        }
    }
    if (!report)
        return ours;
    const std::string report_native = directory + "/" + report_name;
    if (!regular_file(report_native))
        fail(exit_failure, "report library not found: " + escaped(report_native));
    if (chosen != nullptr || !layout.lib_token)
        ours.entries.push_back(report_native);
    else
        ours.entries.push_back(ours.entries[0].substr(0, ours.entries[0].rfind('/') + 1) + report_name);
    ours.report_entries = 1;
    ours.report_files.push_back(report_native);
    for (size_t i = 1; i < ours.clock_files.size(); ++i) {
        const std::string beside = ours.clock_files[i].substr(0, ours.clock_files[i].rfind('/') + 1) + report_name;
        if (regular_file(beside))
            ours.report_files.push_back(beside);
    }
    return ours;
}

std::string compose_preload(const preload_libraries &ours, const char *existing) {
    // The report library goes after the user's entries: the clock library's
    // next time() is then a renamed copy's, which it hands on to, not the
    // report library's, and the report library still sees each call on its
    // way to libc.
    const size_t clock_entries = ours.entries.size() - ours.report_entries;
    std::string result = ours.entries[0];
    for (size_t i = 1; i < clock_entries; ++i)
        result.append(1, ':').append(ours.entries[i]);
    auto report_entries = [&] {
        for (size_t i = clock_entries; i < ours.entries.size(); ++i)
            result.append(1, ':').append(ours.entries[i]);
        return result;
    };
    if (existing == nullptr)
        return report_entries();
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
                    (name == report_name && !ours.report_files.empty());
        for (const std::string &mine : ours.entries)
            drop = drop || mine == entry;
        if (!drop)
            result.append(1, ':').append(entry);
        start = end + 1;
    }
    return report_entries();
}

std::vector<std::string> assignments(const run_environment &environment) {
    // to_chars, not to_string, whose fill costs the start-up of every run a
    // libc function bound.
    char offset[24];
    const std::string_view digits(offset, std::to_chars(offset, offset + sizeof offset, environment.offset).ptr - offset);
    std::vector<std::string> variables = {"LD_PRELOAD=" + environment.preload,
                                          std::string("SLEWTICK_OFFSET=").append(digits)};
    if (environment.report)
        variables.push_back("SLEWTICK_REPORT=" + *environment.report);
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
        lines += for_shell ? "export " + name + "=" + shell_quoted(value) + "\n" : variable + "\n";
    }
    return lines;
}

} // namespace slewtick
