// Secure execution as the kernel decides it for an execve: set-ID bits of
// a mapped owner, file capabilities, nosuid mounts and no_new_privs.
#include "secure_execution.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace slewtick {

namespace {

// A small file of /proc, whole; empty when it cannot be read.
std::string proc_file(const char *path) {
    std::string text;
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    ssize_t got;
    while (descriptor >= 0 && (got = read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    if (descriptor >= 0)
        close(descriptor);
    return text;
}

// Whether 'id' is mapped in this user namespace, as /proc/self/uid_map or
// gid_map says; execve takes on no unmapped owner of a file.
bool mapped(const char *map, unsigned long id) {
    const std::string text = proc_file(map);
    for (const char *line = text.c_str(); *line != '\0';) {
        char *end;
        const unsigned long inside = std::strtoul(line, &end, 10);
        std::strtoul(end, &end, 10);
        const unsigned long count = std::strtoul(end, &end, 10);
        if (end == line)
            break;
        if (id >= inside && id - inside < count)
            return true;
        line = end;
    }
    return text.empty();  // cannot read the map: take it as mapped
}

// What a file's capability attribute says about secure execution for a
// caller whose real user ID is not root: with the effective bit the kernel
// starts it so, whatever no_new_privs or the caller's own capabilities make
// of what it grants; without that bit, only if it grants the process a
// capability, which depends on those: cannot tell.
enum class file_capabilities { none, effective, not_effective };

file_capabilities capabilities_of(const std::string &path) {
    unsigned char data[64];
    const ssize_t size = getxattr(path.c_str(), "security.capability", data, sizeof data);
    if (size < 0)
        return errno == ERANGE ? file_capabilities::not_effective : file_capabilities::none;
    if (size < 4)
        return file_capabilities::not_effective;
    // Little-endian on disk; a namespaced attribute (revision 3) counts for
    // this namespace when its root, as the attribute is read here, is 0.
    auto word = [&](size_t at) {
        return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    };
    const uint32_t revision = word(0) & VFS_CAP_REVISION_MASK;
    const bool known = (revision == VFS_CAP_REVISION_2 && size == XATTR_CAPS_SZ_2) ||
                       (revision == VFS_CAP_REVISION_3 && size == XATTR_CAPS_SZ_3 && word(XATTR_CAPS_SZ_2) == 0);
    return known && (word(0) & VFS_CAP_FLAGS_EFFECTIVE) ? file_capabilities::effective
                                                        : file_capabilities::not_effective;
}

} // namespace

// Secure execution, from the facts the kernel decides it by: the caller's
// own IDs, a set-ID bit that names someone else, file capabilities.
execution execution_mode(const std::string &path, std::string &why, bool no_new_privs) {
    // The IDs this process started with, from the auxiliary vector, where
    // Linux puts them for every program: the command changes none of them,
    // and getauxval, which every start calls anyway, spares the loader the
    // lookup of two more functions there.
    const auto ruid = static_cast<uid_t>(getauxval(AT_UID)), euid = static_cast<uid_t>(getauxval(AT_EUID));
    const auto rgid = static_cast<gid_t>(getauxval(AT_GID)), egid = static_cast<gid_t>(getauxval(AT_EGID));
    if (euid != ruid || egid != rgid) {
        why = euid != ruid ? "your effective user ID " + std::to_string(euid) + " is not your real one, " + std::to_string(ruid)
                           : "your effective group ID " + std::to_string(egid) + " is not your real one, " + std::to_string(rgid);
        return execution::secure;
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return execution::normal;
    const bool set_user = (status.st_mode & S_ISUID) && status.st_uid != ruid && mapped("/proc/self/uid_map", status.st_uid);
    // Set-group-ID without group execute is a locking mark, not a set-ID.
    const bool set_group = (status.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP) && status.st_gid != rgid &&
                           mapped("/proc/self/gid_map", status.st_gid);
    // The kernel never starts a file in secure execution for its
    // capabilities when the caller's real user ID is root's (0 in this
    // user namespace).
    const file_capabilities capabilities = ruid == 0 ? file_capabilities::none : capabilities_of(path);
    // A nosuid mount voids set-ID bits and file capabilities alike.
    struct statvfs mount;
    if (!(set_user || set_group || capabilities != file_capabilities::none) ||
        (statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID)))
        return execution::normal;
    // no_new_privs keeps execve from taking on the file's owner or group,
    // not from granting its capabilities.
    if ((set_user || set_group) && !no_new_privs && prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
        why = set_user ? "set-user-ID to uid " + std::to_string(status.st_uid)
                       : "set-group-ID to gid " + std::to_string(status.st_gid);
        return execution::secure;
    }
    if (capabilities == file_capabilities::none)
        return execution::normal;
    if (capabilities == file_capabilities::effective) {
        why = "it has file capabilities with the effective bit, and your real user ID is not 0";
        return execution::secure;
    }
    why = "it has file capabilities without the effective bit, and your real user ID is not 0: whether the kernel "
          "grants it a capability, and so starts it so, depends on those you hold";
    return execution::maybe_secure;
}


} // namespace slewtick
