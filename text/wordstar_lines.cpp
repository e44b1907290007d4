#include "text/wordstar_lines.h"

#include "text/wordstar_bytes.h"

namespace wordstar {

namespace {

// The print toggles, in the order of their bits in a set of toggles not yet written.
constexpr uint8_t TOGGLES[] = {0x02, 0x04, 0x13, 0x19, 0x14, 0x16, 0x18};

constexpr bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Bit 7 set on each byte of `word` that is exactly `byte`, and on no other (no carry crosses a
// byte).
constexpr uint64_t bytes_equal(uint64_t word, uint8_t byte) {
    const uint64_t x = word ^ ones(byte);
    return ~(((x & ones(0x7F)) + ones(0x7F)) | x | ones(0x7F));
}

} // namespace

void LineWriter::start(TextOptions options, TextSink sink, void* context, uint8_t* buffer,
                       size_t size) {
    options_ = options;
    options_.paragraphs = options.paragraphs || options.marks;
    sink_ = sink;
    context_ = context;
    out_ = buffer;
    out_size_ = size;
    out_used_ = 0;
    line_text_ = false;
    open_ = false;
    join_ = 0;
    joined_ = false;
    kept_ = false;
    hyphen_ = false;
    header_ = false;
    after_page_ = false;
    toggles_ = 0;
    last_ = 0;
    before_last_ = 0;
    blank_parts_ = 0;
    blanks_soft_ = false;
    blanks_tab_ = false;
    holding_ = false;
    line_used_ = 0;
    held_count_ = 0;
    update_plain();
}

void LineWriter::update_plain() {
    plain_ = line_text_ && blank_parts_ == 0 && join_ == 0 && !hyphen_ && !holding_ && !header_ &&
             !after_page_ && toggles_ == 0;
}

void LineWriter::text(uint8_t byte) {
    before_text();
    put(byte);
    before_last_ = last_;
    last_ = byte;
    update_plain();
}

void LineWriter::text(const uint8_t* bytes, size_t count) {
    before_text();
    for (size_t i = 0; i < count; ++i) {
        put(bytes[i]);
    }
    before_last_ = last_;
    last_ = 0x80;
    update_plain();
}

void LineWriter::blank(uint8_t byte, bool soft) {
    hyphen_ = false;
    plain_ = false;
    if (join_ != 0) {
        return; // the blanks that begin a wrapped paragraph's next line are the layout's
    }
    if (blank_parts_ != 0 && blanks_[blank_parts_ - 1].byte == byte) {
        ++blanks_[blank_parts_ - 1].count;
    } else {
        if (blank_parts_ == BLANK_PARTS) {
            // So many changes between spaces and tabs are no layout: they go out as they are.
            write_blanks();
            clear_blanks();
        }
        blanks_[blank_parts_] = {byte, 1};
        ++blank_parts_;
    }
    blanks_soft_ = blanks_soft_ || soft;
    blanks_tab_ = blanks_tab_ || byte == '\t';
}

void LineWriter::toggle(uint8_t control) {
    if (!options_.marks) {
        return;
    }
    if (line_text_ && blank_parts_ == 0 && join_ == 0) {
        put(control);
        return;
    }
    // Before the blanks or the join that wait, where the text goes on.
    for (size_t k = 0; k < sizeof TOGGLES; ++k) {
        if (TOGGLES[k] == control) {
            toggles_ = static_cast<uint8_t>(toggles_ ^ (1U << k));
        }
    }
    update_plain();
}

// What waits before the next character of text: a join, the header's mark, the blanks before it
// and the toggles among them.
void LineWriter::before_text() {
    if (join_ != 0) {
        join(true);
    }
    hyphen_ = false;
    after_page_ = false;
    if (header_ && !line_text_ && options_.marks) {
        put(MARK_HEADER);
    }
    if (blank_parts_ != 0) {
        if (options_.paragraphs && blanks_soft_ && !blanks_tab_ && line_text_) {
            squeezable_run();
        } else {
            write_blanks();
        }
        clear_blanks();
        before_last_ = last_;
        last_ = ' ';
    }
    if (toggles_ != 0) {
        for (size_t k = 0; k < sizeof TOGGLES; ++k) {
            if ((toggles_ >> k & 1U) != 0) {
                put(TOGGLES[k]);
            }
        }
        toggles_ = 0;
    }
    line_text_ = true;
    open_ = true;
}

void LineWriter::write_blanks() {
    for (size_t k = 0; k < blank_parts_; ++k) {
        for (uint64_t n = 0; n < blanks_[k].count; ++n) {
            put(blanks_[k].byte);
        }
    }
}

void LineWriter::clear_blanks() {
    blank_parts_ = 0;
    blanks_soft_ = false;
    blanks_tab_ = false;
}

// A run of spaces with a soft one among them, inside a line: one blank in a paragraph's
// continuation, held in its first line until the line's end tells whether it is joined.
void LineWriter::squeezable_run() {
    if (joined_) {
        put(' ');
        return;
    }
    if (kept_) {
        write_blanks();
        return;
    }
    if (!holding_) {
        holding_ = true;
        line_used_ = 0;
        held_count_ = 0;
    }
    if (held_count_ == HELD_RUNS) {
        release(false);
        kept_ = true;
        write_blanks();
        return;
    }
    uint64_t spaces = 0;
    for (size_t k = 0; k < blank_parts_; ++k) {
        spaces += blanks_[k].count;
    }
    held_runs_[held_count_] = {line_used_, spaces};
    ++held_count_;
}

// The held line goes out, each held run as one blank or as it was.
void LineWriter::release(bool squeeze) {
    holding_ = false;
    size_t from = 0;
    for (size_t r = 0; r < held_count_; ++r) {
        for (; from < held_runs_[r].at; ++from) {
            put(line_[from]);
        }
        const uint64_t count = squeeze ? 1 : held_runs_[r].count;
        for (uint64_t n = 0; n < count; ++n) {
            put(' ');
        }
    }
    for (; from < line_used_; ++from) {
        put(line_[from]);
    }
    line_used_ = 0;
    held_count_ = 0;
}

// The soft return that waits: joined, as text follows on the next line, or not, where the next
// line has none (the paragraph ends, and the empty line stays).
void LineWriter::join(bool joined) {
    const uint8_t kind = join_;
    join_ = 0;
    if (joined) {
        if (holding_) {
            release(true);
        }
        if (kind == 1) {
            put(' ');
            before_last_ = last_;
            last_ = ' ';
        }
        if (options_.marks) {
            put(MARK_JOIN);
        }
        joined_ = true;
        kept_ = false;
        return;
    }
    if (holding_) {
        release(false);
    }
    if (kind == 2) {
        put('-');
    }
    put_line_end();
    open_ = false;
    joined_ = false;
    kept_ = false;
    last_ = 0;
    before_last_ = 0;
}

void LineWriter::line_end(bool soft) {
    if (after_page_ && !line_text_ && join_ == 0) {
        after_page_ = false;
        hyphen_ = false;
        clear_blanks();
        update_plain();
        return;
    }
    after_page_ = false;
    if (options_.paragraphs && soft && line_text_) {
        // WordStar's own break: the line goes on, with a blank, or without one after a soft
        // hyphen (which goes) or a hyphen typed after a letter or a digit (which stays, as in
        // "non-" and "printing"); the blanks around the break are the layout's.
        const bool typed_hyphen = blank_parts_ == 0 && !hyphen_ && last_ == '-' &&
                                  (is_letter(before_last_) || is_digit(before_last_));
        join_ = hyphen_ ? 2 : typed_hyphen ? 3 : 1;
        hyphen_ = false;
        clear_blanks();
        line_text_ = false;
        plain_ = false;
        return;
    }
    if (join_ != 0) {
        join(false);
    }
    if (hyphen_) {
        text('-');
    }
    hyphen_ = false;
    clear_blanks();
    if (toggles_ != 0) {
        before_text(); // the toggles go out; no text follows
    }
    if (holding_) {
        release(false);
    }
    put_line_end();
    line_text_ = false;
    open_ = false;
    joined_ = false;
    kept_ = false;
    header_ = false;
    last_ = 0;
    before_last_ = 0;
    update_plain();
}

void LineWriter::page_break(bool form_feed) {
    if (join_ != 0) {
        join(false);
    }
    if (line_text_ || hyphen_) {
        line_end(false);
    }
    hyphen_ = false;
    clear_blanks();
    put('\f');
    put_line_end();
    after_page_ = form_feed;
    update_plain();
}

void LineWriter::header_start() {
    if (join_ != 0) {
        join(false);
    }
    if (line_text_ || hyphen_) {
        line_end(false);
    }
    clear_blanks();
    header_ = true;
    plain_ = false;
}

void LineWriter::header_end() {
    if (line_text_ || hyphen_) {
        line_end(false);
    }
    clear_blanks();
    header_ = false;
    update_plain();
}

void LineWriter::note_start(bool endnote) {
    text(!options_.marks ? '[' : endnote ? MARK_ENDNOTE : MARK_FOOTNOTE);
}

void LineWriter::note_end() {
    text(options_.marks ? MARK_NOTE_END : ']');
}

void LineWriter::finish() {
    if (join_ != 0) {
        join(false);
    }
    if (line_text_ || hyphen_) {
        line_end(false);
    }
    if (holding_) {
        release(false);
    }
    flush();
}

void LineWriter::put(uint8_t byte) {
    if (holding_) {
        if (line_used_ < LINE_LIMIT) {
            line_[line_used_] = byte;
            ++line_used_;
            return;
        }
        // A line this long is no paragraph's first line: it goes out as it is.
        release(false);
        kept_ = true;
    }
    if (out_used_ == out_size_) {
        flush();
    }
    out_[out_used_] = byte;
    ++out_used_;
}

void LineWriter::put_line_end() {
    if (options_.crlf) {
        put('\r');
    }
    put('\n');
}

void LineWriter::flush() {
    if (out_used_ != 0) {
        sink_(context_, out_, out_used_);
        out_used_ = 0;
    }
}

// Eight bytes at a time up to the first that needs a look: a control or DEL, a blank last (what
// follows it might end the line), and with paragraphs two blanks together. Byte by byte
// elsewhere: a run of blanks before a character (with paragraphs, one or typed spaces only), and
// a line end before a line that begins with a character, blanks or another line end.
bool LineWriter::run(const uint8_t* bytes, size_t count, size_t& at, uint64_t& high) {
    size_t i = at;
    uint8_t* const out = out_;
    const size_t size = out_size_;
    size_t used = out_used_;
    bool text = true; // the line being written has text
    bool joined = joined_;
    const bool paragraphs = options_.paragraphs;
    const auto make_room = [&](size_t room) {
        if (size - used < room) {
            out_used_ = used;
            flush();
            used = 0;
        }
    };
    const auto printable = [](uint8_t c) { return c > ' ' && c != 0x7F; };
    for (;;) {
        while (text && count - i >= 8) {
            make_room(8);
            uint64_t word;
            __builtin_memcpy(&word, bytes + i, 8);
            const uint64_t low = word & ones(0x7F);
            // A single blank between characters is the same in every mode; two with a soft one
            // among them are one in a wrapped paragraph and kept elsewhere.
            const uint64_t blanks = bytes_equal(low, ' ') & ones(0x80);
            uint64_t special = ((low - ones(0x20)) & ~low) | (low + ones(0x01)) |
                               (blanks & (uint64_t{0x80} << 56));
            if (paragraphs) {
                special |= blanks & (blanks >> 8);
            }
            special &= ones(0x80);
            if (special != 0) {
                // What comes before the first byte that needs a look, but the blanks right
                // before it (they may end the line), goes out as it is.
                size_t take = static_cast<size_t>(__builtin_ctzll(special)) / 8;
                while (take != 0 && (low >> (8 * take - 8) & 0xFF) == ' ') {
                    --take;
                }
                const uint64_t keep = (uint64_t{1} << (8 * take)) - 1;
                high |= word & keep;
                __builtin_memcpy(out + used, &low, 8);
                used += take;
                i += take;
                break;
            }
            high |= word;
            __builtin_memcpy(out + used, &low, 8);
            used += 8;
            i += 8;
        }
        if (i == count) {
            break;
        }
        const uint8_t c = bytes[i] & 0x7F;
        if (printable(c)) {
            make_room(1);
            high |= bytes[i];
            out[used] = c;
            ++used;
            ++i;
            text = true;
            continue;
        }
        size_t end = i;
        bool soft = false;
        while (end < count && (bytes[end] & 0x7F) == ' ') {
            soft = soft || bytes[end] != ' ';
            ++end;
        }
        if (end != i && end < count && printable(bytes[end] & 0x7F)) {
            if (paragraphs && soft && end - i > 1 && text) {
                if (!joined) {
                    break; // one blank or as they are: only the line's end tells
                }
                make_room(1);
                out[used] = ' ';
                ++used;
                high |= 0x80;
                i = end;
                continue;
            }
            for (; i < end; ++i) {
                make_room(1);
                high |= bytes[i];
                out[used] = ' ';
                ++used;
            }
            continue;
        }
        // A line end after the blanks that end the line: a hard one (in plain text any) ends
        // it, a soft one with paragraphs joins the next line with a blank (not after a hyphen,
        // which may be typed), if that begins with a character.
        if (count - end < 3 || (bytes[end] & 0x7F) != '\r' || (bytes[end + 1] & 0x7F) != '\n') {
            break;
        }
        const uint8_t next = bytes[end + 2] & 0x7F;
        make_room(2);
        if (paragraphs && bytes[end] != '\r' && text) {
            const uint8_t before = i != at ? bytes[i - 1] & 0x7F : last_;
            if (!printable(next) || next == '.' || (end == i && before == '-')) {
                break;
            }
            out[used] = ' ';
            ++used;
            if (options_.marks) {
                out[used] = MARK_JOIN;
                ++used;
            }
            joined = true;
        } else {
            if (!(printable(next) && next != '.') && next != ' ' && next != '\r') {
                break;
            }
            if (options_.crlf) {
                out[used] = '\r';
                ++used;
            }
            out[used] = '\n';
            ++used;
            joined = false;
            text = false;
        }
        for (; i < end + 2; ++i) {
            high |= bytes[i];
        }
    }
    out_used_ = used;
    if (joined != joined_) {
        joined_ = joined;
        kept_ = false;
    }
    if (i - at >= 2) {
        before_last_ = bytes[i - 2] & 0x7F;
        last_ = bytes[i - 1] & 0x7F;
    } else if (i != at) {
        before_last_ = last_;
        last_ = bytes[i - 1] & 0x7F;
    }
    at = i;
    if (!text) {
        // Stopped where a line begins.
        line_text_ = false;
        open_ = false;
        last_ = 0;
        before_last_ = 0;
        update_plain();
    }
    return !text;
}

} // namespace wordstar
