// DOS paths mapped onto the host file system, shared by the POSIX backend's files.
//
// Backslash and slash both separate names; a leading separator starts at the host root. There
// are no drives, so a path with a drive prefix names nothing. Each name is looked up with its
// exact spelling first (one stat, no directory read) and, failing that, as the first entry of
// the directory that equals it without regard to ASCII case, as DOS compares names.
#pragma once

#include <string>

namespace posix {

// A name in a host directory ("" is the current directory).
struct HostPath {
    std::string directory;
    std::string name;
    std::string full() const;
};

// True when `path` begins with an ASCII letter and a colon.
bool names_drive(const char* path);

// `directory` and `name` joined into one host path.
std::string join(const std::string& directory, const std::string& name);

// The host path of the directory that holds the last name of `path` and that last name as
// typed (empty after a trailing separator). False for a drive prefix, an empty name between
// separators, or a directory on the way that does not exist.
bool resolve_directory(const char* path, std::string& directory, std::string& last);

// An existing entry named by `path` (a symbolic link counts as itself), spelled as on disk.
bool resolve_existing(const char* path, HostPath& host);

// Where `path` would be made: the spelling of an entry that already bears the name in any
// case, else the name as typed. `exists` tells which.
bool resolve_new(const char* path, HostPath& host, bool& exists);

// A change the backend makes itself in one directory, so that the names it remembers for the
// directory follow it: made just before the change, told of it just after.
class OwnChange {
  public:
    explicit OwnChange(const std::string& directory);
    void added(const std::string& name);
    void removed(const std::string& name);

  private:
    void settle();
    std::string directory_;
    bool current_;
};

} // namespace posix
