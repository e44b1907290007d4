// Reading a document as text, one small fixture a rule, and what a report says a file is.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "text/wordstar_text.h"

using namespace std::string_literals;

namespace {

// A symmetrical sequence of `type` around `body`, its count (of the bytes after itself) the same
// at both ends.
std::string sequence(uint8_t type, const std::string& body) {
    const size_t n = 1 + body.size() + 3;
    const std::string count{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    return "\x1D" + count + static_cast<char>(type) + body + count + "\x1D";
}

// The header of release 5 and later: a sequence of type 0, 128 bytes in all, its fifth byte the
// release's, the rest fields of the document's layout (here all NUL, as no text may be).
const std::string HEADER = sequence(0, "\x50"s + std::string(120, '\0'));
// A header with its release byte (the fifth) set.
std::string release_header(uint8_t release) {
    std::string header = HEADER;
    header[4] = static_cast<char>(release);
    return header;
}
// A note: its type, five bytes of counts and flags, then its text.
std::string note(uint8_t type, const std::string& text) {
    return sequence(type, "\x01\x02\x03\x04\x05"s + text);
}

std::string repeated(const std::string& part, size_t times) {
    std::string whole;
    for (size_t i = 0; i < times; ++i) {
        whole += part;
    }
    return whole;
}

void collect(void* context, const uint8_t* bytes, size_t count) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

// The text of `document` fed in pieces of `piece` bytes, through an output buffer of
// `buffer_size`.
std::string text_of(const std::string& document, wordstar::TextOptions options, size_t piece,
                    size_t buffer_size = 4096) {
    static auto reader = std::make_unique<wordstar::TextReader>();
    std::string text;
    std::vector<uint8_t> buffer(buffer_size);
    reader->start(options, collect, &text, buffer.data(), buffer.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(document.data());
    for (size_t at = 0; at < document.size(); at += piece) {
        reader->feed(bytes + at, std::min(piece, document.size() - at));
    }
    reader->finish();
    return text;
}

struct TextCase {
    const char* name;
    std::string document;
    std::string text;             // as --text writes it, lines ending in LF
    std::string paragraphs = "="; // as --paragraphs writes it; "=" the same as `text`
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

const TextCase TEXT_CASES[] = {
    {"Empty", "", ""},
    {"SevenBitLines", "Hello\r\nworld\r\n", "Hello\nworld\n"},
    {"LastLineEndedAnyway", "abc", "abc\n"},
    {"LineFeedAlone", "a\nb\n", "a\nb\n"},
    {"BitSevenWordEnds", "Dea\xF2 Sir\xAC\r\n", "Dear Sir,\n"},
    {"SoftSpacesAreSpaces",
     "a\xA0\xA0"
     "b\r\n",
     "a  b\n"},
    {"SoftReturnEndsALine", "one\x8D\ntwo\r\n", "one\ntwo\n", "one two\n"},
    {"SoftReturnWithHighLineFeed", "one\x8D\x8Atwo\r\n", "one\ntwo\n", "one two\n"},
    {"EndMark",
     "text\r\n\x1A"
     "old text\x8D\n\0"s,
     "text\n"},
    {"EndMarkInsideALine",
     "abc\x1A"
     "def",
     "abc\n"},
    {"OnlyPadding", "\x1A\x1A\x1A\x1A", ""},
    {"PrintControls",
     "\x02"
     "bold\x02 \x13u\x13 \x19i\x19\x14\x16\x18\x01\x0E\x04x\r\n",
     "bold u ix\n"},
    {"BindingSpace",
     "a\x0F"
     "b\r\n",
     "a b\n"},
    {"TabAndFormFeedKept", "a\tb\r\n\x0C\r\n", "a\tb\n\f\n"},
    {"OtherControlsAndDelete",
     "\0\x03\x05\x07\x0B\x10\x7F\xFF"
     "a\x9B\x9A\r\n"s,
     "a\n"},
    {"OverprintLine", "under\rline\r\n", "under\nline\n"},
    {"Backspace", "e\x08'x\r\n", "e'x\n"},
    {"SoftHyphenAtLineEnd", "Con\x1F\x8D\ncepts\r\n", "Con-\ncepts\n", "Concepts\n"},
    {"SoftHyphenBeforeHardReturn", "Con\x1F\r\ncepts\r\n", "Con-\ncepts\n"},
    {"SoftHyphenInsideALine",
     "cata\x1Eloging dis\x1F"
     "cuss\r\n",
     "cataloging discuss\n"},
    {"SoftHyphenAtTheEnd", "Con\x1F", "Con-\n"},
    {"DotCommands", ".CP 5\r\n..comment\r\n.fo Page #\r\n.op\r\ntext\r\n.l", "text\n"},
    {"PageBreaksAlike",
     "a\r\n.pa\r\nb\r\n\x0C\r\nc\x0C"
     "d\r\n.PA 2\r\n\x0C",
     "a\n\f\nb\n\f\nc\n\f\nd\n\f\n\f\n"},
    {"HeaderTextKept",
     ".he   Order \x02"
     "form\x02\x8D\n.H1\tTitle \r\n.h6 no\r\n.he\r\n.hex\r\ntext\r\n.h5 last",
     "Order form\nTitle\nx\ntext\nlast\n"},
    {"HeaderBlanksAndTogglesBeforeItsText", ".HE\x04\x02  \xA0 TITLE\x02\r\n", "TITLE\n"},
    {"HeaderEndsAParagraph", "one\x8D\n.he Head\r\ntwo\r\n", "one\nHead\ntwo\n"},
    {"DotsThatAreText", ". . .\r\n.5 inch\r\n.\r\n", ". . .\n.5 inch\n.\n"},
    {"DotInsideALine", "a .pa\r\n", "a .pa\n"},
    {"DotAtTheEnd", "x\r\n.", "x\n.\n"},
    {"ExtendedCharacters",
     "caf\x1B\x82\x1C \x1B\x81\x1C"
     "ber \x1B\xE1\x1C\r\n",
     "caf\xC3\xA9 \xC3\xBC"
     "ber \xC3\x9F\n"},
    {"ExtendedAsciiAndGraphics",
     "\x1B"
     "A\x1C\x1B\x01\x1C\x1B\x7F\x1C\x1B\x00\x1C\x1B\xFF\x1C\r\n"s,
     "A\xE2\x98\xBA\xE2\x8C\x82 \xC2\xA0\n"},
    {"ExtendedCutShort", "a\x1B\x82", "a\n"},
    // The code of one that the end of the document or of a note cuts short is text.
    {"ExtendedCutShortKeepsItsCode", "a\x1B\xE2", "ab\n"},
    {"ExtendedCutShortInANote",
     HEADER + "a" +
         note(3, "n\x1B"
                 "x") +
         "\r\n",
     "a[nx]\n"},
    {"ExtendedNotClosed",
     "a\x1B\x82"
     "b\x1B\r\n",
     "ab\n"},
    {"ExtendedStartTwice",
     "\x1B\x1B"
     "x\x1C\r\n",
     "x\n"},
    {"ExtendedNotClosedBeforeEndMark",
     "a\x1B"
     "b\x1A"
     "c",
     "ab\n"},
    {"Release5Header", HEADER + "Text\r\n", "Text\n"},
    {"Footnote", HEADER + "See" + note(3, "p\xE5 4\x02!") + " more\r\n", "See[pe 4!] more\n"},
    {"Endnote", HEADER + "x" + note(4, "end\x1A") + "\r\n", "x[end]\n"},
    {"FootnoteWithAFontTag", HEADER + note(3, "a" + sequence(7, "bold") + "b") + "\r\n", "[ab]\n"},
    // Inside a note too, a sequence is one only when its count is the same at both ends.
    {"FootnoteWithATagOfDifferentCounts",
     HEADER + note(3, "a\x1D\x01\x00Z\x02\x00\x1D"s + "b") + "\r\n", "[aZb]\n"},
    {"OtherSequencesSkipped", HEADER + "a" + sequence(7, "xyz") + "b\r\n", "ab\n"},
    {"EndMarkInsideASequence", HEADER + "a" + sequence(7, std::string(25, '\x1A')) + "b\r\n",
     "ab\n"},
    {"SequenceWithDifferentCounts", HEADER + "a\x1D\x01\x00Zq\x00!\r\n"s, "aZq!\n"},
    {"SequenceCutShort",
     HEADER + "a\r\n\x1D\x20\x00"
              "bc"s,
     "a\n bc\n"},
    {"MarkWithoutHeaderIsAControl",
     "a\x1D"
     "b\r\n",
     "ab\n"},
    // Documents of releases 5 to 7: the header, then text with sequences in it.
    {"Release5Letter", release_header(0x50) + "Dear Sir,\r\nThe letter.\r\n\x1A",
     "Dear Sir,\nThe letter.\n"},
    {"Release6Letter", release_header(0x60) + "Dear Sir,\x8D\nthe letter.\r\n",
     "Dear Sir,\nthe letter.\n", "Dear Sir, the letter.\n"},
    {"Release7Letter",
     release_header(0x70) + "caf\x1B\x82\x1C \x1B\x9C\x1C"
                            "5\r\n",
     "caf\xC3\xA9 \xC2\xA3"
     "5\n"},
    // Sequences of other types, as font tags and paragraph styles are, inside lines: their
    // bytes (NUL, end marks, letters) leave nothing.
    {"SequencesInsideLines",
     HEADER + "a " + sequence(1, "Times\0\x1A"s) + "b" + sequence(2, "\x01\x1D\x05") + "c\r\n" +
         sequence(0x7F, std::string(300, 'z')) + "d\r\n",
     "a bc\nd\n"},
    {"FootnoteAndEndnote",
     HEADER + "See" +
         note(3, "p\xE5 4, \x02"
                 "bold\x02 caf\x1B\x82\x1C") +
         " and" + note(4, "end") + ".\r\n",
     "See[pe 4, bold caf\xC3\xA9] and[end].\n"},
    // A 1D that begins no whole sequence is dropped, and no text after it is lost.
    {"StrayMark", HEADER + "Hello\x1D world\r\nSecond line\r\nThird.\r\n",
     "Hello world\nSecond line\nThird.\n"},
    {"CountTooLarge", HEADER + "\x1D\xFF\xFFHello world.\r\n", "Hello world.\n"},
    {"CountTooLargeWithoutAHeader", "\x1D\xFF\xFFHello world.\r\n", "Hello world.\n"},
    {"CountTooSmall",
     HEADER + "a\x1D\x02\x00\x1D"
              "b\r\n"s,
     "ab\n"},
    {"CutShortByTheEnd",
     HEADER + "a\r\n\x1D\x10\x00\x05"
              "bc"s,
     "a\nbc\n"},
    {"CutShortBeforeAWholeOne", HEADER + "\x1D\x40\x00x"s + sequence(1, "y") + "z", "@xz\n"},
    {"ClosingCountDisagrees",
     HEADER + "a\x1D\x06\x00\x05xy\x07\x00\x1D"
              "b\r\n"s,
     "axyb\n"},
    {"FirstSequenceNoHeader", sequence(7, "ab") + "c\r\n", "abc\n"},
    {"HeaderCutShort",
     HEADER.substr(0, 40) + "\x7D\x00\x1D"
                            "x"s,
     "}P}x\n"},
    // Lines end in no blank, and a blank line is never lost.
    {"NoBlankAtALineEnd", "a  \r\nb\t\r\n\xA0\r\nc \x8D\nd \x0F", "a\nb\n\nc\nd\n",
     "a\nb\n\nc d\n"},
    {"UnjoinedLinesKeepTheirBlanks",
     "or  WS\xA0\xA0\xA0 loads\xA0Wordstar.\r\nx\xA0\xA0y\x8D\n\r\n",
     "or  WS    loads Wordstar.\nx  y\n\n"},
    {"JoinedLinesSqueezeSoftRuns",
     "The\xA0\xA0report  is\x8D\nnow\xA0\xA0\xA0"
     "done.\r\n",
     "The  report  is\nnow   done.\n", "The report  is now done.\n"},
    {"SoftReturnBeforeAnEmptyLine", "one\x8D\ntwo\x8D\n\r\nthree\x8D\n  \x8D\nfour\r\n",
     "one\ntwo\n\nthree\n\nfour\n", "one two\n\nthree\n\nfour\n"},
    {"SoftHyphenBeforeAnEmptyLine", "Con\x1F\x8D\n\r\nx\r\n", "Con-\n\nx\n"},
    {"TypedHyphenAfterADigit", "a 6-\x8D\nmonth\r\n", "a 6-\nmonth\n", "a 6-month\n"},
    {"ParagraphSpaces",
     "a\xA0\xA0 b\x8D\n\xA0\xA0"
     "c  d\r\n",
     "a   b\n  c  d\n", "a b c  d\n"},
    {"ParagraphIndentKept", "     In\x8D\nnext\r\n\r\nnew\r\n", "     In\nnext\n\nnew\n",
     "     In next\n\nnew\n"},
    {"TypedHyphenAtASoftBreak", "non-\x8D\nprinting, MS -\x8D\nDOS, x--\x8D\ny\r\n",
     "non-\nprinting, MS -\nDOS, x--\ny\n", "non-printing, MS - DOS, x-- y\n"},
    {"TypedHyphenBeforeTheEnd", "Multi-\x8D\n", "Multi-\n"},
    {"PoemKept", "Roses\r\nare red\r\n", "Roses\nare red\n"},
    {"DotLineInsideAParagraph", "one\x8D\n.cp 3\r\ntwo\r\n", "one\ntwo\n", "one two\n"},
    // A line with more soft runs than a line's hold keeps them as they are; the line after it
    // holds its own again.
    {"LineAfterAnOverflowedHold", "a" + repeated(" \xA0z", 300) + "\r\nx \xA0y\x8D\nz\r\n",
     "a" + repeated("  z", 300) + "\nx  y\nz\n", "a" + repeated("  z", 300) + "\nx y z\n"},
};

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, EachRule) {
    const TextCase& c = GetParam();
    const std::string& expected = c.text;
    const std::string paragraphs = c.paragraphs == "=" ? expected : c.paragraphs;
    EXPECT_EQ(text_of(c.document, {false, false}, c.document.size() + 1), expected);
    EXPECT_EQ(text_of(c.document, {true, false}, c.document.size() + 1), paragraphs);
    // In any pieces, through the smallest buffer, the text is the same.
    EXPECT_EQ(text_of(c.document, {false, false}, 1, 8), expected);
    EXPECT_EQ(text_of(c.document, {true, false}, 3, 8), paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Rules, Text, testing::ValuesIn(TEXT_CASES),
                         [](const testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.name);
                         });

// The marked text for a page writer, and the --paragraphs text it must come back to.
std::string unmarked(const std::string& marked) {
    std::string text;
    for (char c : marked) {
        switch (c) {
        case '\x01':
        case '\x05':
        case '\x02':
        case '\x04':
        case '\x13':
        case '\x19':
        case '\x14':
        case '\x16':
        case '\x18':
            break;
        case '\x11':
        case '\x12':
            text += '[';
            break;
        case '\x03':
            text += ']';
            break;
        default:
            text += c;
        }
    }
    return text;
}

constexpr wordstar::TextOptions MARKS{true, false, true};

TEST(Marks, DeletedTheyLeaveTheParagraphsText) {
    for (const TextCase& c : TEXT_CASES) {
        const std::string paragraphs = text_of(c.document, {true, false}, c.document.size() + 1);
        EXPECT_EQ(unmarked(text_of(c.document, MARKS, c.document.size() + 1)), paragraphs)
            << c.name;
        EXPECT_EQ(unmarked(text_of(c.document, MARKS, 1, 8)), paragraphs) << c.name;
    }
}

TEST(Marks, WhereEachStands) {
    const std::pair<std::string, std::string> cases[] = {
        // A toggle where the document has it; a join's mark after its blank.
        {"Dea\xF2 Sir,\r\n\x02"
         "Bold\x02 text\x8D\nwraps\xA0\xA0here\x8D\nend.\r\n",
         "Dear Sir,\n\x02"
         "Bold\x02 text \x01wraps here \x01"
         "end.\n"},
        {"Con\x1F\x8D\ncepts, non-\x8D\nstop\r\n", "Con\x01"
                                                   "cepts, non-\x01stop\n"},
        // Toggles among blanks go where the text goes on; none is balanced by the reader.
        {"one \x13\x8D\ntwo\x13 \x19\r\nthree\x02\r\n", "one \x01\x13two\x13\x19\nthree\x02\n"},
        {".he Title\r\ntext\r\n.pa\r\nnext\r\n", "\x05Title\ntext\n\f\nnext\n"},
        {".HE\x04\x02  TITLE\x02\r\n", "\x05\x02\x04TITLE\x02\n"},
        {HEADER + "See" + note(3, "p 4") + " and" + note(4, "e\x13x") + "\r\n",
         "See\x11p 4\x03 and\x12"
         "e\x13x\x03\n"},
    };
    for (const auto& [document, marked] : cases) {
        EXPECT_EQ(text_of(document, MARKS, document.size()), marked);
        EXPECT_EQ(text_of(document, MARKS, 1, 8), marked);
    }
}

TEST(Text, LinesEndInCrLfWhereTheHostsDo) {
    EXPECT_EQ(text_of("a\x8D\nb\r\n\x0C"
                      "c",
                      {false, true}, 100),
              "a\r\nb\r\n\f\r\nc\r\n");
    EXPECT_EQ(text_of("a\x8D\nb\r\n", {true, true}, 1), "a b\r\n");
}

// Long runs go through the eight-byte path: its bytes lose bit 7 and stop at what needs a look.
TEST(Text, LongRunsOfText) {
    std::string document;
    std::string expected;
    for (int line = 0; line < 500; ++line) {
        const std::string words =
            "The quick brown fox jumps over the lazy dog " + std::to_string(line);
        for (char c : words) {
            document += static_cast<char>(c | (line % 2 == 0 ? 0x80 : 0));
        }
        document += "\x02"
                    "x\x02\r\n";
        expected += words + "x\n";
    }
    EXPECT_EQ(text_of(document, {false, false}, document.size()), expected);
    EXPECT_EQ(text_of(document, {false, false}, 13, 9), expected);
}

// Marks that begin no sequence, one after another: each byte is read again at most once, so a
// few megabytes of them take no time to speak of, and none of them shows.
TEST(Text, ManyMarksWithoutASequence) {
    std::string document = HEADER + "ok\r\n";
    for (int i = 0; i < 1000000; ++i) {
        document += "\x1D\xFF\xFF";
    }
    EXPECT_EQ(text_of(document, {false, false}, 65536), "ok\n");
}

TEST(Text, BitSevenSeenTellsAConvertedFile) {
    static wordstar::TextReader reader;
    std::string text;
    uint8_t buffer[64];
    for (const auto& [document, seen] : {std::pair<std::string, bool>{"a\x8D\nb", true},
                                         {"a\r\nb", false},
                                         {"a\r\n\x1A\x8D", false}}) {
        reader.start({true, false}, collect, &text, buffer, sizeof buffer);
        reader.feed(reinterpret_cast<const uint8_t*>(document.data()), document.size());
        reader.finish();
        EXPECT_EQ(reader.saw_bit_seven(), seen) << document;
    }
}

struct KindCase {
    const char* name;
    std::string bytes;
    wordstar::Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

// 320 bytes of plain text, and of a WordStar document.
const std::string LONG_ASCII = [] {
    std::string text;
    while (text.size() < 320) {
        text += "The quick brown fox jumps over the lazy dog.\r\n";
    }
    return text;
}();
const std::string LONG_WORDSTAR = [] {
    std::string text;
    while (text.size() < 320) {
        text += "Th\xE5\xA0quick brow\xEE fox\x8D\njump\xF3 \x02over\x02 the\x8D\n";
    }
    return text;
}();

const KindCase KIND_CASES[] = {
    {"Empty", "", wordstar::Kind::empty},
    {"WordStar", "Dea\xF2 Sir\xAC\x8D\nTh\xE5\xA0report\r\n\x1A\x1A", wordstar::Kind::wordstar},
    {"WordStarWordEndsOnly", "Dea\xF2 Sir\xAC\r\n", wordstar::Kind::wordstar},
    {"Release5", HEADER + "Text\x8D\n", wordstar::Kind::wordstar_release_5},
    {"Release5WithANote", HEADER + note(3, "n") + "x", wordstar::Kind::wordstar_release_5},
    {"HeaderWithDifferentCountsIsNone", "\x1D\x02\x00\x00x\x03\x00\x1Dtext\r\n"s,
     wordstar::Kind::binary},
    {"Extended", "caf\x1B\x82\x1C\x8D\n", wordstar::Kind::wordstar_extended},
    {"SevenBit", "Hello\r\n", wordstar::Kind::seven_bit},
    {"Converted", "Dear Sir,\r\n\x02x\x02\r\n\x1A\x1A", wordstar::Kind::seven_bit_controls},
    {"Utf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n", wordstar::Kind::utf8},
    {"Utf8Overlong", "caf\xC0\xA9\n", wordstar::Kind::eight_bit},
    {"Latin1",
     "na\xEFve fa\xE7"
     "ade\n",
     wordstar::Kind::eight_bit},
    {"Program",
     "\x7F"
     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0"s,
     wordstar::Kind::binary},
    {"ManyOddControls",
     "ab\x03\x05\x06\x07\x10\x11\x12"
     "cdefghijklmnopqrstuvwxyz",
     wordstar::Kind::binary},
    // Text holds at most one odd control in 32 bytes.
    {"OneOddControlIn32Bytes", std::string(31, 'a') + "\x07", wordstar::Kind::seven_bit},
    {"OneOddControlIn31Bytes", std::string(30, 'a') + "\x07", wordstar::Kind::binary},
    {"NulAfterTheEndMarkOnly",
     "text\x8D\n\x1A"
     "old\0"s,
     wordstar::Kind::wordstar},
    // A picture's signature holds a 0x1A; what follows is far more than a record's old text.
    {"PictureWithA1AInItsSignature",
     "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s + std::string(150, '\xE5') + " \0\x8D\n"s,
     wordstar::Kind::binary},
    {"PdfWithA1AInAStream",
     "%PDF-1.5\n%\xD0\xD4\xC5\xD8\nstream\n\x1A"s + std::string(200, '\x95') + "\0"s,
     wordstar::Kind::binary},
    // A record's old text is at most 127 bytes: one more and the end mark is not trusted.
    {"NulIn127BytesAfterTheEndMark", "text\x8D\n\x1A"s + std::string(126, 'o') + "\0"s,
     wordstar::Kind::wordstar},
    {"NulIn128BytesAfterTheEndMark", "text\x8D\n\x1A"s + std::string(127, 'o') + "\0"s,
     wordstar::Kind::binary},
    {"Release6", release_header(0x60) + "Text\r\n", wordstar::Kind::wordstar_release_5},
    {"Release7", release_header(0x70) + "Text\r\n", wordstar::Kind::wordstar_release_5},
    // Read as count + 6 bytes, the header would end three bytes late.
    {"HeaderOfTheWrongLength", "\x1D\x7A\x00\x00"s + std::string(121, 'x') + "\x7A\x00\x1D"s,
     wordstar::Kind::binary},
    {"HeaderCutShort", HEADER.substr(0, 100), wordstar::Kind::binary},
    {"HeaderWithAnotherClosingCount",
     HEADER.substr(0, 125) + "\x7C\x00\x1D"
                             "Text\r\n"s,
     wordstar::Kind::binary},
    {"HeaderWithAnotherClosingCountHigh",
     HEADER.substr(0, 126) + "\x01\x1D"
                             "Text\r\n"s,
     wordstar::Kind::binary},
    // No header: its NUL count byte makes it binary.
    {"HeaderOfAnotherType", sequence(7, std::string(121, 'x')) + "Text\r\n",
     wordstar::Kind::binary},
    {"ExtendedNulIsNoBinary",
     "a\x1B\x00\x1C"
     "b\x1B\x03\x1C\r\n"s,
     wordstar::Kind::wordstar_extended},
    {"NulAfterAnExtendedStart",
     "a\x1B\x00"
     "b\r\n"s,
     wordstar::Kind::binary},
    {"Utf16LittleEndian", "\xFF\xFEH\0i\0\r\0\n\0\xE9\0"s, wordstar::Kind::utf16},
    {"Utf16BigEndian", "\xFE\xFF\0H\0i\0\n"s, wordstar::Kind::utf16},
    {"Utf16OddLength", "\xFF\xFEH\0i"s, wordstar::Kind::binary},
    {"ByteOrderMarkBeforeAProgram", "\xFF\xFE\x01\0\x02\0\x03\0\x04\0"s, wordstar::Kind::binary},
    // Long enough that a conversion's judge takes runs of plain text whole: what decides the
    // kind stands inside a run, at its edges, and across the pieces it is looked at in (16
    // bytes, from the third byte of a block on).
    {"LongWordStarWithANul", LONG_WORDSTAR + "\0"s + LONG_WORDSTAR, wordstar::Kind::binary},
    {"LongWordStarWithExtended", LONG_WORDSTAR + "\x1B\x82\x1C" + LONG_WORDSTAR,
     wordstar::Kind::wordstar_extended},
    {"ExtendedAcrossPieces", std::string(17, 'a') + "\x1B" + "\x09\x1C" + LONG_WORDSTAR,
     wordstar::Kind::wordstar_extended},
    {"ExtendedNulAcrossPieces", std::string(16, 'a') + "\x1B\x00\x1C"s + LONG_WORDSTAR,
     wordstar::Kind::wordstar_extended},
    {"LongWordStarWithOddControls", LONG_WORDSTAR + std::string(40, '\x07'),
     wordstar::Kind::binary},
    {"LongUtf8", LONG_ASCII + "caf\xC3\xA9 " + LONG_ASCII + "\xE2\x82\xAC\n", wordstar::Kind::utf8},
    {"Utf8FormAcrossPieces", std::string(17, 'a') + "\xC3\xA9" + LONG_ASCII, wordstar::Kind::utf8},
    {"Utf8FormCutByPlainText", std::string(17, 'a') + "\xC3" + std::string(320, 'b') + "\xA9",
     wordstar::Kind::eight_bit},
    {"LongSevenBit", LONG_ASCII + "\t\f\r\n" + LONG_ASCII, wordstar::Kind::seven_bit},
    {"NulFarBehindAnEndMark", LONG_WORDSTAR + "\x1A" + LONG_ASCII + "\0"s, wordstar::Kind::binary},
    {"OldTextOfALastRecordAfterTheEndMark",
     "Th\xE5 end\x8D\n\x1A"s + std::string(120, '\x03') + "\0"s + std::string(128, '\x1A'),
     wordstar::Kind::wordstar},
};

std::vector<uint64_t> counts(const wordstar::Survey& s) {
    return {s.size,         s.high_bytes,     s.high_after_end, s.soft_returns,   s.soft_spaces,
            s.word_ends,    s.inner_high,     s.print_controls, s.soft_hyphens,   s.extended,
            s.dot_commands, s.page_breaks,    s.odd_controls,   s.nul_bytes,      s.before_end,
            s.after_end,    s.utf16_controls, s.header,         s.utf8_multibyte, s.release};
}

class Kinds : public testing::TestWithParam<KindCase> {};

TEST_P(Kinds, WhatAFileLooksLike) {
    const KindCase& c = GetParam();
    wordstar::Survey whole{};
    wordstar::survey(whole, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(wordstar::kind_of(whole), c.kind) << wordstar::kind_name(wordstar::kind_of(whole));
    wordstar::Survey pieces{};
    for (char byte : c.bytes) {
        wordstar::survey(pieces, reinterpret_cast<const uint8_t*>(&byte), 1);
    }
    EXPECT_EQ(wordstar::kind_of(pieces), c.kind);
    EXPECT_EQ(pieces.size, c.bytes.size());
    // Byte by byte, no word is surveyed at once: every count is the same either way.
    EXPECT_EQ(counts(pieces), counts(whole));
    // A conversion's judge, in any pieces, passes over what --report calls a kind it would
    // spoil, by the same name, and nothing else.
    for (const size_t piece : {c.bytes.size() + 1, size_t{1}, size_t{7}, size_t{40}}) {
        wordstar::Survey judged{};
        judged.judging = true;
        for (size_t at = 0; at < c.bytes.size(); at += piece) {
            wordstar::survey(judged, reinterpret_cast<const uint8_t*>(c.bytes.data()) + at,
                             std::min(piece, c.bytes.size() - at));
        }
        const wordstar::Kind verdict = wordstar::kind_of(judged);
        EXPECT_EQ(wordstar::spoiled_by_conversion(verdict), wordstar::spoiled_by_conversion(c.kind))
            << "in pieces of " << piece << ": " << wordstar::kind_name(verdict);
        if (wordstar::spoiled_by_conversion(c.kind)) {
            EXPECT_EQ(verdict, c.kind) << "in pieces of " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Survey, Kinds, testing::ValuesIn(KIND_CASES),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Survey, CountsWhatAConversionChanges) {
    const std::string bytes = "Dea\xF2 Sir\xAC\x8D\nTh\xE5\xA0report\x02\r\n\x1A\xFF";
    wordstar::Survey s{};
    wordstar::survey(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(s.size, bytes.size());
    EXPECT_EQ(s.high_bytes, 6u);
    EXPECT_EQ(s.soft_returns, 1u);
    EXPECT_EQ(s.soft_spaces, 1u);
    EXPECT_EQ(s.word_ends, 2u); // r before the space, e before the soft space
    EXPECT_EQ(s.print_controls, 1u);
    EXPECT_TRUE(s.end_mark);
    EXPECT_EQ(s.high_after_end, 1u);
}

// Each sign a report names, counted apart from the others, and none in what is no text.
TEST(Survey, CountsEachSignApart) {
    const std::string bytes = HEADER + ".pa\r\n.he Title\r\n..note\r\n. . .\r\nab\x1F\x8D\n"
                                       "c\x1E"
                                       "d \x0C\r\nf\x1B\x82\x1C"
                                       "e\x1B\xE9\x1C \x02x\x02\r\n.pa\r\n\x1A.pa\r\n\x8D\xE1"s;
    wordstar::Survey s{};
    wordstar::survey(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(s.header);
    EXPECT_EQ(s.release, 0x50u);
    EXPECT_EQ(s.dot_commands, 4u); // .pa, .he, .. and the last .pa; ". . ." is text
    EXPECT_EQ(s.page_breaks, 3u);  // two .pa lines and a form feed
    EXPECT_EQ(s.soft_hyphens, 2u);
    EXPECT_EQ(s.print_controls, 2u);
    EXPECT_EQ(s.extended, 2u);
    EXPECT_EQ(s.word_ends, 0u); // the i of 1B E9 1C is a character, not a marked letter
    EXPECT_EQ(s.high_bytes, 5u);
    EXPECT_EQ(s.high_after_end, 2u);
}

} // namespace
