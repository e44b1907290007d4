#include "posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/host/dos_wildcard.h"

namespace posix {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

const char* as_directory(const std::string& directory) {
    return directory.empty() ? "." : directory.c_str();
}

bool is_directory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The first entry of `directory`, in directory order, that equals `name` in any case; with
// `directories_only`, only a directory or a link to one counts.
bool scan_for(const std::string& directory, const std::string& name, bool directories_only,
              std::string& found) {
    if (is_dot_entry(name.c_str())) {
        return false;
    }
    DIR* listing = opendir(as_directory(directory));
    if (listing == nullptr) {
        return false;
    }
    bool matched = false;
    while (const dirent* entry = readdir(listing)) {
        if (!is_dot_entry(entry->d_name) && same_name_ignoring_case(entry->d_name, name.c_str()) &&
            (!directories_only || is_directory(join(directory, entry->d_name)))) {
            found = entry->d_name;
            matched = true;
            break;
        }
    }
    closedir(listing);
    return matched;
}

// A name on the way to the last one: it has to be a directory.
bool find_directory(const std::string& directory, const std::string& name, std::string& found) {
    if (is_directory(join(directory, name))) {
        found = name;
        return true;
    }
    return scan_for(directory, name, true, found);
}

} // namespace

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
        directory = "/";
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

bool find_entry(const std::string& directory, const std::string& name, std::string& found) {
    struct stat status;
    if (lstat(join(directory, name).c_str(), &status) == 0) {
        found = name;
        return true;
    }
    return scan_for(directory, name, false, found);
}

bool resolve_existing(const char* path, std::string& host) {
    std::string directory;
    std::string last;
    std::string found;
    if (!resolve_directory(path, directory, last) || last.empty() ||
        !find_entry(directory, last, found)) {
        return false;
    }
    host = join(directory, found);
    return true;
}

bool resolve_new(const char* path, std::string& host, bool& exists) {
    std::string directory;
    std::string last;
    if (!resolve_directory(path, directory, last) || last.empty()) {
        return false;
    }
    std::string found;
    exists = find_entry(directory, last, found);
    host = join(directory, exists ? found : last);
    return true;
}

} // namespace posix
