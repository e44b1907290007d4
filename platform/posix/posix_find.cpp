// The find service over host directories. A search reads the whole directory once and keeps
// its matches, in directory order, for find_next; the record's own search state is not used.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host/dos_wildcard.h"
#include "platform/platform.h"
#include "posix_paths.h"

namespace {

struct Match {
    std::string name;
    uint8_t attribute;
    uint64_t size;
    time_t modified;
};

FindData* find_record = nullptr;
std::vector<Match> matches;
size_t next_match = 0;

bool has_wildcard(const std::string& text) {
    return text.find_first_of("*?") != text.npos;
}

// How DOS would see the entry `name` of `directory`: false for what it would never report.
// A name with a leading dot is hidden. A link to a directory is that directory; any other link,
// a device, a socket or a FIFO is a system entry. A plain file without its owner's write bit
// is read-only.
bool classify(const std::string& directory, const char* name, Match& match) {
    if (name[0] == '.') {
        return false;
    }
    const std::string path = posix::join(directory, name);
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return false;
    }
    if (S_ISLNK(status.st_mode) && (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        match.attribute = ATTR_DIRECTORY;
    } else if (S_ISREG(status.st_mode)) {
        match.attribute = (status.st_mode & S_IWUSR) != 0 ? 0 : ATTR_READ_ONLY;
    } else {
        return false;
    }
    match.name = name;
    match.size = static_cast<uint64_t>(status.st_size);
    match.modified = status.st_mtime;
    return true;
}

bool wanted(const Match& match, uint8_t attributes) {
    return (match.attribute & ATTR_DIRECTORY) == 0 || (attributes & ATTR_DIRECTORY) != 0;
}

void put_le16(uint8_t* field, uint16_t value) {
    field[0] = static_cast<uint8_t>(value);
    field[1] = static_cast<uint8_t>(value >> 8);
}

// DOS stamps cover 1980 to 2107 in local time, seconds in steps of two.
void put_dos_stamp(FindData& record, time_t modified) {
    struct tm local {};
    if (localtime_r(&modified, &local) == nullptr || local.tm_year < 80) {
        local = tm{};
        local.tm_year = 80;
        local.tm_mday = 1;
    } else if (local.tm_year > 207) {
        local = tm{};
        local.tm_year = 207;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 58;
    }
    put_le16(record.time, static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                                (local.tm_sec / 2)));
    put_le16(record.date, static_cast<uint16_t>(((local.tm_year - 80) << 9) |
                                                ((local.tm_mon + 1) << 5) | local.tm_mday));
}

int16_t report_next() {
    if (next_match >= matches.size()) {
        return ERROR_NO_MORE_FILES;
    }
    const Match& match = matches[next_match];
    ++next_match;
    FindData& record = *find_record;
    std::memset(&record, 0, sizeof record);
    record.attribute = match.attribute;
    put_dos_stamp(record, match.modified);
    const uint32_t size =
        match.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(match.size);
    for (int i = 0; i < 4; ++i) {
        record.size[i] = static_cast<uint8_t>(size >> (8 * i));
    }
    // Host names are at most 255 bytes, which the host record's name field holds.
    std::strncpy(record.name, match.name.c_str(), sizeof record.name - 1);
    return 0;
}

} // namespace

void set_find_record(FindData* record) {
    find_record = record;
}

int16_t find_first(const char* pattern, uint8_t attributes) {
    matches.clear();
    next_match = 0;
    if (posix::names_drive(pattern)) {
        return ERROR_INVALID_DRIVE;
    }
    std::string directory;
    std::string last;
    if (!posix::resolve_directory(pattern, directory, last)) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (last.empty()) {
        return ERROR_NO_MORE_FILES;
    }

    // A name without wildcards is tried as spelled before the directory is read.
    Match match;
    if (!has_wildcard(last) && classify(directory, last.c_str(), match) &&
        wanted(match, attributes)) {
        matches.push_back(match);
        return report_next();
    }

    DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) {
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
    while (const dirent* entry = readdir(listing)) {
        if (dos_wildcard_match(last.c_str(), entry->d_name) &&
            classify(directory, entry->d_name, match) && wanted(match, attributes)) {
            matches.push_back(match);
        }
    }
    closedir(listing);
    return report_next();
}

int16_t find_next() {
    return report_next();
}
