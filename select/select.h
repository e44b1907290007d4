// File selection: turns each filespec into a search pattern and collects the plain files that
// it matches into the FileList.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// 127 characters and the terminator: the pattern, prefix and joined-path buffers.
constexpr uint16_t PATH_BUFFER_SIZE = 128;
constexpr uint16_t FILE_LIST_CAPACITY = 1024;

// The paths pass 1 collected, in order. Each entry points at its own string in
// file_list_storage, stored exactly as long as the path and its terminator.
struct FileList {
    const char* entries[FILE_LIST_CAPACITY];
    uint16_t count;
};

extern FileList file_list;

// The one find record of the run, shared by every search.
extern FindData find_data;

// Empties the FileList and its storage, as at the start of a run.
void reset_file_list();

// Writes the search pattern for `filespec` into `pattern` (PATH_BUFFER_SIZE bytes): a drive or
// a lone backslash, ".", ".." or a directory name becomes a pattern for every file in it.
// May run up to two searches to probe for a directory. A pattern that would not fit ends the
// run with a message and status 2.
void normalize_filespec(const char* filespec, char* pattern);

// Appends every plain file that `pattern` matches to the FileList, in the order the search
// reports them. No match ends the run with "quib: can't open PATTERN" and status 2; so does a
// path too long for the buffers, a full FileList or its storage running out.
void collect_matches(const char* pattern);

// Writes into `prefix` the part of `path` through its last backslash or slash, else through
// its last colon, else nothing. `path` must be shorter than PATH_BUFFER_SIZE, and so `prefix`
// is. Gives the prefix's length.
uint16_t directory_prefix(const char* path, char* prefix);
