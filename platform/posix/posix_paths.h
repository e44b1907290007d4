// POSIX paths as the program's users type them: "/" is the only separator and a leading one
// the root; every other byte ("\" and ":" included) belongs to a name. A name that does not
// exist as typed is looked for in any ASCII case, as DOS compares names, so "Docs/a.ws" finds
// "DOCS/A.WS".
#pragma once

#include <dirent.h>

#include <string>

namespace posix {

// The host path of the directory that `prefix` names (a path through its last "/", or "" for
// the current directory): each name on the way with its exact spelling when that is a
// directory (or a link to one), else the first directory entry equal to it in any case. Empty
// names ("a//b") are passed over, "." and ".." taken as they are. The result is "" or ends in
// "/". False with errno set (ENOENT, ENOTDIR, EACCES...) when a name on the way is missing.
//
// The path is walked name by name, each looked up relative to a handle on the directory before
// it, so the answer is the directory the names led to when they were looked at. A symbolic link
// on the way is followed only when its owner is the user running quib, root, or the owner of
// the directory it leads to; any other is refused with EPERM, and refused_link() says which.
//
// The last successful resolution of each `prefix` is remembered for the run, so that the
// conversions of the files found in it name the directory that was searched without walking
// the path again.
bool resolve_directory(const std::string& prefix, std::string& host);

// As resolve_directory, and the directory reached opened for reading: its descriptor (the
// caller's to close), or -1 with errno set. The descriptor is the walk's own result, so nothing
// can change between the check of the path and its use.
int open_directory(const std::string& prefix, std::string& host);

// After a failed resolution: the path of the link on the way that was refused (as typed, or
// the link through which it was reached), else nullptr.
const char* refused_link();

// The host path remembered for `prefix`, or nullptr when none was resolved.
const std::string* remembered_directory(const std::string& prefix);

// A listing read through `handle`, a descriptor of a directory that the listing takes over; on
// failure nullptr with errno set and `handle` closed. Memory that cannot be had for the listing
// ends the run as every allocation that fails does, with "out of memory".
DIR* open_listing(int handle);

// `host` as a path for a system call: "." for the current directory.
const char* system_path(const std::string& host);

} // namespace posix
