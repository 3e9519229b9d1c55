// What the kernel and execvp run for a command: PATH searched as execvp
// searches it, #! lines read from the kernel's buffer, and execve's answer
// predicted from the file's type and mode.
#include "exec_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "elf_file.h"
#include "messages.h"

namespace slewtick {

namespace {

const char blanks[] = " \t";

std::string interpreter_of(const std::string &path) {
    std::string interpreter;
    std::optional<std::string> argument;
    if (interpreter_line(read_start(path).value_or(""), interpreter, argument))
        return interpreter;
    elf_file elf = read_elf_file(path.c_str());
    return elf.status == elf_status::ok ? elf.interpreter : "";
}

} // namespace

std::optional<std::string> read_start(const std::string &path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return std::nullopt;
    char buffer[256];
    ssize_t got = pread(descriptor, buffer, sizeof buffer, 0);
    close(descriptor);
    return got < 0 ? std::nullopt : std::optional<std::string>(std::in_place, buffer, static_cast<size_t>(got));
}


// The #! line as the kernel reads it from its 256-byte buffer (NUL-padded
// past the file's end): the interpreter, up to the first blank or NUL, and
// the rest of the line, trailing blanks trimmed, as one optional argument,
// which ends at a NUL. Without a newline in the buffer, the line ends before
// the buffer's last byte, and an interpreter's name with no blank or NUL
// after it within the buffer may be cut short, so the kernel refuses the
// file (ENOEXEC), as it does a line with no name: false for those.
bool interpreter_line(const std::string &start, std::string &interpreter, std::optional<std::string> &argument) {
    constexpr size_t buffer_size = 256;
    if (start.compare(0, 2, "#!") != 0)
        return false;
    std::string buffer = start.substr(0, buffer_size);
    buffer.resize(buffer_size, '\0');
    const std::string terminators(" \t\0", 3);
    size_t end = buffer.find('\n');
    if (end == std::string::npos) {
        const size_t first = buffer.find_first_not_of(blanks, 2);
        if (first == std::string::npos || buffer.find_first_of(terminators, first) == std::string::npos)
            return false;
        end = buffer_size - 1;
    }
    while (buffer[end - 1] == ' ' || buffer[end - 1] == '\t')
        --end;
    const size_t name = buffer.find_first_not_of(blanks, 2);
    if (name >= end)
        return false;
    const size_t separator = std::min(buffer.find_first_of(terminators, name), end);
    interpreter = buffer.substr(name, separator - name);
    argument.reset();
    if (separator < end && buffer[separator] != '\0') {
        const size_t rest = buffer.find_first_not_of(blanks, separator);
        if (rest < end)
            argument = buffer.substr(rest, std::min(buffer.find('\0', rest), end) - rest);
    }
    return true;
}

int predicted_error(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EACCES;
    return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string system_file(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return "";
    const std::string file = resolved;
    std::free(resolved);
    auto owned_by_root = [](const std::string &name) {
        struct stat status;
        return stat(name.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    const std::string directory = file.substr(0, std::max<size_t>(file.rfind('/'), 1));
    return owned_by_root(file) && owned_by_root(directory) ? file : "";
}

int exit_status_for(int error) { return error == ENOENT ? exit_not_found : exit_cannot_execute; }

std::string resolve_command(const std::string &command, const char *path_variable, int &error) {
    error = 0;
    if (command.empty()) {
        error = ENOENT;
        return "";
    }
    if (command.find('/') != std::string::npos)
        return command;
    // execvp's search path when PATH is unset (glibc's).
    const std::string list = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
    bool denied = false;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string directory = list.substr(start, end - start);
        // glibc's execvp skips an entry too long for its buffer and tries
        // the current directory in its place; a last one ends the search.
        if (directory.size() >= PATH_MAX) {
            if (end == list.size())
                break;
            directory.clear();
        }
        const std::string candidate = directory.empty() ? command : directory + "/" + command;
        int found = predicted_error(candidate);
        if (found == 0)
            return candidate;
        // execvp searches on past only these; any other error (a symbolic
        // link loop, a name too long) is its answer.
        if (found != EACCES && found != ENOENT && found != ENOTDIR && found != ESTALE && found != ENODEV &&
            found != ETIMEDOUT) {
            error = found;
            return "";
        }
        denied = denied || found == EACCES;
        start = end + 1;
    }
    error = denied ? EACCES : ENOENT;
    return "";
}

std::string why_execve_failed(const std::string &path, int error) {
    std::string cause = std::strerror(error);
    // A file that is there and "not found": its interpreter is not, or that
    // interpreter's own.
    std::string current = path;
    for (int step = 0; error == ENOENT && step < 64 && access(current.c_str(), F_OK) == 0; ++step) {
        std::string interpreter = interpreter_of(current);
        if (interpreter.empty())
            break;
        if (access(interpreter.c_str(), F_OK) != 0)
            return "its interpreter " + escaped(interpreter) + (current == path ? "" : " (of " + escaped(current) + ")") +
                   " does not exist";
        current = interpreter;
    }
    // execve's EACCES for a file of another type reads as a missing right.
    struct stat found;
    if (error == EACCES && stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
        return cause + (S_ISDIR(found.st_mode) ? " (a directory)" : " (not a regular file)");
    // A file the kernel would start whose interpreter (#! or PT_INTERP), or
    // that interpreter's own, it cannot: the first such, named.
    current = path;
    for (int step = 0; error == EACCES && step < 64 && predicted_error(current) == 0; ++step) {
        const std::string interpreter = interpreter_of(current);
        if (interpreter.empty())
            break;
        const int refused = predicted_error(interpreter);
        const std::string of = current == path ? "" : " (of " + escaped(current) + ")";
        if (refused == EACCES && stat(interpreter.c_str(), &found) == 0)
            return "its interpreter " + escaped(interpreter) + of +
                   (S_ISDIR(found.st_mode)    ? " is a directory"
                    : !S_ISREG(found.st_mode) ? " is not a regular file"
                                              : " is not executable");
        if (refused != 0)
            break;
        current = interpreter;
    }
    // An ELF file the kernel refuses: the damage the reader found.
    if (error == ENOEXEC || error == EIO) {
        const elf_file elf = read_elf_file(path.c_str());
        if (elf.exec_error == error)
            return cause + " (" + escaped(elf.reason) + ")";
    }
    // A path that does not resolve is a loop of symbolic links, not of #! lines.
    struct stat status;
    if (error == ELOOP && stat(path.c_str(), &status) == 0)
        return cause + " (the #! interpreters of interpreters are nested too deep, or loop)";
    return cause;
}

} // namespace slewtick
