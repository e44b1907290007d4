// What identifies a file on a POSIX host: its device and inode, 8 bytes each, low byte first.
// A find's identity is the directory's, then the file's.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace posix {

constexpr size_t IDENTITY_PART_SIZE = 16;
static_assert(2 * IDENTITY_PART_SIZE == FILE_IDENTITY_SIZE, "directory and file");

struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

inline Identity identity_of(const struct stat& status) {
    return Identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

inline void put_identity(uint8_t* field, const struct stat& status) {
    const Identity identity = identity_of(status);
    for (size_t i = 0; i < 8; ++i) {
        field[i] = static_cast<uint8_t>(identity.device >> (8 * i));
        field[8 + i] = static_cast<uint8_t>(identity.inode >> (8 * i));
    }
}

inline Identity get_identity(const uint8_t* field) {
    Identity identity;
    for (size_t i = 0; i < 8; ++i) {
        identity.device |= static_cast<uint64_t>(field[i]) << (8 * i);
        identity.inode |= static_cast<uint64_t>(field[8 + i]) << (8 * i);
    }
    return identity;
}

} // namespace posix
