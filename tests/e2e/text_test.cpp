// Reading documents without changing them: --text, --paragraphs, --into and --report as a user
// runs them, the refusals of options that do not go together, the help that lists them, and
// the text of every real document.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "harness.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::file;
using e2e::Tree;

namespace {

// A header's line, a wrapped paragraph (bit-7 word ends, soft returns, soft spaces, a soft
// hyphen), print controls, a hand-ended line, the end mark and what lies behind it.
const std::string WS = ".he Letter\r\n"
                       "Dea\xF2 Sir\xAC\r\n"
                       "Th\xE5\xA0\xA0report\xA0is\xA0\x02"
                       "done\x02\xA0"
                       "and\xA0"
                       "cata\x1F\x8D\n"
                       "\xA0loge\xE4.\r\n"
                       "\x1A"
                       "old text\x8D\n"s;
// What --text makes of WS. Bit 7 is cleared (0xF2 gives 'r', 0xAC gives ','), the .he line leaves
// its argument alone, the 0x02 controls vanish, and the soft hyphen 0x1F shows as '-' because its
// line ends there. Both soft spaces after "The" and the one before "loged" stay, as --text keeps
// the lines as they were laid out. Nothing behind 0x1A appears.
const std::string WS_TEXT = "Letter\nDear Sir,\nThe  report is done and cata-\n loged.\n";
// The same document with its wrapped lines joined. The soft hyphen and the soft return after
// "cata" go together with the soft space that follows, giving "cataloged", and the two soft spaces
// after "The" shrink to one. The returns typed by hand (0x0D, not 0x8D) still end a line.
const std::string WS_PARAGRAPHS = "Letter\nDear Sir,\nThe report is done and cataloged.\n";
// Six bytes, two of them with bit 7 (0xE5 and 0x8D): the smallest document here that has both a
// marked letter and a soft return. The report rows count on these numbers.
const std::string MEMO = "M\xE5mo\x8D\n";
// Text output ends its lines with a bare line feed, whereas a conversion of the same bytes writes
// "Memo\r\n", as the row ConversionLeavesStandardInputAlone expects.
const std::string MEMO_TEXT = "Memo\n";
// A document as a conversion leaves it: 35 bytes, none with bit 7, closed by two end marks. Since
// no 0x8D is left, a wrapped line can't be told from one ended by hand.
const std::string CONVERTED = "Dear Sir,\r\nThe report\r\nis done.\r\n\x1A\x1A";
// Expected with and without --paragraphs. With it, quib also warns on standard error that the
// lines are kept.
const std::string CONVERTED_TEXT = "Dear Sir,\nThe report\nis done.\n";
// Six bytes, two of them with bit 7, which belong to one UTF-8 character. The report has to name
// this as UTF-8 text and not take the high bytes for WordStar marks.
const std::string UTF8 = "caf\xC3\xA9\n";

// Second line of standard error when the options themselves are refused. Errors about files, such
// as one that can't be opened, come without it, so a row that adds TRY also checks which kind of
// refusal it was.
const std::string TRY = "Try 'quib --help' for more information.\n";

// A release-7 document whose notes hold more text than a page may keep: 17 footnotes of 64,000
// bytes, each a symmetrical sequence (its count that of its type, fields, text and the three
// closing bytes).
std::string too_many_notes() {
    // Builds one sequence: 0x1D, the count, the type, the body, the count again, 0x1D. The same
    // two count bytes stand at both ends, so the sequence can be read from either side.
    const auto sequence = [](uint8_t type, const std::string& body) {
        // The count covers what follows its first copy: one type byte, the body, two bytes of the
        // second copy and the closing 0x1D. A note's body is 5 + 64000 bytes, so n is 64009, which
        // still fits the two bytes of the count; a body over 65531 bytes would not.
        const size_t n = 1 + body.size() + 3;
        // Low byte first: 64009 is 0xFA09 and is stored as 09 FA. The braces make a string of
        // these two characters, not of a length and a fill character.
        const std::string count{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
        return "\x1D" + count + static_cast<char>(type) + body + count + "\x1D";
    };
    // The type 0 sequence comes first, before any text, and has a body of 121 bytes, hence a count
    // of 125. The zero bytes are given by length, since a literal without the s suffix would stop
    // at the first NUL.
    std::string document = sequence(0, "\x50"s + std::string(120, '\0')) + "Text";
    // Sixteen notes hold 1,024,000 bytes of text, still under the 1 MiB (1,048,576) named in the
    // expected error; the seventeenth brings 1,088,000 and passes it. Fewer or shorter notes would
    // let the run succeed and the row HtmlWithNotesTooLongToHold fail.
    for (int i = 0; i < 17; ++i) {
        document += sequence(3, "\x01\x02\x03\x04\x05"s + std::string(64000, 'n'));
    }
    // The text line is ended and the end mark set behind the last note, so the notes all lie in
    // the part of the document that is read.
    return document + "\r\n\x1A";
}

// What --help prints: the screen of -h followed by the host's own part, read from a file so that
// the test doesn't repeat its wording. It's called while CASES is being built, which is before a
// test runs.
std::string host_help_text() {
    return e2e::help_text() + e2e::read_file(QUIB_HOST_HELP_FILE);
}

// One run of quib with everything it may leave behind. Rows use designated initializers, which
// must follow the order of these members, so a new member has to be placed where the rows can name
// it in order. A member left out takes the default given here.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::vector<std::string> args = {};
    // The files made before the run. They are also the expected state afterwards, unless `after`
    // says otherwise.
    Tree before;
    std::string out = "";
    // Compared as a whole, so the default demands that nothing is written to standard error. "%?"
    // stands in where the wording is left to the system, as after "can't open nowhere: ".
    std::string err = ""; // "%?" for any text within a line
    int status = 0;
    std::optional<Tree> after = std::nullopt; // none: every file as before
    std::string shell = "";                   // typed to bash instead (quib on its PATH)
    // Left empty, quib meets the end of its input at once: the row that reports standard input
    // without a filespec expects 0 bytes.
    std::string input = "";                   // standard input, a pipe
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing test would print the parameter as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The usual starting folders. They copy the strings above and are copied into CASES below; within
// one source file such objects are built from top to bottom, so these definitions can't be moved
// under their users.
const Tree ONE = {{"A.WS", file(WS)}};
const Tree TWO = {{"A.WS", file(WS)}, {"B.WS", file(MEMO)}};
// Adds an empty folder for --into. Rows that refuse to write expect it to be still empty, or to
// hold just the entry they put there.
const Tree WITH_OUT = {{"A.WS", file(WS)}, {"B.WS", file(MEMO)}, {"out", dir()}};
// Gives a tree with some entries added and leaves the shared constant as it is, since `tree` is a
// copy. A path present in both keeps the node from `tree`, because insert doesn't overwrite.
Tree plus(Tree tree, const Tree& more) {
    tree.insert(more.begin(), more.end());
    return tree;
}

// The totals of the report rows are sums that must be kept in step with the fixtures. For Report,
// 76 + 35 + 6 + 0 + 12 gives 129 bytes and 13 + 0 + 2 + 0 + 0 gives 15 with bit 7. Where "-" is
// named twice, standard input counts once: 76 + 8 + 6 is 90 bytes in 3 files. A row with status 2
// has no `after`, so it also checks that the failed run changed nothing, even when an earlier file
// of the command line could have been written.
const Case CASES[] = {
    // --text: the selection of a conversion, the text of each file in turn, nothing changed.
    {.name = "Text", .args = {"--text", "A.WS"}, .before = ONE, .out = WS_TEXT},
    {.name = "TextAbbreviated", .args = {"--te", "A.WS"}, .before = ONE, .out = WS_TEXT},
    {.name = "TextFilesInCommandLineOrder",
     .args = {"--text", "B.WS", "A.WS"},
     .before = TWO,
     .out = MEMO_TEXT + WS_TEXT},
    {.name = "TextOptionAfterTheFiles",
     .args = {"b.ws", "--text"},
     .before = TWO,
     .out = MEMO_TEXT},
    {.name = "TextOfADirectory",
     .args = {"--text", "docs"},
     .before = {{"docs", dir()}, {"docs/B.WS", file(MEMO)}},
     .out = MEMO_TEXT},
    {.name = "TextOfAWildcard",
     .args = {"--text", "*.WS"},
     .before = {{"A.WS", file(MEMO)}, {"A.TXT", file(WS)}},
     .out = MEMO_TEXT},
    {.name = "TextOfAConvertedFile",
     .args = {"--text", "C.WS"},
     .before = {{"C.WS", file(CONVERTED)}},
     .out = CONVERTED_TEXT},
    {.name = "TextEveryFilespecSearchedFirst",
     .args = {"--text", "A.WS", "NONE.WS"},
     .before = ONE,
     .err = "quib: can't open NONE.WS: No such file or directory\n",
     .status = 2},
    {.name = "TextAfterDoubleDashIsAFile",
     .args = {"--text", "--", "--text"},
     .before = {{"--text", file(MEMO)}},
     .out = MEMO_TEXT},
    {.name = "TextOfAnEmptyFile", .args = {"--text", "E"}, .before = {{"E", file("")}}},
    {.name = "TextToAFullDisk",
     .before = ONE,
     .err = "quib: write error: standard output: No space left on device\n",
     .status = 2,
     .shell = "quib --text A.WS > /dev/full"},

    // --paragraphs.
    {.name = "Paragraphs",
     .args = {"--text", "--paragraphs", "A.WS"},
     .before = ONE,
     .out = WS_PARAGRAPHS},
    {.name = "ParagraphsAbbreviated",
     .args = {"--par", "--t", "A.WS"},
     .before = ONE,
     .out = WS_PARAGRAPHS},
    {.name = "ParagraphsOfAConvertedFileKeepTheLines",
     .args = {"--text", "--paragraphs", "C.WS", "A.WS"},
     .before = {{"A.WS", file(WS)}, {"C.WS", file(CONVERTED)}},
     .out = CONVERTED_TEXT + WS_PARAGRAPHS,
     .err = "quib: C.WS: no byte has bit 7, so no soft return can be told: its lines are kept\n"},

    // --into DIR.
    {.name = "Into",
     .args = {"--text", "--into", "out", "A.WS", "B.WS"},
     .before = WITH_OUT,
     .out = "out/A.WS.txt\nout/B.WS.txt\n",
     .after = plus(WITH_OUT, {{"out/A.WS.txt", file(WS_TEXT)}, {"out/B.WS.txt", file(MEMO_TEXT)}})},
    {.name = "IntoWithEquals",
     .args = {"--text", "--into=out/", "--paragraphs", "A.WS"},
     .before = WITH_OUT,
     .out = "out/A.WS.txt\n",
     .after = plus(WITH_OUT, {{"out/A.WS.txt", file(WS_PARAGRAPHS)}})},
    {.name = "IntoTakesTheFileNameAlone",
     .args = {"--text", "--in", "out", "sub"},
     .before = {{"out", dir()}, {"sub", dir()}, {"sub/M.WS", file(MEMO)}},
     .out = "out/M.WS.txt\n",
     .after = Tree{{"out", dir()},
                   {"sub", dir()},
                   {"sub/M.WS", file(MEMO)},
                   {"out/M.WS.txt", file(MEMO_TEXT)}}},
    {.name = "IntoLeavesAConversionsTemporaryAlone",
     .args = {"--text", "--into", ".", "B.WS"},
     .before = plus(TWO, {{"@!QUIB00.TMP", file("a copy being made")}}),
     .out = "./B.WS.txt\n",
     .after =
         plus(TWO, {{"@!QUIB00.TMP", file("a copy being made")}, {"B.WS.txt", file(MEMO_TEXT)}})},
    {.name = "IntoAMissingFolder",
     .args = {"--text", "--into", "nowhere", "A.WS"},
     .before = ONE,
     .err = "quib: can't open nowhere: %?\n",
     .status = 2},
    {.name = "IntoAFile",
     .args = {"--text", "--into", "B.WS", "A.WS"},
     .before = TWO,
     .err = "quib: can't open B.WS: %?\n",
     .status = 2},
    {.name = "IntoATakenNameWritesNothing",
     .args = {"--text", "--into", "out", "A.WS", "B.WS"},
     .before = plus(WITH_OUT, {{"out/B.WS.txt", file("mine")}}),
     .err = "quib: file exists: out/B.WS.txt\n",
     .status = 2},
    // Any entry at a text's name is taken: a FIFO, a link to nothing, a name in another case.
    {.name = "IntoANameHeldByAFifoWritesNothing",
     .args = {"--text", "--into", "out", "A.WS", "B.WS"},
     .before = plus(WITH_OUT, {{"out/B.WS.txt", e2e::fifo()}}),
     .err = "quib: file exists: out/B.WS.txt\n",
     .status = 2},
    {.name = "IntoANameHeldByADanglingLinkWritesNothing",
     .args = {"--text", "--into", "out", "A.WS", "B.WS"},
     .before = plus(WITH_OUT, {{"out/B.WS.txt", e2e::link("nowhere")}}),
     .err = "quib: file exists: out/B.WS.txt\n",
     .status = 2},
    {.name = "IntoANameTakenInAnotherCaseWritesNothing",
     .args = {"--text", "--into", "out", "A.WS", "B.WS"},
     .before = plus(WITH_OUT, {{"out/b.ws.TXT", file("mine")}}),
     .err = "quib: file exists: out/B.WS.txt\n",
     .status = 2},
    // A text is as open as its document, within the umask (022 here).
    {.name = "IntoTakesTheDocumentsPermissions",
     .args = {"--text", "--into", "out", "A.WS", "B.WS"},
     .before = {{"A.WS", file(WS, 0600)}, {"B.WS", file(MEMO, 0666)}, {"out", dir()}},
     .out = "out/A.WS.txt\nout/B.WS.txt\n",
     .after = Tree{{"A.WS", file(WS, 0600)},
                   {"B.WS", file(MEMO, 0666)},
                   {"out", dir()},
                   {"out/A.WS.txt", file(WS_TEXT, 0600)},
                   {"out/B.WS.txt", file(MEMO_TEXT, 0644)}}},
    {.name = "IntoTwoFilesOfOneNameWritesNothing",
     .args = {"--text", "--into", "out", "B.WS", "sub/b.ws"},
     .before = plus(WITH_OUT, {{"sub", dir()}, {"sub/b.ws", file(MEMO)}}),
     .err = "quib: two files would be written to out/b.ws.txt\n",
     .status = 2},
    {.name = "IntoOneFileTwiceWritesNothing",
     .args = {"--text", "--into", "out", "B.WS", "*.WS"},
     .before = WITH_OUT,
     .err = "quib: two files would be written to out/B.WS.txt\n",
     .status = 2},

    // --report.
    {.name = "Report",
     .args = {"--report", "A.WS", "C.WS", "U.TXT", "E", "P"},
     .before = {{"A.WS", file(WS)},
                {"C.WS", file(CONVERTED)},
                {"U.TXT", file(UTF8)},
                {"E", file("")},
                {"P", file("\x7F"
                           "ELF\x02\x01\x01\0\0\0\0\0"s)}},
     .out = "A.WS: 76 bytes, 13 with bit 7 (1 after the end mark): WordStar document (bit-7 word "
            "ends, soft returns, soft spaces, soft hyphens, print controls, dot commands, 10 bytes "
            "of old text after the end mark)\n"
            "C.WS: 35 bytes, 0 with bit 7: 7-bit text with WordStar controls (end-of-file mark)\n"
            "U.TXT: 6 bytes, 2 with bit 7: UTF-8 text\n"
            "E: 0 bytes, 0 with bit 7: empty\n"
            "P: 12 bytes, 0 with bit 7: binary\n"
            "5 files: 129 bytes, 15 with bit 7\n"},
    {.name = "ReportAbbreviated",
     .args = {"--rep", "B.WS"},
     .before = TWO,
     .out = "B.WS: 6 bytes, 2 with bit 7: WordStar document (soft returns)\n"
            "1 file: 6 bytes, 2 with bit 7\n"},
    {.name = "ReportOfExtendedCharacters",
     .args = {"--report", "X.WS", "Y.WS", "Z"},
     .before = {{"X.WS", file("caf\x1B\x82\x1C\x8D\n")},
                {"Y.WS", file("\x1B\x82\x1C\x1B\x81\x1C\r\n")},
                {"Z", file("x")}},
     .out = "X.WS: 8 bytes, 2 with bit 7: WordStar document with extended characters (soft "
            "returns, 1 extended character)\n"
            "Y.WS: 8 bytes, 2 with bit 7: WordStar document with extended characters (2 "
            "extended characters)\n"
            "Z: 1 byte, 0 with bit 7: 7-bit text\n"
            "3 files: 17 bytes, 4 with bit 7\n"},
    {.name = "ReportOfOtherKinds",
     .args = {"--report", "N", "U", "S", "M"},
     .before = {{"N", file("a\x1B\x00\x1C"
                           "b\r\n"s)},
                {"U", file("\xFF\xFEH\0i\0\n\0"s)},
                {"S", file("Co\x1E"
                           "de\x1F\r\nx\r\n\x0C\r\n")},
                {"M", file(".pa\r\nDea\xF2 \x1B\xE9\x1C\x8D\n")}},
     .out = "N: 7 bytes, 0 with bit 7: WordStar document with extended characters (1 extended "
            "character)\n"
            "U: 8 bytes, 2 with bit 7: UTF-16 text\n"
            "S: 14 bytes, 0 with bit 7: 7-bit text with WordStar controls (soft hyphens, page "
            "breaks)\n"
            "M: 15 bytes, 3 with bit 7: WordStar document with extended characters (bit-7 word "
            "ends, soft returns, dot commands, page breaks, 1 extended character)\n"
            "4 files: 44 bytes, 5 with bit 7\n"},
    // Standard input: "-", or no filespec where it is no terminal; read once, named "-".
    {.name = "ReportOfStandardInputWithoutAFilespec",
     .args = {"--report"},
     .before = ONE,
     .out = "-: 0 bytes, 0 with bit 7: empty\n1 file: 0 bytes, 0 with bit 7\n"},
    {.name = "ReportOfStandardInputWhereItStands",
     .args = {"--report", "A.WS", "-", "B.WS", "-"},
     .before = TWO,
     .out = "A.WS: 76 bytes, 13 with bit 7 (1 after the end mark): WordStar document (bit-7 word "
            "ends, soft returns, soft spaces, soft hyphens, print controls, dot commands, 10 bytes "
            "of old text after the end mark)\n"
            "-: 8 bytes, 0 with bit 7: 7-bit text with WordStar controls (end-of-file mark)\n"
            "B.WS: 6 bytes, 2 with bit 7: WordStar document (soft returns)\n"
            "3 files: 90 bytes, 15 with bit 7\n",
     .input = "x\r\ny\r\n\x1A\x1A"},
    {.name = "TextOfStandardInput",
     .args = {"--text", "--paragraphs", "-"},
     .before = ONE,
     .out = WS_PARAGRAPHS,
     .input = WS},
    {.name = "TextOfStandardInputWithoutAFilespec",
     .args = {"--text"},
     .before = ONE,
     .out = MEMO_TEXT,
     .input = MEMO},
    {.name = "TextOfStandardInputThatIsNoWordStar",
     .args = {"--text", "--paragraphs", "--", "-"},
     .before = ONE,
     .out = "x\n",
     .err = "quib: -: no byte has bit 7, so no soft return can be told: its lines are kept\n",
     .input = "x\r\n"},
    {.name = "IntoWithStandardInput",
     .args = {"--text", "--into", "out", "-"},
     .before = WITH_OUT,
     .err = "quib: standard input has no name for --into\n",
     .status = 2,
     .input = MEMO},
    {.name = "ConversionLeavesStandardInputAlone",
     .args = {"-", "B.WS"},
     .before = TWO,
     .out = "B.WS\n",
     .after = Tree{{"A.WS", file(WS)}, {"B.WS", file("Memo\r\n")}},
     .input = MEMO},
    {.name = "ReportEveryFilespecSearchedFirst",
     .args = {"--report", "A.WS", "NONE"},
     .before = ONE,
     .err = "quib: can't open NONE: No such file or directory\n",
     .status = 2},

    // Options that do not go together, and malformed ones: refused before any file is looked
    // at, with the hint.
    {.name = "TextAndReport",
     .args = {"--text", "--report", "A.WS"},
     .before = ONE,
     .err = "quib: --text and --report exclude each other\n" + TRY,
     .status = 2},
    {.name = "TextAndFast",
     .args = {"--text", "-f", "NONE"},
     .before = ONE,
     .err = "quib: --text and -f exclude each other\n" + TRY,
     .status = 2},
    {.name = "TextAndQuery",
     .args = {"-fq", "--text", "A.WS"},
     .before = ONE,
     .err = "quib: --text and -f exclude each other\n" + TRY,
     .status = 2},
    {.name = "ReportAndQuery",
     .args = {"A.WS", "-q", "--report"},
     .before = ONE,
     .err = "quib: --report and -q exclude each other\n" + TRY,
     .status = 2},
    {.name = "ReportAndFast",
     .args = {"--report", "-f"},
     .before = ONE,
     .err = "quib: --report and -f exclude each other\n" + TRY,
     .status = 2},
    {.name = "ParagraphsWithoutText",
     .args = {"--paragraphs", "A.WS"},
     .before = ONE,
     .err = "quib: --paragraphs needs --text\n" + TRY,
     .status = 2},
    {.name = "IntoWithoutText",
     .args = {"--into", "out", "A.WS"},
     .before = WITH_OUT,
     .err = "quib: --into needs --text or --html\n" + TRY,
     .status = 2},
    {.name = "HtmlAndText",
     .args = {"--html", "--text", "A.WS"},
     .before = ONE,
     .err = "quib: --text and --html exclude each other\n" + TRY,
     .status = 2},
    {.name = "HtmlAndReport",
     .args = {"--report", "--html", "A.WS"},
     .before = ONE,
     .err = "quib: --report and --html exclude each other\n" + TRY,
     .status = 2},
    {.name = "HtmlAndQuery",
     .args = {"--html", "-q", "A.WS"},
     .before = ONE,
     .err = "quib: --html and -q exclude each other\n" + TRY,
     .status = 2},
    {.name = "HtmlWithParagraphs",
     .args = {"--html", "--paragraphs", "A.WS"},
     .before = ONE,
     .err = "quib: --paragraphs needs --text\n" + TRY,
     .status = 2},
    {.name = "HAloneIsAmbiguous",
     .args = {"--h", "A.WS"},
     .before = ONE,
     .err = "quib: option '--h' is ambiguous; possibilities: '--html' '--help'\n" + TRY,
     .status = 2},
    {.name = "HtmlWithNotesTooLongToHold",
     .args = {"--html", "--into", "out", "A.WS"},
     .before = {{"A.WS", file(too_many_notes())}, {"out", dir()}},
     .err = "quib: A.WS: its notes are too long to hold (more than 1 MiB)\n",
     .status = 2},
    {.name = "IntoWithoutFolder",
     .args = {"--text", "A.WS", "--into"},
     .before = ONE,
     .err = "quib: option '--into' requires an argument\n" + TRY,
     .status = 2},
    {.name = "IntoAnEmptyFolderName",
     .args = {"--text", "--into=", "A.WS"},
     .before = ONE,
     .err = "quib: option '--into' requires a directory\n" + TRY,
     .status = 2},
    {.name = "TextWithAnArgument",
     .args = {"--te=yes", "A.WS"},
     .before = ONE,
     .err = "quib: option '--text' doesn't allow an argument\n" + TRY,
     .status = 2},
    {.name = "UnknownLongOption",
     .args = {"--text", "--fast", "A.WS"},
     .before = ONE,
     .err = "quib: unrecognized option '--fast'\n" + TRY,
     .status = 2},
    {.name = "BadLetterWithText",
     .args = {"--text", "-x", "A.WS"},
     .before = ONE,
     .err = "quib: bad option x\n" + TRY,
     .status = 2},
    {.name = "HelpWordWithTextIsABadLetter",
     .args = {"--text", "-h"},
     .before = ONE,
     .err = "quib: bad option h\n" + TRY,
     .status = 2},
    {.name = "BadLetterOfAConversion",
     .args = {"-fz", "A.WS"},
     .before = ONE,
     .err = "quib: bad option z\n" + TRY,
     .status = 2},

    // Help: -h alone is the screen as it was; --help adds the hosts' options and statuses.
    {.name = "HelpShortIsTheScreenAlone", .args = {"-h"}, .before = ONE, .out = e2e::help_text()},
    {.name = "HelpLong", .args = {"--help"}, .before = ONE, .out = host_help_text()},
    {.name = "HelpAbbreviated", .args = {"A.WS", "--he"}, .before = ONE, .out = host_help_text()},
    {.name = "HelpDecidesBeforeALaterRefusal",
     .args = {"--text", "--help", "--bogus"},
     .before = ONE,
     .out = host_help_text()},
    {.name = "VersionAbbreviated", .args = {"--v"}, .before = ONE, .out = e2e::version_line()},
};

// The base supplies `root`, the folder the case runs in, and makes the suite take a Case as its
// parameter.
class Reading : public e2e::CaseInFolder<Case> {};

// Makes the folder, runs quib once in it and compares the four things a user can observe: both
// streams, the exit status and the files.
TEST_P(Reading, Runs) {
    const Case& c = GetParam();
    e2e::make_tree(root.path(), c.before);
    e2e::Run run;
    run.args = c.args;
    // Empty in all rows but those about the shell's part, such as the redirection to /dev/full;
    // those rows give no `args`.
    run.script = c.shell;
    // The rows name their files by relative paths, and the expected output repeats these, so quib
    // has to run inside the folder.
    run.cwd = root.path();
    run.input = c.input;
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_EQ(outcome.out, c.out);
    // Takes the whole outcome, not just its error text, and returns a result that can explain a
    // mismatch. The pattern goes first, as it may hold "%?".
    EXPECT_TRUE(e2e::error_matches(c.err, outcome));
    EXPECT_EQ(outcome.status, c.status);
    // The whole folder is compared, not only the files the row names, so an extra file left by
    // quib fails the row as well. Without an `after` the folder must equal `before`, which is how
    // the table proves that reading changes nothing.
    EXPECT_EQ(e2e::read_tree(root.path()), c.after.value_or(c.before));
}

// The tests are called E2E/Reading.Runs/ followed by the name of the row.
INSTANTIATE_TEST_SUITE_P(E2E, Reading, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Without this function the tests would be numbered, and a row put
                             // into the middle would rename those after it.
                             return std::string(info.param.name);
                         });

// A text that cannot be written whole leaves no file under its name: the one before it stays,
// the unfinished one goes.
TEST(Reading, IntoAFailedTextLeavesNoFileUnderItsName) {
    // The failure is caused by a file quib may not read. Root reads a file whatever its mode, so
    // the run has to give up root, which in turn takes root to do.
    if (!e2e::can_run_as_nobody()) {
        GTEST_SKIP() << "needs root and setpriv";
    }
    // TEST doesn't use the class Reading, in spite of the shared name, so there is no `root` from
    // the fixture and the test makes its own.
    e2e::TempDir root;
    // B.WS has mode 0600 and belongs to the user running the test, so nobody can't open it; A.WS
    // has the default mode and is read before it.
    e2e::make_tree(root.path(), {{"A.WS", file(WS)}, {"B.WS", file(MEMO, 0600)}, {"out", dir()}});
    // The folder too belongs to the user running the test, and nobody must be able to create files
    // in it. chmod sets the mode in full, while a mode given at creation would be cut by the
    // umask. If this failed, the run would stop at A.WS and prove nothing about B.WS.
    ASSERT_EQ(chmod(root.at("out").c_str(), 0777), 0);
    e2e::Run run;
    // The order matters: the good document comes first, so the run has one finished text to keep
    // when it fails on the second.
    run.args = {"--text", "--into", "out", "A.WS", "B.WS"};
    run.cwd = root.path();
    run.as_nobody = true;
    const e2e::Outcome outcome = e2e::run_quib(run);
    // Just the text that was finished is listed; the failed one isn't announced.
    EXPECT_EQ(outcome.out, "out/A.WS.txt\n");
    EXPECT_TRUE(e2e::error_matches("quib: I/O error: B.WS: Permission denied\n", outcome));
    EXPECT_EQ(outcome.status, 2);
    // Lists all names in the folder, so this rules out a partial B.WS.txt as well as an unfinished
    // text left under another name.
    EXPECT_EQ(e2e::names_in(root.at("out")), std::vector<std::string>{"A.WS.txt"});
    EXPECT_EQ(e2e::read_file(root.at("out/A.WS.txt")), WS_TEXT);
}

// --- The real documents.

bool well_formed_utf8(const std::string& text) {
    // The step is missing from the loop's head because i moves by the length of the character just
    // checked. Empty text passes, which is why the caller tests for that separately.
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The lead byte tells the length: below 0x80 one byte, from 0xF0 four, from 0xE0 three,
        // otherwise two. For 0xC3 0xA9 the lead 0xC3 gives two. A lead that can't begin a
        // character also gets a length here and is refused in the next step.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only write ASCII the long
        // way, and leads above 0xF4 lie beyond U+10FFFF. The last test catches a character cut off
        // by the end of the text, and it has to come before the loop below, which reads text[i +
        // k].
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || text.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            // A continuation byte has the form 10xxxxxx, so its top two bits, masked by 0xC0, must
            // give 0x80.
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Everything but white space and hyphens, in order: what --paragraphs must keep of --text.
std::string letters(const std::string& text) {
    // Joining lines changes blanks, line ends and hyphens, so these are left out on both sides of
    // the comparison. "cata-\n loged." and "cataloged." both give "cataloged.". Typed hyphens go
    // too, since the output doesn't tell them from soft ones.
    std::string kept;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\t' && c != '\f' && c != '-') {
            kept += c;
        }
    }
    return kept;
}

