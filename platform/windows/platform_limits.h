// Types and sizes for Windows: the hosts' widths, Windows paths (drive letters, backslashes
// and slashes), limits the host's own.
#pragma once

#include <cstdint>

#include "platform/host/host_limits.h"

// Paths in UTF-8, past MAX_PATH through the \\?\ form: 32767 bytes and the terminator, as long
// as the API takes a path of ASCII names (32767 UTF-16 units); a path of other names, up to
// three bytes a unit, meets the byte limit first.
constexpr uint16_t PATH_BUFFER_SIZE = 32768;

// A name of up to 255 UTF-16 units, in UTF-8.
constexpr uint16_t FIND_NAME_SIZE = 766;

// The identity of an entry is its volume serial number and file index.

// Paths: drive letters, backslashes and slashes as separators; options begin with a hyphen or
// a slash, as under DOS.
constexpr char PATH_SEPARATOR = '\\';
constexpr bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}
constexpr bool HAS_DRIVE_LETTERS = true;
// "\\?\" and "\\.\" begin paths in Windows's own namespaces; a directory named with a slash
// is printed with slashes.
constexpr bool HAS_NAMESPACE_PREFIXES = true;
constexpr bool SEPARATOR_AS_TYPED = true;
constexpr bool SLASH_STARTS_OPTION = true;
// No Windows name holds ? or *: a word that does is a pattern.
constexpr bool NAMES_MAY_HOLD_WILDCARDS = false;

// A line of output ends in CR LF.
inline constexpr char LINE_END[] = "\r\n";
