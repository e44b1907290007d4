// Standard output and error, reply keys, and the end of the process on Windows.
//
// Text is UTF-8 inside. To a console it goes out as UTF-16 through WriteConsoleW, so any name
// shows as it is spelled whatever the console's code page; to a file or a pipe the bytes go out
// unchanged.

// The logic's headers come before <windows.h> (see windows_files.cpp).
#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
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

// The bytes of a UTF-8 character that a write to the console cut short, kept for the next one.
std::string console_carry[2];

// The length of `text` without an incomplete UTF-8 character at its end.
size_t whole_characters(const std::string& text) {
    size_t start = text.size();
    size_t back = 0;
    while (start > 0 && back < 4 && (static_cast<uint8_t>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++back;
    }
    if (start == 0) {
        return text.size();
    }
    const uint8_t lead = static_cast<uint8_t>(text[start - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? start - 1 : text.size();
}

bool write_console(HANDLE handle, int stream, const char* bytes, size_t count) {
    std::string& carry = console_carry[stream == 2 ? 1 : 0];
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

// How redirected answers are written, told by a byte-order mark at the start of the input:
// UTF-8 (its mark skipped) or bytes, or UTF-16 as PowerShell writes it.
enum class Encoding { undecided, bytes, utf16_little, utf16_big };
Encoding encoding = Encoding::undecided;

// Bytes read at the start in search of a mark that was not there, given back last first.
int16_t held[3];
int held_count = 0;

int16_t next_byte() {
    return held_count > 0 ? held[--held_count] : next_input_byte();
}

void decide_encoding() {
    int16_t first[3];
    int got = 0;
    first[got++] = next_input_byte();
    encoding = Encoding::bytes;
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
            encoding = Encoding::utf16_little;
            return;
        }
        if (first[0] == 0xFE && first[1] == 0xFF) {
            encoding = Encoding::utf16_big;
            return;
        }
    }
    while (got > 0) {
        held[held_count++] = first[--got];
    }
}

// The next character unit of redirected input (a byte, or a UTF-16 unit), -1 at its end.
int32_t next_unit() {
    if (encoding == Encoding::undecided) {
        decide_encoding();
    }
    if (encoding == Encoding::bytes) {
        return next_byte();
    }
    const int16_t a = next_byte();
    const int16_t b = a < 0 ? int16_t{-1} : next_byte();
    if (b < 0) {
        return -1;
    }
    return encoding == Encoding::utf16_little ? (b << 8) | a : (a << 8) | b;
}

} // namespace

bool host_write(int stream, const char* bytes, size_t count) {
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

void host_exit(uint8_t status) {
    ExitProcess(status);
}

// The console stands for the keyboard, even when standard input is redirected; without a
// console no key can come.
int16_t read_keyboard_key() {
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

bool standard_input_is_terminal() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

// A console gives one key per reply; redirected input one line per reply, its first character
// deciding (a line end alone answers with a line end).
int16_t read_input_key() {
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
