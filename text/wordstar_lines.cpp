#include "text/wordstar_lines.h"

#include "text/wordstar_bytes.h"

namespace wordstar {

namespace {

// The print toggles, in the order of their bits in a set of toggles not yet written.
constexpr uint8_t TOGGLES[] = {0x02, 0x04, 0x13, 0x19, 0x14, 0x16, 0x18};

constexpr bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Stands, as the last character of a line, for one of several bytes of UTF-8: no letter, digit
// or hyphen, which is all that the last characters are looked at for.
constexpr uint8_t BEYOND_ASCII = 0x80;

} // namespace

void LineWriter::start(TextOptions options, TextSink sink, void* context, uint8_t* buffer,
                       size_t size) {
    options_ = options;
    options_.paragraphs = options.paragraphs || options.marks;
    out_.start(sink, context, buffer, size);
    new_line();
    join_ = Join::none;
    hyphen_ = false;
    header_ = false;
    after_page_ = false;
    toggles_ = 0;
    clear_blanks();
    holding_ = false;
    line_used_ = 0;
    held_count_ = 0;
    update_plain();
}

void LineWriter::update_plain() {
    plain_ = line_text_ && blank_parts_ == 0 && join_ == Join::none && !hyphen_ && !header_ &&
             !after_page_ && toggles_ == 0;
}

// The last two characters of a line's text tell whether a hyphen before a soft return was typed.
void LineWriter::seen(uint8_t c) {
    before_last_ = last_;
    last_ = c;
}

// A line of the text ended: the next one begins with no text, is no paragraph's continuation (a
// join says so) and may hold its soft runs again.
void LineWriter::new_line() {
    line_text_ = false;
    joined_ = false;
    kept_ = false;
    last_ = 0;
    before_last_ = 0;
}

void LineWriter::text(uint8_t byte) {
    before_text();
    put(byte);
    seen(byte);
    update_plain();
}

void LineWriter::text(const uint8_t* bytes, size_t count) {
    before_text();
    for (size_t i = 0; i < count; ++i) {
        put(bytes[i]);
    }
    seen(BEYOND_ASCII);
    update_plain();
}

void LineWriter::blank(uint8_t byte, bool soft) {
    hyphen_ = false;
    plain_ = false;
    if (join_ != Join::none) {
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
    if (line_text_ && blank_parts_ == 0 && join_ == Join::none) {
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
    if (join_ != Join::none) {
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
        seen(' ');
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
    const Join kind = join_;
    join_ = Join::none;
    if (joined) {
        if (holding_) {
            release(true);
        }
        if (kind == Join::blank) {
            put(' ');
            seen(' ');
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
    if (kind == Join::soft_hyphen) {
        put('-');
    }
    put_line_end();
    new_line();
}

void LineWriter::line_end(bool soft) {
    if (after_page_ && !line_text_ && join_ == Join::none) {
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
        join_ = hyphen_ ? Join::soft_hyphen : typed_hyphen ? Join::typed_hyphen : Join::blank;
        hyphen_ = false;
        clear_blanks();
        line_text_ = false;
        plain_ = false;
        return;
    }
    if (join_ != Join::none) {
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
    new_line();
    header_ = false;
    update_plain();
}

void LineWriter::page_break(bool form_feed) {
    if (join_ != Join::none) {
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
    if (join_ != Join::none) {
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
    if (join_ != Join::none) {
        join(false);
    }
    if (line_text_ || hyphen_) {
        line_end(false);
    }
    if (holding_) {
        release(false);
    }
    out_.flush();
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
    out_.put(byte);
}

void LineWriter::put_line_end() {
    if (options_.crlf) {
        put('\r');
    }
    put('\n');
}

} // namespace wordstar
