// Chooses the LD_PRELOAD entry and composes LD_PRELOAD. The build tree and
// the installed tree share one layout, so the library is found relative to
// this executable in both.
#include "preload.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "layout.h"
#include "messages.h"
#include "program.h"

namespace slewtick {

namespace {

const char library_name[] = "libslewtick.so";

// The i386 loader of Debian's biarch libc6-i386 expands $LIB to this; only
// there does a 32-bit library reach 32-bit programs through the $LIB entry.
const char i386_loader_lib[] = "lib32";

std::optional<std::string> canonical_path(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

std::string own_directory() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) == sizeof buffer)
        fail(exit_failure, std::string("cannot find my own executable: ") + std::strerror(errno));
    std::string path(buffer, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

bool regular_file(const std::string &path, struct stat &status) {
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The loader splits LD_PRELOAD at blanks and colons and expands the '$'
// tokens ($LIB, $ORIGIN, $PLATFORM) in each entry.
bool preloadable(const std::string &path) { return path.find_first_of(" :\t\n$") == std::string::npos; }

void require_preloadable(const std::string &path) {
    if (!preloadable(path))
        fail(exit_failure, "cannot preload " + path + ": LD_PRELOAD cannot carry a path with a blank, a colon or a '$'");
}

} // namespace

const elf_file &library_file::elf() const {
    if (read_)
        return elf_;
    elf_ = read_elf_file(path.c_str(), detail_);
    read_ = true;
    if (elf_.status == elf_status::not_elf)
        fail(exit_failure, "cannot preload " + path + ": not an ELF shared object");
    if (elf_.status != elf_status::ok)
        fail(exit_failure, "cannot preload " + path + ": " + elf_.reason);
    if (elf_.type != ET_DYN)
        fail(exit_failure, "cannot preload " + path + ": not an ELF shared object");
    return elf_;
}

namespace {

// Whether the loader expands 'lib_form' to the file 'native' is. glibc's
// dlopen expands $LIB as the loader does at start-up; loading the library
// runs nothing, since it has no constructor.
bool expands_to(const std::string &lib_form, const struct stat &native) {
    void *handle = dlopen(lib_form.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        return false;
    struct link_map *map = nullptr;
    struct stat loaded;
    bool same = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
                stat(map->l_name, &loaded) == 0 && loaded.st_dev == native.st_dev &&
                loaded.st_ino == native.st_ino;
    dlclose(handle);
    return same;
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// An entry that is one of ours under any path or name: the same file, or an
// ELF object that exports the library's own entry points. An entry in the
// $LIB form cannot be read without the loader's expansion; it is ours when
// it carries the library's name, as the entries slewtick writes do.
bool is_a_copy(const std::string &entry, const library_entry &ours) {
    if (base_name(entry) == library_name)
        return true;
    struct stat status;
    if (entry.find('$') != std::string::npos || entry.find('/') == std::string::npos ||
        !regular_file(entry, status))
        return false;
    for (const library_file &library : ours.libraries) {
        struct stat mine;
        if (stat(library.path.c_str(), &mine) == 0 && mine.st_dev == status.st_dev && mine.st_ino == status.st_ino)
            return true;
    }
    elf_file other = read_elf_file(entry.c_str(), elf_detail::symbols);
    return other.status == elf_status::ok && other.exports("init_slewtick") && other.exports("get_libc");
}

std::string shell_quoted(const std::string &value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

library_entry default_library_entry() {
    std::optional<std::string> installation = canonical_path(own_directory() + "/" + layout_bin_to_prefix);
    if (!installation)
        fail(exit_failure, std::string("cannot find my installation: ") + std::strerror(errno));
    const std::string &prefix = *installation;
    const std::string native = prefix + "/" + layout_libdir + "/slewtick/" + library_name;
    struct stat native_status;
    if (!regular_file(native, native_status))
        fail(exit_failure, "library not found: " + native + " (use --library PATH)");
    require_preloadable(native);

    library_entry ours;
    ours.entry = native;
    ours.libraries.emplace_back(native, elf_detail::program_headers);
    ours.path_32bit = prefix + "/" + layout_libdir32 + "/slewtick/" + library_name;
    struct stat status_32bit;
    if (!regular_file(ours.path_32bit, status_32bit))
        return ours;
    const std::string lib_form = prefix + "/$LIB/slewtick/" + library_name;
    if (std::strcmp(layout_libdir32, i386_loader_lib) != 0)
        ours.unreachable_32bit = "the i386 loader's $LIB names " + std::string(i386_loader_lib) + ", not " +
                                 layout_libdir32;
    else if (!preloadable(ours.path_32bit))
        ours.unreachable_32bit = "LD_PRELOAD cannot carry its path";
    else if (!expands_to(lib_form, native_status))
        ours.unreachable_32bit = "this system's loader does not expand " + lib_form + " to " + native;
    if (!ours.unreachable_32bit.empty())
        return ours;
    ours.entry = lib_form;
    ours.libraries.emplace_back(ours.path_32bit, elf_detail::program_headers);
    return ours;
}

library_entry chosen_library_entry(const char *path) {
    std::optional<std::string> absolute = canonical_path(path);
    if (!absolute)
        fail(exit_failure, std::string("library not found: ") + path + ": " + std::strerror(errno));
    struct stat status;
    if (!regular_file(*absolute, status))
        fail(exit_failure, std::string("library not found: ") + path + ": not a regular file");
    require_preloadable(*absolute);
    library_entry ours;
    ours.entry = *absolute;
    ours.libraries.emplace_back(*absolute, elf_detail::symbols);
    if (!ours.libraries.back().elf().exports("time"))
        fail(exit_failure, "cannot preload " + *absolute + ": it defines no time() to shift");
    return ours;
}

const library_file *library_for(const library_entry &ours, const elf_file &program) {
    for (const library_file &library : ours.libraries) {
        if (same_elf_kind(library.elf(), program))
            return &library;
    }
    return nullptr;
}

std::string why_no_library_for(const library_entry &ours, const elf_file &program) {
    std::string kind = describe_elf_kind(program);
    // The 32-bit companion of the native kind: what lib32 holds beside it.
    const elf_file &native = ours.libraries.front().elf();
    bool companion = program.elf_class == ELFCLASS32 && program.byte_order == native.byte_order &&
                     ((native.machine == EM_X86_64 && program.machine == EM_386) ||
                      (native.machine == EM_AARCH64 && program.machine == EM_ARM));
    if (companion && ours.libraries.size() == 1 && !ours.path_32bit.empty()) {
        struct stat status;
        if (!regular_file(ours.path_32bit, status))
            return "it is an " + kind + " program and no 32-bit library is installed at " + ours.path_32bit;
        if (same_elf_kind(library_file(ours.path_32bit, elf_detail::program_headers).elf(), program))
            return "it is an " + kind + " program and the 32-bit library " + ours.path_32bit +
                   " cannot be reached: " + ours.unreachable_32bit;
    }
    std::string libraries;
    for (const library_file &library : ours.libraries)
        libraries += (libraries.empty() ? "" : " and ") + describe_elf_kind(library.elf());
    return "it is an " + kind + " program and the library is " + libraries;
}

std::string compose_preload(const library_entry &ours, const char *existing) {
    std::string result = ours.entry;
    if (existing == nullptr)
        return result;
    // The loader's own separators.
    std::string list = existing;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(" :", start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        if (!entry.empty() && !is_a_copy(entry, ours))
            result += ":" + entry;
        start = end + 1;
    }
    return result;
}

std::string environment_lines(const std::string &preload, int64_t offset, bool for_shell) {
    const std::string seconds = std::to_string(offset);
    if (for_shell)
        return "export LD_PRELOAD=" + shell_quoted(preload) + "\nexport SLEWTICK_OFFSET=" + shell_quoted(seconds) +
               "\n";
    return "LD_PRELOAD=" + preload + "\nSLEWTICK_OFFSET=" + seconds + "\n";
}

library_entry for_program(library_entry ours, const program_chain &chain) {
    const program_step *program = chain.program();
    if (program == nullptr || ours.entry.find("$LIB") == std::string::npos || chain.started_by_system_loader())
        return ours;
    // A static program is started by no loader; what it runs may be.
    bool run_by_a_loader = chain.steps.size() > 1 && chain.steps[chain.steps.size() - 2].loader;
    if (!program->elf.has_interpreter && !run_by_a_loader)
        return ours;
    if (const library_file *library = library_for(ours, program->elf))
        ours.entry = library->path;
    return ours;
}

} // namespace slewtick
