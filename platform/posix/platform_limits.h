// Types and sizes for POSIX hosts: counts and offsets as wide as the host's, paths as POSIX
// has them, limits the host's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

using FileHandle = int32_t;   // a file descriptor
using ByteCount = size_t;     // the bytes of one read or write
using ByteResult = ptrdiff_t; // a count of bytes, or -1
using FileOffset = uint64_t;  // a position in a file
using SeekResult = int64_t;   // a position, or -1
using ListCount = size_t;     // entries of the FileList, words of the command line
using StorageSize = size_t;   // bytes of the FileList's storage

// Large blocks: fewer system calls and a faster flush of the copy. Aligned to 64 bytes.
constexpr ByteCount BLOCK_SIZE = ByteCount{256} * 1024;
// The conversion buffer starts on a cache line: reads from the page cache into a buffer off
// a 32-byte boundary run at a fifth of the speed.
constexpr size_t BLOCK_ALIGNMENT = 64;

// PATH_MAX on Linux: 4095 bytes and the terminator.
constexpr uint16_t PATH_BUFFER_SIZE = 4096;

// A host name may have up to 255 bytes.
constexpr uint16_t FIND_NAME_SIZE = 256;

// As many files as memory holds; the storage grows with what it holds.
constexpr ListCount FILE_LIST_CAPACITY = std::numeric_limits<ListCount>::max();

// Device and inode of the directory searched, then of the file found.
constexpr uint16_t FILE_IDENTITY_SIZE = 32;

// Paths: names separated by slashes only; a backslash or a colon is part of a name. Options
// begin with a hyphen only, so a word beginning with a slash is an absolute path.
constexpr char PATH_SEPARATOR = '/';
constexpr bool is_path_separator(char c) {
    return c == '/';
}
constexpr bool HAS_DRIVE_LETTERS = false;
constexpr bool SLASH_STARTS_OPTION = false;

// In place, a block with no bit 7 set is not written back: a converted file is then only read,
// and a sparse file's holes stay holes.
constexpr bool SKIP_UNCHANGED_BLOCKS = true;

// A line of output ends in a bare line feed.
inline constexpr char LINE_END[] = "\n";

// A directory typed with a separator behind it ("docs/", as shells complete it) stands for
// every file in it, as the directory name alone does.
constexpr bool TRAILING_SEPARATOR_NAMES_DIRECTORY = true;
