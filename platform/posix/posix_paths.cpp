#include "posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

#include "platform/names.h"

namespace posix {

namespace {

std::unordered_map<std::string, std::string> resolved;

// 0 when `path` names a directory (or a link to one), else why not.
int directory_status(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// The first entry of `directory` that equals `name` in any case and is a directory; errno
// ENOENT when there is none.
bool find_directory_in_any_case(const std::string& directory, const std::string& name,
                                std::string& found) {
    DIR* entries = opendir(system_path(directory));
    if (entries == nullptr) {
        return false;
    }
    bool done = false;
    while (!done) {
        errno = 0;
        const dirent* entry = readdir(entries);
        if (entry == nullptr) {
            break;
        }
        const std::string spelling = entry->d_name;
        if (spelling != "." && spelling != ".." &&
            names::same_ignoring_case(spelling.c_str(), name.c_str()) &&
            directory_status(directory + spelling) == 0) {
            found = spelling;
            done = true;
        }
    }
    const int failure = errno;
    closedir(entries);
    if (!done) {
        errno = failure != 0 ? failure : ENOENT;
    }
    return done;
}

} // namespace

const char* system_path(const std::string& host) {
    return host.empty() ? "." : host.c_str();
}

bool resolve_directory(const std::string& prefix, std::string& host) {
    std::string walked;
    size_t part = 0;
    if (!prefix.empty() && prefix[0] == '/') {
        walked.assign(1, '/');
        part = 1;
    }
    while (part < prefix.size()) {
        size_t end = prefix.find('/', part);
        if (end == std::string::npos) {
            end = prefix.size();
        }
        const std::string name = prefix.substr(part, end - part);
        part = end + 1;
        if (name.empty()) {
            continue;
        }
        const std::string exact = walked + name;
        const int missing = directory_status(exact);
        if (missing == 0) {
            walked = exact + '/';
            continue;
        }
        std::string found;
        if (name == "." || name == ".." || !find_directory_in_any_case(walked, name, found)) {
            // The exact spelling's failure says best what is wrong with the path as typed.
            errno = missing;
            return false;
        }
        walked += found + '/';
    }
    host = walked;
    resolved.insert_or_assign(prefix, walked);
    return true;
}

const std::string* remembered_directory(const std::string& prefix) {
    const auto known = resolved.find(prefix);
    return known == resolved.end() ? nullptr : &known->second;
}

} // namespace posix
