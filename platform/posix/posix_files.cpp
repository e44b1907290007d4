// The system calls of the file layer on a POSIX host (Linux): the table the shared layer in
// platform/host/host_files.cpp works over, and what only this host has: directory handles and
// *at calls, names resolved in any case; the rights a copy is given are in posix_rights.cpp.
//
// Only plain files are opened, never through a symbolic link; a create is always of a new file
// (O_EXCL), made open to its owner alone until it has the rights of the file it is a copy of
// (owner, group, mode with the set-id bits, the POSIX access ACL); a rename never replaces a
// file (renameat2 with RENAME_NOREPLACE: Linux 3.15, glibc 2.28); a flush is an fsync.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/names.h"
#include "posix_identity.h"
#include "posix_paths.h"
#include "posix_rights.h"

using host::Error;
using host::Fault;
using host::FileInfo;
using host::Native;

Error posix::from_errno(int error) {
    if (error == EEXIST) {
        return Error{Fault::exists, static_cast<uint32_t>(error), nullptr};
    }
    if (error == ENOENT) {
        return Error{Fault::missing, static_cast<uint32_t>(error), nullptr};
    }
    return Error{Fault::other, static_cast<uint32_t>(error), nullptr};
}

namespace {

Error last_error() {
    return posix::from_errno(errno);
}

int descriptor(Native native) {
    return static_cast<int>(native);
}

const char* name_of(const std::string& name) {
    return name.c_str();
}

host::Identity identity_of(const struct stat& status) {
    host::Identity identity;
    posix::put_identity(identity.data(), status);
    return identity;
}

FileInfo info_of(const struct stat& status) {
    FileInfo info;
    info.identity = identity_of(status);
    info.plain = S_ISREG(status.st_mode);
    info.links = static_cast<uint32_t>(status.st_nlink);
    info.size = static_cast<uint64_t>(status.st_size);
    info.changed = status.st_ctim.tv_sec;
    info.changed_fraction = status.st_ctim.tv_nsec;
    info.written = status.st_mtim.tv_sec * INT64_C(1000000000) + status.st_mtim.tv_nsec;
    info.mode = status.st_mode;
    info.owner = status.st_uid;
    info.group = status.st_gid;
    return info;
}

// The directory is the one a walk of the path reaches, name by name from held handles, with
// its links followed only where posix_paths allows.
Error open_directory(const std::string& prefix, Native& directory, host::Identity& identity,
                     bool& gives_rights) {
    std::string path;
    const int handle = posix::open_directory(prefix, path);
    if (handle < 0) {
        if (const char* refused = posix::refused_link()) {
            // The reason names the link where it is not the directory itself.
            std::string reason = refused + std::string("/") == prefix
                                     ? std::string()
                                     : host_shown_name(refused) + ": ";
            reason += "a symbolic link of another user, not followed";
            return Error{Fault::other, EPERM, std::move(reason)};
        }
        return last_error();
    }
    struct stat status;
    if (fstat(handle, &status) != 0) {
        const Error error = last_error();
        close(handle);
        return error;
    }
    directory = handle;
    identity = identity_of(status);
    gives_rights = posix::gives_acl(handle);
    return Error{};
}

Error directory_identity(const std::string& prefix, host::Identity& identity) {
    std::string path;
    const std::string* remembered = posix::remembered_directory(prefix);
    if (remembered != nullptr) {
        path = *remembered;
    } else if (!posix::resolve_directory(prefix, path)) {
        return last_error();
    }
    struct stat status;
    if (stat(posix::system_path(path), &status) != 0) {
        return last_error();
    }
    identity = identity_of(status);
    return Error{};
}

void close_directory(Native directory) {
    close(descriptor(directory));
}

void spell_as_on_disk(Native directory, std::string& name) {
    DIR* listing = posix::open_listing(dup(descriptor(directory)));
    if (listing == nullptr) {
        return;
    }
    // The copy of the handle shares its position with the held one, where a listing before
    // this one ended.
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            names::same_ignoring_case(entry->d_name, name.c_str())) {
            name = entry->d_name;
            break;
        }
    }
    closedir(listing);
}

