#include "posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/host/dos_wildcard.h"

namespace posix {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_dot_entry(const std::string& name) {
    return name == "." || name == "..";
}

std::string folded(const std::string& name) {
    std::string key = name;
    for (char& c : key) {
        c = fold_ascii_case(c);
    }
    return key;
}

const char* as_directory(const std::string& directory) {
    return directory.empty() ? "." : directory.c_str();
}

bool is_directory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A directory's names by their case-folded form, each with its spellings in directory order.
// A lookup in another case reads the directory once and then answers from here while the
// directory's change and modification times stay as they were at the read. Without this every
// conversion in a directory of n files would read all n names three times (the temporary name
// and both renames are looked up in any case). The backend's own changes update the names and
// the times; the exclusive create and the rename that never replaces do not depend on them.
struct Listing {
    dev_t device;
    ino_t inode;
    timespec changed;
    timespec modified;
    std::unordered_map<std::string, std::vector<std::string>> names;
};
std::unordered_map<std::string, Listing> listings;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void take_stamp(Listing& listing, const struct stat& status) {
    listing.device = status.st_dev;
    listing.inode = status.st_ino;
    listing.changed = status.st_ctim;
    listing.modified = status.st_mtim;
}

bool stamp_holds(const Listing& listing, const struct stat& status) {
    return listing.device == status.st_dev && listing.inode == status.st_ino &&
           same_time(listing.changed, status.st_ctim) &&
           same_time(listing.modified, status.st_mtim);
}

const Listing* current_listing(const std::string& directory) {
    struct stat status;
    if (stat(as_directory(directory), &status) != 0) {
        listings.erase(directory);
        return nullptr;
    }
    const auto known = listings.find(directory);
    if (known != listings.end() && stamp_holds(known->second, status)) {
        return &known->second;
    }
    // The stamp is taken before the read, so a change during it shows at the next lookup.
    Listing fresh;
    take_stamp(fresh, status);
    DIR* entries = opendir(as_directory(directory));
    if (entries == nullptr) {
        listings.erase(directory);
        return nullptr;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (!is_dot_entry(name)) {
            fresh.names[folded(name)].push_back(name);
        }
    }
    closedir(entries);
    Listing& kept = listings[directory];
    kept = std::move(fresh);
    return &kept;
}

// The first entry of `directory` that equals `name` in any case; with `directories_only`, the
// first that is a directory or a link to one.
bool find_in_any_case(const std::string& directory, const std::string& name, bool directories_only,
                      std::string& found) {
    if (is_dot_entry(name)) {
        return false;
    }
    const Listing* listing = current_listing(directory);
    if (listing == nullptr) {
        return false;
    }
    const auto spellings = listing->names.find(folded(name));
    if (spellings == listing->names.end()) {
        return false;
    }
    for (const std::string& spelling : spellings->second) {
        if (!directories_only || is_directory(join(directory, spelling))) {
            found = spelling;
            return true;
        }
    }
    return false;
}

// An existing entry, exact spelling first.
bool find_entry(const std::string& directory, const std::string& name, std::string& found) {
    struct stat status;
    if (lstat(join(directory, name).c_str(), &status) == 0) {
        found = name;
        return true;
    }
    return find_in_any_case(directory, name, false, found);
}

// A name on the way to the last one: it has to be a directory.
bool find_directory(const std::string& directory, const std::string& name, std::string& found) {
    if (is_directory(join(directory, name))) {
        found = name;
        return true;
    }
    return find_in_any_case(directory, name, true, found);
}

} // namespace

std::string HostPath::full() const {
    return join(directory, name);
}

bool names_drive(const char* path) {
    return is_ascii_letter(path[0]) && path[1] == ':';
}

std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/') {
        return directory + name;
    }
    return directory + '/' + name;
}

bool resolve_directory(const char* path, std::string& directory, std::string& last) {
    if (names_drive(path)) {
        return false;
    }
    directory.clear();
    const char* part = path;
    if (is_separator(*part)) {
        // Not `= "/"`: GCC 12 at -O3 reports a false overlap (-Wrestrict) in that assignment.
        directory.assign(1, '/');
        ++part;
    }
    for (;;) {
        const char* end = part;
        while (*end != '\0' && !is_separator(*end)) {
            ++end;
        }
        if (*end == '\0') {
            last.assign(part, end);
            return true;
        }
        // DOS knows no empty name between two separators, where POSIX would skip it.
        if (end == part) {
            return false;
        }
        std::string found;
        if (!find_directory(directory, std::string(part, end), found)) {
            return false;
        }
        directory = join(directory, found);
        part = end + 1;
    }
}

bool resolve_existing(const char* path, HostPath& host) {
    std::string last;
    return resolve_directory(path, host.directory, last) && !last.empty() &&
           find_entry(host.directory, last, host.name);
}

bool resolve_new(const char* path, HostPath& host, bool& exists) {
    std::string last;
    if (!resolve_directory(path, host.directory, last) || last.empty()) {
        return false;
    }
    exists = find_entry(host.directory, last, host.name);
    if (!exists) {
        host.name = last;
    }
    return true;
}

OwnChange::OwnChange(const std::string& directory) : directory_(directory), current_(false) {
    const auto known = listings.find(directory);
    if (known == listings.end()) {
        return;
    }
    struct stat status;
    current_ = stat(as_directory(directory), &status) == 0 && stamp_holds(known->second, status);
    if (!current_) {
        listings.erase(known);
    }
}

// The listing, edited to match, takes the directory's times after the change.
void OwnChange::settle() {
    struct stat status;
    current_ = stat(as_directory(directory_), &status) == 0;
    if (current_) {
        take_stamp(listings[directory_], status);
    } else {
        listings.erase(directory_);
    }
}

void OwnChange::added(const std::string& name) {
    if (!current_) {
        return;
    }
    Listing& listing = listings[directory_];
    std::vector<std::string>& spellings = listing.names[folded(name)];
    if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) {
        spellings.push_back(name);
    }
    settle();
}

void OwnChange::removed(const std::string& name) {
    if (!current_) {
        return;
    }
    Listing& listing = listings[directory_];
    const auto spellings = listing.names.find(folded(name));
    if (spellings != listing.names.end()) {
        std::erase(spellings->second, name);
        if (spellings->second.empty()) {
            listing.names.erase(spellings);
        }
    }
    settle();
}

} // namespace posix
