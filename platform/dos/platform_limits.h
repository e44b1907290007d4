// Types and sizes for MS-DOS: 16-bit handles and counts, 32-bit offsets, DOS's own paths. The
// whole program, its data and its stack share one 64 KB segment.
#pragma once

#include <cstddef>
#include <cstdint>

using FileHandle = int16_t;   // a DOS file handle
using ByteCount = uint16_t;   // the bytes of one read or write
using ByteResult = int16_t;   // a count of bytes, or -1
using FileOffset = uint32_t;  // a position in a file (DOS's CX:DX)
using SeekResult = int32_t;   // a position, or -1 in all 32 bits
using ListCount = uint16_t;   // entries of the FileList, words of the command line
using StorageSize = uint32_t; // bytes of the FileList's storage

// The transfer block of a conversion.
constexpr ByteCount BLOCK_SIZE = 4096;
// The alignment of the conversion buffer: none needed under DOS.
constexpr size_t BLOCK_ALIGNMENT = 1;

// 127 characters and the terminator: the pattern, prefix and joined-path buffers.
constexpr uint16_t PATH_BUFFER_SIZE = 128;

// An 8.3 name and its NUL: the find record is DOS's own 43-byte record.
constexpr uint16_t FIND_NAME_SIZE = 13;

// At most 1024 files in one run, whose paths (and terminators) take at most 40 KB: 1024 paths
// of 39 characters fit beside the code, the buffers and the stack. The link checks that the
// segment holds it all.
constexpr ListCount FILE_LIST_CAPACITY = 1024;
constexpr StorageSize FILE_LIST_STORAGE_SIZE = 1024u * 40u;

// DOS finds files by path again at each step; nothing identifies a found entry beyond it.
constexpr uint16_t FILE_IDENTITY_SIZE = 0;

// Paths: an optional drive letter and colon, then names separated by backslashes (DOS also
// takes a slash). Options begin with a hyphen or a slash.
constexpr char PATH_SEPARATOR = '\\';
constexpr bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}
constexpr bool HAS_DRIVE_LETTERS = true;
// No namespaces; a directory's files are printed with a backslash, however it was typed.
constexpr bool HAS_NAMESPACE_PREFIXES = false;
constexpr bool SEPARATOR_AS_TYPED = false;
constexpr bool SLASH_STARTS_OPTION = true;

// Line ends go out as CR LF, made by put_char itself.

// A copy's zero bytes are written: DOS has no holes.
constexpr bool LEAVES_HOLES = false;

// In place, every block is written back, as it was read.
constexpr bool SKIP_UNCHANGED_BLOCKS = false;

// No DOS name holds ? or *: a word that does is a pattern.
constexpr bool NAMES_MAY_HOLD_WILDCARDS = false;

// Every selected file is converted, whatever it holds: DOS carries no survey.
constexpr bool JUDGES_FILES = false;

// A name typed with a separator behind it is probed as it stands, and names no directory.
constexpr bool TRAILING_SEPARATOR_NAMES_DIRECTORY = false;
