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

// One key from the console `input`: its character, 0 for a key without one (a function or
// arrow key), '?' for a character beyond ASCII. Keys typed ahead are taken in turn; a modifier
// pressed alone is no key. A console that cannot be read gives no answer: the run ends, said
// so, as for any reply that cannot be read.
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
        if (character >= 0x80) {
            return '?';
        }
        return static_cast<int16_t>(character);
    }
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

// A console gives one key per reply; redirected input one line per reply, its first byte
// deciding (a line end alone answers with that line end).
int16_t read_input_key() {
    host_flush_output();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(input)) {
        return read_console_key(input, "standard input");
    }
    return host::read_reply_line();
}
