// The rights a conversion's copy takes from the file it copies on a POSIX host: owner, group,
// mode with the set-id bits, the POSIX access ACL, the extended attributes and the file
// capabilities, which every write takes away and which are given again after the last.
#pragma once

#include <string>

#include "platform/host/host_files.h"

namespace posix {

// The Error of the system's error number `error`.
host::Error from_errno(int error);

// True when files made in `directory` may start with an ACL of their own, from its default
// ACL. Where the answer cannot be had the copy is treated as if it had one, which is then
// taken away from a copy of a file without one.
bool gives_acl(int directory);

// The file capabilities of `file`, or "" where it has none.
std::string capabilities_of(int file);

// The entries give_rights and restore_rights of the system-call table (host_files.h).
host::Error give_rights(host::Native source_file, host::FileInfo& source, host::Native copy,
                        bool inherited);
host::Error restore_rights(host::Native copy, const host::FileInfo& source);

} // namespace posix
