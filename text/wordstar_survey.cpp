#include "text/wordstar_survey.h"

#include "text/wordstar_bytes.h"

namespace wordstar {

namespace {

constexpr uint64_t HIGH_BITS = ones(0x80);

// WordStar saves a document in records of 128 bytes: behind its end mark lies at most the old
// text of the last one.
constexpr uint64_t RECORD = 128;
// Text holds at most one odd control in this many bytes (or UTF-16 code units): more is binary.
constexpr uint64_t TEXT_PER_ODD_CONTROL = 32;

// How many bytes of `bits` have bit 7 set, where no other bit is.
uint64_t marked_count(uint64_t bits) {
    return ((bits >> 7) * ones(0x01)) >> 56;
}

// A letter with bit 7 before `byte`: a word end of WordStar's, or one inside a word. The xx of an
// extended character 1B xx 1C is a character of its own, never a marked letter.
void pair(Survey& s, uint8_t byte) {
    if ((s.previous & 0x80) != 0 && is_letter(s.previous & 0x7F) &&
        s.before_previous != EXTENDED_START) {
        if (is_letter(byte & 0x7F)) {
            ++s.inner_high;
        } else {
            ++s.word_ends;
        }
    }
}

// The header: a whole sequence of type 0 at the very start, its count the same at both ends, as
// the reader takes it.
void header(Survey& s, uint64_t at, uint8_t byte) {
    // Where its parts stand: the mark, the count, the type, then the release byte first in the
    // body; the count again and the closing mark at `n`, n + 1 and n + 2.
    constexpr uint64_t COUNT_LOW = 1;
    constexpr uint64_t COUNT_HIGH = 2;
    constexpr uint64_t TYPE = SEQUENCE_HEAD;
    constexpr uint64_t RELEASE = TYPE + 1;
    const uint64_t n = s.header_count;
    if (at == 0) {
        s.header_matched = byte == SEQUENCE_MARK;
        return;
    }
    if (!s.header_matched || s.header) {
        return;
    }
    if (at == COUNT_LOW) {
        s.header_count = byte;
    } else if (at == COUNT_HIGH) {
        s.header_count = static_cast<uint16_t>(s.header_count | (byte << 8));
    } else if (at == TYPE) {
        s.header_matched = byte == HEADER_TYPE && n >= SEQUENCE_LEAST_COUNT;
    }
    if (at < RELEASE) {
        return;
    }
    if (at == RELEASE) {
        s.release = byte;
    }
    if (at == n) {
        s.header_matched = byte == (n & 0xFF);
    } else if (at == n + 1) {
        s.header_matched = byte == (n >> 8);
    } else if (at == n + 2) {
        s.header = byte == SEQUENCE_MARK;
        s.header_matched = false;
        if (s.header) {
            s.line = Survey::Line::start; // the text begins behind it, at a line's start
        }
    }
}

// Whether the file is UTF-8 text, as far as it has been read.
void utf8(Survey& s, uint8_t byte) {
    const names::Utf8Step step = names::utf8_step(s.utf8, byte);
    if (step == names::Utf8Step::invalid) {
        s.utf8_valid = false;
    } else if (step == names::Utf8Step::complete && byte >= 0x80) {
        ++s.utf8_multibyte;
    }
}

// UTF-16 after a byte-order mark: the code units that are controls no text holds.
void utf16(Survey& s, uint64_t at, uint8_t byte) {
    if (at == 1) {
        s.utf16 = s.previous == 0xFF && byte == 0xFE   ? Survey::Utf16::little_endian
                  : s.previous == 0xFE && byte == 0xFF ? Survey::Utf16::big_endian
                                                       : Survey::Utf16::none;
    } else if (s.utf16 != Survey::Utf16::none && at % 2 == 1) {
        const unsigned unit = s.utf16 == Survey::Utf16::little_endian
                                  ? (unsigned{byte} << 8) | s.previous
                                  : (unsigned{s.previous} << 8) | byte;
        if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r' && unit != '\f') {
            ++s.utf16_controls;
        }
    }
}

// Dot commands and .pa page breaks, at the start of a line before the end mark.
void dot_line(Survey& s, uint8_t c) {
    using Line = Survey::Line;
    if (s.line == Line::start) {
        s.line = c == '.' ? Line::dot : Line::inside;
    } else if (s.line == Line::dot) {
        if (is_letter(c) || c == '.') {
            ++s.dot_commands;
            s.line = (c | 0x20) == 'p' ? Line::dot_p : Line::inside;
        } else {
            s.line = Line::inside;
        }
    } else if (s.line == Line::dot_p) {
        s.page_breaks += (c | 0x20) == 'a' ? 1 : 0;
        s.line = Line::inside;
    }
    if (c == '\n' || c == '\r') {
        s.line = Line::start;
    }
}

// An extended character was completed by 1C: its xx was counted as a control of its own, which
// it is not. These are the counts that a judge gathers too.
void unjudge_extended(Survey& s, uint8_t code) {
    ++s.extended;
    const bool odd = is_odd_control(code);
    s.all_nul -= code == 0 ? 1 : 0;
    s.all_odd -= odd ? 1 : 0;
    if (!s.end_mark) {
        s.nul_bytes -= code == 0 ? 1 : 0;
        s.odd_controls -= odd ? 1 : 0;
    }
}

void unmark_extended(Survey& s, uint8_t code) {
    unjudge_extended(s, code);
    if (!s.end_mark) {
        s.print_controls -= is_print_control(code) ? 1 : 0;
        s.soft_hyphens -= code == SOFT_HYPHEN_INSIDE || code == SOFT_HYPHEN ? 1 : 0;
        s.page_breaks -= code == '\f' ? 1 : 0;
    }
}

void survey_byte(Survey& s, uint8_t byte) {
    const uint8_t c = byte & 0x7F;
    const uint64_t at = s.size;
    ++s.size;
    const unsigned high = byte >> 7;
    s.high_bytes += high;
    if (at > 0) {
        pair(s, byte);
    }
    s.soft_returns += at > 0 && s.previous == SOFT_RETURN && c == '\n' ? 1 : 0;
    s.soft_spaces += byte == SOFT_SPACE ? 1 : 0;
    if (at >= 2 && s.before_previous == EXTENDED_START && byte == EXTENDED_END) {
        unmark_extended(s, s.previous);
    }
    const bool odd = is_odd_control(byte);
    s.all_nul += byte == 0 ? 1 : 0;
    s.all_odd += odd ? 1 : 0;
    if (s.end_mark) {
        s.high_after_end += high;
        s.after_end += byte != END_MARK ? 1 : 0;
    } else if (byte == END_MARK) {
        s.end_mark = true;
        s.line =
            Survey::Line::inside; // no dot command behind it: the old text goes a word at a time
    } else {
        ++s.before_end;
        s.nul_bytes += byte == 0 ? 1 : 0;
        s.print_controls += is_print_control(byte) ? 1 : 0;
        s.soft_hyphens += byte == SOFT_HYPHEN_INSIDE || byte == SOFT_HYPHEN ? 1 : 0;
        s.odd_controls += odd ? 1 : 0;
        s.page_breaks += byte == '\f' ? 1 : 0;
        dot_line(s, c);
    }
    header(s, at, byte);
    if (at < 2 || s.utf16 != Survey::Utf16::none) {
        utf16(s, at, byte);
    }
    if (s.utf8_valid) {
        utf8(s, byte);
    }
    s.before_previous = s.previous;
    s.previous = byte;
}

// Up to eight bytes at once: those before the first that is a control or DEL (or, while the file
// may still be UTF-8, has bit 7), so that of all the checks only the counts of bit 7, soft spaces
// and marked letters can move. Answers how many bytes it took.
size_t survey_word(Survey& s, const uint8_t* bytes) {
    uint64_t word;
    __builtin_memcpy(&word, bytes, 8);
    const uint64_t low = word & ones(0x7F);
    // A borrow or carry can only mark bytes above the first special one, never hide that one.
    uint64_t special = (((low - ones(0x20)) & ~low) | (low + ones(0x01))) & HIGH_BITS;
    if (s.utf8_valid) {
        special |= word & HIGH_BITS;
    }
    const size_t taken = special == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(special)) / 8;
    if (taken == 0) {
        return 0;
    }
    const uint64_t keep = taken == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * taken)) - 1;
    const uint64_t high_bits = word & HIGH_BITS & keep;
    const uint64_t high = marked_count(high_bits);
    s.size += taken;
    s.high_bytes += high;
    if (s.end_mark) {
        s.high_after_end += high;
        s.after_end += taken;
    } else {
        s.before_end += taken;
    }
    // Soft spaces: bytes equal to A0, exactly (no carry crosses a byte).
    const uint64_t x = word ^ ones(SOFT_SPACE);
    s.soft_spaces += marked_count(~(((x & ones(0x7F)) + ones(0x7F)) | x | ones(0x7F)) & keep);
    pair(s, bytes[0]);
    if (high_bits != 0) {
        // Letters: the low seven bits, in lower case, from 'a' to 'z'.
        const uint64_t lower = low | ones(0x20);
        const uint64_t letters =
            (lower + ones(0x80 - 'a')) & ~(lower + ones(0x80 - ('z' + 1))) & HIGH_BITS;
        // Letters with bit 7 whose next byte was taken too; the last one pairs with what follows.
        const uint64_t marked = letters & high_bits & (keep >> 8);
        const uint64_t next_letter = letters >> 8;
        s.word_ends += marked_count(marked & ~next_letter);
        s.inner_high += marked_count(marked & next_letter);
    }
    s.before_previous = taken >= 2 ? bytes[taken - 2] : s.previous;
    s.previous = bytes[taken - 1];
    return taken;
}

