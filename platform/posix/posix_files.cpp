// File operations on host files, with the DOS behaviour the conversion relies on: only plain
// files are opened, a create never writes through a symbolic link, a rename never replaces a
// file, and the close of a created file commits its data.
//
// Access rights, which DOS does not have: a file made by file_create takes the permission
// bits, owner, group and POSIX ACL of the file open for reading at that moment (the input of
// the conversion), so the copy that replaces a file opens it to nobody new. Where the owner or
// group cannot be given (an ordinary user converting another user's file) the create fails and
// removes what it made, so the conversion stops before any rename with the old file intact.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include "platform/platform.h"
#include "posix_paths.h"

namespace {

// Handles made by file_create, whose close flushes them, with the set-user-ID and set-group-ID
// bits they are to keep (an ordinary user's write clears them).
std::map<int, mode_t> created_files;
// The handle last opened for reading, while it is open: the source of a new file's rights.
int reading_file = -1;

// The handle whose file pointer the backend keeps itself. A handle's first seek from the start
// is made for real, which checks the handle; its later ones only set `kept_position`, and its
// reads and writes go there through pread and pwrite. So the seek before every block rewritten
// in place costs no system call of its own.
int kept_handle = -1;
off_t kept_position = 0;
int checked_handle = -1;

// Hands the file pointer back to the kernel, for a handle whose position the backend kept.
void release_kept_position() {
    if (kept_handle != -1) {
        lseek(kept_handle, kept_position, SEEK_SET);
        kept_handle = -1;
    }
}

#if defined(__linux__)
// The created file being written: its writeback is started every WRITEBACK_STEP bytes, so the
// flush at its close waits for little more than the last step instead of the whole file.
constexpr off_t WRITEBACK_STEP = off_t{4} << 20;
int written_handle = -1;
off_t written_bytes = 0;
off_t writeback_from = 0;

void start_writeback(int handle, size_t count) {
    if (handle != written_handle) {
        return;
    }
    written_bytes += static_cast<off_t>(count);
    if (written_bytes - writeback_from >= WRITEBACK_STEP) {
        // Only a start: the fsync at the close still waits for the data and reports failures.
        sync_file_range(handle, writeback_from, written_bytes - writeback_from,
                        SYNC_FILE_RANGE_WRITE);
        writeback_from = written_bytes;
    }
}
#endif

int16_t as_handle(int descriptor) {
    if (descriptor < 0) {
        return -1;
    }
    if (descriptor > std::numeric_limits<int16_t>::max()) {
        close(descriptor);
        return -1;
    }
    return static_cast<int16_t>(descriptor);
}

// Opens an existing entry without following a link and without waiting on a FIFO, keeping it
// only when it is a plain file.
int open_plain_file(const std::string& host, int access) {
    const int descriptor = open(host.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return -1;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

#if defined(__linux__)
// The access ACL, where the file system keeps one; without it the mode bits are the rights.
bool copy_access_acl(int from, int to) {
    const char* const name = "system.posix_acl_access";
    const ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) {
        return errno == ENODATA || errno == ENOTSUP;
    }
    std::vector<char> value(static_cast<size_t>(size));
    const ssize_t read = fgetxattr(from, name, value.data(), value.size());
    if (read < 0) {
        return errno == ENODATA || errno == ENOTSUP;
    }
    return fsetxattr(to, name, value.data(), static_cast<size_t>(read), 0) == 0 || errno == ENOTSUP;
}
#else
bool copy_access_acl(int, int) {
    return true;
}
#endif

// Owner and group first (a change of owner may clear the set-id bits), then the mode, then the
// ACL, which sets the group bits to its mask.
bool keep_access_rights(int from, int to, mode_t& mode) {
    struct stat source;
    struct stat target;
    if (fstat(from, &source) != 0 || fstat(to, &target) != 0) {
        return false;
    }
    const uid_t owner = source.st_uid == target.st_uid ? static_cast<uid_t>(-1) : source.st_uid;
    const gid_t group = source.st_gid == target.st_gid ? static_cast<gid_t>(-1) : source.st_gid;
    if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
        fchown(to, owner, group) != 0) {
        return false;
    }
    mode = source.st_mode & 07777;
    return fchmod(to, mode) == 0 && copy_access_acl(from, to);
}

int flush_to_disk(int descriptor) {
#if defined(__APPLE__)
    // On macOS fsync leaves the data in the drive's cache.
    return fcntl(descriptor, F_FULLFSYNC);
#else
    return fsync(descriptor);
#endif
}

int rename_without_replacing(const char* from, const char* to) {
#if defined(__APPLE__)
    return renamex_np(from, to, RENAME_EXCL);
#else
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return -1;
    }
    // The file system takes no flags: a hard link refuses a taken name too, in two steps.
    if (link(from, to) != 0) {
        return -1;
    }
    if (unlink(from) != 0) {
        unlink(to);
        return -1;
    }
    return 0;
#endif
}

} // namespace

int16_t file_create(const char* path) {
    posix::HostPath host;
    bool exists = false;
    if (!posix::resolve_new(path, host, exists)) {
        return -1;
    }
    const std::string full = host.full();
    posix::OwnChange change(host.directory);
    const bool has_source = reading_file >= 0;
    bool made = true;
    // O_EXCL and O_NOFOLLOW: a link standing under the name, even a dangling one, is never
    // written through.
    int descriptor = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          has_source ? 0600 : 0666);
    if (descriptor < 0 && errno == EEXIST) {
        // A plain file already there is emptied, as DOS does, once the rights have been set;
        // not one with other links, whose other names would lose their data.
        made = false;
        descriptor = open_plain_file(full, O_WRONLY);
        struct stat status;
        if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || status.st_nlink != 1)) {
            close(descriptor);
            return -1;
        }
    }
    if (descriptor < 0) {
        return -1;
    }
    if (made) {
        change.added(host.name);
    }
    mode_t mode = 0;
    bool ready = !has_source || keep_access_rights(reading_file, descriptor, mode);
    if (ready && !made) {
        ready = ftruncate(descriptor, 0) == 0;
    }
    if (!ready) {
        if (made && unlink(full.c_str()) == 0) {
            change.removed(host.name);
        }
        close(descriptor);
        return -1;
    }
    const int16_t handle = as_handle(descriptor);
    if (handle >= 0) {
        created_files[handle] = mode;
#if defined(__linux__)
        written_handle = handle;
        written_bytes = 0;
        writeback_from = 0;
#endif
    }
    return handle;
}

