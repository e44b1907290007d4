// What a file's bytes look like, gathered in one pass over all of them, block after block: what
// a conversion would change, and what kind of file it is. Freestanding, bounded state, and about
// as fast as reading the bytes, since every conversion may run it before it changes a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/names.h"

namespace wordstar {

struct Survey {
    // Set before the first byte by a conversion's judge: only what tells apart the kinds a
    // conversion would spoil (binary, UTF-8, UTF-16, release 5, extended characters) is gathered
    // in full, so that runs of plain text cost next to nothing; kind_of then answers rightly
    // whether a file is of one of those kinds, and which, but among the others it may name any.
    bool judging = false;
    uint64_t size = 0;
    uint64_t high_bytes = 0;     // bytes with bit 7 set: what a conversion changes
    uint64_t high_after_end = 0; // of them, behind the first end mark (old text)
    uint64_t soft_returns = 0;   // 8D before a line feed
    uint64_t soft_spaces = 0;    // A0
    uint64_t word_ends = 0;      // a letter with bit 7 before a byte that is no letter
    uint64_t inner_high = 0;     // such a letter before a letter: not WordStar's marking
    uint64_t print_controls = 0; // WordStar's toggles, pitches, overprint, binding space
    uint64_t soft_hyphens = 0;   // 1E, 1F
    uint64_t extended = 0;       // 1B xx 1C, any xx
    uint64_t dot_commands = 0;   // lines that begin with a dot and a letter or a second dot
    uint64_t page_breaks = 0;    // form feeds and .pa lines
    uint64_t odd_controls = 0;   // other bytes below 0x20 before the end mark, NUL included
    uint64_t nul_bytes = 0;      // NUL before the end mark
    uint64_t before_end = 0;     // bytes before the first end mark (all, without one)
    uint64_t after_end = 0;      // bytes after it that are not end marks themselves
    uint64_t all_nul = 0;        // NUL and other odd controls in the whole file
    uint64_t all_odd = 0;
    bool end_mark = false;       // a 0x1A was read
    bool header = false;         // the file begins with a release-5 header, read whole
    uint8_t release = 0;         // the header's release byte (0x50, 0x60, 0x70, ...)
    bool utf8_valid = true;      // every byte so far is part of well-formed UTF-8
    uint64_t utf8_multibyte = 0; // characters of two or more bytes
    enum class Utf16 : uint8_t { none, little_endian, big_endian };
    Utf16 utf16 = Utf16::none;   // the byte-order mark the file begins with
    uint64_t utf16_controls = 0; // its code units below 0x20 that are no tab or line end
    // Progress of the checks that span bytes.
    uint8_t previous = 0;
    uint8_t before_previous = 0;
    names::Utf8Decoder utf8;
    uint16_t header_count = 0;
    bool header_matched = false; // what was read so far may begin a header
    // Where a dot command may start: at a line's start, after its dot, after ".p".
    enum class Line : uint8_t { inside, start, dot, dot_p };
    Line line = Line::start;
};

enum class Kind : uint8_t {
    empty,
    wordstar,           // bit-7 word ends, soft returns or soft spaces
    wordstar_release_5, // a release-5 header
    wordstar_extended,  // extended characters 1B xx 1C, which a conversion would spoil
    seven_bit,          // no byte with bit 7 and nothing of WordStar
    seven_bit_controls, // no byte with bit 7, but WordStar's controls or end mark
    utf8,               // well-formed UTF-8 with characters beyond ASCII
    utf16,              // UTF-16 text after a byte-order mark
    eight_bit,          // bytes with bit 7, neither WordStar's nor UTF-8
    binary,             // NUL bytes, or much else below 0x20
};

void survey(Survey& survey, const uint8_t* bytes, size_t count);
Kind kind_of(const Survey& survey);

// True for a kind of file whose bytes with bit 7 are not WordStar's marks, or are marks that
// clearing bit 7 destroys: a conversion passes over such a file unless forced.
bool spoiled_by_conversion(Kind kind);

// The description of a kind for a report line, e.g. "WordStar document".
const char* kind_name(Kind kind);

} // namespace wordstar