// A judge's look at one byte: only the counts the verdict reads.
void judge_byte(Survey& s, uint8_t byte) {
    ++s.size;
    const bool odd = is_odd_control(byte);
    s.all_nul += byte == 0 ? 1 : 0;
    s.all_odd += odd ? 1 : 0;
    if (s.end_mark) {
        s.after_end += byte != END_MARK ? 1 : 0;
    } else if (byte == END_MARK) {
        s.end_mark = true;
    } else {
        ++s.before_end;
        s.nul_bytes += byte == 0 ? 1 : 0;
        s.odd_controls += odd ? 1 : 0;
    }
    if (s.before_previous == EXTENDED_START && byte == EXTENDED_END) {
        unjudge_extended(s, s.previous);
    }
    if (s.utf8_valid) {
        utf8(s, byte);
    }
    s.before_previous = s.previous;
    s.previous = byte;
}

// A judge's look at plain bytes, which move no count the verdict reads: they are only counted.
void judge_plain(Survey& s, const uint8_t* bytes, size_t from, size_t to) {
    if (to == from) {
        return;
    }
    s.size += to - from;
    (s.end_mark ? s.after_end : s.before_end) += to - from;
    s.before_previous = to - from >= 2 ? bytes[to - 2] : s.previous;
    s.previous = bytes[to - 1];
}

