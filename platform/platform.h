// The operations the logic asks of the machine it runs on, with their contracts.
//
// Every backend (MS-DOS, POSIX, Windows, the in-memory test volume) implements exactly these;
// the build links one of them. Paths are NUL-terminated byte strings in the platform's own form
// (see platform_limits.h: its separators, whether it has drive letters); the logic never asks
// which platform it runs on. Widths (handles, counts, offsets) are the platform's own types.
//
// Results follow DOS: a file operation gives a handle, a byte count or 0 on success and -1 on
// failure. The find operations give 0 or DOS's error code; ERROR_NO_MORE_FILES is the normal
// end of a search, not a failure. A backend that can say why an operation failed keeps that
// reason for failure_reason(); every operation that can fail forgets the reason before it.
#pragma once

#include <cstddef>
#include <cstdint>

// Per-platform types and constants: FileHandle, ByteCount, ByteResult, FileOffset, SeekResult,
// ListCount, StorageSize; BLOCK_SIZE, PATH_BUFFER_SIZE, FIND_NAME_SIZE, FILE_LIST_CAPACITY,
// FILE_IDENTITY_SIZE; the path and option conventions. The build puts the backend's own folder
// on the include path.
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

constexpr uint8_t OPEN_READ = 0;
constexpr uint8_t OPEN_READ_WRITE = 2;
constexpr uint8_t SEEK_FROM_START = 0;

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

// --- Searching.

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

// --- Files.
//
// What the file operations know beyond their arguments is the run's record of them, and only
// this: the conversion under way (from one file_select to the next: its directory, its file,
// what file_open saw of that file, the names the conversion's renames gave), the open handles
// (which was opened for reading last), and the files this run already replaced by their copies.
// Each call below says which part it reads. The hosts keep the record in one place
// (host::FileLayer in platform/host/host_files.h); DOS keeps nothing beyond its own handles.

// Starts the conversion of `path`, a FileList entry whose find gave `identity`, and makes it
// the conversion under way (ending the one before). Checks that the directory named by the
// path's directory prefix is still the directory that was searched; the file operations that
// follow, up to the next file_select, then act in that directory (relative to a handle held on
// it, where the platform has them) and name only files in it: the path itself and the
// temporary names built from its prefix. That the name still holds the file that was found (or
// the copy this run put in its place) is checked here or by the file_open that follows, before
// anything is created or renamed. 0, or -1 with nothing touched. Under DOS: 0.
int16_t file_select(const char* path, const uint8_t* identity);

// Creates `path` as a new normal file (attribute 0) and opens it for writing. A plain file that
// already bears the name is replaced: emptied under DOS; deleted and made afresh where other
// users could hold the old one open (a file with other links is never touched). On hosts with
// access rights the new file is made open to its owner alone and takes the rights of its
// source before any data is written to it: the file most recently opened with OPEN_READ that
// is still open (in a conversion, the selected file, just opened). Where a source cannot pass
// its rights on (a write-protected file on Windows) the create fails. Handle, or -1.
FileHandle file_create(const char* path);

// Opens an existing plain file with `mode` OPEN_READ or OPEN_READ_WRITE; never through a
// symbolic link, and after file_select only the file that was found (or its replacement). What
// it sees of the selected file is kept for file_rename. Handle, or -1.
FileHandle file_open(const char* path, uint8_t mode);

// Closes `handle`; for a file made by file_create, its data is committed to the disk first, and
// a failure to commit it is a failed close. -1 on failure, any other value on success.
int16_t file_close(FileHandle handle);

// Reads up to `count` bytes (at most BLOCK_SIZE) at the file pointer. The count read, less
// than `count` only at the end of the file (0 there), or -1.
ByteResult file_read(FileHandle handle, void* buffer, ByteCount count);

// Writes `count` bytes (at most BLOCK_SIZE) at the file pointer. `count`, or -1, also when
// fewer were written.
ByteResult file_write(FileHandle handle, const void* buffer, ByteCount count);

// Puts `count` zero bytes (at most BLOCK_SIZE; `zeros` holds them) at the file pointer of a
// file made by file_create, as file_write would. Where the platform can, they take no room on
// disk: the pointer moves past them and the file gets its full length at its close, so that a
// sparse file's copy stays sparse. `count`, or -1.
ByteResult file_write_hole(FileHandle handle, const void* zeros, ByteCount count);

