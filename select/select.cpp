#include "select/select.h"

#include "platform/console.h"
#include "platform/names.h"

FileList file_list;
FindData find_data;
const char* run_subject = nullptr;

namespace {

// Lengths are counted in size_t: a host's argument word may be longer than any 16-bit count.
size_t text_length(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

bool same_text(const char* a, const char* b) {
    size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i]) {
        ++i;
    }
    return a[i] == b[i];
}

// Appends `text` to the pattern of `length` characters, or gives false when the result would
// not leave room for the terminator; the pattern is then unchanged.
bool append(char* pattern, uint16_t& length, const char* text) {
    const size_t added = text_length(text);
    if (added > PATH_BUFFER_SIZE - 1u - length) {
        return false;
    }
    for (size_t i = 0; i < added; ++i) {
        pattern[length + i] = text[i];
    }
    length = static_cast<uint16_t>(length + added);
    pattern[length] = '\0';
    return true;
}

// The separator and the pattern of every name, "\*.*" or "/*.*".
const char EVERY_FILE[] = "*.*";
const char SEPARATOR_EVERY_FILE[] = {PATH_SEPARATOR, '*', '.', '*', '\0'};
const char OTHER_SEPARATOR_EVERY_FILE[] = {'/', '*', '.', '*', '\0'};

// The separator and pattern to append to `rest`: where the host keeps the separator the user
// typed, the last one in it, so that every printed path is written with one kind.
const char* every_file_behind(const char* rest) {
    char separator = PATH_SEPARATOR;
    for (size_t i = 0; SEPARATOR_AS_TYPED && rest[i] != '\0'; ++i) {
        if (is_path_separator(rest[i])) {
            separator = rest[i];
        }
    }
    return separator == '/' && PATH_SEPARATOR != '/' ? OTHER_SEPARATOR_EVERY_FILE
                                                     : SEPARATOR_EVERY_FILE;
}

// Where a path may begin in one of the host's own namespaces ("\\?\", "\\.\" on Windows),
// that beginning is no pattern: its "?" is no wildcard.
size_t namespace_prefix_length(const char* text) {
    if (HAS_NAMESPACE_PREFIXES && text[0] == '\\' && text[1] == '\\' &&
        (text[2] == '?' || text[2] == '.') && text[3] == '\\') {
        return 4;
    }
    return 0;
}

void store_path(const char* pattern, const char* path, uint16_t length) {
    if (file_list.count == FILE_LIST_CAPACITY) {
        report_failure("too many files: ", pattern, "", false);
    }
    const StorageSize entry_size = length + 1u + FILE_IDENTITY_SIZE;
    uint8_t* storage = nullptr;
    if (entry_size <= static_cast<StorageSize>(~StorageSize{0}) - file_list.used) {
        storage = list_storage(file_list.used + entry_size);
    }
    if (storage == nullptr) {
        report_failure("out of memory: ", pattern, "", false);
    }
    file_list.storage = storage;
    uint8_t* copy = storage + file_list.used;
    for (uint16_t i = 0; i <= length; ++i) {
        copy[i] = static_cast<uint8_t>(path[i]);
    }
    found_identity(copy + length + 1);
    file_list.used += entry_size;
    ++file_list.count;
}

// The last part of a pattern holds a wildcard: it may match names nobody typed.
bool last_part_has_wildcard(const char* pattern, uint16_t prefix_length) {
    return names::has_wildcard(pattern + prefix_length);
}

} // namespace

void report_failure(const char* kind, const char* subject, const char* detail, bool with_reason) {
    put_error("quib: ");
    put_error(kind);
    put_name(subject, true);
    put_name(detail, true);
    if (with_reason) {
        const char* reason = failure_reason();
        if (reason[0] != '\0') {
            put_error(": ");
            put_error(reason);
        }
    }
    put_error("\n");
    terminate(2);
}

FileEntry first_file_entry() {
    const char* path = reinterpret_cast<const char*>(file_list.storage);
    return FileEntry{path, file_list.storage + text_length(path) + 1};
}

FileEntry next_file_entry(FileEntry entry) {
    const char* path = reinterpret_cast<const char*>(entry.identity + FILE_IDENTITY_SIZE);
    return FileEntry{path, reinterpret_cast<const uint8_t*>(path) + text_length(path) + 1};
}

void reset_file_list() {
    file_list.count = 0;
    file_list.used = 0;
    run_subject = nullptr;
}

uint16_t directory_prefix(const char* path, char* prefix) {
    const size_t end = names::directory_prefix_length(path, is_path_separator, HAS_DRIVE_LETTERS);
    for (size_t i = 0; i < end; ++i) {
        prefix[i] = path[i];
    }
    prefix[end] = '\0';
    return static_cast<uint16_t>(end);
}

