// Sizes for hosts (the POSIX file system and the in-memory test volume).
#pragma once

#include <cstdint>

// A host name may have up to 255 bytes.
constexpr uint16_t FIND_NAME_SIZE = 256;

// 1024 paths of 127 characters and their terminators: no run is refused for storage.
constexpr uint32_t FILE_LIST_STORAGE_SIZE = 1024u * 128u;
