// slewtick: runs a command with libslewtick preloaded and SLEWTICK_OFFSET set,
// so that the command reads the time of another day through time().
#include <elf.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "offset.h"

namespace {

const char program_name[] = "slewtick";

// Exit statuses of the standard exec wrappers (env, nice, timeout).
enum exit_status {
    exit_failure = 125,        // slewtick itself failed
    exit_cannot_execute = 126, // COMMAND found but could not run
    exit_not_found = 127,      // COMMAND not found
};

[[noreturn]] void fail(int status, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    std::exit(status);
}

[[noreturn]] void usage_error(const std::string &message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program_name,
                 message.c_str(), program_name);
    std::exit(exit_failure);
}

// For what we print ourselves (--help, --version, --print): output that did
// not reach its file must not end in success.
int flush_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(exit_failure, std::string("write error: ") + std::strerror(errno));
    return 0;
}

void print_help() {
    std::printf(
        "Usage: %s [OPTION]... OFFSET [COMMAND [ARG]...]\n"
        "Run COMMAND with the time it reads through time() shifted by OFFSET.\n"
        "With no COMMAND, run $SHELL (or /bin/sh).\n"
        "\n"
        "OFFSET is one of:\n"
        "  seconds           3600, +90, -60\n"
        "  a duration        +1d12h, -90m, 2w3d (units s m h d w, one sign for all)\n"
        "  @SECONDS          a moment in seconds since the epoch: @2000000000\n"
        "  a date-time       2038-01-19T03:14:08Z, 2030-01-01T00:00:00+02:00,\n"
        "                    or local by TZ: 2030-01-01 12:00, 2030-01-01T12:00:00,\n"
        "                    2030-01-01 (midnight)\n"
        "A moment is turned into an offset against the real time as the command\n"
        "starts; the command's clock then runs on from that moment.\n"
        "\n"
        "  -l, --library=PATH  preload PATH instead of the library installed with %s\n"
        "  -p, --print         print the offset in seconds that OFFSET means now, and exit\n"
        "  -q, --quiet         do not warn about programs the library cannot reach\n"
        "  -h, --help          display this help and exit\n"
        "  -V, --version       output version information and exit\n"
        "\n"
        "Only time() is shifted: clock_gettime(), gettimeofday(), static executables,\n"
        "set-user-ID programs and direct system calls see the real time.\n"
        "\n"
        "Exit status is that of COMMAND; 125 if %s itself fails, 126 if COMMAND is\n"
        "found but cannot be run, 127 if COMMAND is not found.\n",
        program_name, program_name, program_name);
}

std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string own_directory() {
    std::vector<char> buffer(4096);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        fail(exit_failure, std::string("cannot find my own executable: ") + std::strerror(errno));
    return directory_of(std::string(buffer.data(), static_cast<size_t>(length)));
}

