// Files on a POSIX host (Linux), with what the conversion relies on.
//
// A conversion is held in the directory that was searched: file_select opens that directory
// once (or keeps the handle of the file before it, when the directory is the same), checks
// that the path still names it, and every operation on a name in it until the next file_select
// is made relative to that handle. A directory swapped for another, or for a link to another,
// after the search is then never written in.
//
// Only plain files are opened, never through a symbolic link; a create is always of a new file
// (O_EXCL), made open to its owner alone and given the rights of the file it is a copy of (owner,
// group, mode with the set-id bits, the POSIX access ACL) before any data; a rename never
// replaces a file; the close of a created file waits for its data to be on the disk.
//
// Needs Linux 3.15 and glibc 2.28 for renameat2 with RENAME_NOREPLACE. Where a file system takes
// no rename flags (EINVAL: NFS, some FUSE file systems) the rename is a hard link to the new name
// and the removal of the old one: the link refuses a taken name as the flag does, and a crash
// between the two leaves the file whole under both names, which loses nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/host_console.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "posix_identity.h"
#include "posix_paths.h"

namespace {

// A created file's writeback is started every WRITEBACK_STEP bytes, so the flush at its close
// waits for little more than the last step instead of the whole file.
constexpr uint64_t WRITEBACK_STEP = uint64_t{4} << 20;

// What the backend knows of one open handle.
struct OpenFile {
    int descriptor = -1;
    bool created = false;  // by file_create: flushed at its close
    bool reading = false;  // opened with OPEN_READ: a possible source of a new file's rights
    uint64_t order = 0;    // when it was opened, to find the last one opened for reading
    struct stat status {}; // as it was when opened
    uint64_t position = 0; // the file pointer, kept here: reads and writes are positioned
    bool at_end = false;   // the last read ended a short block at the size seen at the open
    uint64_t written = 0;  // created: bytes written, and where the writeback has reached
    uint64_t writeback_from = 0;
    std::string name;   // created in the selected directory: its name there
    bool holes = false; // created: file_write_hole left holes, up to `end` at most
    uint64_t end = 0;
};

std::vector<OpenFile> open_files;
uint64_t opened_so_far = 0;

OpenFile* record_of(FileHandle handle) {
    for (OpenFile& file : open_files) {
        if (file.descriptor == handle) {
            return &file;
        }
    }
    errno = EBADF;
    return nullptr;
}

void forget(FileHandle handle) {
    for (size_t i = 0; i < open_files.size(); ++i) {
        if (open_files[i].descriptor == handle) {
            open_files.erase(open_files.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
    }
}

// The file the next created one is a copy of: the last opened for reading, still open.
const OpenFile* rights_source() {
    const OpenFile* source = nullptr;
    for (const OpenFile& file : open_files) {
        if (file.reading && (source == nullptr || file.order > source->order)) {
            source = &file;
        }
    }
    return source;
}

// The directory of the conversion under way, from file_select to the next one.
struct Selection {
    int directory = -1;    // a handle on it
    posix::Identity held;  // its device and inode
    std::string prefix;    // the FileList's spelling of it, through its last "/"
    std::string name;      // the selected file's own name in it
    posix::Identity file;  // the file pass 1 found
    bool opened = false;   // file_open has seen the selected file
    struct stat seen {};   // and what it saw
    std::string moved_to;  // the name a rename gave the selected file
    std::string copy_name; // the last copy closed in the directory, and what it is
    posix::Identity copy;
    bool gives_acl = false; // its files start with its default ACL
};

Selection selection;

// Each file found in pass 1 and since replaced by its converted copy, with that copy: a
// FileList that names one file twice finds the copy under the name the second time.
struct IdentityHash {
    size_t operator()(const posix::Identity& identity) const {
        return std::hash<uint64_t>{}(identity.inode * 31 + identity.device);
    }
};
std::unordered_map<posix::Identity, posix::Identity, IdentityHash> replacements;

bool is_replacement(const posix::Identity& found, const posix::Identity& now) {
    const auto known = replacements.find(found);
    return known != replacements.end() && known->second == now;
}

void release_selection() {
    if (selection.directory >= 0) {
        close(selection.directory);
    }
    selection = Selection{};
}

// A reason names the other file concerned by the path the logic gave for it.
void fail(const char* subject, int error) {
    host_set_reason(subject, std::strerror(error));
}

void fail(const char* subject, const char* text) {
    host_set_reason(subject, text);
}

// Splits `path` at its last "/" into the directory prefix (through it) and the name.
void split(const char* path, std::string& prefix, std::string& name) {
    const char* last = std::strrchr(path, '/');
    const size_t end = last == nullptr ? 0 : static_cast<size_t>(last - path) + 1;
    prefix.assign(path, end);
    name.assign(path + end);
}

// Where an operation on `path` acts: a directory handle and a name in it. In the selected
// directory that is its handle and the name as given; elsewhere (no conversion selected) the
// directory is resolved and opened for the operation, and an existing file's name is looked up
// in any case when it does not exist as typed.
class Place {
  public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
        if (owned_ >= 0) {
            close(owned_);
        }
    }

    bool locate(const char* path, bool existing) {
        std::string prefix;
        split(path, prefix, name);
        if (name.empty()) {
            errno = EISDIR;
            return false;
        }
        if (selection.directory >= 0 && prefix == selection.prefix) {
            directory = selection.directory;
            selected = true;
            return true;
        }
        std::string host;
        if (!posix::resolve_directory(prefix, host)) {
            return false;
        }
        owned_ = open(posix::system_path(host), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (owned_ < 0) {
            return false;
        }
        directory = owned_;
        struct stat status;
        if (existing && fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            spell_as_on_disk();
        }
        return true;
    }

    // True when this is the selected file, in the selected directory.
    bool is_selected_file() const { return selected && name == selection.name; }

    int directory = AT_FDCWD;
    std::string name;
    bool selected = false;

  private:
    void spell_as_on_disk() {
        const int listing_handle = dup(owned_);
        DIR* listing = listing_handle >= 0 ? fdopendir(listing_handle) : nullptr;
        if (listing == nullptr) {
            if (listing_handle >= 0) {
                close(listing_handle);
            }
            return;
        }
        while (const dirent* entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
                names::same_ignoring_case(entry->d_name, name.c_str())) {
                name = entry->d_name;
                break;
            }
        }
        closedir(listing);
    }

    int owned_ = -1;
};

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when files made in `directory` may start with an ACL of their own, from its default
// ACL. Where the answer cannot be had the copy is treated as if it had one, which is then
// taken away from a copy of a file without one.
bool gives_acl(int directory) {
    return fgetxattr(directory, "system.posix_acl_default", nullptr, 0) >= 0 ||
           (errno != ENODATA && errno != ENOTSUP);
}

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

// Owner and group first (a change of owner clears the set-id bits), then the mode, then the
// ACL, which sets the group bits to its mask. The owner and group are given even when they
// may be the created file's already: the call costs what a check would, and Linux accepts an
// unchanged owner from anyone.
bool keep_access_rights(const OpenFile& source, int to, bool inherited) {
    return fchown(to, source.status.st_uid, source.status.st_gid) == 0 &&
           fchmod(to, source.status.st_mode & 07777) == 0 &&
           copy_access_acl(source.descriptor, to, inherited);
}

// Renames without replacing: an existing `to` makes it fail with EEXIST.
int rename_without_replacing(int from_directory, const char* from, int to_directory,
                             const char* to) {
    if (renameat2(from_directory, from, to_directory, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return -1;
    }
    if (linkat(from_directory, from, to_directory, to, 0) != 0) {
        return -1;
    }
    if (unlinkat(from_directory, from, 0) != 0) {
        const int error = errno;
        unlinkat(to_directory, to, 0);
        errno = error;
        return -1;
    }
    return 0;
}

FileHandle remember(int descriptor, const struct stat& status, bool created, bool reading) {
    OpenFile file;
    file.descriptor = descriptor;
    file.created = created;
    file.reading = reading;
    file.order = ++opened_so_far;
    file.status = status;
    open_files.push_back(file);
    return descriptor;
}

} // namespace

int16_t file_select(const char* path, const uint8_t* identity) {
    host_clear_reason();
    std::string prefix;
    std::string name;
    split(path, prefix, name);
    const posix::Identity directory = posix::get_identity(identity);
    const posix::Identity file = posix::get_identity(identity + posix::IDENTITY_PART_SIZE);

    std::string host;
    const std::string* remembered = posix::remembered_directory(prefix);
    if (remembered != nullptr) {
        host = *remembered;
    } else if (!posix::resolve_directory(prefix, host)) {
        fail(prefix.c_str(), errno);
        release_selection();
        return -1;
    }

    // The handle of the file before stays when the directory is the same; the path must still
    // lead there.
    struct stat status;
    if (selection.directory >= 0 && selection.held == directory) {
        if (stat(posix::system_path(host), &status) != 0) {
            fail(prefix.c_str(), errno);
            release_selection();
            return -1;
        }
    } else {
        release_selection();
        const int handle = open(posix::system_path(host), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0) {
            fail(prefix.c_str(), errno);
            return -1;
        }
        if (fstat(handle, &status) != 0) {
            fail(prefix.c_str(), errno);
            close(handle);
            return -1;
        }
        selection.directory = handle;
        selection.held = posix::identity_of(status);
        selection.gives_acl = gives_acl(handle);
    }
    if (posix::identity_of(status) != directory) {
        fail(prefix.empty() ? "." : prefix.c_str(),
             "the directory is not the one that was searched");
        release_selection();
        return -1;
    }
    // The file itself is checked where it is opened, before anything is made or renamed.
    selection.prefix = prefix;
    selection.name = name;
    selection.file = file;
    selection.opened = false;
    selection.moved_to.clear();
    selection.copy_name.clear();
    return 0;
}

FileHandle file_open(const char* path, uint8_t mode) {
    host_clear_reason();
    int access = 0;
    if (mode == OPEN_READ) {
        access = O_RDONLY;
    } else if (mode == OPEN_READ_WRITE) {
        access = O_RDWR;
    } else {
        fail(nullptr, EINVAL);
        return -1;
    }
    Place place;
    if (!place.locate(path, true)) {
        fail(nullptr, errno);
        return -1;
    }
    // O_NONBLOCK: a FIFO under the name is not waited on; a plain file ignores the flag.
    const int descriptor = openat(place.directory, place.name.c_str(),
                                  access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        fail(nullptr, errno == ELOOP ? "a symbolic link, not a file" : std::strerror(errno));
        return -1;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        fail(nullptr, errno);
        close(descriptor);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        fail(nullptr, "not a plain file");
        close(descriptor);
        return -1;
    }
    if (place.is_selected_file()) {
        if (posix::identity_of(status) != selection.file &&
            !is_replacement(selection.file, posix::identity_of(status))) {
            fail(nullptr, "not the file that was found");
            close(descriptor);
            return -1;
        }
        selection.opened = true;
        selection.seen = status;
    }
    return remember(descriptor, status, false, mode == OPEN_READ);
}

FileHandle file_create(const char* path) {
    host_clear_reason();
    Place place;
    if (!place.locate(path, false)) {
        fail(path, errno);
        return -1;
    }
    const OpenFile* source = rights_source();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    const mode_t first_mode = source != nullptr ? 0600 : 0666;
    int descriptor = openat(place.directory, place.name.c_str(), flags, first_mode);
    if (descriptor < 0 && errno == EEXIST) {
        // A leftover plain file with no other name is removed and the name made afresh; one
        // that others could still hold open is never written into. Anything else stays.
        struct stat status;
        if (fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(path, errno);
            return -1;
        }
        if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
            fail(path, EEXIST);
            return -1;
        }
        if (unlinkat(place.directory, place.name.c_str(), 0) != 0) {
            fail(path, errno);
            return -1;
        }
        descriptor = openat(place.directory, place.name.c_str(), flags, first_mode);
    }
    if (descriptor < 0) {
        fail(path, errno);
        return -1;
    }
    struct stat status {};
    const bool inherited =
        source != nullptr && (place.selected ? selection.gives_acl : gives_acl(place.directory));
    if (source != nullptr && !keep_access_rights(*source, descriptor, inherited)) {
        fail(path, errno);
        unlinkat(place.directory, place.name.c_str(), 0);
        close(descriptor);
        return -1;
    }
    if (source != nullptr) {
        status.st_mode = source->status.st_mode;
    }
    const FileHandle handle = remember(descriptor, status, true, false);
    if (place.selected) {
        open_files.back().name = place.name;
    }
    return handle;
}

int16_t file_close(FileHandle handle) {
    host_clear_reason();
    OpenFile* file = record_of(handle);
    if (file == nullptr) {
        fail(nullptr, EBADF);
        return -1;
    }
    bool closed = true;
    if (file->created) {
        // An ordinary user's writes clear the set-id bits: they are given again.
        const mode_t mode = file->status.st_mode & 07777;
        if ((mode & (S_ISUID | S_ISGID)) != 0 && fchmod(handle, mode) != 0) {
            fail(nullptr, errno);
            closed = false;
        }
        // Holes at the end of the copy make no data: its length is given.
        if (closed && file->holes && ftruncate(handle, static_cast<off_t>(file->end)) != 0) {
            fail(nullptr, errno);
            closed = false;
        }
        // The safety of a conversion through temporary files rests on the new copy being on
        // the disk before it replaces the file.
        if (fsync(handle) != 0) {
            fail(nullptr, errno);
            closed = false;
        }
        struct stat status;
        if (closed && !file->name.empty() && fstat(handle, &status) == 0) {
            selection.copy_name = file->name;
            selection.copy = posix::identity_of(status);
        }
    }
    forget(handle);
    // Linux releases the descriptor even when close reports EINTR.
    if (close(handle) != 0 && errno != EINTR) {
        fail(nullptr, errno);
        closed = false;
    }
    return closed ? 0 : -1;
}

ByteResult file_read(FileHandle handle, void* buffer, ByteCount count) {
    host_clear_reason();
    OpenFile* file = record_of(handle);
    if (file == nullptr || count > BLOCK_SIZE) {
        fail(nullptr, file == nullptr ? EBADF : EINVAL);
        return -1;
    }
    const uint64_t size = static_cast<uint64_t>(file->status.st_size);
    // The read after a short one that reached the size the file had when opened would find
    // the end there; it is not made again.
    if (file->at_end && file->position == size) {
        return 0;
    }
    file->at_end = false;
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(handle, static_cast<char*>(buffer) + done, count - done,
                                  static_cast<off_t>(file->position));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(nullptr, errno);
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
        file->position += static_cast<uint64_t>(got);
        if (done < count && file->position == size) {
            file->at_end = true;
            break;
        }
    }
    return static_cast<ByteResult>(done);
}

