// The line writer's copying loop: the bytes of a document that need no look of their own go
// straight from the block read to the text, eight at a time where they can.
#include "text/wordstar_lines.h"

#include "text/wordstar_bytes.h"

namespace wordstar {

namespace {

// Bit 7 set on each byte of `word` that is exactly `byte`, and on no other (no carry crosses a
// byte).
constexpr uint64_t bytes_equal(uint64_t word, uint8_t byte) {
    const uint64_t x = word ^ ones(byte);
    return ~(((x & ones(0x7F)) + ones(0x7F)) | x | ones(0x7F));
}

constexpr bool printable(uint8_t c) {
    return c > ' ' && c != 0x7F;
}

// Copies eight bytes at a time from `bytes[at]` to `out` (room for at least 8) and stops before
// the first byte that needs a look: a control or DEL, a blank last where no character follows
// (what does might end the line), and with paragraphs a soft space next to another blank (a run
// with one is one blank in a wrapped paragraph). The blanks right before that byte stay too: they
// may end the line. Answers how many bytes it copied, at most `room`.
size_t copy_words(const uint8_t* bytes, size_t count, size_t room, uint8_t* out, bool paragraphs,
                  uint64_t& high) {
    size_t i = 0;
    while (count - i >= 8 && room - i >= 8) {
        uint64_t word;
        __builtin_memcpy(&word, bytes + i, 8);
        const uint64_t low = word & ones(0x7F);
        const uint64_t blanks = bytes_equal(low, ' ') & ones(0x80);
        uint64_t special = ((low - ones(0x20)) & ~low) | (low + ones(0x01));
        // A blank last is followed by a character, or needs a look.
        if ((blanks >> 63) != 0 && (count - i == 8 || !printable(bytes[i + 8] & 0x7F))) {
            special |= uint64_t{0x80} << 56;
        }
        if (paragraphs) {
            const uint64_t soft = bytes_equal(word, SOFT_SPACE) & ones(0x80);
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
    out_.used = copy.used;
    out_.flush();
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
    if (end == copy.count || !printable(bytes[end] & 0x7F)) {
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
                out_.used = copy.used;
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
    room(copy, 3);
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
    kept_ = false; // the line whose hold overflowed has ended
    for (; copy.i < end + 2; ++copy.i) {
        copy.high |= bytes[copy.i];
    }
    // The character that begins the next line, with it.
    if (printable(next) && next != '.') {
        copy_put(copy, next);
        copy.high |= bytes[copy.i];
        ++copy.i;
        copy.text = true;
    }
    return true;
}

// One printable byte where the words stopped. False where there is no room for it.
bool LineWriter::copy_character(Copy& copy, uint8_t c) {
    if (!room(copy, 1)) {
        return false;
    }
    copy.high |= copy.bytes[copy.i];
    copy_put(copy, c);
    ++copy.i;
    copy.text = true;
    return true;
}

// The end of the run of blanks (spaces, soft or not) that begins at `from`, and in `soft`
// whether a soft one is among them.
size_t LineWriter::blanks_end(const Copy& copy, size_t from, bool& soft) {
    const uint8_t* const bytes = copy.bytes;
    size_t end = from;
    soft = false;
    while (copy.count - end >= 8) {
        uint64_t word;
        __builtin_memcpy(&word, bytes + end, 8);
        if ((word & ones(0x7F)) != ones(' ')) {
            break;
        }
        soft = soft || word != ones(' ');
        end += 8;
    }
    while (end < copy.count && (bytes[end] & 0x7F) == ' ') {
        soft = soft || bytes[end] != ' ';
        ++end;
    }
    return end;
}

bool LineWriter::run(const uint8_t* bytes, size_t count, size_t& at, uint64_t& high) {
    Copy copy{bytes,
              count,
              at,
              at,
              holding_ ? line_ : out_.buffer,
              holding_ ? LINE_LIMIT : out_.size,
              holding_ ? line_used_ : out_.used,
              high,
              true,
              joined_};
    for (;;) {
        // Plain text, eight bytes at a time, while the line has text and a word has room.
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
            if (!copy_character(copy, c)) {
                break;
            }
            continue;
        }
        size_t end = copy.i;
        if (c == ' ') {
            bool soft = false;
            end = blanks_end(copy, copy.i, soft);
            const Step step = copy_blanks(copy, end, soft);
            if (step == Step::copied) {
                continue;
            }
            if (step == Step::stop) {
                break;
            }
        }
        if (!copy_line_end(copy, end)) {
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
    (holding_ ? line_used_ : out_.used) = copy.used;
    joined_ = copy.joined;
    const size_t done = copy.i - copy.at;
    if (done >= 2) {
        before_last_ = copy.bytes[copy.i - 2] & 0x7F;
        last_ = copy.bytes[copy.i - 1] & 0x7F;
    } else if (done == 1) {
        seen(copy.bytes[copy.i - 1] & 0x7F);
    }
    if (!copy.text) {
        new_line(); // stopped where a line begins
        update_plain();
    }
}

} // namespace wordstar