using Piece = uint8_t __attribute__((vector_size(16)));
constexpr size_t PIECE = sizeof(Piece);

// 0xFF in each byte of the piece at `bytes` that can move a count the verdict reads: a byte below
// 0x20 but a tab, a line end or a form feed (so a NUL, a control, an end mark, the bytes of an
// extended character), and, while the file may still be UTF-8, a byte with bit 7.
Piece flagged(const uint8_t* bytes, bool high_matters) {
    Piece piece;
    __builtin_memcpy(&piece, bytes, PIECE);
    const Piece above_line_ends = piece - 0x0E; // 0x0E-0x1F become 0x00-0x11
    Piece flags = (piece <= 0x08) | (piece == 0x0B) | (above_line_ends <= 0x1F - 0x0E);
    if (high_matters) {
        flags |= piece >= 0x80;
    }
    return flags;
}

bool any(Piece flags) {
    uint64_t halves[2];
    __builtin_memcpy(halves, &flags, PIECE);
    return (halves[0] | halves[1]) != 0;
}

// Bit k set where byte k of `flags` is.
uint32_t bits_of(Piece flags) {
    uint64_t halves[2];
    __builtin_memcpy(halves, &flags, PIECE);
    // The top bit of each byte gathered into one bit each, eight bytes to a multiplication.
    constexpr uint64_t GATHER = 0x0002040810204081ULL;
    const auto gathered = [](uint64_t half) {
        return static_cast<uint32_t>(((half & ones(0x80)) * GATHER) >> 56);
    };
    return gathered(halves[0]) | (gathered(halves[1]) << 8);
}

