#include "text/wordstar_page.h"

namespace wordstar {

namespace {

// The print toggles in the order their elements open when several open at once.
constexpr uint8_t TOGGLES[] = {0x02, 0x04, 0x13, 0x19, 0x18, 0x14, 0x16};
constexpr const char* OPEN_TAGS[] = {"<b>",  "<b class=\"double\">", "<u>", "<i>", "<s>", "<sup>",
                                     "<sub>"};
constexpr const char* CLOSE_TAGS[] = {"</b>", "</b>", "</u>", "</i>", "</s>", "</sup>", "</sub>"};
constexpr uint8_t TOGGLE_COUNT = sizeof TOGGLES;
static_assert(TOGGLE_COUNT == PageWriter::ATTRIBUTES);
constexpr uint8_t NO_TOGGLE = 0xFF;

// The most bytes of one UTF-8 character.
constexpr size_t LONGEST_CHARACTER = 4;

constexpr uint8_t toggle_of(uint8_t byte) {
    for (uint8_t i = 0; i < TOGGLE_COUNT; ++i) {
        if (TOGGLES[i] == byte) {
            return i;
        }
    }
    return NO_TOGGLE;
}

constexpr bool is_blank(uint8_t byte) {
    return byte == ' ' || byte == '\t';
}

// Shown as something but white space: not a blank and no control (the bytes of UTF-8 beyond
// ASCII are).
constexpr bool is_visible(uint8_t byte) {
    return byte > ' ' && byte != 0x7F;
}

// Written to the page as it is: text that is no markup, blanks and UTF-8 included.
struct PlainTable {
    bool plain[256] = {};
    constexpr PlainTable() {
        for (unsigned c = 0; c < 256; ++c) {
            plain[c] = (c >= ' ' && c != 0x7F && c != '<' && c != '>' && c != '&' && c != '"' &&
                        c != '\'') ||
                       c == '\t';
        }
    }
};
constexpr PlainTable PLAIN;

// The bytes that may change the course of a line: its end, a page break, a mark.
struct TurnTable {
    bool turns[256] = {};
    constexpr TurnTable() {
        turns[uint8_t{'\n'}] = true;
        turns[uint8_t{'\f'}] = true;
        turns[MARK_JOIN] = true;
        turns[MARK_HEADER] = true;
        turns[MARK_FOOTNOTE] = true;
        turns[MARK_ENDNOTE] = true;
    }
};
constexpr TurnTable TURNS;

// Sixteen bytes compared at once (the compilers' vector extension: no library).
using Bytes16 = uint8_t __attribute__((vector_size(16)));

// The place of the first of the sixteen bytes of a comparison's result that is true, 16 for
// none (the result is a vector of signed bytes, whatever the compared ones are).
template <typename Mask> size_t first_true(const Mask& result) {
    uint64_t halves[2];
    __builtin_memcpy(halves, &result, 16);
    if (halves[0] != 0) {
        return static_cast<size_t>(__builtin_ctzll(halves[0])) / 8;
    }
    return halves[1] != 0 ? 8 + static_cast<size_t>(__builtin_ctzll(halves[1])) / 8 : 16;
}

// The length of the run at `bytes` that holds no byte `found` tells of, as far as whole blocks
// of sixteen bytes tell: where it ends within them, or where fewer than sixteen bytes are left.
template <typename Found> size_t run_without(const uint8_t* bytes, size_t count, Found found) {
    size_t at = 0;
    for (; count - at >= 16; at += 16) {
        Bytes16 block;
        __builtin_memcpy(&block, bytes + at, 16);
        const size_t first = first_true(found(block));
        if (first < 16) {
            return at + first;
        }
    }
    return at;
}

// The run that holds no byte that may change the course of a line.
size_t no_turn(const uint8_t* bytes, size_t count) {
    return run_without(bytes, count, [](const Bytes16& block) {
        return (block == '\n') | (block == '\f') | (block == MARK_JOIN) | (block == MARK_HEADER) |
               (block == MARK_FOOTNOTE) | (block == MARK_ENDNOTE);
    });
}

// The run of plain text: no control, DEL, or byte of markup.
size_t plain(const uint8_t* bytes, size_t count) {
    return run_without(bytes, count, [](const Bytes16& block) {
        return (block < 0x20) | (block == 0x7F) | (block == '<') | (block == '>') | (block == '&') |
               (block == '"') | (block == '\'');
    });
}

} // namespace

void PageWriter::take(void* context, const uint8_t* bytes, size_t count) {
    static_cast<PageWriter*>(context)->feed(bytes, count);
}

void PageWriter::start(TextSink sink, void* context, uint8_t* buffer, size_t size,
                       bool articles_named) {
    out_.start(sink, context, buffer, size);
    articles_named_ = articles_named;
    documents_ = 0;
    released_ = false;
    held_ = 0;
    title_used_ = 0;
    title_space_ = false;
    title_full_ = false;
    in_title_ = false;
    name_used_ = 0;
}

void PageWriter::begin_document(const uint8_t* name, size_t length) {
    ++documents_;
    line_ = Line::undecided;
    block_ = Block::none;
    line_visible_ = false;
    after_break_ = false;
    empty_lines_ = 0;
    line_used_ = 0;
    wanted_ = 0;
    open_count_ = 0;
    note_depth_ = 0;
    note_refs_ = 0;
    notes_overflow_ = false;
    notes_used_ = 0;
    if (documents_ == 1) {
        name_used_ = length < NAME_LIMIT ? length : NAME_LIMIT;
        for (size_t i = 0; i < name_used_; ++i) {
            name_[i] = name[i];
        }
    }
    emit("<article id=\"d");
    emit_number(documents_);
    emit("\">\n");
    if (articles_named_) {
        emit("<h2 class=\"name\">");
        write_name(name, length);
        emit("</h2>\n");
    }
}

void PageWriter::feed(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    while (i < count) {
        if (note_depth_ > 0) {
            byte_in_note(bytes[i++]);
            continue;
        }
        // A run up to the next byte that may change the line's course.
        size_t end = i + no_turn(bytes + i, count - i);
        while (end < count && !TURNS.turns[bytes[end]]) {
            ++end;
        }
        if (end > i) {
            if (line_ == Line::undecided) {
                buffer_run(bytes + i, end - i);
            } else {
                text_run(bytes + i, end - i);
            }
            i = end;
        }
        if (i < count) {
            byte_in_line(bytes[i++]);
        }
    }
}

// Bytes of a line whose kind is not known yet: held until it is, or until the hold is full
// (a line that long is one ended by hand: WordStar wraps far sooner).
void PageWriter::buffer_run(const uint8_t* bytes, size_t count) {
    const size_t room = LINE_HOLD - line_used_;
    const size_t held = count < room ? count : room;
    __builtin_memcpy(line_bytes_ + line_used_, bytes, held);
    for (size_t i = 0; i < held && !line_visible_; ++i) {
        line_visible_ = is_visible(bytes[i]);
    }
    line_used_ += held;
    if (held < count) {
        line_visible_ = true;
        decide(Line::lines);
        text_run(bytes + held, count - held);
    }
}

void PageWriter::byte_in_line(uint8_t byte) {
    const bool line_start = line_ == Line::undecided && line_used_ == 0;
    if (byte == '\n') {
        line_end();
    } else if (byte == '\f' && line_start) {
        page_break();
        after_break_ = true;
    } else if (byte == MARK_HEADER && line_start) {
        decide(Line::header);
    } else if (byte == MARK_JOIN && line_ == Line::undecided) {
        decide(Line::paragraph);
    } else if (byte == MARK_FOOTNOTE || byte == MARK_ENDNOTE) {
        note_depth_ = 1;
        if (notes_used_ < NOTES_LIMIT) {
            notes_[notes_used_++] = byte;
        } else {
            notes_overflow_ = true;
        }
        if (line_ == Line::undecided) {
            buffer_run(&byte, 1); // stands for the reference
            line_visible_ = true;
        } else {
            note_reference();
        }
    } else if (line_ == Line::undecided) {
        buffer_run(&byte, 1);
    } else {
        render(byte);
    }
}

// A byte of a note's text, kept for the end of the document with the bytes that open and close
// it (those of notes inside it too).
void PageWriter::byte_in_note(uint8_t byte) {
    if (byte == MARK_FOOTNOTE || byte == MARK_ENDNOTE) {
        ++note_depth_;
    } else if (byte == MARK_NOTE_END) {
        --note_depth_;
    }
    if (notes_used_ < NOTES_LIMIT) {
        notes_[notes_used_++] = byte;
    } else {
        notes_overflow_ = true;
    }
}

void PageWriter::decide(Line kind) {
    line_ = kind;
    if (kind == Line::lines && !line_visible_) {
        // An empty line: kept only if another line of the block follows; its toggles count.
        if (block_ == Block::lines) {
            ++empty_lines_;
        }
        for (size_t i = 0; i < line_used_; ++i) {
            const uint8_t toggle = toggle_of(line_bytes_[i]);
            if (toggle != NO_TOGGLE) {
                wanted_ ^= static_cast<uint8_t>(1U << toggle);
            }
        }
        line_used_ = 0;
        return;
    }
    if (kind == Line::lines && block_ == Block::lines) {
        for (size_t i = 0; i <= empty_lines_; ++i) {
            emit("\n");
        }
        empty_lines_ = 0;
    } else {
        open_block(kind == Line::paragraph ? Block::paragraph
                   : kind == Line::header  ? Block::header
                                           : Block::lines);
    }
    if (kind == Line::header && !released_ && title_used_ == 0) {
        in_title_ = true;
    }
    const size_t used = line_used_;
    line_used_ = 0;
    text_run(line_bytes_, used);
}

void PageWriter::line_end() {
    if (line_ == Line::undecided && line_used_ == 0 && after_break_) {
        after_break_ = false; // the line held a page break and nothing else
        return;
    }
    if (line_ == Line::undecided) {
        decide(Line::lines);
    }
    if (line_ == Line::paragraph || line_ == Line::header) {
        close_block();
    }
    if (in_title_) {
        in_title_ = false;
        if (title_used_ > 0 && !released_) {
            release();
        }
    }
    line_ = Line::undecided;
    line_visible_ = false;
    after_break_ = false;
}

void PageWriter::open_block(Block kind) {
    close_block();
    block_ = kind;
    empty_lines_ = 0;
    emit(kind == Block::paragraph ? "<p>"
         : kind == Block::header  ? "<p class=\"header\">"
                                  : "<pre>\n");
}

void PageWriter::close_block() {
    if (block_ == Block::none) {
        return;
    }
    close_tags();
    emit(block_ == Block::lines ? "</pre>\n" : "</p>\n");
    block_ = Block::none;
    empty_lines_ = 0;
}

void PageWriter::page_break() {
    close_block();
    emit("<hr class=\"page\">\n");
}

// Text of the current block: runs of plain bytes go out whole.
void PageWriter::text_run(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    while (i < count) {
        size_t end = i + plain(bytes + i, count - i);
        while (end < count && PLAIN.plain[bytes[end]]) {
            ++end;
        }
        if (end == i) {
            render(bytes[i++]);
            continue;
        }
        sync_tags();
        emit_bytes(bytes + i, end - i);
        for (size_t j = i; in_title_ && j < end; ++j) {
            title_byte(bytes[j]);
        }
        i = end;
    }
}

// One byte of text that is no plain text: a toggle, a mark, markup to escape, a control.
void PageWriter::render(uint8_t byte) {
    const uint8_t toggle = toggle_of(byte);
    if (toggle != NO_TOGGLE) {
        wanted_ ^= static_cast<uint8_t>(1U << toggle);
    } else if (byte == MARK_FOOTNOTE || byte == MARK_ENDNOTE) {
        note_reference();
    } else if (byte == MARK_NOTE_END) {
        sync_tags();
        escaped(']');
    } else if (byte == '\f') {
        sync_tags();
        escaped(' ');
    } else if (PLAIN.plain[byte] || byte == '<' || byte == '>' || byte == '&' || byte == '"' ||
               byte == '\'') {
        sync_tags();
        escaped(byte);
        if (in_title_) {
            title_byte(byte);
        }
    }
    // Anything else (a join, a header mark past the line's start, a stray control) shows nothing.
}

// Makes the open elements those of the wanted attributes: from the first open one that is no
// longer wanted, every element closes (those inside it with it), then each wanted one not open
// opens, in the toggles' order.
void PageWriter::sync_tags() {
    if (wanted_ == 0 && open_count_ == 0) {
        return; // plain text, as most is
    }
    uint8_t keep = 0;
    while (keep < open_count_ && (wanted_ & (1U << open_[keep])) != 0) {
        ++keep;
    }
    while (open_count_ > keep) {
        emit(CLOSE_TAGS[open_[--open_count_]]);
    }
    uint8_t open = 0;
    for (uint8_t i = 0; i < open_count_; ++i) {
        open = static_cast<uint8_t>(open | (1U << open_[i]));
    }
    for (uint8_t attribute = 0; attribute < TOGGLE_COUNT; ++attribute) {
        const uint8_t bit = static_cast<uint8_t>(1U << attribute);
        if ((wanted_ & bit) != 0 && (open & bit) == 0) {
            emit(OPEN_TAGS[attribute]);
            open_[open_count_++] = attribute;
        }
    }
}

void PageWriter::close_tags() {
    while (open_count_ > 0) {
        emit(CLOSE_TAGS[open_[--open_count_]]);
    }
}

void PageWriter::note_reference() {
    sync_tags();
    ++note_refs_;
    emit("<sup class=\"ref\"><a id=\"d");
    emit_number(documents_);
    emit("-ref-");
    emit_number(note_refs_);
    emit("\" href=\"#d");
    emit_number(documents_);
    emit("-note-");
    emit_number(note_refs_);
    emit("\">");
    emit_number(note_refs_);
    emit("</a></sup>");
}

PageStatus PageWriter::end_document() {
    note_depth_ = 0; // a note left open ends with the document; its text is kept as it is
    if (line_ != Line::undecided || line_used_ > 0) {
        line_end();
    }
    close_block();
    write_notes();
    emit("</article>\n");
    if (!released_) {
        release();
    }
    return notes_overflow_ ? PageStatus::notes_too_long : PageStatus::ok;
}

void PageWriter::write_notes() {
    if (notes_used_ == 0) {
        return;
    }
    emit("<section class=\"notes\">\n<ol>\n");
    size_t at = 0;
    for (unsigned number = 1; at < notes_used_; ++number) {
        write_note(at, number);
    }
    emit("</ol>\n</section>\n");
}

// The note that begins at notes_[at], as an item of the list; `at` moves past it. Its toggles
// are its own: it begins plain and closes what it left open.
void PageWriter::write_note(size_t& at, unsigned number) {
    emit(notes_[at] == MARK_FOOTNOTE ? "<li class=\"footnote\" id=\"d"
                                     : "<li class=\"endnote\" id=\"d");
    emit_number(documents_);
    emit("-note-");
    emit_number(number);
    emit("\"><a class=\"back\" href=\"#d");
    emit_number(documents_);
    emit("-ref-");
    emit_number(number);
    emit("\">&#8617;</a> <span class=\"text\">");
    wanted_ = 0;
    unsigned depth = 1;
    for (++at; at < notes_used_; ++at) {
        const uint8_t byte = notes_[at];
        if (byte == MARK_FOOTNOTE || byte == MARK_ENDNOTE) {
            ++depth;
            render('[');
        } else if (byte == MARK_NOTE_END) {
            if (--depth == 0) {
                ++at;
                break;
            }
            render(']');
        } else if (byte == '\n') {
            emit("<br>");
        } else {
            text_run(&byte, 1);
        }
    }
    close_tags();
    wanted_ = 0;
    emit("</span></li>\n");
}

// A byte of the header that gives the title: its words, one blank between two, up to the
// first character that would not fit whole.
void PageWriter::title_byte(uint8_t byte) {
    if (title_full_) {
        return;
    }
    if (is_blank(byte)) {
        title_space_ = title_used_ > 0;
        return;
    }
    const bool continuation = (byte & 0xC0) == 0x80;
    if (!continuation && TITLE_LIMIT - title_used_ < LONGEST_CHARACTER + 1) {
        title_full_ = true;
        return;
    }
    if (title_space_) {
        title_[title_used_++] = ' ';
        title_space_ = false;
    }
    title_[title_used_++] = byte;
}

} // namespace wordstar
