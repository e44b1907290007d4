#include "text/wordstar_text.h"

#include "text/cp437.h"

namespace wordstar {

namespace {

constexpr uint8_t NOTE_TYPE_FOOTNOTE = 3;
constexpr uint8_t NOTE_TYPE_ENDNOTE = 4;
// A note's fields (counts and flags) between its type byte and its text. Where they are fewer,
// a note loses the first bytes of its text; they are never shown as text of their own.
constexpr size_t NOTE_FIELDS = 5;

// True when a sequence begins at `bytes[at]` and lies whole within `count` bytes, its count the
// same at both ends; `length` is then its length.
bool whole_sequence_at(const uint8_t* bytes, size_t count, size_t at, size_t& length) {
    if (bytes[at] != SEQUENCE_MARK || count - at < SEQUENCE_LEAST) {
        return false;
    }
    length = sequence_length(bytes[at + 1], bytes[at + 2]);
    if (length < SEQUENCE_LEAST || length > count - at) {
        return false;
    }
    const uint8_t* end = bytes + at + length;
    return end[-3] == bytes[at + 1] && end[-2] == bytes[at + 2] && end[-1] == SEQUENCE_MARK;
}

} // namespace

void TextReader::start(TextOptions options, TextSink sink, void* context, uint8_t* buffer,
                       size_t size) {
    out_.start(options, sink, context, buffer, size);
    mode_ = Mode::text;
    first_ = true;
    header_pending_ = false;
    sequences_ = false;
    at_end_ = false;
    line_start_ = true;
    after_cr_ = false;
    header_line_ = false;
    dot_letter_ = 0;
    pending_ext_ = Extended::none;
    ext_code_ = 0;
    in_note_ = false;
    high_seen_ = 0;
    held_ = 0;
    held_start_ = 0;
}

// Nothing waits on this side: the line writer may copy what it can.
bool TextReader::plain_state() const {
    return mode_ == Mode::text && !line_start_ && !after_cr_ && pending_ext_ == Extended::none &&
           !in_note_ && !header_line_ && out_.plain();
}

void TextReader::feed(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    while (i < count && mode_ != Mode::ended) {
        const uint8_t byte = bytes[i];
        if (first_) {
            first_ = false;
            header_pending_ = byte == SEQUENCE_MARK;
        }
        if (held_ > 0 || (byte == SEQUENCE_MARK && (sequences_ || header_pending_))) {
            hold(byte);
            ++i;
            continue;
        }
        if (plain_state()) {
            const size_t before = i;
            line_start_ = out_.run(bytes, count, i, high_seen_);
            high_seen_ &= 0x80;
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

// Whether the bytes held begin a whole sequence (of the header's type, first in the file), its
// length then in `total`; false also while it may still come whole.
bool TextReader::whole_held(size_t& total) const {
    const uint8_t* held = held_bytes_ + held_start_;
    total = held_ < SEQUENCE_HEAD ? 0 : sequence_length(held[1], held[2]);
    return whole_sequence_at(held, held_, 0, total) &&
           (!header_pending_ || held[SEQUENCE_HEAD] == HEADER_TYPE);
}

// A sequence is trusted once it is read whole and its count is the same at both ends. One
// that is not is no sequence: its mark is dropped as a control, and the bytes after it are
// read again as text (any mark among them may begin a sequence of its own).
void TextReader::resolve_held() {
    while (held_ > 0) {
        const uint8_t* held = held_bytes_ + held_start_;
        size_t used = 1;
        size_t total = 0;
        if (held[0] != SEQUENCE_MARK || !(sequences_ || header_pending_)) {
            take(held[0]); // after a sequence, or a mark that began none
        } else if (whole_held(total)) {
            used = total;
            if (header_pending_) {
                header_pending_ = false;
                sequences_ = true;
            } else {
                sequence(held + SEQUENCE_HEAD, total - SEQUENCE_HEAD - SEQUENCE_TAIL);
            }
        } else if (!at_end_ &&
                   (held_ < SEQUENCE_HEAD || (total >= SEQUENCE_LEAST && held_ < total))) {
            return; // it may still come whole
        } else {
            header_pending_ = false;
            while (used < held_ && !(held[used] == SEQUENCE_MARK && sequences_) &&
                   mode_ != Mode::ended) {
                take(held[used]);
                ++used;
            }
        }
        held_start_ += used;
        held_ -= used;
        if (held_ == 0 || mode_ == Mode::ended) {
            held_ = 0;
            held_start_ = 0;
            return;
        }
    }
}

// `inner` is the sequence's type and body. Only notes carry text.
void TextReader::sequence(const uint8_t* inner, size_t count) {
    if (inner[0] != NOTE_TYPE_FOOTNOTE && inner[0] != NOTE_TYPE_ENDNOTE) {
        return;
    }
    const size_t skip = 1 + NOTE_FIELDS;
    note(inner[0] == NOTE_TYPE_ENDNOTE, inner + (count > skip ? skip : count),
         count > skip ? count - skip : 0);
}

// A note's text where it stands, read by the same rules as the document's but for dot lines
// and the end mark; sequences inside it (font tags) are left out whole.
void TextReader::note(bool endnote, const uint8_t* text, size_t count) {
    in_note_ = true;
    out_.note_start(endnote);
    for (size_t i = 0; i < count && mode_ != Mode::ended; ++i) {
        size_t length = 0;
        if (pending_ext_ == Extended::none && whole_sequence_at(text, count, i, length)) {
            i += length - 1;
            continue;
        }
        take(text[i]);
    }
    drop_extended();
    after_cr_ = false;
    out_.note_end();
    in_note_ = false;
}

// An extended character cut short: its 1B is dropped, and its xx, if read, is text.
void TextReader::drop_extended() {
    if (pending_ext_ == Extended::coded) {
        pending_ext_ = Extended::none;
        plain(ext_code_);
    }
    pending_ext_ = Extended::none;
}

void TextReader::take(uint8_t byte) {
    high_seen_ |= byte & 0x80;
    if (pending_ext_ == Extended::opened) {
        ext_code_ = byte;
        pending_ext_ = Extended::coded;
        return;
    }
    if (pending_ext_ == Extended::coded) {
        pending_ext_ = Extended::none;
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
        if (pending_ext_ == Extended::opened) {
            ext_code_ = byte;
            pending_ext_ = Extended::coded;
            return;
        }
    }
    plain(byte);
}

// The byte after a line's first dot, and the one after that: true when it belongs to a dot
// command (or its absence has been dealt with) and is used up.
bool TextReader::dot_command(uint8_t byte, uint8_t c) {
    if (c < 0x20 && c != '\r' && c != '\n' && byte != END_MARK) {
        return true; // a control between a command's letters is not text, nor an end to it
    }
    if (mode_ == Mode::dot_first) {
        if (is_letter(c)) {
            dot_letter_ = c | 0x20;
            mode_ = Mode::dot_second;
            return true;
        }
        if (c == '.') {
            mode_ = Mode::dot_line;
            return true;
        }
        // ". . ." or ".5 inch": a dot of text.
        mode_ = Mode::text;
        out_.text('.');
        return false;
    }
    const uint8_t second = c | 0x20;
    if (dot_letter_ == 'p' && second == 'a') {
        out_.page_break(false);
        mode_ = Mode::dot_line;
        return true;
    }
    if (dot_letter_ == 'h' && (second == 'e' || (c >= '1' && c <= '5'))) {
        out_.header_start();
        mode_ = Mode::header_blanks;
        header_line_ = true;
        return true;
    }
    mode_ = Mode::dot_line;
    plain(byte); // the line may end right here
    return true;
}

// A byte of a dot command's line, which is left out to its end.
void TextReader::dot_line_byte(uint8_t byte, uint8_t c) {
    if (byte == END_MARK) {
        mode_ = Mode::ended;
    } else if (c == '\r' || c == '\n') {
        mode_ = Mode::text;
        line_start_ = true;
        after_cr_ = c == '\r';
    }
}

// The blanks before a header's text are the command's, and so are the controls among them but
// the toggles, which are the text's: true for such a byte, used up.
bool TextReader::header_blank(uint8_t byte, uint8_t c) {
    if (c == ' ' || c == '\t') {
        return true;
    }
    if (c < 0x20 && c != '\r' && c != '\n' && byte != EXTENDED_START && byte != END_MARK) {
        if (is_toggle(c)) {
            out_.toggle(c);
        }
        return true;
    }
    mode_ = Mode::text;
    return false;
}

void TextReader::plain(uint8_t byte) {
    if (mode_ == Mode::ended) {
        return;
    }
    const uint8_t c = byte & 0x7F;
    if (mode_ == Mode::dot_line) {
        dot_line_byte(byte, c);
        return;
    }
    if (after_cr_) {
        after_cr_ = false;
        if (c == '\n') {
            return;
        }
    }
    if ((mode_ == Mode::dot_first || mode_ == Mode::dot_second) && dot_command(byte, c)) {
        return;
    }
    if (mode_ == Mode::header_blanks && header_blank(byte, c)) {
        return;
    }
    if (byte == EXTENDED_START) {
        line_start_ = false;
        pending_ext_ = Extended::opened;
        return;
    }
    if (line_start_) {
        line_start_ = false;
        if (c == '.' && !in_note_) {
            mode_ = Mode::dot_first;
            return;
        }
    }
    if (byte == END_MARK) {
        if (!in_note_) {
            mode_ = Mode::ended;
        }
        return;
    }
    if (c < 0x20 || c == ' ' || c == 0x7F) {
        control(byte, c);
        return;
    }
    out_.text(c);
}

void TextReader::control(uint8_t byte, uint8_t c) {
    switch (c) {
    case '\r':
    case '\n':
        if (header_line_) {
            header_line_ = false;
            out_.header_end();
        } else {
            out_.line_end((byte & 0x80) != 0);
        }
        line_start_ = true;
        after_cr_ = c == '\r';
        return;
    case '\t':
        out_.blank('\t', false);
        return;
    case ' ':
        out_.blank(' ', byte != ' ');
        return;
    case 0x0F: // the binding space
        out_.blank(' ', false);
        return;
    case '\f':
        out_.page_break(true);
        return;
    case SOFT_HYPHEN_INSIDE:
    case SOFT_HYPHEN:
        out_.soft_hyphen();
        return;
    default:
        if (is_toggle(c)) {
            out_.toggle(c);
        }
        return; // other controls and DEL are not text
    }
}

void TextReader::extended(uint8_t code) {
    if (code == 0 || code == ' ') {
        out_.blank(' ', false); // code 0 has no glyph: a space, as any
        return;
    }
    if (code > 0x20 && code < 0x7F) {
        out_.text(code);
        return;
    }
    const uint16_t point = code < 0x20 ? CP437_LOW[code] : CP437_HIGH[code - 0x7F];
    uint8_t bytes[3];
    size_t length = 0;
    if (point < 0x80) {
        bytes[length++] = static_cast<uint8_t>(point);
    } else if (point < 0x800) {
        bytes[length++] = static_cast<uint8_t>(0xC0 | (point >> 6));
        bytes[length++] = static_cast<uint8_t>(0x80 | (point & 0x3F));
    } else {
        bytes[length++] = static_cast<uint8_t>(0xE0 | (point >> 12));
        bytes[length++] = static_cast<uint8_t>(0x80 | ((point >> 6) & 0x3F));
        bytes[length++] = static_cast<uint8_t>(0x80 | (point & 0x3F));
    }
    out_.text(bytes, length);
}

void TextReader::finish() {
    // A sequence cut short by the end of the file is none: its bytes after the mark are text.
    at_end_ = true;
    resolve_held();
    drop_extended();
    if (mode_ == Mode::dot_first) {
        mode_ = Mode::text;
        out_.text('.');
    }
    if (header_line_) {
        header_line_ = false;
        out_.header_end();
    }
    out_.finish();
}

} // namespace wordstar