// For runs that need nothing but arguments and a folder; standard input stays at the default of
// Run.
e2e::Outcome run_in(const std::string& cwd, const std::vector<std::string>& args) {
    e2e::Run run;
    run.args = args;
    run.cwd = cwd;
    return e2e::run_quib(run);
}

// Splits at line feeds and keeps empty lines. A line feed at the very end adds no further empty
// line, and a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Lets one function serve documents, with "\r\n", and quib's text, with "\n". Only a plain
        // 0x0D is dropped: the 0x8D of a soft return stays on the line, and the callers clear or
        // skip it.
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string folded(std::string text) {
    for (char& c : text) {
        // Bit 7 is cleared before the case is folded, so ".PA" and ".p\xE1" both become ".pa". The
        // mask also keeps the value within the range that tolower accepts, whatever the sign of
        // char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c & 0x7F)));
    }
    return text;
}

// What a header line holds as text: its printable characters, without the blanks around them.
std::string header_text(const std::string& rest) {
    std::string text;
    for (char c : rest) {
        // Bit 7 is cleared before the test, so a soft space 0xA0 becomes a blank and 0x8D becomes
        // the control 0x0D, which is then dropped.
        const char low = static_cast<char>(c & 0x7F);
        if (low >= ' ' && low != 0x7F) {
            text += low;
        }
    }
    // For ".he Letter" the caller passes " Letter" and gets "Letter". Blanks inside the header are
    // kept.
    const size_t start = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    // A header of blanks alone has no start, and substr would throw for npos, so it gives an empty
    // string. The caller expects no line for such a header.
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// The parameter is a folder of real documents and whether it must be there.
class SampleText : public testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(SampleText, IsCleanText) {
    const auto& [folder, always_there] = GetParam();
    const std::vector<std::string> names = e2e::sample_names(folder);
    // An empty bundled folder is an error, as the test would otherwise pass without checking a
    // document. The shared folder may be absent, and then the test is skipped.
    if (names.empty()) {
        ASSERT_FALSE(always_there) << "no samples in " << folder;
        GTEST_SKIP() << "no samples in " << folder;
    }
    // One folder serves all samples: the copies stay in it for the report at the end, while "cut"
    // is written anew for each sample.
    e2e::TempDir root;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes = e2e::read_file(std::string(folder) + "/" + name);
        // quib gets a copy and not the sample itself, so a fault in quib can't damage the
        // collection. The copy is compared with `bytes` at the end of each round.
        e2e::write_file(root.at(name), bytes);
        const size_t mark = bytes.find('\x1A');
        // Must stop the test: the code below uses `mark` as a length and as an offset into the
        // bytes, and npos would lead far outside them.
        ASSERT_NE(mark, std::string::npos) << "every sample has its end mark";
        e2e::write_file(root.at("cut"), bytes.substr(0, mark));

        const e2e::Outcome text = run_in(root.path(), {"--text", name});
        // Stops at a failed run, whose output would only make the checks below fail in turn.
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_TRUE(well_formed_utf8(text.out));
        EXPECT_FALSE(text.out.empty());
        for (char c : text.out) {
            // Unsigned on purpose: where char is signed, the bytes of a UTF-8 character are
            // negative and would count as control bytes. Tab, line feed and form feed are the
            // controls a text may hold.
            const auto byte = static_cast<uint8_t>(c);
            ASSERT_TRUE(byte >= 0x20 || c == '\t' || c == '\n' || c == '\f')
                << "control byte " << int(byte);
        }
        std::istringstream lines(text.out);
        for (std::string line; std::getline(lines, line);) {
            // A point followed by a letter or a second point would be a command or comment line
            // that got through. A line such as ".5 inch" is allowed.
            const bool dot_command =
                line.size() >= 2 && line[0] == '.' &&
                (std::isalpha(static_cast<unsigned char>(line[1])) || line[1] == '.');
            EXPECT_FALSE(dot_command) << line;
        }
        // Nothing after the end mark: the text is that of the bytes before it.
        EXPECT_EQ(run_in(root.path(), {"--text", "cut"}).out, text.out);

        // A header's text is a line of its own; .pa and a form feed are alike a line holding
        // only a form feed, and no other line holds one.
        const std::vector<std::string> document = lines_of(bytes.substr(0, mark));
        // The text split the same way as the document, so the lines can be counted and searched
        // for whole.
        const std::vector<std::string> text_lines = lines_of(text.out);
        // Starts with the form feeds written in the document itself; the loop adds one for each
        // .pa line. Counting stops at the mark, since what lies behind it isn't part of the text.
        size_t page_breaks = std::count(bytes.data(), bytes.data() + mark, '\x0C');
        for (const std::string& line : document) {
            // A line shorter than three characters gives a shorter command and matches nothing
            // below.
            const std::string command = folded(line.substr(0, 3));
            page_breaks += command == ".pa" ? 1 : 0;
            // .he and .h1 to .h5 are the headers looked for. The length is checked before
            // command[2] is read, as lines like ".h" or "" also come here.
            if (command == ".he" || (command.size() == 3 && command.starts_with(".h") &&
                                     command[2] >= '1' && command[2] <= '5')) {
                // The command has been matched, so the line has at least three characters and
                // substr(3) is valid; it's empty for a bare ".he".
                const std::string header = header_text(line.substr(3));
                EXPECT_TRUE(header.empty() || std::ranges::count(text_lines, header) != 0)
                    << header;
            }
        }
        // As many lines holding just a form feed as the document has breaks, so a break that is
        // lost or doubled shows up here.
        EXPECT_EQ(std::ranges::count(text_lines, "\f"), page_breaks);
        for (const std::string& line : text_lines) {
            EXPECT_TRUE(line == "\f" || line.find('\f') == std::string::npos) << line;
            EXPECT_FALSE(line.ends_with(' ') || line.ends_with('\t')) << line;
        }

        // Every word of the text, in order; a line not joined to another byte for byte.
        const e2e::Outcome paragraphs = run_in(root.path(), {"--text", "--paragraphs", name});
        EXPECT_EQ(paragraphs.status, 0);
        // Compares all letters of the document at once, so a word lost, repeated or moved in
        // joining fails here before the paragraphs are matched line by line.
        EXPECT_EQ(letters(paragraphs.out), letters(text.out));
        // Index of the first line of the text that no paragraph has claimed yet. It only moves
        // forward, so the paragraphs must use up the lines in order.
        size_t next = 0;
        for (const std::string& paragraph : lines_of(paragraphs.out)) {
            EXPECT_FALSE(paragraph.ends_with(' ') || paragraph.ends_with('\t')) << paragraph;
            // The lines of the text it was made of: as many as hold its letters.
            const size_t first = next;
            // Counted in bytes without blanks and hyphens, the measure also used for the lines it
            // is made of.
            const size_t wanted = letters(paragraph).size();
            // Takes at least one line, so an empty paragraph or a form feed, with no letters,
            // claims its own line. For the WS document at the top, the last paragraph has 28
            // letters: its first line holds 22, so the next is taken as well, and its 6 complete
            // them.
            for (size_t held = 0; next < text_lines.size() && (next == first || held < wanted);) {
                held += letters(text_lines[next]).size();
                ++next;
            }
            // A paragraph made of one line was not joined to anything, so --paragraphs had no
            // reason to touch it, not even its double blanks.
            if (next - first == 1) {
                EXPECT_EQ(paragraph, text_lines[first]);
            }
        }
        // Lines left over would mean that paragraphs are missing at the end, including empty ones,
        // which the comparison of letters can't notice.
        EXPECT_EQ(next, text_lines.size());

        EXPECT_EQ(e2e::read_file(root.at(name)), bytes);
    }

    // Each is a WordStar document, and the report counts what a conversion changes.
    std::vector<std::string> args = {"--report"};
    // The report lists files in the order of the command line, so its lines can be matched with
    // `names` one by one.
    args.insert(args.end(), names.begin(), names.end());
    const e2e::Outcome described = run_in(root.path(), args);
    EXPECT_EQ(described.status, 0);
    std::istringstream lines(described.out);
    size_t high = 0;
    for (const std::string& name : names) {
        std::string line;
        std::getline(lines, line);
        const std::string bytes = e2e::read_file(root.at(name));
        // Counts the whole file, with what lies behind the end mark, as the report does in its
        // first number.
        const size_t count =
            std::count_if(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
        high += count;
        EXPECT_TRUE(line.starts_with(name + ": " + std::to_string(bytes.size()) + " bytes, " +
                                     std::to_string(count) + " with bit 7"))
            << line;
        // The part of the line after the colon and blank may also go on as "with extended
        // characters"; both kinds begin with these words.
        EXPECT_NE(line.find(": WordStar document"), std::string::npos) << line;
    }
    std::string totals;
    // The line after the last file is the totals. If the report left out a file, this read would
    // meet the wrong line or none.
    std::getline(lines, totals);
    EXPECT_TRUE(totals.starts_with(std::to_string(names.size()) + " files: ")) << totals;
    // The blank in front keeps a wrong total from passing by its last digits: " 15 with bit 7"
    // doesn't match "115 with bit 7".
    EXPECT_TRUE(totals.ends_with(" " + std::to_string(high) + " with bit 7")) << totals;
}

// The two folders come from macros; only the bundled one has to hold samples.
INSTANTIATE_TEST_SUITE_P(E2E, SampleText,
                         testing::Values(std::make_tuple(QUIB_BUNDLED_SAMPLES_DIR, true),
                                         std::make_tuple(QUIB_SHARED_SAMPLES_DIR, false)),
                         [](const testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
                             // The flag differs between the two rows, so it's enough to give them
                             // distinct names.
                             return std::get<1>(info.param) ? "Bundled" : "Shared";
                         });

} // namespace