ByteResult file_write(FileHandle handle, const void* buffer, ByteCount count) {
    host_clear_reason();
    OpenFile* file = record_of(handle);
    if (file == nullptr || count > BLOCK_SIZE) {
        fail(nullptr, file == nullptr ? EBADF : EINVAL);
        return -1;
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(handle, static_cast<const char*>(buffer) + done, count - done,
                                   static_cast<off_t>(file->position));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            fail(nullptr, put == 0 ? ENOSPC : errno);
            return -1;
        }
        done += static_cast<size_t>(put);
        file->position += static_cast<uint64_t>(put);
    }
    if (file->created) {
        file->end = file->position > file->end ? file->position : file->end;
        file->written += count;
        if (file->written - file->writeback_from >= WRITEBACK_STEP) {
            // Only a start: the fsync at the close still waits for the data and reports
            // failures.
            sync_file_range(handle, static_cast<off_t>(file->writeback_from),
                            static_cast<off_t>(file->written - file->writeback_from),
                            SYNC_FILE_RANGE_WRITE);
            file->writeback_from = file->written;
        }
    }
    return static_cast<ByteResult>(count);
}

ByteResult file_write_hole(FileHandle handle, const void* zeros, ByteCount count) {
    host_clear_reason();
    OpenFile* file = record_of(handle);
    if (file == nullptr || !file->created) {
        return file_write(handle, zeros, count);
    }
    if (count > BLOCK_SIZE) {
        fail(nullptr, EINVAL);
        return -1;
    }
    // A new file reads as zeros where nothing was written: the pointer moves past them.
    file->position += count;
    file->end = file->position > file->end ? file->position : file->end;
    file->holes = true;
    return static_cast<ByteResult>(count);
}

