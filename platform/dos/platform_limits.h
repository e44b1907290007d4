// Sizes for MS-DOS: the whole program, its data and its stack share one 64 KB segment.
#pragma once

#include <cstdint>

// An 8.3 name and its NUL: the find record is DOS's own 43-byte record.
constexpr uint16_t FIND_NAME_SIZE = 13;

// Bytes for the strings of the collected paths: 1024 paths of up to 39 characters (40 bytes
// with the terminator) fit beside the code, the buffers and the stack. The link checks that the
// segment holds it all.
constexpr uint32_t FILE_LIST_STORAGE_SIZE = 1024u * 40u;
