// Reading a WordStar document without changing it: its text as plain UTF-8, and a survey of
// what its bytes look like. Freestanding: no heap and no library beyond <cstdint> and
// <cstddef>; each reader holds its own bounded state, so any number of blocks of any size can
// be fed through it in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wordstar {

// Takes the text as it is made, `count` (at least 1) bytes at a time.
using TextSink = void (*)(void* context, const uint8_t* bytes, size_t count);

struct TextOptions {
    bool paragraphs; // lines wrapped by WordStar are joined into one line per paragraph
    bool crlf;       // every line ends in CR LF instead of LF
};

// The longest symmetrical sequence: a 16-bit count of its inner bytes, and the six around them.
constexpr size_t SEQUENCE_LIMIT = 65535 + 6;

// The text of one document, read in a single pass. The text ends at the first end-of-file mark
// 0x1A; symmetrical sequences (a file that begins with one, release 5 and later) are left out
// but for the text of footnotes and endnotes, kept in square brackets; an extended character
// 1B xx 1C is code page 437's character xx; bit 7 of every other byte is cleared; controls are
// dropped but tab, form feed and the binding space 0x0F (a space); a soft hyphen is '-' where
// the line ends right after it and dropped elsewhere; dot-command lines are dropped; every line
// ends in the line end of `TextOptions`, also the last one.
class TextReader {
  public:
    // Starts a document. The text goes out through `sink` in pieces of at most `size` bytes
    // of `buffer` (at least 8), which the reader owns until finish() returns.
    void start(TextOptions options, TextSink sink, void* context, uint8_t* buffer, size_t size);
    void feed(const uint8_t* bytes, size_t count);
    // The end of the document: what is still pending goes out, the last line is ended.
    void finish();

    // The end-of-file mark was read: no later byte can change the text.
    bool ended() const { return mode_ == Mode::ended; }
    // Some byte of the text had bit 7 set (soft returns can still be told from hard ones).
    bool saw_bit_seven() const { return high_seen_ != 0; }

  private:
    enum class Mode : uint8_t { text, dot_pending, dot_line, ended };

    bool plain_state() const;
    void fast_run(const uint8_t* bytes, size_t count, size_t& at);
    void hold(uint8_t byte);
    void resolve_held();
    void sequence(const uint8_t* inner, size_t count);
    void note(const uint8_t* text, size_t count);
    void take(uint8_t byte);
    void plain(uint8_t byte);
    void line_end(bool soft);
    void space(bool soft);
    void before_text();
    void visible(uint8_t byte);
    void extended(uint8_t code);
    void put(uint8_t byte);
    void put_line_end();
    void flush();
    uint8_t last_written(size_t back) const;

    TextOptions options_{};
    TextSink sink_ = nullptr;
    void* context_ = nullptr;
    uint8_t* out_ = nullptr;
    size_t out_size_ = 0;
    size_t out_used_ = 0;

    Mode mode_ = Mode::text;
    bool first_ = true;       // no byte read yet
    bool sequences_ = false;  // the file begins with 0x1D: its sequences are read as such
    bool line_start_ = true;  // no byte of the current line read yet
    bool line_text_ = false;  // something written on the current output line
    bool after_cr_ = false;   // a CR ended the line: a line feed next belongs to it
    uint8_t pending_ext_ = 0; // bytes of an extended character read: 0, 1 (1B) or 2 (1B xx)
    uint8_t ext_code_ = 0;    // its xx
    bool hyphen_ = false;     // a soft hyphen waits for what follows it
    bool in_note_ = false;    // the text of a note is being read
    uint64_t spaces_ = 0;     // with paragraphs: spaces not yet written
    bool soft_space_ = false; // and one of them was a soft space
    uint8_t join_ = 0;        // with paragraphs, a soft return joins: 1 with a space, 2 after a
                              // soft hyphen, 3 after a typed one
    uint64_t high_seen_ = 0;  // bit 7 of any byte read
    size_t held_ = 0;         // bytes of a sequence not yet read whole
    size_t held_start_ = 0;   // where they start in held_bytes_
    uint8_t held_bytes_[2 * SEQUENCE_LIMIT];
    uint8_t flushed_tail_[2] = {0, 0}; // the last two bytes of the text given to the sink
};

// What a file's bytes look like, gathered in one pass over all of them.
struct Survey {
    uint64_t size = 0;
    uint64_t high_bytes = 0;     // bytes with bit 7 set: what a conversion changes
    uint64_t soft_returns = 0;   // 8D before a line feed
    uint64_t soft_spaces = 0;    // A0
    uint64_t word_ends = 0;      // a letter with bit 7 before a byte that is no letter
    uint64_t inner_high = 0;     // such a letter before a letter: not WordStar's marking
    uint64_t print_controls = 0; // WordStar's toggles, pitches, binding space, soft hyphens
    uint64_t extended = 0;       // 1B xx 1C
    uint64_t odd_controls = 0;   // other bytes below 0x20 before the end mark, NUL included
    uint64_t nul_bytes = 0;      // NUL before the end mark
    uint64_t before_end = 0;     // bytes before the first end mark (all, without one)
    uint64_t after_end = 0;      // bytes after it that are not end marks themselves
    uint64_t all_nul = 0;        // NUL and other odd controls in the whole file
    uint64_t all_odd = 0;
    bool end_mark = false;       // a 0x1A was read
    bool header = false;         // the file begins with a whole symmetrical sequence of type 0
    bool utf8_valid = true;      // every byte so far is part of well-formed UTF-8
    uint64_t utf8_multibyte = 0; // characters of two or more bytes
    // Progress of the checks that span bytes.
    uint8_t previous = 0;
    uint8_t before_previous = 0;
    uint8_t utf8_need = 0;
    uint8_t utf8_lead = 0;
    uint16_t header_count = 0;
    uint8_t header_matched = 0;
};

enum class Kind : uint8_t {
    empty,
    wordstar,           // bit-7 word ends, soft returns or soft spaces
    wordstar_release_5, // a release-5 header
    wordstar_extended,  // extended characters 1B xx 1C, which a conversion would spoil
    seven_bit,          // no byte with bit 7 and nothing of WordStar
    seven_bit_controls, // no byte with bit 7, but WordStar's controls or end mark
    utf8,               // well-formed UTF-8 with characters beyond ASCII
    eight_bit,          // bytes with bit 7, neither WordStar's nor UTF-8
    binary,             // NUL bytes, or much else below 0x20
};

void survey(Survey& survey, const uint8_t* bytes, size_t count);
Kind kind_of(const Survey& survey);

// The description of a kind for a report line, e.g. "WordStar document".
const char* kind_name(Kind kind);

} // namespace wordstar
