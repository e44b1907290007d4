// DOS paths mapped onto the host file system, shared by the POSIX backend's files.
//
// Backslash and slash both separate names; a leading separator starts at the host root. There
// are no drives, so a path with a drive prefix names nothing. Each name is looked up with its
// exact spelling first (one stat, no directory read) and, failing that, as the first entry of
// the directory that equals it without regard to ASCII case, as DOS compares names.
#pragma once

#include <string>

namespace posix {

// True when `path` begins with an ASCII letter and a colon.
bool names_drive(const char* path);

// The host path of the directory that holds the last name of `path` ("" for the current
// directory) and that last name as typed (empty after a trailing separator). False for a drive
// prefix, an empty name between separators, or a directory on the way that does not exist.
bool resolve_directory(const char* path, std::string& directory, std::string& last);

// Spelling on disk of the entry of host directory `directory` that equals `name` in any case
// (a symbolic link counts as itself). False when there is none.
bool find_entry(const std::string& directory, const std::string& name, std::string& found);

// `directory` and `name` joined into one host path.
std::string join(const std::string& directory, const std::string& name);

// The host path of an existing entry named by `path`. False when there is none.
bool resolve_existing(const char* path, std::string& host);

// The host path under which `path` would be made: the spelling of an entry that already
// bears the name in any case, else the name as typed. `exists` tells which.
bool resolve_new(const char* path, std::string& host, bool& exists);

} // namespace posix
