// Types and sizes for Windows: counts and offsets as wide as the host's, Windows paths (drive
// letters, backslashes and slashes), limits the host's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

using FileHandle = int32_t;   // an index into the backend's table of HANDLEs
using ByteCount = size_t;     // the bytes of one read or write
using ByteResult = ptrdiff_t; // a count of bytes, or -1
using FileOffset = uint64_t;  // a position in a file
using SeekResult = int64_t;   // a position, or -1
using ListCount = size_t;     // entries of the FileList, words of the command line
using StorageSize = size_t;   // bytes of the FileList's storage

constexpr ByteCount BLOCK_SIZE = ByteCount{256} * 1024;
// The conversion buffer starts on a cache line: reads from the page cache into a buffer off
// a 32-byte boundary run at a fifth of the speed.
constexpr size_t BLOCK_ALIGNMENT = 64;

// Paths in UTF-8, past MAX_PATH through the \\?\ form: 32767 bytes and the terminator, as long
// as the API takes a path of ASCII names (32767 UTF-16 units); a path of other names, up to
// three bytes a unit, meets the byte limit first.
constexpr uint16_t PATH_BUFFER_SIZE = 32768;

// A name of up to 255 UTF-16 units, in UTF-8.
constexpr uint16_t FIND_NAME_SIZE = 766;

// As many files as memory holds; the storage grows with what it holds.
constexpr ListCount FILE_LIST_CAPACITY = std::numeric_limits<ListCount>::max();

// Volume serial number and file index of the directory searched, then of the file found.
constexpr uint16_t FILE_IDENTITY_SIZE = 32;

// Paths: drive letters, backslashes and slashes as separators; options begin with a hyphen or
// a slash, as under DOS.
constexpr char PATH_SEPARATOR = '\\';
constexpr bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}
constexpr bool HAS_DRIVE_LETTERS = true;
constexpr bool SLASH_STARTS_OPTION = true;

// In place, a block with no bit 7 set is not written back: a converted file is then only read,
// and a sparse file's holes stay holes.
constexpr bool SKIP_UNCHANGED_BLOCKS = true;

// A line of output ends in CR LF.
inline constexpr char LINE_END[] = "\r\n";

// A directory typed with a separator behind it ("docs/", as shells complete it) stands for
// every file in it, as the directory name alone does.
constexpr bool TRAILING_SEPARATOR_NAMES_DIRECTORY = true;