int16_t file_rename(const char* old_path, const char* new_path) {
    host_clear_reason();
    Place from;
    Place to;
    if (!from.locate(old_path, true)) {
        fail(old_path, errno);
        return -1;
    }
    if (!to.locate(new_path, false)) {
        fail(new_path, errno);
        return -1;
    }
    const bool moving_selected = from.is_selected_file();
    if (moving_selected && selection.opened) {
        // The copy was made of the file as file_open saw it; a file that changed since (an
        // append while it was copied) keeps its name and its data.
        struct stat now;
        if (fstatat(from.directory, from.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(nullptr, errno);
            return -1;
        }
        if (posix::identity_of(now) != posix::identity_of(selection.seen) ||
            now.st_size != selection.seen.st_size ||
            !same_time(now.st_ctim, selection.seen.st_ctim)) {
            fail(nullptr, "the file changed while it was converted");
            return -1;
        }
    }
    if (rename_without_replacing(from.directory, from.name.c_str(), to.directory,
                                 to.name.c_str()) != 0) {
        const int error = errno;
        // The reason names the other file concerned; the selected one is the message's own.
        const char* subject = error == EEXIST ? new_path : old_path;
        fail(subject == old_path && moving_selected ? nullptr : subject, error);
        return -1;
    }
    if (moving_selected && to.selected) {
        selection.moved_to = to.name;
    }
    if (to.is_selected_file() && from.selected && !selection.copy_name.empty() &&
        from.name == selection.copy_name) {
        replacements.insert_or_assign(selection.file, selection.copy);
    }
    return 0;
}

int16_t file_delete(const char* path) {
    host_clear_reason();
    Place place;
    if (!place.locate(path, true)) {
        fail(path, errno);
        return -1;
    }
    // The selected file under the name a rename of this conversion gave it is known to be a
    // plain file; any other name is looked at first.
    if (!(place.selected && !selection.moved_to.empty() && place.name == selection.moved_to)) {
        struct stat status;
        if (fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(path, errno);
            return -1;
        }
        if (!S_ISREG(status.st_mode)) {
            fail(path, "not a plain file");
            return -1;
        }
    }
    if (unlinkat(place.directory, place.name.c_str(), 0) != 0) {
        fail(path, errno);
        return -1;
    }
    return 0;
}

SeekResult file_seek(FileHandle handle, FileOffset offset, uint8_t origin) {
    host_clear_reason();
    OpenFile* file = record_of(handle);
    if (file == nullptr || origin != SEEK_FROM_START ||
        offset > static_cast<FileOffset>(std::numeric_limits<off_t>::max())) {
        fail(nullptr, file == nullptr ? EBADF : EINVAL);
        return -1;
    }
    file->position = offset;
    return static_cast<SeekResult>(offset);
}
