// Judging a file before a conversion changes it. Part of the platform's contract (platform.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The backend's types and limits (see platform.h).
#include "platform_limits.h"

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
