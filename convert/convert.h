// Conversion of one selected file to 7-bit text: through two temporary files by default, in
// place with -f.
#pragma once

#include <cstdint>

constexpr uint16_t BLOCK_SIZE = 4096;

// The one transfer buffer of the run, shared by both procedures, and the count of its last read.
extern uint8_t conversion_buffer[BLOCK_SIZE];
extern uint16_t block_length;

// Converts `path` (a FileList entry) completely, or ends the run with "quib: I/O error: PATH".
void convert_file(const char* path);

// Writes the converted copy to "@!QUIB00.TMP" beside the file, closes both, renames the file to
// "@!QUIB01.TMP", the copy to the file's name, and deletes the old data last.
void convert_via_temporaries(const char* path);

// Rewrites the file block by block through one read-write handle.
void convert_in_place(const char* path);

// Clears bit 7 of each of the first `count` bytes of `buffer`.
void strip_high_bits(uint8_t* buffer, uint16_t count);

// "quib: I/O error: PATH" and status 2. Closes nothing and removes nothing.
[[noreturn]] void report_io_error(const char* path);
