// The directories of a search on a POSIX host. Each entry is examined without following a
// link; a link to a directory counts as that directory, and DOS's attributes stand for what
// POSIX has: a dot name is hidden, a device, FIFO, socket or any other link is a system entry,
// and a plain file without its owner's write bit is read-only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/dos_wildcard.h"
#include "platform/host/host_console.h"
#include "platform/host/host_find.h"
#include "platform/host/host_run.h"
#include "platform/names.h"
#include "posix_identity.h"
#include "posix_paths.h"

struct host::Directory {
    int descriptor = -1;    // the directory's handle, owned by the run's kept directory
    DIR* listing = nullptr; // its own listing, made at the first read
    std::string prefix;     // as typed, for the reasons of failures
    uint8_t identity[posix::IDENTITY_PART_SIZE] = {};
};

namespace {

// The directory of the last search stays open for the next search of the same prefix: a
// shell's glob gives the program one name per word, and each name is looked up by a search of
// its own (twice: once to tell a file from a directory). It serves while the path still leads
// to it, which one stat tells where a walk, an open and a close would be needed.
posix::KeptDirectory& kept_directory() {
    return host::run().backend.kept;
}

bool is_dot_entry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Fills `entry` for `name`, whose own status (not followed) is `status`; 0, or the DOS code of
// a failure to examine it.
int16_t examine(host::Directory* directory, const char* name, const struct stat& own,
                host::Entry& entry) {
    struct stat status = own;
    entry.name = name;
    entry.refusal = nullptr;
    if (S_ISLNK(own.st_mode)) {
        struct stat target;
        // A link whose target is missing or not a directory stays a system entry.
        if (fstatat(directory->descriptor, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            status = target;
        }
    }
    if (S_ISDIR(status.st_mode)) {
        entry.attribute = ATTR_DIRECTORY;
    } else if (S_ISREG(status.st_mode)) {
        entry.attribute = (status.st_mode & S_IWUSR) != 0 ? 0 : ATTR_READ_ONLY;
    } else {
        entry.attribute = ATTR_SYSTEM;
        entry.refusal = S_ISLNK(status.st_mode)    ? "a symbolic link, which quib does not follow"
                        : S_ISFIFO(status.st_mode) ? "not a regular file (a FIFO)"
                        : S_ISSOCK(status.st_mode) ? "not a regular file (a socket)"
                        : S_ISCHR(status.st_mode)  ? "not a regular file (a character device)"
                        : S_ISBLK(status.st_mode)  ? "not a regular file (a block device)"
                                                   : "not a regular file";
    }
    if (name[0] == '.') {
        entry.attribute |= ATTR_HIDDEN;
    }
    entry.size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    entry.modified = static_cast<int64_t>(status.st_mtim.tv_sec);
    std::memcpy(entry.identity, directory->identity, posix::IDENTITY_PART_SIZE);
    posix::put_identity(entry.identity + posix::IDENTITY_PART_SIZE, status);
    return 0;
}

int16_t read_fault(host::Directory* directory, const char* name) {
    const std::string subject = directory->prefix + name;
    host_set_reason(subject.c_str(), std::strerror(errno));
    return ERROR_READ_FAULT;
}

// The next name of the directory's listing; nullptr at its end or on a failure (errno then
// set).
const char* next_name(host::Directory* directory) {
    if (directory->listing == nullptr) {
        // A handle of its own, read from the start whatever searches came before.
        directory->listing = posix::open_listing(
            openat(directory->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory->listing == nullptr) {
            return nullptr;
        }
    }
    errno = 0;
    const dirent* entry = readdir(directory->listing);
    return entry != nullptr ? entry->d_name : nullptr;
}

// The name of the entry `name` of `directory` (whose status is `status`) as the directory
// spells it. A file system that ignores case finds "ch01.doc" for "CH01.DOC", and the name
// printed must be the one on disk: where the name in another case is found too, the listing
// tells the spelling (the exact name, when it is there).
std::string spelling_on_disk(host::Directory* directory, const std::string& name,
                             const struct stat& status) {
    std::string other = name;
    for (char& c : other) {
        if (names::is_ascii_letter(c)) {
            c = static_cast<char>(c ^ 0x20);
        }
    }
    // Some file systems (FUSE ones) number an entry afresh for each name it is looked up by:
    // that the other spelling exists is the sign, and the listing decides.
    struct stat found;
    if (other == name ||
        fstatat(directory->descriptor, other.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        found.st_dev != status.st_dev) {
        return name;
    }
    std::string spelling = name;
    DIR* listing =
        posix::open_listing(openat(directory->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) {
        return spelling;
    }
    while (const dirent* entry = readdir(listing)) {
        if (name == entry->d_name) {
            spelling = name;
            break;
        }
        // Where case is ignored, no other entry equals it in any case.
        if (spelling == name && names::same_ignoring_case(entry->d_name, name.c_str())) {
            spelling = entry->d_name;
        }
    }
    closedir(listing);
    return spelling;
}

// True when the kept handle is of `path` and the path still leads to it (a relative path
// follows the current directory).
bool kept_is(const std::string& path) {
    const posix::KeptDirectory& kept = kept_directory();
    if (kept.descriptor < 0 || kept.prefix != path) {
        return false;
    }
    const std::string* directory = posix::remembered_directory(path);
    struct stat status;
    uint8_t identity[posix::IDENTITY_PART_SIZE];
    if (directory == nullptr || stat(posix::system_path(*directory), &status) != 0) {
        return false;
    }
    posix::put_identity(identity, status);
    return std::memcmp(identity, kept.identity, sizeof identity) == 0;
}

// Standard output and error stay the same files for the whole run, and the program the same
// program: each is looked at once. The kernel's link to the running executable is what was
// started, whatever name started it.
const posix::OwnFiles& own_files() {
    posix::OwnFiles& own = host::run().backend.own;
    if (!own.looked) {
        own.looked = true;
        for (int i = 0; i < 2; ++i) {
            struct stat status;
            own.stream_is_file[i] = fstat(i + 1, &status) == 0 && S_ISREG(status.st_mode);
            own.streams[i] = posix::identity_of(status);
        }
        struct stat status;
        own.program_known = stat("/proc/self/exe", &status) == 0;
        own.program = posix::identity_of(status);
    }
    return own;
}

} // namespace

// The backend's entries of the find table (host_find.h).
namespace host::native_find {

host::Directory* open_directory(const std::string& path, int16_t& error) {
    posix::KeptDirectory& kept = kept_directory();
    if (kept_is(path)) {
        auto* opened = new host::Directory;
        opened->descriptor = kept.descriptor;
        opened->prefix = path;
        std::memcpy(opened->identity, kept.identity, sizeof opened->identity);
        return opened;
    }
    std::string directory;
    int descriptor = posix::open_directory(path, directory);
    struct stat status;
    if (descriptor >= 0 && fstat(descriptor, &status) != 0) {
        close(descriptor);
        descriptor = -1;
    }
    if (descriptor < 0) {
        error = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        const char* refused = posix::refused_link();
        if (refused != nullptr) {
            host_set_reason(refused, "a symbolic link of another user, not followed");
        } else {
            host_set_reason(nullptr, std::strerror(errno));
        }
        return nullptr;
    }
    if (kept.descriptor >= 0) {
        close(kept.descriptor);
    }
    kept.prefix = path;
    kept.descriptor = descriptor;
    posix::put_identity(kept.identity, status);
    return open_directory(path, error);
}

int16_t look_up(host::Directory* directory, const std::string& name, host::Entry& entry,
                bool in_any_case) {
    struct stat status;
    if (fstatat(directory->descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string spelling = spelling_on_disk(directory, name, status);
        // Looked at again under the name used from here on: a FUSE file system may number the
        // entry by the name it was looked up by.
        if (spelling != name &&
            fstatat(directory->descriptor, spelling.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return read_fault(directory, spelling.c_str());
        }
        const int16_t result = examine(directory, spelling.c_str(), status, entry);
        if (result == 0 && S_ISLNK(status.st_mode) && entry.attribute != ATTR_DIRECTORY) {
            // Named as it stands, it is not missing: it is not followed.
            host_set_reason(nullptr, "a symbolic link, which quib does not follow");
        }
        return result;
    }
    if (errno == ENAMETOOLONG) {
        host_set_reason(nullptr, std::strerror(errno));
        return ERROR_NO_MORE_FILES;
    }
    if (errno != ENOENT) {
        return read_fault(directory, name.c_str());
    }
    if (!in_any_case) {
        return ERROR_NO_MORE_FILES;
    }
    // Not as typed: the first entry that equals it in any case.
    while (const char* spelling = next_name(directory)) {
        if (is_dot_entry(spelling) || !names::same_ignoring_case(spelling, name.c_str())) {
            continue;
        }
        if (fstatat(directory->descriptor, spelling, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            return examine(directory, spelling, status, entry);
        }
        if (errno != ENOENT) {
            return read_fault(directory, spelling);
        }
    }
    if (errno != 0) {
        return read_fault(directory, "");
    }
    return ERROR_NO_MORE_FILES;
}

int16_t read_entry(host::Directory* directory, const char* pattern, host::Entry& entry) {
    while (const char* name = next_name(directory)) {
        // Dot names are hidden, and hidden entries are never reported: nothing to examine.
        if (name[0] == '.' || !dos_wildcard_match(pattern, name, host::NAMES)) {
            continue;
        }
        struct stat status;
        if (fstatat(directory->descriptor, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            return examine(directory, name, status, entry);
        }
        // Gone since the listing was read: as if it had never been there.
        if (errno != ENOENT) {
            return read_fault(directory, name);
        }
    }
    if (errno != 0) {
        return read_fault(directory, "");
    }
    return ERROR_NO_MORE_FILES;
}

bool is_own_output(const host::Entry& entry) {
    const posix::OwnFiles& own = own_files();
    const posix::Identity found = posix::get_identity(entry.identity + posix::IDENTITY_PART_SIZE);
    return (own.stream_is_file[0] && own.streams[0] == found) ||
           (own.stream_is_file[1] && own.streams[1] == found);
}

bool is_own_program(const host::Entry& entry) {
    const posix::OwnFiles& own = own_files();
    return own.program_known &&
           own.program == posix::get_identity(entry.identity + posix::IDENTITY_PART_SIZE);
}

// Names are bytes here, and only ASCII letters are matched in any case, as DOS matches them:
// beyond ASCII, a POSIX file system knows no case.
bool same_letter_on_disk(uint32_t, uint32_t) {
    return false;
}

void close_directory(host::Directory* directory) {
    if (directory->listing != nullptr) {
        closedir(directory->listing);
    }
    delete directory;
}

} // namespace host::native_find

void host::release_backend(BackendRun& backend) {
    if (backend.kept.descriptor >= 0) {
        close(backend.kept.descriptor);
        backend.kept.descriptor = -1;
    }
}
