// The bytes that mean something in a WordStar document, shared by the reader and the survey so
// that both read a file alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wordstar {

constexpr uint8_t END_MARK = 0x1A;
constexpr uint8_t EXTENDED_START = 0x1B;
constexpr uint8_t EXTENDED_END = 0x1C;
constexpr uint8_t SEQUENCE_MARK = 0x1D;
constexpr uint8_t SOFT_HYPHEN_INSIDE = 0x1E;
constexpr uint8_t SOFT_HYPHEN = 0x1F;
constexpr uint8_t HEADER_TYPE = 0;
constexpr uint8_t SOFT_SPACE = 0xA0;  // a space WordStar put in to justify a line
constexpr uint8_t SOFT_RETURN = 0x8D; // a carriage return WordStar put in to wrap a line

// A symmetrical sequence is 1D, a 16-bit count, then as many bytes as it counts: its type, its
// body, the count again and a closing 1D. So it is count + 3 bytes long, and the least count
// that holds a type, the second count and the 1D is 4.
constexpr size_t SEQUENCE_HEAD = 3; // the 1D and the count, before the type
constexpr size_t SEQUENCE_TAIL = 3; // the count again and the closing 1D, after the body
constexpr size_t SEQUENCE_LEAST_COUNT = 1 + SEQUENCE_TAIL;
constexpr size_t sequence_length(uint8_t count_low, uint8_t count_high) {
    return size_t{count_low} + (size_t{count_high} << 8) + SEQUENCE_HEAD;
}
// The longest one.
constexpr size_t SEQUENCE_LIMIT = 65535 + SEQUENCE_HEAD;
// The least length of a whole one: its head, its type and its tail.
constexpr size_t SEQUENCE_LEAST = SEQUENCE_LEAST_COUNT + SEQUENCE_HEAD;

constexpr bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// WordStar's print controls: toggles, pitches, the binding space, overprint.
constexpr bool is_print_control(uint8_t c) {
    switch (c) {
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x08:
    case 0x0E:
    case 0x0F:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x18:
    case 0x19:
        return true;
    default:
        return false;
    }
}

// The print toggles: bold, double strike, underline, italic, superscript, subscript, strikeout.
constexpr bool is_toggle(uint8_t c) {
    return c == 0x02 || c == 0x04 || c == 0x13 || c == 0x19 || c == 0x14 || c == 0x16 || c == 0x18;
}

// A control below 0x20 that means nothing in a document: neither text, a print control, a soft
// hyphen nor a mark.
constexpr bool is_odd_control(uint8_t c) {
    return c < 0x20 && !is_print_control(c) && c != '\t' && c != '\n' && c != '\f' && c != '\r' &&
           c != END_MARK && c != EXTENDED_START && c != EXTENDED_END && c != SEQUENCE_MARK &&
           c != SOFT_HYPHEN_INSIDE && c != SOFT_HYPHEN;
}

constexpr uint64_t ones(uint8_t byte) {
    return 0x0101010101010101ULL * byte;
}

} // namespace wordstar