namespace {

// A probe of `pattern` (is it a file? a folder?) as find_first gives it. A search that could not
// look (a directory that cannot be read) is no answer and ends the run, as the search of the
// filespec would: taken for "no such name", it would make a name a pattern and select files
// that were never named.
int16_t probe(const char* pattern, uint8_t attributes) {
    const int16_t result = find_first(pattern, attributes);
    if (result != 0 && result != ERROR_NO_MORE_FILES) {
        report_failure("can't open ", pattern, "", true);
    }
    return result;
}

} // namespace

uint8_t normalize_filespec(const char* filespec, char* pattern) {
    uint8_t attributes = 0;
    uint16_t length = 0;
    pattern[0] = '\0';
    const char* rest = filespec;
    if (HAS_DRIVE_LETTERS && filespec[0] != '\0' && filespec[1] == ':' &&
        names::is_ascii_letter(filespec[0])) {
        pattern[0] = filespec[0];
        pattern[1] = ':';
        pattern[2] = '\0';
        length = 2;
        rest = filespec + 2;
    }

    const size_t rest_length = text_length(rest);
    bool fits = true;
    if (rest_length == 0) {
        // A drive alone stands for every file in its current directory. An empty word (which
        // only a host can pass) names nothing and is searched as it is, to fail.
        if (length != 0) {
            fits = append(pattern, length, EVERY_FILE);
        }
    } else if (rest_length == 1 && rest[0] == PATH_SEPARATOR) {
        fits = append(pattern, length, SEPARATOR_EVERY_FILE);
    } else if (same_text(rest, ".") || same_text(rest, "..")) {
        fits = append(pattern, length, rest) && append(pattern, length, SEPARATOR_EVERY_FILE);
    } else if (names::has_wildcard(rest + namespace_prefix_length(rest))) {
        fits = append(pattern, length, rest);
        // A name that holds ? or * and exists is that file or directory: probed as a name
        // first, as a name without them is.
        if (NAMES_MAY_HOLD_WILDCARDS && fits) {
            if (probe(pattern, FIND_AS_NAMED) == 0) {
                attributes = FIND_AS_NAMED;
            } else if (probe(pattern, FIND_AS_NAMED | ATTR_DIRECTORY) == 0 &&
                       (find_data.attribute & ATTR_DIRECTORY) != 0) {
                fits = append(pattern, length, every_file_behind(rest));
            }
        }
    } else if (TRAILING_SEPARATOR_NAMES_DIRECTORY && is_path_separator(rest[rest_length - 1])) {
        fits = append(pattern, length, rest) && append(pattern, length, EVERY_FILE);
    } else {
        fits = append(pattern, length, rest);
        // A name without wildcards may be a directory: probe for a plain file first, and only
        // where none exists for a directory of that name.
        if (fits && probe(pattern, 0) == ERROR_NO_MORE_FILES &&
            probe(pattern, ATTR_DIRECTORY) == 0 && (find_data.attribute & ATTR_DIRECTORY) != 0) {
            fits = append(pattern, length, every_file_behind(rest));
        }
    }
    if (!fits) {
        report_failure("pattern too long: ", filespec, "", false);
    }
    return attributes;
}

void collect_matches(const char* pattern, uint8_t attributes) {
    char joined[PATH_BUFFER_SIZE];
    const uint16_t prefix_length = directory_prefix(pattern, joined);
    // A leftover temporary file is never taken for one of the user's files by a wildcard (a
    // directory's pattern is a wildcard too); named as it stands it is refused at conversion.
    const bool skip_temporaries =
        (attributes & FIND_AS_NAMED) == 0 && last_part_has_wildcard(pattern, prefix_length);
    run_subject = pattern;

    int16_t result = find_first(pattern, attributes);
    if (result != 0) {
        report_failure("can't open ", pattern, "", true);
    }
    while (result == 0) {
        if ((find_data.attribute & ATTR_DIRECTORY) == 0 &&
            !(skip_temporaries && names::is_temporary_name(find_data.name))) {
            uint16_t length = prefix_length;
            if (!append(joined, length, find_data.name)) {
                joined[prefix_length] = '\0';
                report_failure("path too long: ", joined, find_data.name, false);
            }
            store_path(pattern, joined, length);
            joined[prefix_length] = '\0';
        }
        result = find_next();
    }
    // Any end but the normal one may have left files out: a failure, not a shorter list.
    if (result != ERROR_NO_MORE_FILES) {
        report_failure("can't open ", pattern, "", true);
    }
}
