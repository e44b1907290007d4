// Console output shared by the hosts: put_char, put_string's target, put_error, failure_reason
// and terminate are implemented once over the two primitives each host backend supplies.
//
// Standard output is buffered and written out at each line end, so a path shows before its file
// is converted and a failed write (a full disk, a closed pipe with SIGPIPE ignored) ends the run
// with a message on standard error and status 2 before the next file is touched. A diagnostic
// is written after all standard output before it, as one write when its line ends.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Supplied by the backend.

// Writes all `count` bytes to standard output (`stream` 1) or standard error (2), retrying short
// writes and interruptions. False on failure, with the reason given to host_set_reason.
bool host_write(int stream, const char* bytes, size_t count);

// Ends the process at once with `status`.
[[noreturn]] void host_exit(uint8_t status);

// Standard input is a terminal (a console): no document comes through it unasked.
bool standard_input_is_terminal();

// Reads up to `count` bytes of standard input, `done` 0 at its end. False on failure, with the
// reason kept as failure_reason().
bool read_standard_input(void* buffer, size_t count, size_t& done);

// --- Shared.

// Writes out what standard output holds; on failure reports it and ends the run (status 2).
void host_flush_output();

// Keeps "SUBJECT: TEXT" (or TEXT alone when `subject` is null or empty) as failure_reason().
void host_set_reason(const char* subject, const char* text);

// Forgets the reason, before an operation that may set one.
void host_clear_reason();