// A judge's survey of `count` bytes, once the checks of the file's start are done: runs of plain
// bytes are only counted, four pieces at a look, and the bytes that matter are looked at one by
// one. While the file may be UTF-8, every byte of a piece that holds one is, since a plain byte
// can end a UTF-8 form.
void judge(Survey& s, const uint8_t* bytes, size_t count) {
    size_t i = 0;
    size_t plain_from = 0;
    while (count - i >= PIECE) {
        if (!s.utf8_valid || s.utf8.need == 0) {
            const bool high = s.utf8_valid;
            while (count - i >= 4 * PIECE &&
                   !any(flagged(bytes + i, high) | flagged(bytes + i + PIECE, high) |
                        flagged(bytes + i + 2 * PIECE, high) |
                        flagged(bytes + i + 3 * PIECE, high))) {
                i += 4 * PIECE;
            }
            if (count - i < PIECE) {
                break;
            }
        }
        const Piece flags = flagged(bytes + i, s.utf8_valid);
        uint32_t bits = bits_of(flags);
        if (s.utf8_valid && (bits != 0 || s.utf8.need != 0)) {
            bits = 0xFFFF;
        }
        for (; bits != 0; bits &= bits - 1) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
            judge_plain(s, bytes, plain_from, at);
            judge_byte(s, bytes[at]);
            plain_from = at + 1;
        }
        i += PIECE;
    }
    judge_plain(s, bytes, plain_from, i);
    for (; i < count; ++i) {
        judge_byte(s, bytes[i]);
    }
}

} // namespace

void survey(Survey& s, const uint8_t* bytes, size_t count) {
    size_t i = 0;
    while (i < count) {
        // A judge past the file's start: what is left goes through the judge's survey.
        if (s.judging && s.size >= 2 && !s.header_matched && s.utf16 == Survey::Utf16::none &&
            (!s.utf8_valid || s.utf8.need == 0)) {
            judge(s, bytes + i, count - i);
            return;
        }
        // The word at a time once the start's checks are done and no line has just begun.
        if (s.size >= 2 && !s.header_matched && s.utf16 == Survey::Utf16::none &&
            s.line == Survey::Line::inside && (!s.utf8_valid || s.utf8.need == 0)) {
            while (count - i >= 8) {
                const size_t taken = survey_word(s, bytes + i);
                i += taken;
                if (taken < 8) {
                    break;
                }
            }
            if (i == count) {
                break;
            }
        }
        survey_byte(s, bytes[i]);
        ++i;
    }
}

Kind kind_of(const Survey& s) {
    if (s.size == 0) {
        return Kind::empty;
    }
    if (s.header) {
        return Kind::wordstar_release_5;
    }
    if (s.utf16 != Survey::Utf16::none && s.size % 2 == 0 &&
        s.utf16_controls * TEXT_PER_ODD_CONTROL <= s.size / 2) {
        return Kind::utf16;
    }
    // More than a record behind the end mark, and the 0x1A was no end mark but a byte of a
    // picture, an archive or a program: the whole file is judged.
    const bool end_trusted = s.after_end < RECORD;
    const uint64_t nul = end_trusted ? s.nul_bytes : s.all_nul;
    const uint64_t odd = end_trusted ? s.odd_controls : s.all_odd;
    if (nul != 0 || odd * TEXT_PER_ODD_CONTROL > (end_trusted ? s.before_end : s.size)) {
        return Kind::binary;
    }
    if (s.utf8_valid && s.utf8.need == 0 && s.utf8_multibyte != 0) {
        return Kind::utf8;
    }
    if (s.extended != 0) {
        return Kind::wordstar_extended;
    }
    if (s.high_bytes == 0) {
        return s.print_controls != 0 || s.soft_hyphens != 0 || s.end_mark ? Kind::seven_bit_controls
                                                                          : Kind::seven_bit;
    }
    if (s.soft_returns != 0 || s.soft_spaces != 0 || s.word_ends > s.inner_high) {
        return Kind::wordstar;
    }
    return Kind::eight_bit;
}

bool spoiled_by_conversion(Kind kind) {
    switch (kind) {
    case Kind::binary:
    case Kind::utf8:
    case Kind::utf16:
    case Kind::wordstar_release_5:
    case Kind::wordstar_extended:
        return true;
    default:
        return false;
    }
}

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::empty:
        return "empty";
    case Kind::wordstar:
        return "WordStar document";
    case Kind::wordstar_release_5:
        return "WordStar document of release 5 or later";
    case Kind::wordstar_extended:
        return "WordStar document with extended characters";
    case Kind::seven_bit:
        return "7-bit text";
    case Kind::seven_bit_controls:
        return "7-bit text with WordStar controls";
    case Kind::utf8:
        return "UTF-8 text";
    case Kind::utf16:
        return "UTF-16 text";
    case Kind::eight_bit:
        return "8-bit text, not WordStar";
    case Kind::binary:
        return "binary";
    }
    return "";
}

} // namespace wordstar
