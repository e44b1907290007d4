#include "select/select.h"

FileList file_list;
FindData find_data;

namespace {

// The strings of the FileList entries, packed one after another.
char file_list_storage[FILE_LIST_STORAGE_SIZE];
uint32_t storage_used;

uint16_t text_length(const char* text) {
    uint16_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

bool same_text(const char* a, const char* b) {
    uint16_t i = 0;
    while (a[i] != '\0' && a[i] == b[i]) {
        ++i;
    }
    return a[i] == b[i];
}

bool has_wildcard(const char* text) {
    for (uint16_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] == '*' || text[i] == '?') {
            return true;
        }
    }
    return false;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends `text` to the pattern of `length` characters, or gives false when the result would
// not leave room for the terminator; the pattern is then unchanged.
bool append(char* pattern, uint16_t& length, const char* text) {
    const uint16_t added = text_length(text);
    if (length + added > PATH_BUFFER_SIZE - 1) {
        return false;
    }
    for (uint16_t i = 0; i < added; ++i) {
        pattern[length + i] = text[i];
    }
    length += added;
    pattern[length] = '\0';
    return true;
}

[[noreturn]] void refuse(const char* problem, const char* first, const char* second) {
    put_string("quib: ");
    put_string(problem);
    put_string(first);
    put_string(second);
    put_string("\n");
    terminate(2);
}

[[noreturn]] void refuse_pattern(const char* filespec) {
    refuse("pattern too long: ", filespec, "");
}

void store_path(const char* pattern, const char* path, uint16_t length) {
    if (file_list.count == FILE_LIST_CAPACITY) {
        refuse("too many files: ", pattern, "");
    }
    if (length + 1u > FILE_LIST_STORAGE_SIZE - storage_used) {
        refuse("out of memory: ", pattern, "");
    }
    char* copy = file_list_storage + storage_used;
    for (uint16_t i = 0; i <= length; ++i) {
        copy[i] = path[i];
    }
    storage_used += length + 1u;
    file_list.entries[file_list.count] = copy;
    ++file_list.count;
}

}  // namespace

void reset_file_list() {
    file_list.count = 0;
    storage_used = 0;
}

uint16_t directory_prefix(const char* path, char* prefix) {
    int16_t last_separator = -1;
    int16_t last_colon = -1;
    for (int16_t i = 0; path[i] != '\0'; ++i) {
        // A slash separates directories for the file system as well, so it cuts the prefix
        // too: every stored path then names the directory that was searched.
        if (path[i] == '\\' || path[i] == '/') {
            last_separator = i;
        } else if (path[i] == ':') {
            last_colon = i;
        }
    }
    const int16_t end = (last_separator >= 0 ? last_separator : last_colon) + 1;
    for (int16_t i = 0; i < end; ++i) {
        prefix[i] = path[i];
    }
    prefix[end] = '\0';
    return static_cast<uint16_t>(end);
}

void normalize_filespec(const char* filespec, char* pattern) {
    uint16_t length = 0;
    pattern[0] = '\0';
    const char* rest = filespec;
    if (filespec[0] != '\0' && filespec[1] == ':' && is_ascii_letter(filespec[0])) {
        pattern[0] = filespec[0];
        pattern[1] = ':';
        pattern[2] = '\0';
        length = 2;
        rest = filespec + 2;
    }

    bool fits = true;
    if (rest[0] == '\0') {
        fits = append(pattern, length, "*.*");
    } else if (same_text(rest, "\\")) {
        fits = append(pattern, length, "\\*.*");
    } else if (same_text(rest, ".") || same_text(rest, "..")) {
        fits = append(pattern, length, rest) && append(pattern, length, "\\*.*");
    } else if (has_wildcard(rest)) {
        fits = append(pattern, length, rest);
    } else {
        fits = append(pattern, length, rest);
        // A name without wildcards may be a directory: probe for a plain file first, and only
        // where none exists for a directory of that name.
        if (fits && find_first(pattern, 0) == ERROR_NO_MORE_FILES &&
            find_first(pattern, ATTR_DIRECTORY) == 0 &&
            (find_data.attribute & ATTR_DIRECTORY) != 0) {
            fits = append(pattern, length, "\\*.*");
        }
    }
    if (!fits) {
        refuse_pattern(filespec);
    }
}

void collect_matches(const char* pattern) {
    char prefix[PATH_BUFFER_SIZE];
    char joined[PATH_BUFFER_SIZE];
    const uint16_t prefix_length = directory_prefix(pattern, prefix);
    for (uint16_t i = 0; i <= prefix_length; ++i) {
        joined[i] = prefix[i];
    }

    int16_t result = find_first(pattern, 0);
    if (result != 0) {
        refuse("can't open ", pattern, "");
    }
    while (result == 0) {
        if ((find_data.attribute & ATTR_DIRECTORY) == 0) {
            uint16_t length = prefix_length;
            if (!append(joined, length, find_data.name)) {
                refuse("path too long: ", prefix, find_data.name);
            }
            store_path(pattern, joined, length);
            joined[prefix_length] = '\0';
        }
        result = find_next();
    }
}
