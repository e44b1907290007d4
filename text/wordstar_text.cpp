#include "text/wordstar_text.h"

namespace wordstar {

namespace {

constexpr uint8_t NOTE_TYPE_FOOTNOTE = 3;
constexpr uint8_t NOTE_TYPE_ENDNOTE = 4;
// A note's fields (counts and flags) between its type byte and its text.
constexpr size_t NOTE_FIELDS = 5;

// Code page 437 for the codes that are not ASCII text: 0x00-0x1F, then 0x7F-0xFF. Code 0 has
// no glyph and is shown as a space.
constexpr uint16_t CP437_LOW[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t CP437_HIGH[129] = {
    0x2302, // 0x7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// True when a skipped sequence begins at `inner[at]` and lies whole within `count` bytes, its
// count the same at both ends.
bool whole_sequence_at(const uint8_t* inner, size_t count, size_t at, size_t& length) {
    if (inner[at] != SEQUENCE_MARK || count - at < SEQUENCE_LEAST_COUNT + 3) {
        return false;
    }
    length = sequence_length(inner[at + 1], inner[at + 2]);
    if (length < SEQUENCE_LEAST_COUNT + 3 || length > count - at) {
        return false;
    }
    const uint8_t* end = inner + at + length;
    return end[-3] == inner[at + 1] && end[-2] == inner[at + 2] && end[-1] == SEQUENCE_MARK;
}

} // namespace

void TextReader::start(TextOptions options, TextSink sink, void* context, uint8_t* buffer,
                       size_t size) {
    options_ = options;
    sink_ = sink;
    context_ = context;
    out_ = buffer;
    out_size_ = size;
    out_used_ = 0;
    mode_ = Mode::text;
    first_ = true;
    sequences_ = false;
    line_start_ = true;
    line_text_ = false;
    after_cr_ = false;
    pending_ext_ = 0;
    ext_code_ = 0;
    hyphen_ = false;
    in_note_ = false;
    spaces_ = 0;
    soft_space_ = false;
    join_ = 0;
    high_seen_ = 0;
    held_ = 0;
    held_start_ = 0;
    flushed_tail_[0] = 0;
    flushed_tail_[1] = 0;
}

// Nothing waits: a printable byte goes straight out with bit 7 cleared.
bool TextReader::plain_state() const {
    return mode_ == Mode::text && !line_start_ && !after_cr_ && pending_ext_ == 0 && !hyphen_ &&
           spaces_ == 0 && join_ == 0 && !in_note_;
}

// Copies the printable bytes from `at` on, eight at a time where it can, and stops before the
// first byte that needs a look of its own: one whose low seven bits are a control or DEL, or
// with paragraphs a space. Without paragraphs a line end (CR or soft return, then a line feed)
// before a printable byte that is no dot is taken here too.
void TextReader::fast_run(const uint8_t* bytes, size_t count, size_t& at) {
    size_t i = at;
    uint64_t high = 0;
    uint8_t* const out = out_;
    const size_t size = out_size_;
    size_t used = out_used_;
    const bool paragraphs = options_.paragraphs;
    const auto make_room = [&](size_t room) {
        if (size - used < room) {
            out_used_ = used;
            flush();
            used = 0;
        }
    };
    for (;;) {
        while (count - i >= 8) {
            make_room(8);
            uint64_t word;
            __builtin_memcpy(&word, bytes + i, 8);
            const uint64_t low = word & ones(0x7F);
            uint64_t special = ((low - ones(0x20)) & ~low) | (low + ones(0x01));
            if (paragraphs) {
                const uint64_t blank = low ^ ones(0x20);
                special |= (blank - ones(0x01)) & ~blank;
            }
            if ((special & ones(0x80)) != 0) {
                break;
            }
            high |= word;
            __builtin_memcpy(out + used, &low, 8);
            used += 8;
            i += 8;
        }
        for (; i < count; ++i) {
            const uint8_t c = bytes[i] & 0x7F;
            if (c < 0x20 || c == 0x7F || (paragraphs && c == ' ')) {
                break;
            }
            make_room(1);
            high |= bytes[i];
            out[used] = c;
            ++used;
        }
        if (paragraphs || count - i < 3 || (bytes[i] & 0x7F) != '\r' ||
            (bytes[i + 1] & 0x7F) != '\n') {
            break;
        }
        const uint8_t next = bytes[i + 2] & 0x7F;
        if (next < 0x20 || next == 0x7F || next == '.') {
            break;
        }
        make_room(2);
        if (options_.crlf) {
            out[used] = '\r';
            ++used;
        }
        out[used] = '\n';
        ++used;
        high |= bytes[i] | bytes[i + 1];
        i += 2;
    }
    out_used_ = used;
    if (i != at) {
        line_text_ = true;
    }
    high_seen_ |= high & ones(0x80);
    at = i;
}

void TextReader::feed(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    while (i < count && mode_ != Mode::ended) {
        const uint8_t byte = bytes[i];
        if (first_) {
            first_ = false;
            sequences_ = byte == SEQUENCE_MARK;
        }
        if (held_ > 0 || (byte == SEQUENCE_MARK && sequences_)) {
            hold(byte);
            ++i;
            continue;
        }
        if (plain_state()) {
            const size_t before = i;
            fast_run(bytes, count, i);
            if (i != before) {
                continue;
            }
        }
        take(byte);
        ++i;
    }
}

// The bytes held start at `held_start_`, which moves on as a failed sequence's bytes are read
// again as text; they are moved back to the start only when they reach the end of the buffer,
// after at least SEQUENCE_LIMIT bytes were taken, so that each byte costs a bounded time.
void TextReader::hold(uint8_t byte) {
    if (held_start_ + held_ == sizeof held_bytes_) {
        for (size_t k = 0; k < held_; ++k) {
            held_bytes_[k] = held_bytes_[held_start_ + k];
        }
        held_start_ = 0;
    }
    held_bytes_[held_start_ + held_] = byte;
    ++held_;
    resolve_held();
}

// A sequence is trusted once it is read whole and its count is the same at both ends. One
// that is not is no sequence: its mark is dropped as a control, and the bytes after it are
// read again as text (any mark among them may begin a sequence of its own).
void TextReader::resolve_held() {
    while (held_ >= 3) {
        const uint8_t* held = held_bytes_ + held_start_;
        const size_t total = sequence_length(held[1], held[2]);
        if (held_ < total) {
            return;
        }
        const uint8_t* end = held + total;
        if (total >= SEQUENCE_LEAST_COUNT + 3 && end[-3] == held[1] && end[-2] == held[2] &&
            end[-1] == SEQUENCE_MARK) {
            held_ = 0;
            held_start_ = 0;
            sequence(held + 3, total - 6);
            return;
        }
        size_t next = 1;
        while (next < held_ && held[next] != SEQUENCE_MARK) {
            take(held[next]);
            if (mode_ == Mode::ended) {
                held_ = 0;
                held_start_ = 0;
                return;
            }
            ++next;
        }
        held_start_ += next;
        held_ -= next;
        if (held_ == 0) {
            held_start_ = 0;
        }
    }
}

// `inner` is the sequence's type and body. Only notes carry text.
void TextReader::sequence(const uint8_t* inner, size_t count) {
    if (count == 0 || (inner[0] != NOTE_TYPE_FOOTNOTE && inner[0] != NOTE_TYPE_ENDNOTE)) {
        return;
    }
    const size_t skip = 1 + NOTE_FIELDS;
    note(inner + (count > skip ? skip : count), count > skip ? count - skip : 0);
}

// A note's text in brackets where it stands, read by the same rules as the document's but for
// dot lines and the end mark; sequences inside it (font tags) are left out whole.
void TextReader::note(const uint8_t* text, size_t count) {
    in_note_ = true;
    visible('[');
    for (size_t i = 0; i < count && mode_ != Mode::ended; ++i) {
        size_t length = 0;
        if (pending_ext_ == 0 && whole_sequence_at(text, count, i, length)) {
            i += length - 1;
            continue;
        }
        take(text[i]);
    }
    if (pending_ext_ == 2) {
        pending_ext_ = 0;
        plain(ext_code_);
    }
    pending_ext_ = 0;
    after_cr_ = false;
    visible(']');
    in_note_ = false;
}

void TextReader::take(uint8_t byte) {
    high_seen_ |= byte & 0x80;
    if (pending_ext_ == 1) {
        ext_code_ = byte;
        pending_ext_ = 2;
        return;
    }
    if (pending_ext_ == 2) {
        pending_ext_ = 0;
        if (byte == EXTENDED_END) {
            extended(ext_code_);
            return;
        }
        // Not an extended character after all: its start is dropped, and the two bytes after
        // it are read as any others (the first may start another one).
        plain(ext_code_);
        if (mode_ == Mode::ended) {
            return;
        }
        if (pending_ext_ == 1) {
            ext_code_ = byte;
            pending_ext_ = 2;
            return;
        }
    }
    plain(byte);
}

void TextReader::plain(uint8_t byte) {
    if (mode_ == Mode::ended) {
        return;
    }
    const uint8_t c = byte & 0x7F;
    if (mode_ == Mode::dot_line) {
        if (byte == END_MARK) {
            mode_ = Mode::ended;
        } else if (c == '\r' || c == '\n') {
            mode_ = Mode::text;
            line_start_ = true;
            after_cr_ = c == '\r';
        }
        return;
    }
    if (after_cr_) {
        after_cr_ = false;
        if (c == '\n') {
            return;
        }
    }
    if (mode_ == Mode::dot_pending) {
        mode_ = Mode::text;
        if (is_letter(c) || c == '.') {
            mode_ = Mode::dot_line;
            return;
        }
        visible('.');
    }
    if (byte == EXTENDED_START) {
        line_start_ = false;
        pending_ext_ = 1;
        return;
    }
    if (line_start_) {
        line_start_ = false;
        if (c == '.' && !in_note_) {
            mode_ = Mode::dot_pending;
            return;
        }
    }
    if (byte == END_MARK) {
        if (!in_note_) {
            mode_ = Mode::ended;
        }
        return;
    }
    switch (c) {
    case '\r':
        line_end((byte & 0x80) != 0);
        after_cr_ = true;
        return;
    case '\n':
        line_end((byte & 0x80) != 0);
        return;
    case '\t':
    case '\f':
        visible(c);
        return;
    case 0x0F:
        visible(' ');
        return;
    case 0x1E:
    case 0x1F:
        hyphen_ = true;
        return;
    case ' ':
        space(byte != ' ');
        return;
    default:
        if (c >= 0x20 && c != 0x7F) {
            visible(c);
        }
        return;
    }
}

void TextReader::line_end(bool soft) {
    if (options_.paragraphs && soft && line_text_) {
        // WordStar's own break: the line goes on, with a space, or without one after a soft
        // hyphen (which goes) or a typed one after a letter (which stays, as in "non-" and
        // "printing"); the spaces around the break are the layout's.
        const bool typed_hyphen =
            spaces_ == 0 && last_written(1) == '-' && is_letter(last_written(2));
        join_ = hyphen_ ? 2 : typed_hyphen ? 3 : 1;
        hyphen_ = false;
        spaces_ = 0;
        soft_space_ = false;
        line_start_ = true;
        return;
    }
    if (join_ == 2 || hyphen_) {
        put('-');
    }
    join_ = 0;
    hyphen_ = false;
    spaces_ = 0;
    soft_space_ = false;
    put_line_end();
    line_start_ = true;
    line_text_ = false;
}

void TextReader::space(bool soft) {
    if (!options_.paragraphs) {
        visible(' ');
        return;
    }
    hyphen_ = false;
    if (join_ != 0) {
        return;
    }
    ++spaces_;
    soft_space_ = soft_space_ || soft;
}

// What waits before the next character of text: a join, or the spaces before it (a run with
// a soft space in it, inside a line, as one), and a soft hyphen that did not end its line.
void TextReader::before_text() {
    hyphen_ = false;
    if (join_ == 1) {
        put(' ');
    }
    join_ = 0;
    if (spaces_ != 0) {
        const uint64_t count = soft_space_ && line_text_ ? 1 : spaces_;
        for (uint64_t i = 0; i < count; ++i) {
            put(' ');
        }
        spaces_ = 0;
        soft_space_ = false;
    }
    line_text_ = true;
}

void TextReader::visible(uint8_t byte) {
    before_text();
    put(byte);
}

void TextReader::extended(uint8_t code) {
    if (code >= 0x20 && code < 0x7F) {
        visible(code);
        return;
    }
    before_text();
    const uint16_t point = code < 0x20 ? CP437_LOW[code] : CP437_HIGH[code - 0x7F];
    if (point < 0x80) {
        put(static_cast<uint8_t>(point));
    } else if (point < 0x800) {
        put(static_cast<uint8_t>(0xC0 | (point >> 6)));
        put(static_cast<uint8_t>(0x80 | (point & 0x3F)));
    } else {
        put(static_cast<uint8_t>(0xE0 | (point >> 12)));
        put(static_cast<uint8_t>(0x80 | ((point >> 6) & 0x3F)));
        put(static_cast<uint8_t>(0x80 | (point & 0x3F)));
    }
}

void TextReader::put(uint8_t byte) {
    if (out_used_ == out_size_) {
        flush();
    }
    out_[out_used_] = byte;
    ++out_used_;
}

void TextReader::put_line_end() {
    if (options_.crlf) {
        put('\r');
    }
    put('\n');
}

// The byte written `back` (1 or 2) bytes before the end of the text so far.
uint8_t TextReader::last_written(size_t back) const {
    if (out_used_ >= back) {
        return out_[out_used_ - back];
    }
    return back == 1 || out_used_ == 0 ? flushed_tail_[2 - back] : flushed_tail_[1];
}

void TextReader::flush() {
    if (out_used_ >= 2) {
        flushed_tail_[0] = out_[out_used_ - 2];
        flushed_tail_[1] = out_[out_used_ - 1];
    } else if (out_used_ == 1) {
        flushed_tail_[0] = flushed_tail_[1];
        flushed_tail_[1] = out_[0];
    }
    if (out_used_ != 0) {
        sink_(context_, out_, out_used_);
        out_used_ = 0;
    }
}

void TextReader::finish() {
    // A sequence cut short by the end of the file is skipped, not shown.
    held_ = 0;
    held_start_ = 0;
    if (pending_ext_ == 2) {
        pending_ext_ = 0;
        plain(ext_code_);
    }
    pending_ext_ = 0;
    if (mode_ == Mode::dot_pending) {
        mode_ = Mode::text;
        visible('.');
    }
    if (line_text_ || hyphen_ || join_ != 0) {
        line_end(false);
    }
    flush();
}

} // namespace wordstar
