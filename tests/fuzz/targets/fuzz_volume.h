// The small DOS volume that the fuzz targets of the logic search and convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/memvol/memvol.h"
#include "tests/tables/tables.h"

namespace fuzz {

struct VolumeFile {
    const char* path;
    const char* data;
};

// Two drives, nested directories, names with and without extensions, WordStar bytes.
inline constexpr VolumeFile VOLUME_FILES[] = {
    {"A:\\DOCS\\LETTER.WS", "De\xe1r Sir,\x8d\nth\xe5 r\xe5port\xa0is d\xf5\xe5."},
    {"A:\\DOCS\\NOTES.TXT", "plain text"},
    {"A:\\DOCS\\SUB\\DEEP.WS", "d\xe5\xe5p"},
    {"A:\\ROOT.WS", "r\xef\xef\xf4"},
    {"A:\\README", "\xd2\xc5\xc1\xc4"},
    {"B:\\B.WS", "\xc2"},
};

// The volume above, with A:\DOCS current.
inline void lay_out(memvol::Volume& volume) {
    volume.add_drive('B');
    for (const VolumeFile& file : VOLUME_FILES) {
        volume.add_file(file.path, file.data);
    }
    volume.set_current_directory('A', "\\DOCS");
}

// A NUL-terminated copy in a block of exactly its size, so that a read past the terminator is
// caught.
inline std::unique_ptr<char[]> copy_of(const uint8_t* data, size_t size) {
    auto copy = std::make_unique<char[]>(size + 1);
    std::memcpy(copy.get(), data, size);
    copy[size] = '\0';
    return copy;
}

using tables::strip;

inline void check(bool promise) {
    if (!promise) {
        __builtin_trap();
    }
}

} // namespace fuzz
