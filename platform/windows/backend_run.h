// What the Windows backend keeps from one call to the next, as its part of the run's record
// (platform/host/host_run.h). Included by the shared code, so it needs no <windows.h>.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace windows {

// How redirected answers are written, told by a byte-order mark at the start of the input:
// UTF-8 (its mark skipped) or bytes, or UTF-16 as PowerShell writes it (windows_console.cpp).
enum class InputEncoding : uint8_t { undecided, bytes, utf16_little, utf16_big };

struct RedirectedInput {
    InputEncoding encoding = InputEncoding::undecided;
    // Bytes read at the start in search of a mark that was not there, given back last first.
    int16_t held[3] = {};
    int held_count = 0;
};

// The run's own files, looked at once (windows_find.cpp): standard output and standard error
// where they are disk files, and the program's module, each by its volume and file index.
struct OwnFiles {
    static constexpr size_t PART = FILE_IDENTITY_SIZE / 2; // windows::IDENTITY_PART
    bool looked = false;
    bool stream_is_file[2] = {false, false};
    bool volume_known[2] = {false, false};
    uint8_t streams[2][PART] = {};
    bool program_known = false;
    uint8_t program[PART] = {};
};

} // namespace windows

namespace host {

struct BackendRun {
    // The bytes of a UTF-8 character that a write to the console cut short, kept for the next
    // write of the same stream (standard output, standard error).
    std::string console_carry[2];
    windows::RedirectedInput input;
    windows::OwnFiles own;
};

} // namespace host