bool is_file(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The loader splits LD_PRELOAD at blanks and colons, and expands '$' tokens.
bool preloadable(const std::string &path) {
    return path.find_first_of(" :\t\n") == std::string::npos;
}

void require_preloadable(const std::string &path) {
    if (!preloadable(path))
        fail(exit_failure, "cannot preload " + path + ": LD_PRELOAD cannot carry a path with a blank or a colon");
}

// realpath(), or nothing with errno set.
std::optional<std::string> canonical_path(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// The entry for LD_PRELOAD. The build tree and the installed tree share one
// layout, so the library is found relative to this executable in both. When
// a 32-bit library sits beside the native one, the loader's $LIB token lets
// 32-bit programs started under us find theirs too.
std::string default_library_entry() {
    std::optional<std::string> installation = canonical_path(own_directory() + "/" + SLEWTICK_BIN_TO_PREFIX);
    if (!installation)
        fail(exit_failure, std::string("cannot find my installation: ") + std::strerror(errno));
    const std::string &prefix = *installation;
    const std::string native = prefix + "/" + SLEWTICK_LIBDIR + "/slewtick/libslewtick.so";
    const std::string lib32 = prefix + "/" + SLEWTICK_LIBDIR32 + "/slewtick/libslewtick.so";
    if (!is_file(native))
        fail(exit_failure, "library not found: " + native + " (use --library PATH)");
    require_preloadable(native);
    if (is_file(lib32) && preloadable(lib32))
        return prefix + "/$LIB/slewtick/libslewtick.so";
    return native;
}

std::string chosen_library_entry(const std::string &path) {
    std::optional<std::string> absolute = canonical_path(path);
    if (!absolute)
        fail(exit_failure, "library not found: " + path + ": " + std::strerror(errno));
    if (!is_file(*absolute))
        fail(exit_failure, "library not found: " + path + ": not a regular file");
    require_preloadable(*absolute);
    return *absolute;
}

// The fields of a list such as PATH, empty ones included.
std::vector<std::string> split(const std::string &list, const char *separators) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = list.find_first_of(separators, start);
        fields.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// Ours first, the user's entries after it. Any libslewtick already there
// (slewtick under slewtick) is dropped: a second copy would add the offset
// twice.
std::string compose_preload(const std::string &ours, const char *existing) {
    std::string result = ours;
    if (existing == nullptr)
        return result;
    for (const std::string &entry : split(existing, " :")) {
        std::string name = entry.substr(entry.rfind('/') + 1);
        if (!entry.empty() && name != "libslewtick.so")
            result += ":" + entry;
    }
    return result;
}

// Where execvp would find COMMAND, for the warning below.
std::optional<std::string> find_command(const std::string &command) {
    if (command.find('/') != std::string::npos)
        return command;
    const char *path = std::getenv("PATH");
    for (const std::string &directory : split(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ":")) {
        std::string candidate = (directory.empty() ? "." : directory) + "/" + command;
        if (access(candidate.c_str(), X_OK) == 0 && is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Why the loader will not preload into 'path', or nothing when it will (or
// when the file is not an ELF program, such as a script).
std::optional<std::string> unreachable_because(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    if (status.st_mode & (S_ISUID | S_ISGID))
        return std::string(status.st_mode & S_ISUID ? "set-user-ID" : "set-group-ID");
    // File capabilities put the program in secure-execution mode too.
    if (getxattr(path.c_str(), "security.capability", nullptr, 0) > 0)
        return std::string("given file capabilities");

    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!file.read(reinterpret_cast<char *>(ident), sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    // A program with no PT_INTERP is not started by the dynamic loader.
    auto has_interpreter = [&](auto header, auto program_header) {
        file.seekg(0);
        if (!file.read(reinterpret_cast<char *>(&header), sizeof header))
            return true;
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
            if (!file.read(reinterpret_cast<char *>(&program_header), sizeof program_header))
                return true;
            if (program_header.p_type == PT_INTERP)
                return true;
        }
        return false;
    };
    bool dynamic = ident[EI_CLASS] == ELFCLASS64 ? has_interpreter(Elf64_Ehdr{}, Elf64_Phdr{})
                                                 : has_interpreter(Elf32_Ehdr{}, Elf32_Phdr{});
    if (!dynamic)
        return std::string("a static executable");
    return std::nullopt;
}

// The real time, even when slewtick itself runs under the library (nested),
// whose shift reaches only time().
int64_t real_now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

// getopt would read a negative OFFSET such as -90m as options; an argument
// that starts with '-' and a digit is never an option here.
bool looks_like_negative_offset(const char *argument) {
    return argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
}

} // namespace

int main(int argc, char **argv) {
    static const option long_options[] = {
        {"library", required_argument, nullptr, 'l'}, {"print", no_argument, nullptr, 'p'},
        {"quiet", no_argument, nullptr, 'q'},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
    };
    const char *library = nullptr;
    bool print_only = false;
    bool quiet = false;
    opterr = 0;
    while (optind < argc && !looks_like_negative_offset(argv[optind])) {
        int option = getopt_long(argc, argv, "+:l:pqhV", long_options, nullptr);
        if (option == -1)
            break;
        switch (option) {
        case 'l': library = optarg; break;
        case 'p': print_only = true; break;
        case 'q': quiet = true; break;
        case 'h': print_help(); return flush_output();
        case 'V': std::printf("%s %s\n", program_name, SLEWTICK_VERSION); return flush_output();
        case ':': usage_error(std::string("option '") + argv[optind - 1] + "' requires an argument");
        default:
            usage_error(optopt != 0 ? std::string("invalid option -- '") + static_cast<char>(optopt) + "'"
                                    : std::string("unrecognized option '") + argv[optind - 1] + "'");
        }
    }
    if (optind >= argc)
        usage_error("missing OFFSET");

    const char *offset_argument = argv[optind++];
    slewtick::offset_reading offset = slewtick::read_offset(offset_argument, real_now());
    if (!offset.ok)
        fail(exit_failure, std::string("invalid offset '") + offset_argument + "': " + offset.error +
                               "; expected " + slewtick::offset_forms);
    if (print_only) {
        if (optind < argc)
            usage_error("--print takes no COMMAND");
        std::printf("%lld\n", static_cast<long long>(offset.seconds));
        return flush_output();
    }

    std::string entry = library != nullptr ? chosen_library_entry(library) : default_library_entry();
    std::string preload = compose_preload(entry, std::getenv("LD_PRELOAD"));
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0 ||
        setenv("SLEWTICK_OFFSET", std::to_string(offset.seconds).c_str(), 1) != 0)
        fail(exit_failure, std::string("cannot set the environment: ") + std::strerror(errno));

    std::vector<char *> command(argv + optind, argv + argc);
    if (command.empty()) {
        const char *shell = std::getenv("SHELL");
        command.push_back(const_cast<char *>(shell != nullptr && *shell != '\0' ? shell : "/bin/sh"));
    }
    command.push_back(nullptr);

    if (!quiet) {
        if (std::optional<std::string> found = find_command(command[0])) {
            if (std::optional<std::string> reason = unreachable_because(*found))
                std::fprintf(stderr, "%s: warning: %s is %s; the loader will not preload the library, so its clock is not shifted\n",
                             program_name, command[0], reason->c_str());
        }
    }

    execvp(command[0], command.data());
    int error = errno;
    std::fprintf(stderr, "%s: cannot run '%s': %s\n", program_name, command[0], std::strerror(error));
    return error == ENOENT ? exit_not_found : exit_cannot_execute;
}
