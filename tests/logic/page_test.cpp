// The page made of the reader's marked text: the markup of each mark, byte for byte, from small
// hand-written marked streams, and the page around the articles; and the reader's marked text
// held to the text of --paragraphs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "text/wordstar_page.h"
#include "text/wordstar_text.h"

using namespace std::string_literals;

namespace {

// The output callback of both the page writer and the text reader. `context` must point to a
// std::string; each call appends its bytes, so the string holds everything in order however often
// the buffer is emptied.
void collect(void* context, const uint8_t* bytes, size_t count) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

struct Document {
    std::string name;
    std::string marked;
};

// The page of `documents`, each fed in pieces of `piece` bytes, out through a buffer of
// `buffer_size`; `status` gets the last document's.
std::string page_of(const std::vector<Document>& documents, size_t piece, size_t buffer_size,
                    wordstar::PageStatus* status = nullptr) {
    // One writer serves all calls, so start() must clear what the page before left behind; any
    // test that runs after another depends on it.
    static auto writer = std::make_unique<wordstar::PageWriter>();
    std::string page;
    std::vector<uint8_t> buffer(buffer_size);
    writer->start(collect, &page, buffer.data(), buffer.size(), documents.size() > 1);
    for (const Document& document : documents) {
        writer->begin_document(reinterpret_cast<const uint8_t*>(document.name.data()),
                               document.name.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(document.marked.data());
        // `piece` must not be 0, or the loop would not advance. Ten bytes in pieces of 3 go in as
        // 3, 3, 3 and 1; an empty document feeds nothing, yet is still begun and ended.
        for (size_t at = 0; at < document.marked.size(); at += piece) {
            writer->feed(bytes + at, std::min(piece, document.marked.size() - at));
        }
        const wordstar::PageStatus got = writer->end_document();
        if (status != nullptr) {
            *status = got;
        }
    }
    // Output may still be waiting in `buffer`, so the page counts as complete only after this
    // call.
    writer->finish();
    return page;
}

// What the one article of a document's page holds, between its opening and closing tags.
std::string article_of(const std::string& marked, size_t piece, size_t buffer_size) {
    const std::string page = page_of({{"A.WS", marked}}, piece, buffer_size);
    const std::string open = "<article id=\"d1\">\n";
    const size_t begin = page.find(open);
    const size_t end = page.rfind("</article>\n");
    if (begin == std::string::npos || end == std::string::npos) {
        // No expected article equals this text, so the comparison fails and prints the whole page.
        return "no article in: " + page;
    }
    return page.substr(begin + open.size(), end - begin - open.size());
}

// The writer puts a newline after the opening tag but none before the closing one, so `lines`
// comes without its last newline.
std::string pre(const std::string& lines) {
    return "<pre>\n" + lines + "</pre>\n";
}

// The link that stands in the text for a note. Its id and href are the two ends that notes() links
// back to, so both must be spelled alike. It fits the first document only, as d1 is fixed.
std::string reference(int number) {
    const std::string n = std::to_string(number);
    return "<sup class=\"ref\"><a id=\"d1-ref-" + n + "\" href=\"#d1-note-" + n + "\">" + n +
           "</a></sup>";
}

// The list at the end of an article, from pairs of class and text. Numbers run from 1 through
// footnotes and endnotes alike. The text goes in as it is, so callers give it already escaped and
// with its tags.
std::string notes(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string list = "<section class=\"notes\">\n<ol>\n";
    int number = 0;
    for (const auto& [kind, text] : items) {
        const std::string n = std::to_string(++number);
        list += "<li class=\"" + kind + "\" id=\"d1-note-" + n +
                "\"><a class=\"back\" href=\"#d1-ref-" + n +
                "\">&#8617;</a> <span class=\"text\">" + text + "</span></li>\n";
    }
    return list + "</ol>\n</section>\n";
}

// One marked stream and the exact article it must give. `name` becomes part of the test's name, so
// it must be unique and made of letters and digits.
struct Case {
    const char* name;
    std::string marked;
    std::string article;
};

// Ten bytes longer than LINE_HOLD, so the join mark in its case comes after the writer has had to
// settle on a block of kept lines: the line stays preformatted and the join adds nothing. It must
// be defined before CASES, whose initializer uses it.
const std::string LONG_LINE(wordstar::PageWriter::LINE_HOLD + 10, 'x');

// A hex escape takes all the hex digits after it, so \x02 and b written together would be the one
// byte 2B; such marks are cut off into a literal of their own. A join mark, 01, makes its line
// part of a paragraph, while lines without one are kept blank for blank. Toggles that cross are
// closed and reopened to stay nested: when bold ends inside an underline, both elements close and
// the underline opens again.
const Case CASES[] = {
    // Structure: wrapped paragraphs, lines ended by hand, headers, page breaks.
    {"WrappedParagraph", "one \x01two \x01three\n", "<p>one two three</p>\n"},
    {"JoinWithoutABlank", "exam\x01ple\n", "<p>example</p>\n"},
    {"HandLinesKeepEveryBlank", "a  b\n   c\t d\n", pre("a  b\n   c\t d")},
    {"EmptyLinesKeptInsideABlockOnly", "\n\na\n\n\nb\n\n", pre("a\n\n\nb")},
    {"ParagraphsAndLines", "x \x01y\n\nA  B\nC  D\n\nz \x01w\n",
     "<p>x y</p>\n" + pre("A  B\nC  D") + "<p>z w</p>\n"},
    {"BlankLineIsEmpty", "a\n   \nb\n", pre("a\n\nb")},
    {"PageBreakLine", "a\n\f\nb\n", pre("a") + "<hr class=\"page\">\n" + pre("b")},
    {"PageBreakBeforeText",
     "\fb \x01"
     "c\n",
     "<hr class=\"page\">\n<p>b c</p>\n"},
    {"FormFeedInsideALineIsABlank", "a\fb\n", pre("a b")},
    {"HeaderLine", "\x05    Head  line\nx\n",
     "<p class=\"header\">    Head  line</p>\n" + pre("x")},
    {"LongLineIsKeptAsItIs", LONG_LINE + " \x01y\n", pre(LONG_LINE + " y")},

    // Each toggle, alone.
    {"Bold",
     "\x02"
     "b\x02 x\n",
     pre("<b>b</b> x")},
    {"DoubleStrike",
     "\x04"
     "d\x04\n",
     pre("<b class=\"double\">d</b>")},
    {"Underline", "\x13u\x13\n", pre("<u>u</u>")},
    {"Italic", "\x19i\x19\n", pre("<i>i</i>")},
    {"Strikeout", "\x18s\x18\n", pre("<s>s</s>")},
    {"Superscript",
     "x\x14"
     "2\x14\n",
     pre("x<sup>2</sup>")},
    {"Subscript",
     "H\x16"
     "2\x16O\n",
     pre("H<sub>2</sub>O")},

    // Toggles together, crossing, across blocks, left open.
    {"Nested",
     "\x02"
     "a\x13"
     "b\x13"
     "c\x02\n",
     pre("<b>a<u>b</u>c</b>")},
    {"Crossing",
     "\x02"
     "a\x13"
     "b\x02"
     "c\x13\n",
     pre("<b>a<u>b</u></b><u>c</u>")},
    {"BoldAndDoubleStrike", "\x02\x04x\x02\x04\n", pre("<b><b class=\"double\">x</b></b>")},
    {"AcrossLinesOfABlock",
     "\x13"
     "a\nb\x13\n",
     pre("<u>a\nb</u>")},
    {"AcrossBlocks",
     "\x02"
     "a \x01"
     "b\nc\x02\n",
     "<p><b>a b</b></p>\n" + pre("<b>c</b>")},
    {"ToggleOnAnEmptyLine", "\x02\nx\x02\n", pre("<b>x</b>")},
    {"OpenAtTheEnd",
     "\x19"
     "a\n\x02"
     "b\n",
     pre("<i>a\n<b>b</b></i>")},
    {"OpenedAndClosedWithNoText",
     "a\x02\x02"
     "b\n",
     pre("ab")},

    // Escaping: every byte that could be markup is text; a stray control shows nothing.
    {"Markup", "<script>alert(1)</script> & \"x\" 'y'\n",
     pre("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot; &#39;y&#39;")},
    {"MarkupInAParagraph", "a<b> \x01&c\n", "<p>a&lt;b&gt; &amp;c</p>\n"},
    {"StrayControls",
     "a\x05\x07\x7F"
     "b\r\n",
     pre("ab")},
    {"UTF8Kept", "caf\xC3\xA9 \xE2\x94\x80\n", pre("caf\xC3\xA9 \xE2\x94\x80")},

    // Notes: a numbered link where each stands, the texts at the end of the article.
    {"Footnote", "a\x11note\x03 b\n",
     pre("a" + reference(1) + " b") + notes({{"footnote", "note"}})},
    {"NotesInAParagraph",
     "x\x11"
     "f\x03 \x01y\x12"
     "e\x03\n",
     "<p>x" + reference(1) + " y" + reference(2) + "</p>\n" +
         notes({{"footnote", "f"}, {"endnote", "e"}})},
    {"NoteOwnToggles",
     "\x02"
     "a\x11\x13n\x03"
     "b\x02\n",
     pre("<b>a" + reference(1) + "b</b>") + notes({{"footnote", "<u>n</u>"}})},
    {"NoteInsideANote", "a\x11outer \x12inner\x03 tail\x03\n",
     pre("a" + reference(1)) + notes({{"footnote", "outer [inner] tail"}})},
    {"NoteOfSeveralLines", "a\x11one\ntwo <&>\x03\n",
     pre("a" + reference(1)) + notes({{"footnote", "one<br>two &lt;&amp;&gt;"}})},
    {"NoteLeftOpen", "a\x11open", pre("a" + reference(1)) + notes({{"footnote", "open"}})},
    {"StrayNoteEnd", "a\x03\n", pre("a]")},
};

class PageMarkup : public testing::TestWithParam<Case> {};

TEST_P(PageMarkup, ByteForByte) {
    const Case& c = GetParam();
    EXPECT_EQ(article_of(c.marked, c.marked.size() + 1, 4096), c.article) << "whole";
    // Each call ends inside whatever note, toggle or UTF-8 character is under way, so the writer
    // must carry that state to the next one; output longer than 64 bytes has to leave through the
    // buffer in several parts.
    EXPECT_EQ(article_of(c.marked, 1, 64), c.article) << "a byte at a time, a small buffer";
    EXPECT_EQ(article_of(c.marked, 3, 4096), c.article) << "three bytes at a time";
}

INSTANTIATE_TEST_SUITE_P(Marks, PageMarkup, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

const std::string HEAD_START = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";

std::string title_of(const std::string& page) {
    const size_t begin = page.find("<title>") + 7;
    return page.substr(begin, page.find("</title>") - begin);
}

TEST(Page, WholePageAroundOneArticle) {
    const std::string page = page_of({{"A.WS", "x\n"}}, 100, 4096);
    ASSERT_EQ(page.rfind(HEAD_START + "A.WS</title>\n<style>\n", 0), 0U) << page;
    const std::string tail = "</style>\n</head>\n<body>\n<article id=\"d1\">\n<pre>\nx</pre>\n"
                             "</article>\n</body>\n</html>\n";
    // Without this check a short page would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(page.size(), tail.size());
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(Page, Titles) {
    // The first header with text, its words one blank apart; else the name, escaped.
    EXPECT_EQ(title_of(page_of({{"A.WS", "\x05\n\x05   The \x02<Big>\x02   Book \nx\n"}}, 5, 64)),
              "The &lt;Big&gt; Book");
    EXPECT_EQ(title_of(page_of({{"A.WS", "x\n\x05One\n\x05Two\n"}}, 1, 64)), "One");
    EXPECT_EQ(title_of(page_of({{"<A&B>.WS", "x\n"}}, 1, 64)), "&lt;A&amp;B&gt;.WS");
    // A name's bytes that are no UTF-8 text, or controls, show as U+FFFD.
    EXPECT_EQ(title_of(page_of({{"a\xFF\n\xC3\xA9\xE2\x82.WS", "x\n"}}, 1, 64)),
              "a\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD.WS");
    // A header past what is held while no title is known comes too late to be the title.
    const std::string late(wordstar::PageWriter::TITLE_HOLD, 'x');
    // The hold is used up by the x's before the header comes, so the writer has already fallen
    // back on the name.
    EXPECT_EQ(title_of(page_of({{"A.WS", late + "\n\x05Late\n"}}, 4096, 4096)), "A.WS");
    // A title cut at its limit keeps whole characters.
    std::string utf8;
    for (size_t i = 0; i < 200; ++i) {
        utf8 += "\xC3\xA9";
    }
    const std::string title = title_of(page_of({{"A.WS", "\x05" + utf8 + "\n"}}, 7, 64));
    // The expected cut is the largest even count of bytes within TITLE_LIMIT - 4: were that 251,
    // 125 characters of 2 bytes would remain, 250 in all.
    EXPECT_EQ(title, utf8.substr(0, 2 * ((wordstar::PageWriter::TITLE_LIMIT - 4) / 2)));
}

// Numbering of notes starts again in each document, and the d1 or d2 in front keeps the ids apart
// in the one page.
TEST(Page, SeveralDocumentsEachInANamedArticle) {
    const std::string page = page_of({{"ONE.WS", "\x02"
                                                 "a\x11n\x03\n"},
                                      {"T<W>O.WS", "\x05Two\nb\x11m\x03\n"}},
                                     2, 64);
    EXPECT_EQ(title_of(page), "ONE.WS");
    const std::string body = page.substr(page.find("<body>\n") + 7);
    const std::string ref2 =
        "<sup class=\"ref\"><a id=\"d2-ref-1\" href=\"#d2-note-1\">1</a></sup>";
    EXPECT_EQ(body, "<article id=\"d1\">\n<h2 class=\"name\">ONE.WS</h2>\n" +
                        pre("<b>a" + reference(1) + "</b>") + notes({{"footnote", "n"}}) +
                        "</article>\n<article id=\"d2\">\n<h2 class=\"name\">T&lt;W&gt;O.WS</h2>\n"
                        "<p class=\"header\">Two</p>\n<pre>\nb" +
                        ref2 +
                        "</pre>\n<section class=\"notes\">\n<ol>\n<li class=\"footnote\" "
                        "id=\"d2-note-1\"><a class=\"back\" href=\"#d2-ref-1\">&#8617;</a> <span "
                        "class=\"text\">m</span></li>\n</ol>\n</section>\n</article>\n</body>\n"
                        "</html>\n");
}

TEST(Page, NotesPastTheLimitAreRefused) {
    // Half the limit each: one such note fits and two in the same document do not, so the limit
    // holds for a document's notes together and not for each note.
    const std::string text(wordstar::NOTES_LIMIT / 2, 'n');
    wordstar::PageStatus status{};
    page_of({{"A.WS", "a\x11" + text + "\x03\n"}}, 65536, 4096, &status);
    EXPECT_EQ(status, wordstar::PageStatus::ok);
    // The same writer starts again here, so the note of the first page must no longer count.
    page_of({{"A.WS", "a\x11" + text + "\x03 b\x11" + text + "\x03\n"}}, 65536, 4096, &status);
    EXPECT_EQ(status, wordstar::PageStatus::notes_too_long);
}

} // namespace

namespace {

// The reader's marked text with its marks deleted, and its notes' marks as the brackets of
// --text: which must be the text of `paragraphs`, byte for byte.
std::string unmarked(const std::string& marked) {
    std::string text;
    for (const char c : marked) {
        switch (static_cast<uint8_t>(c)) {
        // The join goes without a blank in its place, as any blank is already in the text before
        // it: "end \x01note" becomes "end note".
        case wordstar::MARK_JOIN:
        case wordstar::MARK_HEADER:
        case 0x02:
        case 0x04:
        case 0x13:
        case 0x19:
        case 0x14:
        case 0x16:
        case 0x18:
            break;
        case wordstar::MARK_FOOTNOTE:
        case wordstar::MARK_ENDNOTE:
            text += '[';
            break;
        case wordstar::MARK_NOTE_END:
            text += ']';
            break;
        default:
            text += c;
        }
    }
    return text;
}

// The reader's output for a whole document, with paragraphs on in either case, so that two calls
// differing in `marks` alone can be compared.
std::string read_with(const std::string& document, bool marks) {
    static auto reader = std::make_unique<wordstar::TextReader>();
    std::string text;
    std::vector<uint8_t> buffer(4096);
    wordstar::TextOptions options{};
    options.paragraphs = true;
    options.marks = marks;
    reader->start(options, collect, &text, buffer.data(), buffer.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(document.data());
    for (size_t at = 0; at < document.size(); at += 1000) {
        reader->feed(bytes + at, std::min<size_t>(1000, document.size() - at));
    }
    reader->finish();
    return text;
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A release-7 document: its header, then the text, with a sequence of `type` around `body`
// (its count that of the type, the body and the three bytes that close it) for each note.
std::string sequence(uint8_t type, const std::string& body) {
    // The count covers what follows it: type, body, the count repeated and the closing 1D. The
    // header of release_7() has a body of 121 bytes, so n = 1 + 121 + 3 = 125, and with the
    // opening 1D and the first count the sequence is 128 bytes.
    const size_t n = 1 + body.size() + 3;
    // Low byte first. The braces make a string of exactly two characters, so the zero high byte of
    // a count below 256 is kept. A body over 65531 bytes would not fit the count.
    const std::string count{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    return "\x1D" + count + static_cast<char>(type) + body + count + "\x1D";
}
std::string release_7(const std::string& text) {
    return sequence(0, "\x50"s + std::string(120, '\0')) + text;
}
std::string note(uint8_t type, const std::string& text) {
    // Five bytes stand between the type and the note's text. They must not reach the output, where
    // 02 and 04 would look like toggles and 01 like a join.
    return sequence(type, "\x01\x02\x03\x04\x05"s + text);
}

TEST(MarkedText, IsTheParagraphsTextWithMarksAdded) {
    // The three fixtures must stay first and in this order, as the checks at the end pick them by
    // index; sample files are appended behind them. 8D LF is a wrapped line end, which the reader
    // turns into a join.
    std::vector<std::pair<std::string, std::string>> documents = {
        {"toggles", "a \x02"
                    "bold\x02 \x13under\x8D\nlined\x13 \x19i\x14s\x16v\x18x\x04"
                    "d\r\n"},
        {"headers and breaks", ".he  The \x02"
                               "Head\x02\r\ntext\xA0wrapped\x8D\nhere.\r\n.pa\r\n\x0Cz\r\n"},
        {"notes", release_7("Caf\x1B\x82\x1C" +
                            note(3, "a \x02"
                                    "foot\x02 note") +
                            " and" + note(4, "an end\x8D\nnote") + " text\r\n\x1A")},
    };
    for (const char* folder : {QUIB_BUNDLED_SAMPLES_DIR, QUIB_SHARED_SAMPLES_DIR}) {
        if (std::filesystem::is_directory(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                documents.emplace_back(entry.path().filename().string(), file_bytes(entry.path()));
            }
        }
    }
    for (const auto& [name, document] : documents) {
        const std::string marked = read_with(document, true);
        EXPECT_EQ(unmarked(marked), read_with(document, false)) << name;
    }
    // The marks are there: each kind of them, in the fixtures above.
    const std::string toggles = read_with(documents[0].second, true);
    // The comparison above would also hold if the reader wrote no marks at all, so their presence
    // is checked apart.
    for (const char mark : {'\x02', '\x13', '\x19', '\x14', '\x16', '\x18', '\x04', '\x01'}) {
        EXPECT_NE(toggles.find(mark), std::string::npos) << static_cast<int>(mark);
    }
    EXPECT_EQ(read_with(documents[1].second, true).rfind("\x05", 0), 0U);
    const std::string notes = read_with(documents[2].second, true);
    EXPECT_NE(notes.find("\x11"
                         "a \x02"
                         "foot\x02 note\x03"),
              std::string::npos)
        << notes;
    // Type 4 is an endnote, and the wrapped line end in it has become a blank and a join mark.
    EXPECT_NE(notes.find("\x12"
                         "an end \x01"
                         "note\x03"),
              std::string::npos)
        << notes;
}

} // namespace
