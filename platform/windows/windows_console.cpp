// Standard output and error, reply keys, and the end of the process on Windows.
//
// Text is UTF-8 inside. To a console it goes out as UTF-16 through WriteConsoleW, so any name
// shows as it is spelled whatever the console's code page; to a file or a pipe the bytes go out
// unchanged.

// The logic's headers come before <windows.h> (see windows_files.cpp).
#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/host/host_run.h"
#include "platform/names.h"
#include "platform/platform.h"

#include <windows.h>

#include <string>

#include "windows_system.h"

namespace {

HANDLE stream_handle(int stream) {
    return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The length of `text` without a UTF-8 sequence at its end that is well-formed so far and cut
// short, as the one decoder reads it. Such a sequence is at most 3 bytes long; one that is not
// well-formed goes out now (as U+FFFD), since no later byte can make it whole.
size_t whole_characters(const std::string& text) {
    names::Utf8Decoder decoder;
    size_t start = text.size() > 3 ? text.size() - 3 : 0;
    for (size_t i = start; i < text.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        if (decoder.need == 0) {
            start = i;
        }
        if (names::utf8_step(decoder, byte) == names::Utf8Step::invalid && start != i) {
            // The byte cut the sequence before it short; it may begin one of its own.
            start = i;
            names::utf8_step(decoder, byte);
        }
    }
    return decoder.need != 0 ? start : text.size();
}

bool write_console(HANDLE handle, int stream, const char* bytes, size_t count) {
    std::string& carry = host::run().backend.console_carry[stream == 2 ? 1 : 0];
    carry.append(bytes, count);
    const size_t whole = whole_characters(carry);
    const std::wstring wide = windows::to_wide(carry.substr(0, whole));
    carry.erase(0, whole);
    size_t done = 0;
    while (done < wide.size()) {
        DWORD put = 0;
        if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &put,
                           nullptr) ||
            put == 0) {
            windows::set_reason(nullptr, GetLastError());
            return false;
        }
        done += put;
    }
    return true;
}

// The answer a character gives, as it is echoed: a printable ASCII character itself, a line end
// '\n', anything else (a control character, one beyond ASCII) '?', which answers no.
int16_t shown_answer(int32_t character) {
    if (character == '\n' || character == '\r') {
        return '\n';
    }
    return static_cast<int16_t>(character >= 0x20 && character < 0x7F ? character : '?');
}

// One key from the console `input`: its character as shown_answer gives it ('?' also for a key
// without one, a function or arrow key; Enter is '\r'). Keys typed ahead are taken in turn; a
// modifier pressed alone is no key. A console that cannot be read gives no answer: the run ends,
// said so, as for any reply that cannot be read.
int16_t read_console_key(HANDLE input, const char* source) {
    host_flush_output();
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got)) {
            host::read_error(source, host::Error{host::Fault::other,
                                                 static_cast<uint32_t>(GetLastError()), nullptr});
        }
        if (got == 0) {
            return -1;
        }
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
            continue;
        }
        const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        const wchar_t character = record.Event.KeyEvent.uChar.UnicodeChar;
        if (character == 0 && (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU ||
                               key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL ||
                               key == VK_LWIN || key == VK_RWIN || key == VK_APPS)) {
            continue;
        }
        // Enter echoes as itself; nothing else unprintable is echoed.
        return character == '\r' ? int16_t{'\r'} : shown_answer(character);
    }
}

// The next byte of redirected standard input, -1 at its end; a read that fails ends the run.
int16_t next_input_byte() {
    uint8_t byte = 0;
    size_t done = 0;
    const host::Error error = host::syscalls().read_input(&byte, 1, done);
    if (error) {
        host::read_error("standard input", error);
    }
    return done == 0 ? int16_t{-1} : static_cast<int16_t>(byte);
}

using windows::InputEncoding;

windows::RedirectedInput& redirected() {
    return host::run().backend.input;
}

int16_t next_byte() {
    windows::RedirectedInput& input = redirected();
    return input.held_count > 0 ? input.held[--input.held_count] : next_input_byte();
}

// How redirected answers are written, told by a byte-order mark at the start of the input.
void decide_encoding() {
    windows::RedirectedInput& input = redirected();
    InputEncoding& encoding = input.encoding;
    int16_t first[3];
    int got = 0;
    first[got++] = next_input_byte();
    encoding = InputEncoding::bytes;
    if (first[0] == 0xEF) {
        first[got++] = next_input_byte();
        if (first[1] == 0xBB) {
            first[got++] = next_input_byte();
            if (first[2] == 0xBF) {
                return;
            }
        }
    } else if (first[0] == 0xFF || first[0] == 0xFE) {
        first[got++] = next_input_byte();
        if (first[0] == 0xFF && first[1] == 0xFE) {
            encoding = InputEncoding::utf16_little;
            return;
        }
        if (first[0] == 0xFE && first[1] == 0xFF) {
            encoding = InputEncoding::utf16_big;
            return;
        }
    }
    while (got > 0) {
        input.held[input.held_count++] = first[--got];
    }
}

// The next character unit of redirected input (a byte, or a UTF-16 unit), -1 at its end.
int32_t next_unit() {
    if (redirected().encoding == InputEncoding::undecided) {
        decide_encoding();
    }
    const InputEncoding encoding = redirected().encoding;
    if (encoding == InputEncoding::bytes) {
        return next_byte();
    }
    const int16_t a = next_byte();
    const int16_t b = a < 0 ? int16_t{-1} : next_byte();
    if (b < 0) {
        return -1;
    }
    return encoding == InputEncoding::utf16_little ? (b << 8) | a : (a << 8) | b;
}

bool write_stream(int stream, const char* bytes, size_t count) {
    HANDLE handle = stream_handle(stream);
    if (is_console(handle)) {
        return write_console(handle, stream, bytes, count);
    }
    size_t done = 0;
    while (done < count) {
        DWORD put = 0;
        if (!WriteFile(handle, bytes + done, static_cast<DWORD>(count - done), &put, nullptr) ||
            put == 0) {
            windows::set_reason(nullptr, put == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT
                                                                         : GetLastError());
            return false;
        }
        done += put;
    }
    return true;
}

void exit_now(uint8_t status) {
    ExitProcess(status);
}

// The console stands for the keyboard, even when standard input is redirected; without a
// console no key can come.
int16_t keyboard_key() {
    host_flush_output();
    HANDLE console =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int16_t key = read_console_key(console, "CONIN$");
    CloseHandle(console);
    return key;
}

bool input_is_terminal() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

// A console gives one key per reply; redirected input one line per reply, its first character
// deciding (a line end alone answers with a line end).
int16_t input_key() {
    host_flush_output();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(input)) {
        return read_console_key(input, "standard input");
    }
    const int32_t first = next_unit();
    for (int32_t unit = first; unit >= 0 && unit != '\n';) {
        unit = next_unit();
    }
    return first < 0 ? int16_t{-1} : shown_answer(first);
}

} // namespace

const host::ConsoleCalls& host::native_console_calls() {
    static const ConsoleCalls calls = {
        write_stream, exit_now, input_is_terminal, keyboard_key, input_key,
    };
    return calls;
}
