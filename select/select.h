// File selection: turns each filespec into a search pattern and collects the plain files that
// it matches into the FileList.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/find.h"

// The files pass 1 collected, in order. Each entry is stored in the run's list storage as its
// path, the path's terminator, then the FILE_IDENTITY_SIZE bytes the search gave for the file:
// exactly as long as that, one after another, so the list takes no memory beyond what it holds.
struct FileList {
    ListCount count;  // entries stored
    StorageSize used; // bytes of the storage they take
    uint8_t* storage; // the run's list storage, once the first entry is stored
};

extern FileList file_list;

// One FileList entry: its path and the identity of the file found.
struct FileEntry {
    const char* path;
    const uint8_t* identity;
};

// The first entry; only when the list holds one.
FileEntry first_file_entry();
// The entry after `entry`; only when there is one.
FileEntry next_file_entry(FileEntry entry);

// The pattern being searched or the path being converted, once the run has one: what a failure
// the logic cannot see coming (a host's memory running out) names.
extern const char* run_subject;

// The one find record of the run, shared by every search.
extern FindData find_data;

// Empties the FileList, as at the start of a run.
void reset_file_list();

// Writes the search pattern for `filespec` into `pattern` (PATH_BUFFER_SIZE bytes): a drive or
// a lone separator, ".", ".." or a directory name becomes a pattern for every file in it.
// Where names may hold wildcards, a word that names an existing file or directory as it
// stands is that entry, and only a word that names nothing is a pattern. May run up to two
// searches to probe for a directory. A pattern that would not fit ends the run with a message
// and status 2. Gives the attributes to collect the pattern with: 0, or FIND_AS_NAMED for a
// name with ? or * in it.
uint8_t normalize_filespec(const char* filespec, char* pattern);

// Appends every plain file that `pattern` matches (searched with `attributes`, what
// normalize_filespec gave) to the FileList, in the order the search reports them; a file
// bearing a temporary name is passed over where the pattern's last part holds a wildcard. No match,
// and a search that fails part-way, end the run with "quib: can't open PATTERN" and status 2; so
// does a path too long for the buffers, a full FileList or its storage running out.
void collect_matches(const char* pattern, uint8_t attributes = 0);

// Writes into `prefix` the part of `path` through its last separator, else (where paths have
// drive letters) through its last colon, else nothing. `path` must be shorter than
// PATH_BUFFER_SIZE, and so `prefix` is. Gives the prefix's length.
uint16_t directory_prefix(const char* path, char* prefix);

// Writes "quib: ", `kind`, `subject`, `detail`, with `with_reason` ": " and the platform's
// reason for the last failure where it gives one, and a line end as a diagnostic; ends the run
// with status 2.
[[noreturn]] void report_failure(const char* kind, const char* subject, const char* detail,
                                 bool with_reason);
