// The operations the logic asks of the machine it runs on, with their contracts, one header per
// service: find.h (searching), files.h (files and the FileList's storage), judge.h (judging a
// file before a conversion changes it), console.h (output, input, the end of the process).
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

// Per-platform types and constants: FileHandle, ByteCount, ByteResult, FileOffset, SeekResult,
// ListCount, StorageSize; BLOCK_SIZE, PATH_BUFFER_SIZE, FIND_NAME_SIZE, FILE_LIST_CAPACITY,
// FILE_IDENTITY_SIZE; the path and option conventions. The build puts the backend's own folder
// on the include path.
#include "platform_limits.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/judge.h"
