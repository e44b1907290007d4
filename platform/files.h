// The file service: the file operations a conversion and a reading run make, the run's record
// of them, and the storage of the FileList. Part of the platform's contract (platform.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The backend's types and limits (see platform.h).
#include "platform_limits.h"

constexpr uint8_t OPEN_READ = 0;
constexpr uint8_t OPEN_READ_WRITE = 2;
constexpr uint8_t SEEK_FROM_START = 0;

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

// --- Storage.

// The run's storage for the FileList: one block at one address for the whole run, grown to
// hold at least `bytes` bytes, keeping what it already holds. Its start, or nullptr when that
// much cannot be had. Pages not yet asked for take no memory on hosts.
uint8_t* list_storage(StorageSize bytes);
