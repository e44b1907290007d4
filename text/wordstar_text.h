// Reading a WordStar document without changing it: its text as plain UTF-8, and a survey of
// what its bytes look like. Freestanding: no heap and no library beyond <cstdint> and
// <cstddef>; each reader holds its own bounded state, so any number of blocks of any size can
// be fed through it in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/wordstar_bytes.h"
#include "text/wordstar_survey.h"

namespace wordstar {

// Takes the text as it is made, `count` (at least 1) bytes at a time.
using TextSink = void (*)(void* context, const uint8_t* bytes, size_t count);

struct TextOptions {
    bool paragraphs; // lines wrapped by WordStar are joined into one line per paragraph
    bool crlf;       // every line ends in CR LF instead of LF
};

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

} // namespace wordstar
