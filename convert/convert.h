// Conversion of one selected file to 7-bit text: through two temporary files by default, in
// place with -f.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/judge.h"

// The one transfer buffer of the run, shared by both procedures.
extern uint8_t conversion_buffer[BLOCK_SIZE];

// Converts `path` (a FileList entry, found with `identity`) completely, in place when `fast`,
// or ends the run with "quib: I/O error: PATH". Where the platform judges files, one the judge
// passes over is left as it was, neither copied nor rewritten.
void convert_file(const char* path, const uint8_t* identity, bool fast);

// Writes the converted copy to "@!QUIB00.TMP" beside the file (where the platform leaves holes,
// its pieces of zero bytes as holes), closes both, then takes the steps of files.h: the file
// moved aside to "@!QUIB01.TMP", the copy put in its place (the old data put back where that
// fails), the old data dropped last. A copy of a file the judge passes over is dropped instead.
void convert_via_temporaries(const char* path, const uint8_t* identity);

// Rewrites the file block by block through one read-write handle. Where the platform says so,
// a piece of a block (4 KiB) that holds no byte with bit 7 set is left as it lies instead of
// written back, so that a converted file is only read and a sparse file keeps its holes.
void convert_in_place(const char* path, const uint8_t* identity);

// With -q, before the question: where the platform judges files, reads the whole file for the
// judge and gives true when the judge passes it over (and has said so); else false. A failure
// to read it ends the run with "quib: I/O error: PATH". The conversion judges it again.
bool passed_over_unchanged(const char* path, const uint8_t* identity);

// Clears bit 7 of each of the first `count` bytes of `buffer`. Non-zero when any had it set.
uint8_t strip_high_bits(uint8_t* buffer, ByteCount count);

// "quib: I/O error: PATH" (with the platform's reason where it gives one) and status 2. Closes
// nothing and removes nothing.
[[noreturn]] void report_io_error(const char* path);
