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
// what file_open saw of that file, which of the conversion's steps below are done and what each
// left), the open handles (which was opened for reading last), and the files this run already
// replaced by their copies. Each call below says which part it reads. The hosts keep the record
// in one place (host::FileLayer in platform/host/host_files.h); DOS keeps nothing beyond its own
// handles, and its steps are its plain create, rename and delete (platform/plain_files.h).

// Starts the conversion of `path`, a FileList entry whose find gave `identity`, and makes it
// the conversion under way (ending the one before). Checks that the directory named by the
// path's directory prefix is still the directory that was searched; the file operations that
// follow, up to the next file_select, then act in that directory (relative to a handle held on
// it, where the platform has them) and name only files in it: the path itself and the
// temporary names built from its prefix. That the name still holds the file that was found (or
// the copy this run put in its place) is checked here or by the file_open that follows, before
// anything is created or renamed. 0, or -1 with nothing touched. Under DOS: 0.
int16_t file_select(const char* path, const uint8_t* identity);

// Opens an existing plain file with `mode` OPEN_READ or OPEN_READ_WRITE; never through a
// symbolic link, and after file_select only the file that was found (or its replacement). What
// it sees of the selected file is what the steps below hold it to. Handle, or -1.
FileHandle file_open(const char* path, uint8_t mode);

// Closes `handle`; for the conversion's copy, its data is committed to the disk first, and a
// failure to commit it is a failed close. -1 on failure, any other value on success.
int16_t file_close(FileHandle handle);

// Reads up to `count` bytes (at most BLOCK_SIZE) at the file pointer. The count read, less
// than `count` only at the end of the file (0 there), or -1.
ByteResult file_read(FileHandle handle, void* buffer, ByteCount count);

// Writes `count` bytes (at most BLOCK_SIZE) at the file pointer. `count`, or -1, also when
// fewer were written.
ByteResult file_write(FileHandle handle, const void* buffer, ByteCount count);

// Puts `count` zero bytes (at most BLOCK_SIZE; `zeros` holds them) at the file pointer of the
// conversion's copy, as file_write would. Where the platform can, they take no room on disk:
// the pointer moves past them and the copy gets its full length at its close, so that a sparse
// file's copy stays sparse. `count`, or -1.
ByteResult file_write_hole(FileHandle handle, const void* zeros, ByteCount count);

// Moves the file pointer to `offset` from the start of the file (`origin` SEEK_FROM_START, the
// only origin). The new position, or -1.
SeekResult file_seek(FileHandle handle, FileOffset offset, uint8_t origin);

// --- The steps of a conversion through temporary names, in their order. Each acts in the
// directory of the conversion under way, on the names the logic builds there: `path` is the
// selected file's, `copy_path` and `old_path` the two temporary names beside it. On the hosts a
// step asked out of its order, or of names that are not those its steps before left, fails and
// touches nothing. Where a step fails, what it says it leaves is all it leaves.

// Makes the copy `copy_path`: a new normal file (attribute 0) open for writing. Under DOS a
// plain file that already bears the name is emptied. On the hosts the copy is made with the
// conversions' exclusion held, never over a file another run is making, open to its owner
// alone and given the rights of the selected file, just opened with OPEN_READ (before any data
// is written, or at its close where it is locked itself); a selected file that cannot pass its
// rights on (a write-protected file on Windows) is not copied. Its close then commits it to the
// disk and keeps what it is (its identity) for the steps after. Handle, or -1.
FileHandle copy_create(const char* copy_path);

// Moves the selected file aside, from `path` to `old_path`, in one step that never replaces a
// file. Where the platform can see it, it fails when the file changed (size, change time or
// time of last write) since its file_open saw it, leaving it under its name; and it checks that
// what now bears `old_path` is the file it moved, else fails saying where the old data is.
// 0, or -1.
int16_t file_move_aside(const char* path, const char* old_path);

// Puts the closed copy `copy_path` in the place of the file moved aside, under `path`, in one
// step that never replaces a file. Where the platform can see it, the copy is checked to be
// the one this conversion made and closed, before and after. Once it is in place it is the
// file's replacement for the rest of the run. 0, or -1; after -1 the logic asks file_put_back.
int16_t copy_put_in_place(const char* copy_path, const char* path);

// After a failed copy_put_in_place, keeping its reason: puts the old data moved aside back
// from `old_path` under `path`, where nothing of this conversion bears that name and the data
// under `old_path` is still the file moved aside; otherwise (and under DOS, which puts nothing
// back) the reason says where the old data lies. 0 when it is back, -1 when not.
int16_t file_put_back(const char* old_path, const char* path);

// Drops the old data `old_path` once the copy is in place: the conversion's last step. Where
// the platform can see it, only the file moved aside is removed ("not the old data of the
// file" else), and the conversions' exclusion is released after it. 0, or -1.
int16_t old_data_delete(const char* old_path);

// Drops the closed copy `copy_path` of a file the judge passed over, in place of the renames.
// Where the platform can see it, only the copy this conversion made is removed. 0, or -1.
int16_t copy_delete(const char* copy_path);

// --- Storage.

// The run's storage for the FileList: one block at one address for the whole run, grown to
// hold at least `bytes` bytes, keeping what it already holds. Its start, or nullptr when that
// much cannot be had. Pages not yet asked for take no memory on hosts.
uint8_t* list_storage(StorageSize bytes);
