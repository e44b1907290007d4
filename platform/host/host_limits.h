// Types and sizes every host shares: counts and offsets as wide as the host's, large blocks, a
// FileList without a cap, and room for what identifies a found file. Each host's own
// platform_limits.h includes this and adds its paths, names and line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

using FileHandle = int32_t;   // a descriptor, or an index into the backend's table of handles
using ByteCount = size_t;     // the bytes of one read or write
using ByteResult = ptrdiff_t; // a count of bytes, or -1
using FileOffset = uint64_t;  // a position in a file
using SeekResult = int64_t;   // a position, or -1
using ListCount = size_t;     // entries of the FileList, words of the command line
using StorageSize = size_t;   // bytes of the FileList's storage

// Large blocks: fewer system calls and a faster flush of the copy.
constexpr ByteCount BLOCK_SIZE = ByteCount{256} * 1024;
// The conversion buffer starts on a cache line: reads from the page cache into a buffer off
// a 32-byte boundary run at a fifth of the speed.
constexpr size_t BLOCK_ALIGNMENT = 64;

// As many files as memory holds; the storage grows with what it holds.
constexpr ListCount FILE_LIST_CAPACITY = std::numeric_limits<ListCount>::max();

// Two identities of 16 bytes: the directory searched, then the file found.
constexpr uint16_t FILE_IDENTITY_SIZE = 32;

// In place, a block with no bit 7 set is not written back: a converted file is then only read,
// and a sparse file's holes stay holes.
constexpr bool SKIP_UNCHANGED_BLOCKS = true;

// A copy leaves holes where its file is all zero bytes (file_write_hole): a sparse file stays
// sparse.
constexpr bool LEAVES_HOLES = true;

// A conversion first learns what the file is (judge_start in platform.h) and passes over one that
// clearing bit 7 would spoil.
constexpr bool JUDGES_FILES = true;

// A directory typed with a separator behind it ("docs/", as shells complete it) stands for
// every file in it, as the directory name alone does.
constexpr bool TRAILING_SEPARATOR_NAMES_DIRECTORY = true;
