#include "posix_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/host/host_run.h"
#include "platform/names.h"

namespace posix {

namespace {

// The run's resolutions, and the link the last one refused (the reason of the message).
Resolutions& resolutions() {
    return host::run().backend.paths;
}

// The links one resolution may follow, as the kernel allows.
constexpr int LINK_LIMIT = 40;

// A descriptor closed when it goes out of scope, unless it is given away.
class Held {
  public:
    explicit Held(int descriptor = -1) : descriptor_(descriptor) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { reset(-1); }
    int get() const { return descriptor_; }
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void reset(int descriptor) {
        if (descriptor_ >= 0) {
            const int error = errno;
            close(descriptor_);
            errno = error;
        }
        descriptor_ = descriptor;
    }

  private:
    int descriptor_;
};

// A directory entry opened without following a link: to walk on from (O_PATH), or `readable`
// to list. The last directory of a walk is opened readable from its parent, as an open of the
// whole path would open it, without needing the right to search it.
int open_directory_entry(int at, const char* name, bool readable) {
    return openat(at, name, (readable ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int walk(int start, const std::string& path, int& links, const std::string& base,
         std::string* spelled, bool readable);

// The directory that the entry `name` of `directory` is, or leads to when it is a symbolic link
// that may be followed; -1 with errno set. `shown` is what a refusal names.
int enter(int directory, const std::string& name, int& links, const std::string& shown,
          bool readable) {
    struct stat own;
    if (fstatat(directory, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (S_ISDIR(own.st_mode)) {
        return open_directory_entry(directory, name.c_str(), readable);
    }
    if (!S_ISLNK(own.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (++links > LINK_LIMIT) {
        errno = ELOOP;
        return -1;
    }
    std::string target(static_cast<size_t>(own.st_size > 0 ? own.st_size : 255) + 1, '\0');
    const ssize_t length = readlinkat(directory, name.c_str(), target.data(), target.size());
    if (length < 0) {
        return -1;
    }
    if (static_cast<size_t>(length) >= target.size()) {
        // Longer than when it was looked at: not the link that was looked at.
        errno = EAGAIN;
        return -1;
    }
    target.resize(static_cast<size_t>(length));
    // Names in the target are shown from the link's own directory.
    const size_t slash = shown.rfind('/');
    const std::string base = slash == std::string::npos ? "" : shown.substr(0, slash + 1);
    Held reached(walk(directory, target, links, base, nullptr, readable));
    if (reached.get() < 0) {
        return -1;
    }
    // A link planted by someone else is followed only where it leads to what its owner owns
    // (the rule the kernel's protected_symlinks applies in sticky folders): quib, often run as
    // root, must not be led by another user to files that user could not touch.
    struct stat destination;
    if (fstat(reached.get(), &destination) != 0) {
        return -1;
    }
    if (own.st_uid != geteuid() && own.st_uid != 0 && own.st_uid != destination.st_uid) {
        resolutions().refusal = shown;
        errno = EPERM;
        return -1;
    }
    return reached.release();
}

// The first entry of `directory` other than the exact `name` that equals it in any case and
// is a directory or leads to one, with its spelling in `found`; errno ENOENT when there is none.
int enter_in_any_case(int directory, const std::string& name, int& links, const std::string& walked,
                      std::string& found, bool readable) {
    DIR* entries = open_listing(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entries == nullptr) {
        return -1;
    }
    int result = -1;
    int failure = ENOENT;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(entries);
        if (entry == nullptr) {
            if (errno != 0) {
                failure = errno;
            }
            break;
        }
        const std::string spelling = entry->d_name;
        if (spelling == "." || spelling == ".." ||
            !names::same_ignoring_case(spelling.c_str(), name.c_str())) {
            continue;
        }
        result = enter(directory, spelling, links, walked + spelling, readable);
        if (result >= 0) {
            found = spelling;
            break;
        }
        if (errno == EPERM) {
            failure = EPERM;
            break;
        }
    }
    closedir(entries);
    if (result < 0) {
        errno = failure;
    }
    return result;
}

// Walks `path` from `start` (from the root for an absolute path) name by name, each found as
// typed or else in any case, relative to the directory reached before it, so that no name is
// looked up twice; the directory reached (an O_PATH handle, or one to list where `readable`),
// or -1 with errno set. A refusal names the link from `base`, the path of `start` as shown;
// `spelled`, where given, receives the path as found, ending in "/" (or "" for `start`).
int walk(int start, const std::string& path, int& links, const std::string& base,
         std::string* spelled, bool readable) {
    std::string walked;
    std::string shown = base;
    size_t part = 0;
    Held here;
    const bool has_names = path.find_first_not_of('/') != std::string::npos;
    const bool open_start = readable && !has_names;
    if (!path.empty() && path[0] == '/') {
        here.reset(open_directory_entry(AT_FDCWD, "/", open_start));
        walked.assign(1, '/');
        shown.assign(1, '/');
        part = 1;
    } else {
        here.reset(open_directory_entry(start, ".", open_start));
    }
    if (here.get() < 0) {
        return -1;
    }
    while (part < path.size()) {
        size_t end = path.find('/', part);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(part, end - part);
        part = end + 1;
        if (name.empty()) {
            continue;
        }
        const bool last = readable && path.find_first_not_of('/', part) == std::string::npos;
        std::string spelling = name;
        int next = enter(here.get(), name, links, shown + name, last);
        if (next < 0 && errno == ENOENT && name != "." && name != "..") {
            const int missing = errno;
            next = enter_in_any_case(here.get(), name, links, shown, spelling, last);
            if (next < 0 && errno != EPERM) {
                // The exact spelling's failure says best what is wrong with the path as typed.
                errno = missing;
            }
        }
        if (next < 0) {
            return -1;
        }
        here.reset(next);
        walked += spelling + '/';
        shown += spelling + '/';
    }
    if (spelled != nullptr) {
        *spelled = walked;
    }
    return here.release();
}

// The walk of `prefix` from the current directory, remembered for the run; its last directory
// opened `readable` or as a path only.
int resolve(const std::string& prefix, std::string& host, bool readable) {
    Resolutions& known = resolutions();
    known.refusal.clear();
    int links = 0;
    std::string walked;
    const int reached = walk(AT_FDCWD, prefix, links, "", &walked, readable);
    if (reached >= 0) {
        host = walked;
        known.resolved.insert_or_assign(prefix, walked);
    }
    return reached;
}

} // namespace

DIR* open_listing(int handle) {
    if (handle < 0) {
        return nullptr;
    }
    DIR* listing = fdopendir(handle);
    if (listing == nullptr) {
        const int failure = errno;
        close(handle);
        if (failure == ENOMEM) {
            if (const std::new_handler handler = std::get_new_handler()) {
                handler();
            }
        }
        errno = failure;
    }
    return listing;
}

const char* system_path(const std::string& host) {
    return host.empty() ? "." : host.c_str();
}

int open_directory(const std::string& prefix, std::string& host) {
    return resolve(prefix, host, true);
}

bool resolve_directory(const std::string& prefix, std::string& host) {
    const int reached = resolve(prefix, host, false);
    if (reached < 0) {
        return false;
    }
    close(reached);
    return true;
}

const char* refused_link() {
    const std::string& refusal = resolutions().refusal;
    return refusal.empty() ? nullptr : refusal.c_str();
}

const std::string* remembered_directory(const std::string& prefix) {
    const std::unordered_map<std::string, std::string>& resolved = resolutions().resolved;
    const auto known = resolved.find(prefix);
    return known == resolved.end() ? nullptr : &known->second;
}

} // namespace posix
