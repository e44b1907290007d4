// The writing side of the text reader: the lines of a document's text as they are made, with no
// blank at a line's end, page breaks on lines of their own and, with paragraphs, the lines that
// WordStar wrapped joined again. Freestanding; its state is bounded whatever the lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/wordstar_output.h"

namespace wordstar {

struct TextOptions {
    bool paragraphs; // lines wrapped by WordStar are joined into one line per paragraph
    bool crlf;       // every line ends in CR LF instead of LF
    // With paragraphs, for a writer of marked-up text: the text of `paragraphs` with bytes that
    // it never holds added, each to be deleted for the plain text:
    //   MARK_JOIN where a soft return was joined (after the joining blank, if any);
    //   MARK_HEADER first on a line that holds a header's text;
    //   print toggles (bold 02, double 04, underline 13, italic 19, superscript 14,
    //   subscript 16, strikeout 18) where the document has them, unbalanced as there;
    //   MARK_FOOTNOTE or MARK_ENDNOTE and MARK_NOTE_END around a note, for "[" and "]".
    bool marks = false;
};

constexpr uint8_t MARK_JOIN = 0x01;
constexpr uint8_t MARK_NOTE_END = 0x03;
constexpr uint8_t MARK_HEADER = 0x05;
constexpr uint8_t MARK_FOOTNOTE = 0x11;
constexpr uint8_t MARK_ENDNOTE = 0x12;

class LineWriter {
  public:
    void start(TextOptions options, TextSink sink, void* context, uint8_t* buffer, size_t size);

    // A character of text (ASCII), or the bytes of one (UTF-8).
    void text(uint8_t byte);
    void text(const uint8_t* bytes, size_t count);
    // A space (`soft`: one WordStar put in to justify the line) or a tab.
    void blank(uint8_t byte, bool soft);
    void soft_hyphen() {
        hyphen_ = true;
        plain_ = false;
    }
    void toggle(uint8_t control);
    void line_end(bool soft);
    // A form feed, or a .pa line: a line holding only a form feed. A form feed's own line end
    // belongs to it.
    void page_break(bool form_feed);
    // The line that follows is a header's text; header_end() ends it, a line only if it had text.
    void header_start();
    void header_end();
    void note_start(bool endnote);
    void note_end();
    // The end of the document: what waits goes out, and the last line is ended.
    void finish();

    // Nothing waits: a character of text may go straight out.
    bool plain() const { return plain_; }
    // From `at` on, copies what needs no look of its own (printable bytes, blanks before them,
    // line ends before what begins a line simply) and moves `at` past it. Only while plain().
    // True when it stopped at the start of a line.
    bool run(const uint8_t* bytes, size_t count, size_t& at, uint64_t& high);

  private:
    struct Blanks {
        uint8_t byte;
        uint64_t count;
    };
    struct HeldRun {
        size_t at;
        uint64_t count;
    };
    // A run of run(): what it reads, where it has got to, what it has seen.
    struct Copy {
        const uint8_t* bytes;
        size_t count;
        size_t at;     // where it began
        size_t i;      // the next byte
        uint8_t* base; // where it writes: the output, or the held line
        size_t limit;
        size_t used;
        uint64_t high;
        bool text;   // the line being written has text
        bool joined; // and is a paragraph's continuation
    };
    enum class Step : uint8_t { copied, not_blanks, stop };
    // A soft return that waits to be joined, and how, by what stands before it.
    enum class Join : uint8_t {
        none,
        blank,        // the lines join with a blank
        soft_hyphen,  // after a soft hyphen, which goes if they join and is a '-' if not
        typed_hyphen, // after a hyphen typed after a letter or a digit: no blank, the '-' stays
    };
    static constexpr size_t BLANK_PARTS = 64;
    static constexpr size_t LINE_LIMIT = 4096;
    static constexpr size_t HELD_RUNS = 256;

    void before_text();
    void write_blanks();
    void squeezable_run();
    void clear_blanks();
    void join(bool joined);
    void release(bool squeeze);
    void put(uint8_t byte);
    void put_line_end();
    void update_plain();
    void seen(uint8_t c);
    void new_line();
    bool room(Copy& copy, size_t room);
    void copy_put(Copy& copy, uint8_t byte);
    Step copy_blanks(Copy& copy, size_t end, bool soft);
    bool copy_line_end(Copy& copy, size_t end);
    bool copy_character(Copy& copy, uint8_t c);
    static size_t blanks_end(const Copy& copy, size_t from, bool& soft);
    void end_run(const Copy& copy);

    TextOptions options_{};
    Output out_;

    bool plain_ = false;
    bool line_text_ = false; // the current line of the document has text
    Join join_ = Join::none; // a soft return waits to be joined
    bool joined_ = false;    // the line is a paragraph's continuation: soft runs are one blank
    bool kept_ = false;      // this line's runs are written as they are, its hold having overflowed
    bool hyphen_ = false;    // a soft hyphen waits for what follows it
    bool header_ = false;    // the line is a header's
    bool after_page_ = false; // a form feed was written: the line end after it is its own
    uint8_t toggles_ = 0;     // print toggles not yet written, one bit each
    uint8_t last_ = 0;        // the last two characters of the line's text
    uint8_t before_last_ = 0;
    // Blanks not yet written: a line's last ones never are.
    Blanks blanks_[BLANK_PARTS];
    size_t blank_parts_ = 0;
    bool blanks_soft_ = false;
    bool blanks_tab_ = false;
    // The first line of what may be a paragraph, from its first run of blanks that holds a soft
    // space: such a run is one blank if the line is joined to the next, and kept if it is not.
    bool holding_ = false;
    uint8_t line_[LINE_LIMIT];
    size_t line_used_ = 0;
    HeldRun held_runs_[HELD_RUNS];
    size_t held_count_ = 0;
};

} // namespace wordstar
