// Types and sizes for POSIX hosts: the hosts' widths, paths as POSIX has them, limits the
// host's own.
#pragma once

#include <cstdint>

#include "platform/host/host_limits.h"

// PATH_MAX on Linux: 4095 bytes and the terminator.
constexpr uint16_t PATH_BUFFER_SIZE = 4096;

// A host name may have up to 255 bytes.
constexpr uint16_t FIND_NAME_SIZE = 256;

// Paths: names separated by slashes only; a backslash or a colon is part of a name. Options
// begin with a hyphen only, so a word beginning with a slash is an absolute path. The identity
// of an entry is its device and inode.
constexpr char PATH_SEPARATOR = '/';
constexpr bool is_path_separator(char c) {
    return c == '/';
}
constexpr bool HAS_DRIVE_LETTERS = false;
// No namespaces beyond the file system's; one separator.
constexpr bool HAS_NAMESPACE_PREFIXES = false;
constexpr bool SEPARATOR_AS_TYPED = false;
constexpr bool SLASH_STARTS_OPTION = false;
// A name may hold ? and *: a word is looked up as a name before it is read as a pattern.
constexpr bool NAMES_MAY_HOLD_WILDCARDS = true;

// A line of output ends in a bare line feed.
inline constexpr char LINE_END[] = "\n";
