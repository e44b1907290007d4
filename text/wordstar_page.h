// A WordStar document as a standalone HTML5 page, made from the reader's marked text (the text
// of TextOptions::marks). Freestanding as the reader: no heap and no library beyond <cstdint>,
// <cstddef> and <limits>; the writer holds its own bounded state, the notes of one document being
// the only text it keeps until later.
//
// What the page shows of the marked text:
// - a line holding MARK_JOIN (a paragraph WordStar wrapped) is a <p>; the other lines, ended by
//   hand, are kept as they are, every blank, in a <pre> block of consecutive lines; empty lines
//   separate blocks and are kept only between two lines of one block;
// - a line that begins with MARK_HEADER is a running header, shown where it is set; the first
//   header with text (within the part of the page held while no title is known) is the title;
// - a line holding only a form feed, or one at the start of a line, is a page break: an <hr>
//   that breaks the printed page;
// - each print toggle flips its attribute; the elements stay well-formed: an element closed out
//   of turn closes those inside it and opens them again, every block closes what is open and the
//   next text opens it again, and the end of a document closes everything;
// - a note is a numbered link where it stands, and its text goes at the end of its document's
//   article, linking back; a note inside a note is kept in brackets in the outer one's text;
// - every byte of the text and of the names that could be markup is escaped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/wordstar_lines.h"

namespace wordstar {

// The most text of notes one document may hold, all of it kept until the document ends.
constexpr size_t NOTES_LIMIT = 1024 * 1024;

enum class PageStatus : uint8_t {
    ok,
    notes_too_long, // the document's notes hold more than NOTES_LIMIT bytes of text
};

class PageWriter {
  public:
    // Starts a page. The page goes out through `sink` in pieces of at most `size` bytes of
    // `buffer` (at least 64), which the writer owns until finish() returns. `articles_named`: each
    // document's article begins with its name (a page of several documents).
    void start(TextSink sink, void* context, uint8_t* buffer, size_t size, bool articles_named);
    // A document's article. `name` (`length` bytes, any bytes: those that are no UTF-8 text are
    // shown as U+FFFD) is the title when the document has no header, and heads the article.
    void begin_document(const uint8_t* name, size_t length);
    // The marked text, in pieces of any size.
    void feed(const uint8_t* bytes, size_t count);
    // The end of the document: its last line ends, what is open closes, its notes follow.
    PageStatus end_document();
    // The end of the page, after its last document.
    void finish();

    // A TextSink for the reader: `context` is the PageWriter.
    static void take(void* context, const uint8_t* bytes, size_t count);

    static constexpr size_t LINE_HOLD = 4096;   // bytes of a line read before its kind is known
    static constexpr size_t TITLE_HOLD = 16384; // bytes of the page held while no title is known
    static constexpr size_t TITLE_LIMIT = 256;  // bytes of a header kept as the title
    static constexpr size_t NAME_LIMIT = 1024;  // bytes of a document's name kept

    // The attributes a print toggle flips: bold, double strike, underline, italic, strikeout,
    // superscript, subscript.
    static constexpr uint8_t ATTRIBUTES = 7;

  private:
    enum class Block : uint8_t { none, paragraph, lines, header };
    enum class Line : uint8_t { undecided, paragraph, lines, header, note };

    void byte_in_line(uint8_t byte);
    void byte_in_note(uint8_t byte);
    void decide(Line kind);
    void line_end();
    void open_block(Block kind);
    void close_block();
    void page_break();
    void buffer_run(const uint8_t* bytes, size_t count);
    void text_run(const uint8_t* bytes, size_t count);
    void render(uint8_t byte);
    void sync_tags();
    void close_tags();
    void note_reference();
    void write_notes();
    void write_note(size_t& at, unsigned number);
    void write_name(const uint8_t* bytes, size_t length);
    void title_byte(uint8_t byte);
    void release();
    void emit(const char* text);
    void emit_number(unsigned number);
    void emit_bytes(const uint8_t* bytes, size_t count);
    void escaped(uint8_t byte);

    Output out_;
    bool articles_named_ = false;
    unsigned documents_ = 0;

    // The page's head waits for its title; until then the page is held.
    bool released_ = false;
    size_t held_ = 0;
    uint8_t hold_[TITLE_HOLD];
    size_t title_used_ = 0;
    bool title_space_ = false; // a blank waits between two words of the title
    bool title_full_ = false;  // a character did not fit: the title ends before it
    bool in_title_ = false;    // the current line is the header that gives the title
    uint8_t title_[TITLE_LIMIT];
    size_t name_used_ = 0;
    uint8_t name_[NAME_LIMIT];

    // The current line and block.
    Line line_ = Line::undecided;
    Block block_ = Block::none;
    bool line_visible_ = false; // something but blanks on the current line
    bool after_break_ = false;  // the line began with a page break
    size_t empty_lines_ = 0;    // in a block of lines: empty lines not yet written
    size_t line_used_ = 0;
    uint8_t line_bytes_[LINE_HOLD];

    // Emphasis: the attributes the text has, and the elements open, innermost last.
    uint8_t wanted_ = 0;
    uint8_t open_[ATTRIBUTES] = {};
    uint8_t open_count_ = 0;

    // Notes: the raw marked text of each, from its opening byte to its closing one.
    unsigned note_depth_ = 0;
    unsigned note_refs_ = 0; // references written
    bool notes_overflow_ = false;
    size_t notes_used_ = 0;
    uint8_t notes_[NOTES_LIMIT];
};

} // namespace wordstar
