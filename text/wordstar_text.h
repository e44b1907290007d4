// Reading a WordStar document without changing it: its text as plain UTF-8. Freestanding: no
// heap and no library beyond <cstdint> and <cstddef>; each reader holds its own bounded state,
// so any number of blocks of any size can be fed through it in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/wordstar_bytes.h"
#include "text/wordstar_lines.h"
#include "text/wordstar_survey.h"

namespace wordstar {

// The text of one document, read in a single pass. The text ends at the first end-of-file mark
// 0x1A. A file that begins with a release-5 header (a whole symmetrical sequence of type 0) has
// its symmetrical sequences left out, but for the text of footnotes and endnotes, kept in
// square brackets where they stand; a sequence counts only when read whole with the same count
// at both ends, and a 1D that begins none is dropped and what follows it read as text. An
// extended character 1B xx 1C is code page 437's character xx; bit 7 of every other byte is
// cleared; controls are dropped but tab, form feed and the binding space 0x0F (a space); a soft
// hyphen is '-' where the line ends right after it and dropped elsewhere. A form feed and a .pa
// line are a page break, a line holding only a form feed; a header's line (.he, .h1-.h5) keeps
// its text, every other dot-command line is dropped. No line ends in a blank, and every line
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
    // The document began with a release-5 header, as the survey tells one.
    bool saw_header() const { return sequences_; }

  private:
    enum class Mode : uint8_t {
        text,
        dot_first,     // a line began with a dot
        dot_second,    // and a letter, in `dot_letter_`
        header_blanks, // the blanks after .he, before the header's text
        dot_line,      // a dot command's line, left out to its end
        ended,
    };

    // How far an extended character 1B xx 1C has been read.
    enum class Extended : uint8_t {
        none,
        opened, // its 1B
        coded,  // and its xx, in `ext_code_`
    };

    bool plain_state() const;
    void hold(uint8_t byte);
    void resolve_held();
    bool whole_held(size_t& total) const;
    void sequence(const uint8_t* inner, size_t count);
    void note(bool endnote, const uint8_t* text, size_t count);
    void take(uint8_t byte);
    void plain(uint8_t byte);
    void dot_line_byte(uint8_t byte, uint8_t c);
    bool header_blank(uint8_t byte, uint8_t c);
    bool dot_command(uint8_t byte, uint8_t c);
    void control(uint8_t byte, uint8_t c);
    void extended(uint8_t code);
    void drop_extended();

    LineWriter out_;
    Mode mode_ = Mode::text;
    bool first_ = true;           // no byte read yet
    bool header_pending_ = false; // the file begins with 1D: a header, if it is read whole
    bool sequences_ = false;      // it was: the file's sequences are read as such
    bool at_end_ = false;         // the file ended: what is held is all there is
    bool line_start_ = true;      // no byte of the current line read yet
    bool after_cr_ = false;       // a CR ended the line: a line feed next belongs to it
    bool header_line_ = false;    // the line is a header's text
    uint8_t dot_letter_ = 0;      // the letter after a line's first dot, in lower case
    Extended pending_ext_ = Extended::none;
    uint8_t ext_code_ = 0;   // its xx
    bool in_note_ = false;   // the text of a note is being read
    uint64_t high_seen_ = 0; // bit 7 of any byte read
    size_t held_ = 0;        // bytes of a sequence not yet read whole
    size_t held_start_ = 0;  // where they start in held_bytes_
    uint8_t held_bytes_[2 * SEQUENCE_LIMIT];
};

} // namespace wordstar