int16_t file_open(const char* path, uint8_t mode) {
    int access = 0;
    if (mode == OPEN_READ) {
        access = O_RDONLY;
    } else if (mode == 1) {
        access = O_WRONLY;
    } else if (mode == OPEN_READ_WRITE) {
        access = O_RDWR;
    } else {
        return -1;
    }
    posix::HostPath host;
    if (!posix::resolve_existing(path, host)) {
        return -1;
    }
    const int16_t handle = as_handle(open_plain_file(host.full(), access));
    if (handle >= 0 && mode == OPEN_READ) {
        reading_file = handle;
    }
    return handle;
}

int16_t file_close(int16_t handle) {
    if (handle < 0) {
        return -1;
    }
    bool closed = true;
    const auto created = created_files.find(handle);
    if (created != created_files.end()) {
        if ((created->second & (S_ISUID | S_ISGID)) != 0 && fchmod(handle, created->second) != 0) {
            closed = false;
        }
        // DOS commits a file at its close, and the safety of a conversion through temporary
        // files rests on the new copy being on the disk before it replaces the file.
        if (flush_to_disk(handle) != 0) {
            closed = false;
        }
        created_files.erase(created);
    }
    if (handle == reading_file) {
        reading_file = -1;
    }
    if (handle == kept_handle) {
        kept_handle = -1;
    }
    if (handle == checked_handle) {
        checked_handle = -1;
    }
#if defined(__linux__)
    if (handle == written_handle) {
        written_handle = -1;
    }
#endif
    // Linux releases the descriptor even when close reports EINTR.
    if (close(handle) != 0 && errno != EINTR) {
        closed = false;
    }
    return closed ? 0 : -1;
}

int16_t file_read(int16_t handle, void* buffer, uint16_t count) {
    const size_t wanted = count > std::numeric_limits<int16_t>::max()
                              ? static_cast<size_t>(std::numeric_limits<int16_t>::max())
                              : count;
    size_t done = 0;
    while (done < wanted) {
        char* const into = static_cast<char*>(buffer) + done;
        const ssize_t got = handle == kept_handle
                                ? pread(handle, into, wanted - done, kept_position)
                                : read(handle, into, wanted - done);
        if (got > 0 && handle == kept_handle) {
            kept_position += got;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int16_t>(done);
}

int16_t file_write(int16_t handle, const void* buffer, uint16_t count) {
    if (count > std::numeric_limits<int16_t>::max()) {
        return -1;
    }
    size_t done = 0;
    while (done < count) {
        const char* const from = static_cast<const char*>(buffer) + done;
        const ssize_t put = handle == kept_handle
                                ? pwrite(handle, from, count - done, kept_position)
                                : write(handle, from, count - done);
        if (put > 0 && handle == kept_handle) {
            kept_position += put;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return -1;
        }
        done += static_cast<size_t>(put);
    }
#if defined(__linux__)
    start_writeback(handle, count);
#endif
    return static_cast<int16_t>(count);
}

int16_t file_rename(const char* old_path, const char* new_path) {
    posix::HostPath from;
    posix::HostPath to;
    bool taken = false;
    // A new name taken in any case is refused, as on DOS, where the two are the same name.
    if (!posix::resolve_existing(old_path, from) || !posix::resolve_new(new_path, to, taken) ||
        taken) {
        return -1;
    }
    posix::OwnChange leaving(from.directory);
    posix::OwnChange arriving(to.directory);
    if (rename_without_replacing(from.full().c_str(), to.full().c_str()) != 0) {
        return -1;
    }
    leaving.removed(from.name);
    arriving.added(to.name);
    return 0;
}

int16_t file_delete(const char* path) {
    posix::HostPath host;
    struct stat status;
    if (!posix::resolve_existing(path, host) || lstat(host.full().c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return -1;
    }
    posix::OwnChange change(host.directory);
    if (unlink(host.full().c_str()) != 0) {
        return -1;
    }
    change.removed(host.name);
    return 0;
}

int32_t file_seek(int16_t handle, uint32_t offset, uint8_t origin) {
    if (origin == SEEK_FROM_START && handle >= 0 &&
        (handle == kept_handle || handle == checked_handle)) {
        if (handle != kept_handle) {
            release_kept_position();
            kept_handle = handle;
        }
        kept_position = static_cast<off_t>(offset);
        return static_cast<int32_t>(offset);
    }
    release_kept_position();
    off_t position = -1;
    if (origin == SEEK_FROM_START) {
        position = lseek(handle, static_cast<off_t>(offset), SEEK_SET);
    } else if (origin == 1 || origin == 2) {
        // From the current position or the end, DOS takes the offset as signed.
        position = lseek(handle, static_cast<off_t>(static_cast<int32_t>(offset)),
                         origin == 1 ? SEEK_CUR : SEEK_END);
    }
    if (position < 0) {
        return -1;
    }
    if (origin == SEEK_FROM_START) {
        checked_handle = handle;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(position));
}
