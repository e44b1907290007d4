// Console output shared by the hosts: put_char, put_string's target, put_error, failure_reason,
// the reply keys and terminate are implemented once over the table each host backend fills.
//
// Standard output is buffered and written out at each line end, so a path shows before its file
// is converted and a failed write (a full disk, a closed pipe with SIGPIPE ignored) ends the run
// with a message on standard error and status 2 before the next file is touched. A diagnostic
// is written after all standard output before it, as one write when its line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The console of a host, a table that each backend fills (native_console_calls) and that a test
// may change entry by entry (console_calls): the shared console calls the backend only through
// it. Every entry is set.
struct ConsoleCalls {
    // Writes all `count` bytes to standard output (`stream` 1) or standard error (2), retrying
    // short writes and interruptions. False on failure, with the reason given to
    // host_set_reason.
    bool (*write)(int stream, const char* bytes, size_t count);

    // Ends the process at once with `status`; never returns.
    void (*exit)(uint8_t status);

    // Standard input is a terminal (a console): no document comes through it unasked.
    bool (*input_is_terminal)();

    // read_keyboard_key and read_input_key of console.h, as the host reads keys: a reply that
    // cannot be read ends the run (host::read_error).
    int16_t (*read_keyboard_key)();
    int16_t (*read_input_key)();
};

// The table the console calls: the backend's own until a test changes an entry. Each backend
// defines native_console_calls().
ConsoleCalls& console_calls();
const ConsoleCalls& native_console_calls();

} // namespace host

// --- Shared.

// Reads up to `count` bytes of standard input, `done` 0 at its end. False on failure, with the
// reason kept as failure_reason(). The file layer's (host_files.cpp): it reads through its
// table (Syscalls::read_input).
bool read_standard_input(void* buffer, size_t count, size_t& done);

// Writes out what standard output holds; on failure reports it and ends the run (status 2).
void host_flush_output();

// `name` as put_name shows it: a byte that would act on a terminal as a C escape. The one form in
// which a name reaches standard output or standard error, also inside a reason's text.
std::string host_shown_name(const std::string& name);

// Keeps "SUBJECT: TEXT" (or TEXT alone when `subject` is null or empty) as failure_reason(), the
// subject shown as host_shown_name shows it. A name inside TEXT is to be shown so already.
void host_set_reason(const char* subject, const char* text);

// Forgets the reason, before an operation that may set one.
void host_clear_reason();
