// Console output of the hosts: standard output collected a line at a time, diagnostics a line
// at a time on standard error, and the reason of the last failure.
#include "platform/host/host_console.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// A line of output is at most a path and a question around it; a longer one goes out in parts.
constexpr size_t OUTPUT_SIZE = 2 * PATH_BUFFER_SIZE + 64;

struct Stream {
    char bytes[OUTPUT_SIZE];
    size_t used = 0;
};

Stream output;
Stream diagnostic;
// Set while a failed write of standard output is being reported, so that the report's own
// way out does not try standard output again.
bool output_failed = false;

// Room for the longest reason: a path, a name and the system's text.
char reason[PATH_BUFFER_SIZE + 512];

void append_reason(size_t& length, const char* text) {
    while (*text != '\0' && length + 1 < sizeof reason) {
        reason[length] = *text;
        ++length;
        ++text;
    }
    reason[length] = '\0';
}

[[noreturn]] void report_output_failure() {
    output_failed = true;
    output.used = 0;
    static const char prefix[] = "quib: write error: ";
    host_write(2, prefix, sizeof prefix - 1);
    const char* why = failure_reason();
    host_write(2, why, std::strlen(why));
    host_write(2, LINE_END, sizeof LINE_END - 1);
    host_exit(2);
}

void flush_diagnostic() {
    if (diagnostic.used == 0) {
        return;
    }
    // Nothing is left to tell where standard error fails; the run's status still says it.
    host_write(2, diagnostic.bytes, diagnostic.used);
    diagnostic.used = 0;
}

} // namespace

void host_flush_output() {
    if (output.used == 0 || output_failed) {
        return;
    }
    const size_t count = output.used;
    output.used = 0;
    if (!host_write(1, output.bytes, count)) {
        report_output_failure();
    }
}

void host_set_reason(const char* subject, const char* text) {
    size_t length = 0;
    reason[0] = '\0';
    if (subject != nullptr && subject[0] != '\0') {
        append_reason(length, subject);
        append_reason(length, ": ");
    }
    append_reason(length, text);
}

void host_clear_reason() {
    reason[0] = '\0';
}

const char* failure_reason() {
    return reason;
}

char put_char(char c) {
    // A diagnostic left without its line end goes out before the output that follows it.
    flush_diagnostic();
    if (output.used == sizeof output.bytes) {
        host_flush_output();
    }
    if (c == '\n') {
        for (const char* end = LINE_END; *end != '\0'; ++end) {
            if (output.used == sizeof output.bytes) {
                host_flush_output();
            }
            output.bytes[output.used] = *end;
            ++output.used;
        }
        host_flush_output();
        return c;
    }
    output.bytes[output.used] = c;
    ++output.used;
    return c;
}

void put_error(const char* text) {
    host_flush_output();
    for (; *text != '\0'; ++text) {
        if (*text == '\n') {
            for (const char* end = LINE_END; *end != '\0'; ++end) {
                if (diagnostic.used == sizeof diagnostic.bytes) {
                    flush_diagnostic();
                }
                diagnostic.bytes[diagnostic.used] = *end;
                ++diagnostic.used;
            }
            flush_diagnostic();
            continue;
        }
        if (diagnostic.used == sizeof diagnostic.bytes) {
            flush_diagnostic();
        }
        diagnostic.bytes[diagnostic.used] = *text;
        ++diagnostic.used;
    }
}

void terminate(uint8_t status) {
    host_flush_output();
    flush_diagnostic();
    host_exit(status);
}