// Renames `old_path` to `new_path` in one step, in the same directory. 0, or -1; it never
// replaces an existing file, so a new name that is taken is a failure. Where the platform can
// see it, a rename of the selected file away from its name fails when the file changed (size,
// change time or time of last write) since the file_open of this conversion saw it, and the
// copy made from it is then not put in its place. A rename of the conversion's closed copy to
// the selected file's name records that copy as the file's replacement for the rest of the run.
int16_t file_rename(const char* old_path, const char* new_path);

// Deletes the plain file `path`. 0, or -1.
int16_t file_delete(const char* path);

// Moves the file pointer to `offset` from the start of the file (`origin` SEEK_FROM_START, the
// only origin). The new position, or -1.
SeekResult file_seek(FileHandle handle, FileOffset offset, uint8_t origin);

// --- Judging a file before a conversion changes it.
//
// Where JUDGES_FILES (platform_limits.h) holds, a conversion shows each block of the selected
// file to the judge as read, before a byte of the file is changed, and asks for the verdict
// before the file is replaced or its first block rewritten; a file passed over is left as it was.
// Where it does not (DOS), the logic calls none of these and converts every file. The judge's
// state is the run's record of the file being judged: one file at a time.

// Starts judging a file. False when this run converts every file unjudged (--force): the
// conversion then shows the judge nothing.
bool judge_start();

// The next `count` bytes of the file being judged, as they are on disk.
void judge_block(const uint8_t* bytes, ByteCount count);

// The verdict on the file shown since judge_start, `path` being its name: true when it is to
// be passed over, the reason already written as one diagnostic line
// ("quib: PATH: binary, not converted (--force converts it)"); false, also without a judgement
// (--force), when it is to be converted. `replaced_by_copy`: the conversion puts a copy in the
// file's place (the safe mode, the file opened since file_select); where the file has other
// names, which keep the old text, the judge says so first, once
// ("quib: PATH: 1 other name keeps the old text; -f converts every name").
bool judge_passes_over(const char* path, bool replaced_by_copy);

// --- Storage.

// The run's storage for the FileList: one block at one address for the whole run, grown to
// hold at least `bytes` bytes, keeping what it already holds. Its start, or nullptr when that
// much cannot be had. Pages not yet asked for take no memory on hosts.
uint8_t* list_storage(StorageSize bytes);

// --- Console.

// Writes one character to standard output; a line feed goes out as the platform's line end
// (CR LF under DOS and Windows). Gives the character written last. On hosts a line is written
// out at its end; a write that fails ends the run with a message and status 2.
char put_char(char c);

// Writes a NUL-terminated string through put_char; adds no line end.
void put_string(const char* text);

// Writes a name or path that came from the user or the disk, through put_string, or through
// put_error where `diagnostic`. Under DOS as it is; on hosts a byte that would act on a
// terminal (a control byte, one that is not part of valid UTF-8) is shown as a C escape, so
// that no name can pass for other output.
void put_name(const char* name, bool diagnostic);

// Writes a NUL-terminated diagnostic (the "quib: " messages): to standard error on hosts, after
// everything written to standard output so far; to the console, as put_string, under DOS.
void put_error(const char* text);

// Why the last failed operation failed, as the system says it ("@!QUIB01.TMP: File exists"),
// for the end of a message; "" where the platform gives no reason (DOS).
const char* failure_reason();

// One key from the keyboard itself (BIOS INT 16h 00h), even when standard input is redirected:
// its character code 0-255, 0 for a key without one. -1 when there is no keyboard to read.
int16_t read_keyboard_key();

// One reply from standard input, without echo (INT 21h 08h): a character 0-255. Where standard
// input is not a terminal on a host, one line per reply, its first character (a line end
// alone answers with that line end). -1 at the end of the input, where nothing more can come.
// On hosts a reply that cannot be read (here or in read_keyboard_key) is no answer: the run
// ends with "quib: read error: SOURCE: REASON" and status 2.
int16_t read_input_key();

// Ends the process with `status`. Output still pending is written first; nothing is closed.
[[noreturn]] void terminate(uint8_t status);
