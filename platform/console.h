// The console service: standard output and standard error, the keyboard and standard input,
// and the end of the process. Part of the platform's contract (platform.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The backend's types and limits (see platform.h).
#include "platform_limits.h"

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
