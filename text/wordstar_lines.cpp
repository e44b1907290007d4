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
    plain_ = line_text_ && blank_parts_ == 0 && join_ == 0 && !hyphen_ && !header_ &&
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

namespace {

constexpr bool printable(uint8_t c) {
    return c > ' ' && c != 0x7F;
}

// Copies eight bytes at a time from `bytes[at]` to `out` (room for at least 8) and stops before
// the first byte that needs a look: a control or DEL, a blank last (what follows it might end the
// line), and with paragraphs a soft space next to another blank (a run with one is one blank in a
// wrapped paragraph). The blanks right before that byte stay too: they may end the line.
// Answers how many bytes it copied, at most `room`.
size_t copy_words(const uint8_t* bytes, size_t count, size_t room, uint8_t* out, bool paragraphs,
                  uint64_t& high) {
    size_t i = 0;
    while (count - i >= 8 && room - i >= 8) {
        uint64_t word;
        __builtin_memcpy(&word, bytes + i, 8);
        const uint64_t low = word & ones(0x7F);
        const uint64_t blanks = bytes_equal(low, ' ') & ones(0x80);
        uint64_t special =
            ((low - ones(0x20)) & ~low) | (low + ones(0x01)) | (blanks & (uint64_t{0x80} << 56));
        if (paragraphs) {
            const uint64_t soft = bytes_equal(word, 0xA0) & ones(0x80);
            special |= soft & ((blanks << 8) | (blanks >> 8));
        }
        special &= ones(0x80);
        // A borrow can mark bytes above the first special one, never hide that one.
        size_t take = special == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(special)) / 8;
        if (take != 8) {
            while (take != 0 && (low >> (8 * take - 8) & 0xFF) == ' ') {
                --take;
            }
        }
        const uint64_t keep = take == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * take)) - 1;
        high |= word & keep;
        __builtin_memcpy(out + i, &low, 8);
        i += take;
        if (take != 8) {
            break;
        }
    }
    return i;
}

} // namespace

// Room for `room` bytes where the run writes: the output, flushed as needed, or the held line,
// which cannot be (false: the run stops, and the writer lets the line out).
bool LineWriter::room(Copy& copy, size_t room) {
    if (copy.limit - copy.used >= room) {
        return true;
    }
    if (holding_) {
        return false;
    }
    out_used_ = copy.used;
    flush();
    copy.used = 0;
    return true;
}

void LineWriter::copy_put(Copy& copy, uint8_t byte) {
    copy.base[copy.used] = byte;
    ++copy.used;
}

// Blanks before a character: copied as they are, or with paragraphs one for a run with a soft
// space in a paragraph's continuation. Not in the first line of what may be a paragraph: only
// its end tells whether such a run is one blank.
LineWriter::Step LineWriter::copy_blanks(Copy& copy, size_t end, bool soft) {
    const uint8_t* const bytes = copy.bytes;
    if (end == copy.i || end == copy.count || !printable(bytes[end] & 0x7F)) {
        return Step::not_blanks;
    }
    if (options_.paragraphs && soft && end - copy.i > 1 && copy.text) {
        if (copy.joined) {
            if (!room(copy, 1)) {
                return Step::stop;
            }
            copy_put(copy, ' ');
        } else {
            // Held with the rest of the line, which is written to the held line from here on.
            if (kept_ || held_count_ == HELD_RUNS) {
                return Step::stop;
            }
            if (!holding_) {
                out_used_ = copy.used;
                holding_ = true;
                line_used_ = 0;
                held_count_ = 0;
                copy.base = line_;
                copy.limit = LINE_LIMIT;
                copy.used = 0;
            }
            held_runs_[held_count_] = {copy.used, end - copy.i};
            ++held_count_;
        }
        copy.high |= 0x80;
        copy.i = end;
        return Step::copied;
    }
    copy.high |= soft ? 0x80 : 0;
    while (copy.i < end) {
        if (!room(copy, 1)) {
            return Step::stop;
        }
        const size_t fits = copy.limit - copy.used;
        const size_t n = end - copy.i < fits ? end - copy.i : fits;
        for (size_t k = 0; k < n; ++k) {
            copy.base[copy.used + k] = ' ';
        }
        copy.used += n;
        copy.i += n;
    }
    return Step::copied;
}

