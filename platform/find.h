// The find service: DOS's search through a record of its own (INT 21h 1Ah, 4Eh, 4Fh), and the
// identity of what a search found. Part of the platform's contract (platform.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The backend's types and limits (see platform.h).
#include "platform_limits.h"

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
// With find_first's attributes, where NAMES_MAY_HOLD_WILDCARDS: the pattern's last part is a
// name as typed, its ? and * characters of it, never wildcards.
constexpr uint8_t FIND_AS_NAMED = 0x40;

constexpr int16_t ERROR_FILE_NOT_FOUND = 2;
constexpr int16_t ERROR_PATH_NOT_FOUND = 3;
constexpr int16_t ERROR_ACCESS_DENIED = 5;
constexpr int16_t ERROR_INVALID_DRIVE = 15;
constexpr int16_t ERROR_NO_MORE_FILES = 18;
// A directory that could not be read to its end, or an entry of it that could not be examined.
constexpr int16_t ERROR_READ_FAULT = 30;

// DOS's find record (the disk transfer area of a search). Bytes 0-29 mirror DOS byte for byte;
// the name field is 13 bytes under DOS (43 in all) and larger on hosts with long names.
struct FindData {
    uint8_t reserved[21];      // 0: the search state, owned by the find service
    uint8_t attribute;         // 21: attribute bits of the entry found
    uint8_t time[2];           // 22: time of last write, DOS packed, low byte first
    uint8_t date[2];           // 24: date of last write, DOS packed, low byte first
    uint8_t size[4];           // 26: file size in bytes, low byte first
    char name[FIND_NAME_SIZE]; // 30: NUL-terminated name, as the file system spells it
};
static_assert(offsetof(FindData, attribute) == 21, "attribute byte at offset 21");
static_assert(offsetof(FindData, time) == 22, "time at offset 22");
static_assert(offsetof(FindData, date) == 24, "date at offset 24");
static_assert(offsetof(FindData, size) == 26, "size at offset 26");
static_assert(offsetof(FindData, name) == 30, "name at offset 30");
static_assert(sizeof(FindData) == 30 + FIND_NAME_SIZE, "no padding in FindData");

// Makes `record` the record of every later search (INT 21h 1Ah). Called once, before the first.
void set_find_record(FindData* record);

// Starts a search for `pattern` (a path whose last part may hold * and ?, matched as DOS
// matches names). `attributes` 0 reports plain files (read-only and archive included; hidden,
// system, volume and directory entries never); ATTR_DIRECTORY adds directories. 0 with the
// record filled, else the DOS error code: ERROR_NO_MORE_FILES when nothing matches,
// ERROR_PATH_NOT_FOUND for a missing directory, ERROR_READ_FAULT when the directory could not be
// read. On hosts a last part without wildcards (or with FIND_AS_NAMED) names one entry: asked
// with ATTR_DIRECTORY it is reported also when it is a hidden or system directory, and an
// entry of that name that is not reported leaves what it is as the failure's reason ("a hidden
// file, which quib does not select", "not a regular file (a FIFO)").
int16_t find_first(const char* pattern, uint8_t attributes);

// Continues the search left in the record: 0 with the record filled, else the DOS error code.
// ERROR_NO_MORE_FILES is the end; any other code means entries may have been missed.
int16_t find_next();

// Writes FILE_IDENTITY_SIZE bytes that identify the entry the last successful find reported
// and the directory it was found in (device and inode on POSIX; nothing under DOS), for
// file_select. Called right after that find, before any other search.
void found_identity(uint8_t* identity);
