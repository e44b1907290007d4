// The rights of a conversion's copy on a POSIX host (see posix_rights.h).
#include "posix_rights.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host_console.h"

using host::Error;
using host::Fault;
using host::FileInfo;
using host::Native;

namespace posix {

namespace {

// The access ACL, where the file system keeps one; without it the mode bits are the rights,
// and an ACL the copy took from its directory (`inherited`) goes, or it would open the copy to
// users the file was closed to.
bool copy_access_acl(int from, int to, bool inherited) {
    const char* const name = "system.posix_acl_access";
    std::vector<char> value(256);
    ssize_t size = fgetxattr(from, name, value.data(), value.size());
    if (size < 0 && errno == ERANGE) {
        size = fgetxattr(from, name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<size_t>(size));
            size = fgetxattr(from, name, value.data(), value.size());
        }
    }
    if (size < 0 && errno == ENODATA && inherited) {
        return fremovexattr(to, name) == 0 || errno == ENODATA;
    }
    if (size < 0) {
        return errno == ENODATA || errno == ENOTSUP;
    }
    return fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) == 0 || errno == ENOTSUP;
}

// The extended attributes of the file that can be read (user.*, trusted.* for root,
// security.*; the ACLs are the mode's part, copied with it): each given to the copy, or the
// copy fails with the attribute's name and the reason. The file capabilities given are kept as
// `capabilities`.
Error copy_attributes(int from, int to, std::string& capabilities) {
    std::vector<char> names(1024);
    ssize_t length = flistxattr(from, names.data(), names.size());
    while (length < 0 && errno == ERANGE) {
        length = flistxattr(from, nullptr, 0);
        if (length < 0) {
            break;
        }
        names.resize(static_cast<size_t>(length) + 1);
        length = flistxattr(from, names.data(), names.size());
    }
    if (length < 0) {
        return errno == ENOTSUP || errno == ENOSYS ? Error{} : from_errno(errno);
    }
    std::vector<char> value(1024);
    for (size_t at = 0; at < static_cast<size_t>(length);) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.starts_with("system.")) {
            continue;
        }
        ssize_t size = fgetxattr(from, name.c_str(), value.data(), value.size());
        while (size < 0 && errno == ERANGE) {
            size = fgetxattr(from, name.c_str(), nullptr, 0);
            if (size < 0) {
                break;
            }
            value.resize(static_cast<size_t>(size) + 1);
            size = fgetxattr(from, name.c_str(), value.data(), value.size());
        }
        if (size < 0) {
            // Gone since the listing, or not one this user may read: nothing to keep.
            if (errno == ENODATA || errno == EPERM || errno == EACCES) {
                continue;
            }
            return from_errno(errno);
        }
        if (fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0) {
            return Error{Fault::other, static_cast<uint32_t>(errno),
                         host_shown_name(name) + ": " + std::strerror(errno)};
        }
        if (name == "security.capability") {
            capabilities.assign(value.data(), static_cast<size_t>(size));
        }
    }
    return Error{};
}

} // namespace

bool gives_acl(int directory) {
    return fgetxattr(directory, "system.posix_acl_default", nullptr, 0) >= 0 ||
           (errno != ENODATA && errno != ENOTSUP);
}

// The kernel takes the capabilities away at each write and change of length, so a file
// rewritten in place and a copy are given them again after the last (FileInfo::capabilities).
std::string capabilities_of(int file) {
    std::string value(64, '\0');
    ssize_t size = fgetxattr(file, "security.capability", value.data(), value.size());
    if (size < 0 && errno == ERANGE) {
        size = fgetxattr(file, "security.capability", nullptr, 0);
        value.resize(size > 0 ? static_cast<size_t>(size) : 0);
        size = fgetxattr(file, "security.capability", value.data(), value.size());
    }
    value.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return value;
}

// Owner and group first (a change of owner clears the set-id bits), then the mode, then the
// ACL, which sets the group bits to its mask, then the other extended attributes. Each is only
// given where the copy does not have it already: a file system without owners or modes (FAT
// through FUSE) refuses to set them even to what they are.
Error give_rights(Native source_file, FileInfo& source, Native copy, bool inherited) {
    source.capabilities.clear();
    const int to = static_cast<int>(copy);
    struct stat now;
    if (fstat(to, &now) != 0) {
        return from_errno(errno);
    }
    // A refusal says which of them was refused.
    const auto refusal = [](const char* what) {
        return Error{Fault::other, static_cast<uint32_t>(errno),
                     std::string(what) + ": " + std::strerror(errno)};
    };
    const bool owner_differs = now.st_uid != source.owner || now.st_gid != source.group;
    if (owner_differs && fchown(to, source.owner, source.group) != 0) {
        return refusal("owner and group");
    }
    if ((owner_differs || (now.st_mode & 07777) != (source.mode & 07777)) &&
        fchmod(to, source.mode & 07777) != 0) {
        return refusal("permissions");
    }
    if (!copy_access_acl(static_cast<int>(source_file), to, inherited)) {
        return refusal("ACL");
    }
    return copy_attributes(static_cast<int>(source_file), to, source.capabilities);
}

// An ordinary user's writes clear the set-id bits, and every write the file capabilities:
// they are given again.
Error restore_rights(Native copy, const FileInfo& source) {
    const mode_t mode = source.mode & 07777;
    if ((mode & (S_ISUID | S_ISGID)) != 0 && fchmod(static_cast<int>(copy), mode) != 0) {
        return from_errno(errno);
    }
    const std::string& capabilities = source.capabilities;
    if (!capabilities.empty() && fsetxattr(static_cast<int>(copy), "security.capability",
                                           capabilities.data(), capabilities.size(), 0) != 0) {
        return Error{Fault::other, static_cast<uint32_t>(errno),
                     std::string("security.capability: ") + std::strerror(errno)};
    }
    return Error{};
}

} // namespace posix