// A line end after the blanks that end the line: a hard one (in plain text any) ends it, if what
// follows begins a line simply; a soft one with paragraphs joins the next line with a blank (not
// after a hyphen, which may be typed), if that begins with a character. False where it cannot.
bool LineWriter::copy_line_end(Copy& copy, size_t end) {
    const uint8_t* const bytes = copy.bytes;
    if (holding_ || copy.count - end < 3 || (bytes[end] & 0x7F) != '\r' ||
        (bytes[end + 1] & 0x7F) != '\n') {
        return false; // a held line's end is the writer's
    }
    const uint8_t next = bytes[end + 2] & 0x7F;
    room(copy, 2);
    if (options_.paragraphs && bytes[end] != '\r' && copy.text) {
        const uint8_t before = copy.i != copy.at ? bytes[copy.i - 1] & 0x7F : last_;
        if (!printable(next) || next == '.' || (end == copy.i && before == '-')) {
            return false;
        }
        copy_put(copy, ' ');
        if (options_.marks) {
            copy_put(copy, MARK_JOIN);
        }
        copy.joined = true;
    } else {
        if (!(printable(next) && next != '.') && next != ' ' && next != '\r') {
            return false;
        }
        if (options_.crlf) {
            copy_put(copy, '\r');
        }
        copy_put(copy, '\n');
        copy.joined = false;
        copy.text = false;
    }
    for (; copy.i < end + 2; ++copy.i) {
        copy.high |= bytes[copy.i];
    }
    return true;
}

bool LineWriter::run(const uint8_t* bytes, size_t count, size_t& at, uint64_t& high) {
    Copy copy{bytes,
              count,
              at,
              at,
              holding_ ? line_ : out_,
              holding_ ? LINE_LIMIT : out_size_,
              holding_ ? line_used_ : out_used_,
              high,
              true,
              joined_};
    for (;;) {
        while (copy.text && room(copy, 8)) {
            const size_t copied = copy_words(bytes + copy.i, count - copy.i, copy.limit - copy.used,
                                             copy.base + copy.used, options_.paragraphs, copy.high);
            copy.i += copied;
            copy.used += copied;
            // Again only where it stopped for room.
            if (count - copy.i < 8 || copy.limit - copy.used >= 8) {
                break;
            }
        }
        if (copy.i == count) {
            break;
        }
        const uint8_t c = bytes[copy.i] & 0x7F;
        if (printable(c)) {
            if (!room(copy, 1)) {
                break;
            }
            copy.high |= bytes[copy.i];
            copy_put(copy, c);
            ++copy.i;
            copy.text = true;
            continue;
        }
        size_t end = copy.i;
        bool soft = false;
        while (count - end >= 8) {
            uint64_t word;
            __builtin_memcpy(&word, bytes + end, 8);
            if ((word & ones(0x7F)) != ones(' ')) {
                break;
            }
            soft = soft || word != ones(' ');
            end += 8;
        }
        while (end < count && (bytes[end] & 0x7F) == ' ') {
            soft = soft || bytes[end] != ' ';
            ++end;
        }
        const Step step = copy_blanks(copy, end, soft);
        if (step == Step::stop || (step == Step::not_blanks && !copy_line_end(copy, end))) {
            break;
        }
    }
    end_run(copy);
    at = copy.i;
    high = copy.high;
    return !copy.text;
}

// What a run leaves: the line's last characters, a paragraph's continuation, a line begun.
void LineWriter::end_run(const Copy& copy) {
    (holding_ ? line_used_ : out_used_) = copy.used;
    if (copy.joined != joined_) {
        joined_ = copy.joined;
        kept_ = false;
    }
    const size_t done = copy.i - copy.at;
    if (done >= 2) {
        before_last_ = copy.bytes[copy.i - 2] & 0x7F;
        last_ = copy.bytes[copy.i - 1] & 0x7F;
    } else if (done == 1) {
        before_last_ = last_;
        last_ = copy.bytes[copy.i - 1] & 0x7F;
    }
    if (!copy.text) {
        // Stopped where a line begins.
        line_text_ = false;
        open_ = false;
        last_ = 0;
        before_last_ = 0;
        update_plain();
    }
}

} // namespace wordstar
