// The plain file operations beneath the conversion's steps where a backend has no more to say
// than its system does (MS-DOS, and the in-memory volume that behaves as it does): each step of
// files.h is one of these (platform/plain_steps.cpp), and nothing is put back.
#pragma once

#include <cstdint>

#include "platform/files.h"

// Creates `path` as a new normal file (attribute 0) and opens it for writing; a plain file
// that already bears the name is emptied. Handle, or -1.
FileHandle file_create(const char* path);

// Renames `old_path` to `new_path` in one step, in the same directory. 0, or -1; it never
// replaces an existing file, so a new name that is taken is a failure.
int16_t file_rename(const char* old_path, const char* new_path);

// Deletes the plain file `path`. 0, or -1.
int16_t file_delete(const char* path);
