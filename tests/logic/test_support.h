// Data and checks shared by the logic tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/memvol/memvol.h"
#include "tests/tables/tables.h"

namespace test_support {

// `size` bytes of WordStar-like text: every byte value occurs, many with bit 7 set, and a 0x1A
// (the end-of-file mark of CP/M-era text) stands early in the data.
inline std::string wordstar_text(size_t size, uint32_t seed = 1) {
    std::string text(size, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        text[i] = static_cast<char>(i < 256 ? i * 97 + seed : state >> 16);
    }
    if (size > 40) {
        text[20] = 0x1A;
    }
    return text;
}

// Every byte ANDed with 0x7F, computed independently of the program.
inline std::string converted(std::string text) {
    return tables::strip(std::move(text));
}

inline std::string repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

} // namespace test_support
