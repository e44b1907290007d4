// The operations the logic asks of the machine it runs on, with their contracts.
//
// Every backend (the real MS-DOS one, the POSIX host, the in-memory test volume) implements
// exactly these; the build links one of them. Paths are NUL-terminated DOS paths: an optional
// drive letter and colon, then names separated by backslashes. Handles, counts and codes are
// 16-bit, as DOS has them.
//
// Results follow DOS: a file operation gives a handle, a byte count or 0 on success and -1 on
// failure. The find operations give 0 or DOS's error code unchanged; ERROR_NO_MORE_FILES is the
// normal end of a search, not a failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Per-backend sizes: FIND_NAME_SIZE (room for a found name and its NUL) and
// FILE_LIST_STORAGE_SIZE (bytes for the strings of the collected paths). The build puts the
// backend's own folder on the include path.
#include "platform_limits.h"

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

constexpr int16_t ERROR_FILE_NOT_FOUND = 2;
constexpr int16_t ERROR_PATH_NOT_FOUND = 3;
constexpr int16_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr int16_t ERROR_ACCESS_DENIED = 5;
constexpr int16_t ERROR_INVALID_DRIVE = 15;
constexpr int16_t ERROR_NO_MORE_FILES = 18;

constexpr uint8_t OPEN_READ = 0;
constexpr uint8_t OPEN_READ_WRITE = 2;
constexpr uint8_t SEEK_FROM_START = 0;

// DOS's find record (the disk transfer area of a search). Bytes 0-29 mirror DOS byte for byte;
// the name field is 13 bytes under DOS (43 in all) and larger on hosts with long names.
struct FindData {
    uint8_t reserved[21];       // 0: the search state, owned by the find service
    uint8_t attribute;          // 21: attribute bits of the entry found
    uint8_t time[2];            // 22: time of last write, DOS packed, low byte first
    uint8_t date[2];            // 24: date of last write, DOS packed, low byte first
    uint8_t size[4];            // 26: file size in bytes, low byte first
    char name[FIND_NAME_SIZE];  // 30: NUL-terminated name, as the file system spells it
};
static_assert(offsetof(FindData, attribute) == 21, "attribute byte at offset 21");
static_assert(offsetof(FindData, time) == 22, "time at offset 22");
static_assert(offsetof(FindData, date) == 24, "date at offset 24");
static_assert(offsetof(FindData, size) == 26, "size at offset 26");
static_assert(offsetof(FindData, name) == 30, "name at offset 30");
static_assert(sizeof(FindData) == 30 + FIND_NAME_SIZE, "no padding in FindData");

// Makes `record` the record of every later search (INT 21h 1Ah). Called once, before the first.
void set_find_record(FindData* record);

// Starts a search for `pattern` (a path whose last part may hold * and ?). `attributes` 0
// reports plain files (read-only and archive included; hidden, system, volume and directory
// entries never); ATTR_DIRECTORY adds directories. 0 with the record filled, else the DOS error
// code: ERROR_NO_MORE_FILES when nothing matches, ERROR_PATH_NOT_FOUND for a missing directory.
int16_t find_first(const char* pattern, uint8_t attributes);

// Continues the search left in the record: 0 with the record filled, else the DOS error code
// (ERROR_NO_MORE_FILES at the end).
int16_t find_next();

// Creates `path` as a normal file (attribute 0), emptying a plain file that already bears the
// name. Opens it for writing. Handle, or -1.
int16_t file_create(const char* path);

// Opens an existing plain file with `mode` OPEN_READ or OPEN_READ_WRITE. Handle, or -1.
int16_t file_open(const char* path, uint8_t mode);

// Closes `handle`; for a file made by file_create, its data is committed to the disk first.
// -1 on failure, any other value on success.
int16_t file_close(int16_t handle);

// Reads up to `count` bytes at the file pointer. The count read (0 at the end of the file), or -1.
int16_t file_read(int16_t handle, void* buffer, uint16_t count);

// Writes `count` bytes at the file pointer. `count`, or -1, also when fewer were written.
int16_t file_write(int16_t handle, const void* buffer, uint16_t count);

// Renames `old_path` to `new_path` in one step. 0, or -1; it never replaces an existing file,
// so a new name that is taken is a failure.
int16_t file_rename(const char* old_path, const char* new_path);

// Deletes the plain file `path`. 0, or -1.
int16_t file_delete(const char* path);

// Moves the file pointer to `offset` counted from `origin` (SEEK_FROM_START). The new position,
// or -1 in all 32 bits.
int32_t file_seek(int16_t handle, uint32_t offset, uint8_t origin);

// Writes one character to standard output; a line feed goes out as the host's line end (CR LF
// under DOS). Gives the character written last.
char put_char(char c);

// Writes a NUL-terminated string through put_char; adds no line end.
void put_string(const char* text);

// One key from the keyboard itself (BIOS INT 16h 00h), even when standard input is redirected:
// its character code 0-255, 0 for a key without one. -1 when there is no keyboard to read.
int16_t read_keyboard_key();

// One character of standard input, without echo (INT 21h 08h): 0-255. -1 at the end of a
// redirected standard input, where nothing more can come.
int16_t read_input_key();

// Ends the process with `status`. Output still pending is written first; nothing is closed.
[[noreturn]] void terminate(uint8_t status);