Error open_file(Native directory, const std::string& name, bool write, Native& file,
                FileInfo& info) {
    // O_NONBLOCK: a FIFO under the name is not waited on; a plain file ignores the flag.
    const int handle =
        openat(descriptor(directory), name_of(name),
               (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        return errno == ELOOP ? Error{Fault::other, ELOOP, "a symbolic link, not a file"}
                              : last_error();
    }
    struct stat status;
    if (fstat(handle, &status) != 0) {
        const Error error = last_error();
        close(handle);
        return error;
    }
    if (!S_ISREG(status.st_mode)) {
        close(handle);
        return Error{Fault::other, 0, "not a plain file"};
    }
    file = handle;
    info = info_of(status);
    if (write) {
        info.capabilities = posix::capabilities_of(handle);
    }
    return Error{};
}

Error create_file(Native directory, const std::string& name, bool private_start, Native& file) {
    const int handle = openat(descriptor(directory), name_of(name),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              private_start ? 0600 : 0666);
    if (handle < 0) {
        return last_error();
    }
    file = handle;
    return Error{};
}

Error status_at(Native directory, const std::string& name, FileInfo& info) {
    struct stat status;
    if (fstatat(descriptor(directory), name_of(name), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return last_error();
    }
    info = info_of(status);
    return Error{};
}

Error status_of(Native file, FileInfo& info) {
    struct stat status;
    if (fstat(descriptor(file), &status) != 0) {
        return last_error();
    }
    info = info_of(status);
    return Error{};
}

Error read_at(Native file, void* buffer, size_t count, uint64_t offset, size_t& done) {
    ssize_t got;
    do {
        got = pread(descriptor(file), buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return last_error();
    }
    done = static_cast<size_t>(got);
    return Error{};
}

Error write_at(Native file, const void* buffer, size_t count, uint64_t offset, size_t& done) {
    ssize_t put;
    do {
        put = pwrite(descriptor(file), buffer, count, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    if (put < 0) {
        return last_error();
    }
    done = static_cast<size_t>(put);
    return Error{};
}

void start_writeback(Native file, uint64_t offset, uint64_t length) {
    sync_file_range(descriptor(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

Error set_length(Native file, uint64_t length) {
    return ftruncate(descriptor(file), static_cast<off_t>(length)) == 0 ? Error{} : last_error();
}

Error flush(Native file) {
    return fsync(descriptor(file)) == 0 ? Error{} : last_error();
}

Error close_file(Native file) {
    // Linux releases the descriptor even when close reports EINTR.
    return close(descriptor(file)) == 0 || errno == EINTR ? Error{} : last_error();
}

Error rename_no_replace(Native from_directory, const std::string& from, Native to_directory,
                        const std::string& to) {
    if (renameat2(descriptor(from_directory), name_of(from), descriptor(to_directory), name_of(to),
                  RENAME_NOREPLACE) == 0) {
        return Error{};
    }
    if (errno == EINVAL) {
        return Error{Fault::unsupported, EINVAL, nullptr};
    }
    return last_error();
}

Error link(Native from_directory, const std::string& from, Native to_directory,
           const std::string& to) {
    if (linkat(descriptor(from_directory), name_of(from), descriptor(to_directory), name_of(to),
               0) == 0) {
        return Error{};
    }
    // A file system without hard links (exFAT, FAT through FUSE) refuses them so.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
        return Error{Fault::unsupported, static_cast<uint32_t>(errno), nullptr};
    }
    return last_error();
}

Error rename_plain(Native from_directory, const std::string& from, Native to_directory,
                   const std::string& to) {
    return renameat(descriptor(from_directory), name_of(from), descriptor(to_directory),
                    name_of(to)) == 0
               ? Error{}
               : last_error();
}

// flock: the lock goes with the open file and with the process, so a run that ends any way at
// all leaves it to the others. A refusal other than a lock held (ENOLCK on some network file
// systems) is Fault::unsupported.
Error take_flock(int handle, bool wait) {
    int result;
    do {
        result = flock(handle, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return Error{};
    }
    if (errno == EWOULDBLOCK) {
        return Error{Fault::busy, static_cast<uint32_t>(errno), nullptr};
    }
    return Error{Fault::unsupported, static_cast<uint32_t>(errno), nullptr};
}

// On the held directory handle itself.
Error lock_directory(Native directory, const host::Identity&, bool wait, Native& lock) {
    if (const Error error = take_flock(descriptor(directory), wait)) {
        return error;
    }
    lock = directory;
    return Error{};
}

void unlock_directory(Native lock) {
    flock(descriptor(lock), LOCK_UN);
}

// O_TMPFILE (Linux 3.11; ext4, xfs, btrfs, tmpfs, not FUSE or NFS), mode 0600: nobody but its
// owner can open it once it has a name.
Error create_unnamed(Native directory, Native& file) {
    const int handle =
        openat(descriptor(directory), ".", O_TMPFILE | O_RDWR | O_NOCTTY | O_CLOEXEC, 0600);
    if (handle < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
            return Error{Fault::unsupported, static_cast<uint32_t>(errno), nullptr};
        }
        return last_error();
    }
    file = handle;
    return Error{};
}

// linkat never replaces. Through /proc, which an ordinary user may use where AT_EMPTY_PATH would
// need a capability; without /proc, with AT_EMPTY_PATH.
Error name_unnamed(Native file, Native directory, const std::string& name) {
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor(file));
    if (linkat(AT_FDCWD, path.c_str(), descriptor(directory), name_of(name), AT_SYMLINK_FOLLOW) ==
        0) {
        return Error{};
    }
    if (errno == ENOENT &&
        linkat(descriptor(file), "", descriptor(directory), name_of(name), AT_EMPTY_PATH) == 0) {
        return Error{};
    }
    if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP) {
        return Error{Fault::unsupported, static_cast<uint32_t>(errno), nullptr};
    }
    return last_error();
}

// On a handle of its own (dup shares the open file, and with it the lock).
Error lock_file(Native file, bool wait, Native& lock) {
    const int handle = fcntl(descriptor(file), F_DUPFD_CLOEXEC, 0);
    if (handle < 0) {
        return last_error();
    }
    if (const Error error = take_flock(handle, wait)) {
        close(handle);
        return error;
    }
    lock = handle;
    return Error{};
}

void unlock_file(Native lock) {
    close(descriptor(lock));
}

bool own_and_private(const FileInfo& info) {
    return info.plain && info.links == 1 && info.owner == geteuid() && (info.mode & 077) == 0;
}

Error remove(Native directory, const std::string& name, host::RemoveCheck allowed) {
    if (allowed != nullptr) {
        FileInfo info;
        if (const Error error = status_at(directory, name, info)) {
            return error;
        }
        if (!allowed(info)) {
            return Error{Fault::refused, 0, "not a plain file"};
        }
    }
    return unlinkat(descriptor(directory), name_of(name), 0) == 0 ? Error{} : last_error();
}

Error set_permissions(Native file, uint32_t mode) {
    const mode_t mask = umask(0);
    umask(mask);
    return fchmod(descriptor(file), static_cast<mode_t>(mode & 0777 & ~mask)) == 0 ? Error{}
                                                                                   : last_error();
}

// The entry an interruption removes: its directory and name, read by the signal handler.
volatile sig_atomic_t interrupt_directory = -1;
char interrupt_name[NAME_MAX + 1];

// A signal that ends the run: the unfinished entry goes, then the signal does what it would
// have done.
void remove_and_end(int signal_number) {
    if (interrupt_directory >= 0) {
        unlinkat(interrupt_directory, interrupt_name, 0);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The file stays open: POSIX removes an open file's name.
void remove_on_interrupt(Native directory, const std::string& name, Native) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        struct sigaction removing {};
        removing.sa_handler = remove_and_end;
        sigemptyset(&removing.sa_mask);
        for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
            struct sigaction previous;
            sigaction(signal_number, nullptr, &previous);
            // A signal the process was started to ignore stays ignored.
            if (previous.sa_handler != SIG_IGN) {
                sigaction(signal_number, &removing, nullptr);
            }
        }
    }
    interrupt_directory = -1;
    if (!name.empty() && name.size() < sizeof interrupt_name) {
        std::memcpy(interrupt_name, name.c_str(), name.size() + 1);
        interrupt_directory = descriptor(directory);
    }
}

uint8_t* reserve(size_t bytes) {
    void* start =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return start == MAP_FAILED ? nullptr : static_cast<uint8_t*>(start);
}

bool commit(uint8_t* start, size_t bytes) {
    return mprotect(start, bytes, PROT_READ | PROT_WRITE) == 0;
}

// The usable pages are moved into the new reservation, not copied.
uint8_t* regrow(uint8_t* start, size_t reserved, size_t usable, size_t size) {
    uint8_t* moved = reserve(size);
    if (moved == nullptr) {
        return nullptr;
    }
    if (usable > 0 &&
        mremap(start, usable, usable, MREMAP_MAYMOVE | MREMAP_FIXED, moved) == MAP_FAILED) {
        munmap(moved, size);
        return nullptr;
    }
    munmap(start + usable, reserved - usable);
    return moved;
}

Error read_input(void* buffer, size_t count, size_t& done) {
    ssize_t got;
    do {
        got = read(STDIN_FILENO, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return last_error();
    }
    done = static_cast<size_t>(got);
    return Error{};
}

std::string describe(const Error& error) {
    switch (error.fault) {
    case Fault::exists:
        return std::strerror(error.code != 0 ? static_cast<int>(error.code) : EEXIST);
    case Fault::missing:
        return std::strerror(ENOENT);
    case Fault::full:
        return std::strerror(ENOSPC);
    case Fault::bad_handle:
        return std::strerror(EBADF);
    case Fault::invalid:
        return std::strerror(EINVAL);
    case Fault::denied:
        return std::strerror(EACCES);
    default:
        return std::strerror(error.code != 0 ? static_cast<int>(error.code) : EIO);
    }
}

std::string subject(const std::string& path) {
    return path;
}

} // namespace

const host::Syscalls& host::native_syscalls() {
    static const Syscalls calls{
        .open_directory = open_directory,
        .directory_identity = directory_identity,
        .close_directory = close_directory,
        .spell_as_on_disk = spell_as_on_disk,
        .open_file = open_file,
        .create_file = create_file,
        .status_at = status_at,
        .status_of = status_of,
        .give_rights = posix::give_rights,
        .restore_rights = posix::restore_rights,
        .read_at = read_at,
        .write_at = write_at,
        .start_writeback = start_writeback,
        .set_length = set_length,
        .flush = flush,
        .close_file = close_file,
        .rename_no_replace = rename_no_replace,
        .link = link,
        .rename_plain = rename_plain,
        .lock_directory = lock_directory,
        .unlock_directory = unlock_directory,
        .create_unnamed = create_unnamed,
        .name_unnamed = name_unnamed,
        .lock_file = lock_file,
        .unlock_file = unlock_file,
        .own_and_private = own_and_private,
        .set_permissions = set_permissions,
        .remove_on_interrupt = remove_on_interrupt,
        // Names are matched ignoring the case of ASCII letters alone, as DOS matches them.
        .folded_name = nullptr,
        .is_device_name = nullptr,
        .remove = remove,
        .reserve = reserve,
        .commit = commit,
        .regrow = regrow,
        .read_input = read_input,
        .describe = describe,
        .subject = subject,
    };
    return calls;
}
