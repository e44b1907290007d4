// Console output of the hosts: standard output collected a line at a time, diagnostics a line
// at a time on standard error, and the reason of the last failure.
#include "platform/host/host_console.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/host_run.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace {

host::ConsoleRun& console() {
    return host::run().console;
}

void append_reason(size_t& length, const char* text) {
    char* reason = console().reason;
    while (*text != '\0' && length + 1 < sizeof host::ConsoleRun::reason) {
        reason[length] = *text;
        ++length;
        ++text;
    }
    reason[length] = '\0';
}

// Ends the process through the table, whose exit never returns.
[[noreturn]] void exit_with(uint8_t status) {
    host::console_calls().exit(status);
    // An exit entry that returned broke its contract: no run goes on past its end.
    std::abort();
}

// --- Names as they are shown. A name may hold any byte but "/" and NUL; printed raw, a control
// byte would act on the terminal (set its title, clear it, move back over a line and disguise a
// question as one about another file). Such a byte is shown as a C escape, and so are the C1
// controls, as bytes (0x80-0x9F) or in UTF-8; everything else is shown as it is.

// The escape that shows the byte `c`: \t, \n, \r and the like, else \xHH.
const char* escape_of(unsigned char c, char (&escape)[5]) {
    static const char named[] = "abtnvfr";
    if (c >= 7 && c <= 13) {
        escape[0] = '\\';
        escape[1] = named[c - 7];
        escape[2] = '\0';
        return escape;
    }
    static const char digits[] = "0123456789abcdef";
    escape[0] = '\\';
    escape[1] = 'x';
    escape[2] = digits[c >> 4];
    escape[3] = digits[c & 15];
    escape[4] = '\0';
    return escape;
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The length of the valid UTF-8 sequence of a printable character at `text` (a lead byte of
// 0x80 or more), or 0: for a stray byte, an overlong or cut-short form, a surrogate, a code past
// U+10FFFF, and the C1 controls U+0080-U+009F (which some terminals act on).
size_t utf8_length(const unsigned char* text) {
    uint32_t code = 0;
    const uint32_t length = names::utf8_sequence(text, code);
    return length > 1 && code > 0x9F ? length : 0;
}

// Calls `show` with each piece of `text` as it is shown: runs of bytes shown as they are, and
// escapes.
template <typename Show> void show_name(const char* text, Show show) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    char escape[5];
    size_t i = 0;
    while (bytes[i] != '\0') {
        const unsigned char c = bytes[i];
        size_t plain = 0;
        if (c >= 0x80) {
            // A byte that is not UTF-8 (a name from a system with another character set) is
            // shown as it is, unless a terminal of 8-bit controls would act on it (0x80-0x9F).
            plain = utf8_length(bytes + i);
            if (plain == 0 && c >= 0xA0 &&
                (c != 0xC2 || bytes[i + 1] < 0x80 || bytes[i + 1] > 0x9F)) {
                plain = 1;
            }
        } else if (!is_control(c)) {
            plain = 1;
        }
        if (plain == 0) {
            const char* shown = escape_of(c, escape);
            show(shown, std::strlen(shown));
            ++i;
            continue;
        }
        show(text + i, plain);
        i += plain;
    }
}

[[noreturn]] void report_output_failure() {
    host::ConsoleRun& state = console();
    state.output_failed = true;
    state.output.used = 0;
    const host::ConsoleCalls& calls = host::console_calls();
    static const char prefix[] = "quib: write error: ";
    calls.write(2, prefix, sizeof prefix - 1);
    const char* why = failure_reason();
    calls.write(2, why, std::strlen(why));
    calls.write(2, LINE_END, sizeof LINE_END - 1);
    exit_with(2);
}

void flush_diagnostic() {
    host::ConsoleRun::Stream& diagnostic = console().diagnostic;
    if (diagnostic.used == 0) {
        return;
    }
    // Nothing is left to tell where standard error fails; the run's status still says it.
    host::console_calls().write(2, diagnostic.bytes, diagnostic.used);
    diagnostic.used = 0;
}

// Adds `c` to `stream`, which `write_out` writes out first when it is full.
void add(host::ConsoleRun::Stream& stream, char c, void (*write_out)()) {
    if (stream.used == sizeof stream.bytes) {
        write_out();
    }
    stream.bytes[stream.used] = c;
    ++stream.used;
}

} // namespace

void host_flush_output() {
    host::ConsoleRun& state = console();
    if (state.output.used == 0 || state.output_failed) {
        return;
    }
    const size_t count = state.output.used;
    state.output.used = 0;
    if (!host::console_calls().write(1, state.output.bytes, count)) {
        report_output_failure();
    }
}

std::string host_shown_name(const std::string& name) {
    std::string shown;
    show_name(name.c_str(),
              [&shown](const char* piece, size_t count) { shown.append(piece, count); });
    return shown;
}

void host_set_reason(const char* subject, const char* text) {
    size_t length = 0;
    console().reason[0] = '\0';
    if (subject != nullptr && subject[0] != '\0') {
        append_reason(length, host_shown_name(subject).c_str());
        append_reason(length, ": ");
    }
    append_reason(length, text);
}

void host_clear_reason() {
    console().reason[0] = '\0';
}

const char* failure_reason() {
    return console().reason;
}

char put_char(char c) {
    // Only a line feed of the control bytes goes out as it is: as the line end.
    if (c != '\n' && is_control(static_cast<unsigned char>(c))) {
        char escape[5];
        for (const char* shown = escape_of(static_cast<unsigned char>(c), escape); *shown != '\0';
             ++shown) {
            put_char(*shown);
        }
        return c;
    }
    // A diagnostic left without its line end goes out before the output that follows it.
    flush_diagnostic();
    if (c == '\n') {
        for (const char* end = LINE_END; *end != '\0'; ++end) {
            add(console().output, *end, host_flush_output);
        }
        host_flush_output();
        return c;
    }
    add(console().output, c, host_flush_output);
    return c;
}

void put_error(const char* text) {
    host_flush_output();
    for (; *text != '\0'; ++text) {
        if (*text == '\n') {
            for (const char* end = LINE_END; *end != '\0'; ++end) {
                add(console().diagnostic, *end, flush_diagnostic);
            }
            flush_diagnostic();
            continue;
        }
        char escape[5];
        const char* shown = text;
        size_t count = 1;
        if (is_control(static_cast<unsigned char>(*text))) {
            shown = escape_of(static_cast<unsigned char>(*text), escape);
            count = std::strlen(shown);
        }
        for (size_t i = 0; i < count; ++i) {
            add(console().diagnostic, shown[i], flush_diagnostic);
        }
    }
}

void put_name(const char* name, bool diagnostic_stream) {
    char piece[8];
    show_name(name, [&piece, diagnostic_stream](const char* bytes, size_t count) {
        if (!diagnostic_stream) {
            for (size_t i = 0; i < count; ++i) {
                put_char(bytes[i]);
            }
            return;
        }
        while (count > 0) {
            const size_t part = count < sizeof piece - 1 ? count : sizeof piece - 1;
            std::memcpy(piece, bytes, part);
            piece[part] = '\0';
            put_error(piece);
            bytes += part;
            count -= part;
        }
    });
}

int16_t read_keyboard_key() {
    return host::console_calls().read_keyboard_key();
}

int16_t read_input_key() {
    return host::console_calls().read_input_key();
}

void terminate(uint8_t status) {
    host_flush_output();
    flush_diagnostic();
    exit_with(status);
}

namespace host {

ConsoleCalls& console_calls() {
    static ConsoleCalls calls = native_console_calls();
    return calls;
}

} // namespace host
