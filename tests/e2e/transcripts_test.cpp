// Whole runs of quib as a user sees them: the words typed (to quib itself, or to bash where the
// shell's part is the point), standard input, the files before; then standard output, standard
// error, the exit status and every file after (temporaries included). The runs every host's
// suite makes are the shared rows of tests/tables/transcripts.json (Shared/...); CASES holds
// those of the POSIX build alone, or whose files this table makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <sstream>

#include "harness.h"
#include "tests/tables/tables.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::fifo;
using e2e::file;
using e2e::link;
using e2e::sorted_lines;
using e2e::Tree;

namespace {

// The shared fixtures (WordStar text: bit 7 on the last letter of words, soft returns 0x8D,
// soft spaces 0xA0, and bytes after an end-of-file mark), each with the text it has to become,
// written out here by hand.
const std::string WS = tables::fixture("WS");
// What a conversion makes of WS. Unlike --text, it keeps the end mark and the bytes behind it,
// though these are converted too. The s suffix is needed for the NUL at the end, which a plain
// literal would lose.
const std::string TXT = "Dear Sir,\r\n"
                        "The report is done.\r\n"
                        "\x1A"
                        "after EOF\x7F\0"s;
const std::string MEMO = tables::fixture("MEMO");
// A soft return becomes a full "\r\n" in a converted file; only --text writes bare line feeds.
const std::string MEMO_TXT = "Memo\r\n";
const std::string NOTE = tables::fixture("NOTE");
// NOTE and MEMO differ so that a row with several files can show that each got its own text back
// and not that of a neighbour.
const std::string NOTE_TXT = "Note\r\n";
// Has no converted form: it stands under the temporary names, in some row or other, and must come
// through each run unchanged.
const std::string OLD = tables::fixture("OLD");

// Test data that holds each byte value, NUL and 0x1A included, from 256 bytes up. The same length
// gives the same bytes on each call.
std::string every_byte(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // 7 has no factor in common with 256, so 256 bytes in a row hold all values once. i / 256
        // shifts the next run by one: byte 0 is 0 and byte 256 is 1792 + 1, which leaves 1.
        // Neighbouring runs thus differ, and data moved by 256 bytes doesn't look right.
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}
// Several of the host's blocks and a part of one; then exactly one.
const std::string BIG = every_byte(3 * 262144 + 17);
// Nothing is left over after the whole block, whereas BIG ends with a part of 17 bytes. Together
// they check both ways a file can end.
const std::string BLOCK = every_byte(262144);

// Begins with the colon, so a row writes the name as typed and adds this.
const std::string NO_SUCH = ": No such file or directory\n";
// The second temporary name is already taken. Rows use it to stop a conversion halfway: the new
// text is written to @!QUIB00.TMP, but the document can't be moved aside, so it stays as it was
// and the run ends with status 2.
const std::string EXISTS = ": @!QUIB01.TMP: File exists\n";

// Like the cases for reading, a row is written with designated initializers, which must keep the
// order of these members.
struct Case {
    const char* name;
    std::vector<std::string> args = {};
    // Made before the run, and also the expected result when `after` is left out.
    Tree before;
    std::string out = ""; // "%R" stands for the tree's root
    std::string err = ""; // "%R" as in `out`; "%?" for any text within a line
    // Has no default, so each row says how its run has to end.
    int status;
    // A row that changes one file still lists the others, since the whole tree is compared.
    std::optional<Tree> after = std::nullopt; // none: every file as before
    std::string input = "";
    // A folder below the root to run in; empty means the root itself.
    std::string cwd = "";
    std::string shell = ""; // typed to bash instead (quib on its PATH); `args` unused
    // A directory yields its entries in an order that depends on the file system. The flag
    // compares the lines sorted and so gives up the check of their order; leave it off where the
    // command line or the shell fixes the order.
    bool any_order = false; // the lines of several matches in one directory come in its order
};

// Found by GoogleTest through the type of its argument; it keeps failure messages to the name of
// the row instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Tree ONE = {{"A.DOC", file(WS)}};
const Tree ONE_DONE = {{"A.DOC", file(TXT)}};
// Two levels, so rows can show that naming one path leaves the other document alone.
const Tree IN_DOCS = {
    {"DOCS", dir()}, {"DOCS/A.DOC", file(WS)}, {"DOCS/SUB", dir()}, {"DOCS/SUB/B.DOC", file(MEMO)}};
// B.DOC is still unconverted: this is the result of naming DOCS/A.DOC by its path.
const Tree IN_DOCS_DONE = {{"DOCS", dir()},
                           {"DOCS/A.DOC", file(TXT)},
                           {"DOCS/SUB", dir()},
                           {"DOCS/SUB/B.DOC", file(MEMO)}};
// Four files for three lines of replies: the last question meets the end of the input, which
// counts as no.
const Tree FOUR = {
    {"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}, {"C.DOC", file(NOTE)}, {"D.DOC", file(WS)}};
// Upper-case .WS names for the rows that let bash expand *.WS, which it does in sorted order.
const Tree THREE_WS = {{"A.WS", file(WS)}, {"B.WS", file(MEMO)}, {"C.WS", file(NOTE)}};

// `count` documents D001.WS...: before, after, and the names.
Tree numbered(size_t count, bool converted) {
    // Serves as `before` and, with `converted` set, as `after` of the same row, so both trees hold
    // the same names.
    Tree tree;
    for (size_t i = 1; i <= count; ++i) {
        char name[16];
        // Padded to three digits so that sorted order is also the order of the numbers up to
        // D999.WS: without it D10 would stand before D2. Such a name takes 7 characters and the
        // NUL; snprintf cuts anything that exceeds the buffer.
        std::snprintf(name, sizeof name, "D%03zu.WS", i);
        tree[name] = file(converted ? MEMO_TXT : MEMO);
    }
    return tree;
}
// The names in the order of the tree. A row uses them both as the arguments and, through lines_of,
// as the expected output, so the two agree whatever that order is; for the row with a glob it has
// to be the sorted order of the shell.
std::vector<std::string> names_of(const Tree& tree) {
    std::vector<std::string> names;
    for (const auto& [name, node] : tree) {
        names.push_back(name);
    }
    return names;
}
// What quib prints when it converts these files without a question: each name on its own line.
std::string lines_of(const std::vector<std::string>& names) {
    std::string lines;
    for (const std::string& name : names) {
        lines += name + "\n";
    }
    return lines;
}

// 200 characters are within the 255 bytes that Linux allows for a name, so the file is merely
// missing.
const std::string X200(200, 'X');
// One byte more than a name may have, so the system itself refuses it and the error differs from
// that of X200.
const std::string N256(256, 'N');

// The rows cover two ways of converting. Without -f quib works through @!QUIB00.TMP and
// @!QUIB01.TMP: a leftover file under the first is replaced, one under the second stops the run,
// and a document bearing such a name is refused in any case of letters. With -f the file is
// rewritten in place, so the same name is accepted. In the -q rows the reply read is printed after
// the question, since input from a pipe isn't echoed.
const Case CASES[] = {
    // "--" and the options around it; the help screen and the option letters are the rows every
    // suite shares (options_test.cpp).
    {.name = "HelpWordAfterDoubleDashIsAFile",
     .args = {"--", "-h"},
     .before = {{"-h", file(WS)}},
     .out = "-h\n",
     .status = 0,
     .after = Tree{{"-h", file(TXT)}}},
    {.name = "LongOptionAfterDoubleDashIsAFile",
     .args = {"--", "--help"},
     .before = {{"--help", file(WS)}},
     .out = "--help\n",
     .status = 0,
     .after = Tree{{"--help", file(TXT)}}},
    {.name = "OptionLetterAfterDoubleDashIsAFilespec",
     .args = {"--", "-q"},
     .before = ONE,
     .err = "quib: can't open -q" + NO_SUCH,
     .status = 2},
    {.name = "OptionsBeforeDoubleDashApplyToEveryFile",
     .args = {"A.DOC", "-q", "--", "B.DOC"},
     .before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}},
     .out = "quib A.DOC? y\nquib B.DOC? y\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"B.DOC", file(MEMO_TXT)}},
     .input = "y\ny\n"},

    // Each word is one argument, byte for byte, as long as the host allows.
    {.name = "QuotedNameWithABlank",
     .before = {{"My", file(WS)}, {"Letter.WS", file(WS)}, {"My Letter.WS", file(WS)}},
     .out = "My Letter.WS\n",
     .status = 0,
     .after = Tree{{"My", file(WS)}, {"Letter.WS", file(WS)}, {"My Letter.WS", file(TXT)}},
     .shell = "quib 'My Letter.WS'"},
    {.name = "QuotesTabsAndUtf8AreNameBytes",
     .args = {"Brief \"f\xC3\xBCr\"\tAnn.WS"},
     .before = {{"Brief \"f\xC3\xBCr\"\tAnn.WS", file(WS)}},
     .out = "Brief \"f\xC3\xBCr\"\\tAnn.WS\n",
     .status = 0,
     .after = Tree{{"Brief \"f\xC3\xBCr\"\tAnn.WS", file(TXT)}}},
    {.name = "LineEndInsideAWordIsANameByte",
     .args = {"A\nB.WS"},
     .before = {{"A", file(WS)}, {"B.WS", file(WS)}, {"A\nB.WS", file(WS)}},
     .out = "A\\nB.WS\n",
     .status = 0,
     .after = Tree{{"A", file(WS)}, {"B.WS", file(WS)}, {"A\nB.WS", file(TXT)}}},
    {.name = "LongWordTaken",
     .args = {X200},
     .before = ONE,
     .err = "quib: can't open " + X200 + NO_SUCH,
     .status = 2},
    {.name = "NameLongerThanTheHostAllows",
     .args = {N256},
     .before = ONE,
     .err = "quib: can't open " + N256 + ": File name too long\n",
     .status = 2},
    {.name = "MoreWordsThanADosCommandLineHolds",
     .args = names_of(numbered(100, false)),
     .before = numbered(100, false),
     .out = lines_of(names_of(numbered(100, false))),
     .status = 0,
     .after = numbered(100, true)},
    {.name = "ShellGlobOfTwentyDocuments",
     .before = numbered(20, false),
     .out = lines_of(names_of(numbered(20, false))),
     .status = 0,
     .after = numbered(20, true),
     .shell = "quib *.WS"},

    // Selection: names, wildcards, directories, case.
    {.name = "NamedCaseVariantTakesTheExactSpelling",
     .args = {"foo.ws"},
     .before = {{"foo.ws", file(WS)}, {"FOO.WS", file(MEMO)}},
     .out = "foo.ws\n",
     .status = 0,
     .after = Tree{{"foo.ws", file(TXT)}, {"FOO.WS", file(MEMO)}}},
    {.name = "BothCaseVariantsConvert",
     .args = {"*.ws"},
     .before = {{"foo.ws", file(WS)}, {"FOO.WS", file(MEMO)}},
     .out = "FOO.WS\nfoo.ws\n",
     .status = 0,
     .after = Tree{{"foo.ws", file(TXT)}, {"FOO.WS", file(MEMO_TXT)}},
     .any_order = true},
    {.name = "DirectoryPrintedWithSlashes",
     .before = {{"w", dir()}, {"w/F1.WS", file(WS)}},
     .out = "w/F1.WS\n",
     .status = 0,
     .after = Tree{{"w", dir()}, {"w/F1.WS", file(TXT)}},
     .shell = "quib w"},
    {.name = "DoubledSlash",
     .args = {"DOCS//A.DOC"},
     .before = IN_DOCS,
     .out = "DOCS//A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "AbsoluteDirectory",
     .args = {"%R/DOCS/SUB"},
     .before = IN_DOCS,
     .out = "%R/DOCS/SUB/B.DOC\n",
     .status = 0,
     .after = Tree{{"DOCS", dir()},
                   {"DOCS/A.DOC", file(WS)},
                   {"DOCS/SUB", dir()},
                   {"DOCS/SUB/B.DOC", file(MEMO_TXT)}}},

    // Backslashes and colons are name characters: never separators, never drives.
    {.name = "BackslashNameBesideTheDirectoryItSpells",
     .before = {{"a\\b.WS", file(WS)}, {"a", dir()}, {"a/b.WS", file(MEMO)}},
     .out = "a\\b.WS\n",
     .status = 0,
     .after = Tree{{"a\\b.WS", file(TXT)}, {"a", dir()}, {"a/b.WS", file(MEMO)}},
     .shell = "quib '*.WS'"},
    {.name = "BackslashPathNamesNoDirectory",
     .args = {"DOCS\\A.DOC"},
     .before = IN_DOCS,
     .err = "quib: can't open DOCS\\A.DOC" + NO_SUCH,
     .status = 2},
    {.name = "ColonIsANameCharacter",
     .args = {"c:a.doc"},
     .before = {{"c:a.doc", file(WS)}, {"a.doc", file(MEMO)}},
     .out = "c:a.doc\n",
     .status = 0,
     .after = Tree{{"c:a.doc", file(TXT)}, {"a.doc", file(MEMO)}}},
    {.name = "DriveLetterAloneIsAName",
     .args = {"A:"},
     .before = ONE,
     .err = "quib: can't open A:" + NO_SUCH,
     .status = 2},

    // Hidden and system entries are never selected; read-only files are.
    {.name = "LinksAndFifosNotSelected",
     .args = {"*.*"},
     .before = {{"A.DOC", file(WS)},
                {"LINK.DOC", link("A.DOC")},
                {"PIPE.DOC", fifo()},
                {"DANGLING", link("NOWHERE")}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)},
                   {"LINK.DOC", link("A.DOC")},
                   {"PIPE.DOC", fifo()},
                   {"DANGLING", link("NOWHERE")}}},
    {.name = "FifoNamedExactly",
     .args = {"PIPE.DOC"},
     .before = {{"PIPE.DOC", fifo()}},
     .err = "quib: can't open PIPE.DOC: not a regular file (a FIFO)\n",
     .status = 2},
    {.name = "ReadOnlyFileConverted",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS, 0444)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT, 0444)}}},

    // Conversion and kept permission bits, in both modes.
    {.name = "PermissionBitsKept",
     .args = {"*.DOC"},
     .before = {{"A.DOC", file(WS, 0640)},
                {"B.DOC", file(MEMO, 0600)},
                {"C.DOC", file(NOTE, 04755)}},
     .out = "A.DOC\nB.DOC\nC.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT, 0640)},
                   {"B.DOC", file(MEMO_TXT, 0600)},
                   {"C.DOC", file(NOTE_TXT, 04755)}},
     .any_order = true},
    // Every byte value, NUL included: a binary file, which only --force converts.
    {.name = "ManyBlocks",
     .args = {"--force", "A.DOC"},
     .before = {{"A.DOC", file(BIG)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(e2e::strip(BIG))}}},
    {.name = "ManyBlocksInPlace",
     .args = {"-f", "--force", "A.DOC"},
     .before = {{"A.DOC", file(BIG)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(e2e::strip(BIG))}}},
    {.name = "OneWholeBlock",
     .args = {"--force", "A.DOC"},
     .before = {{"A.DOC", file(BLOCK)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(e2e::strip(BLOCK))}}},
    {.name = "EmptyFileInPlace",
     .args = {"-f", "A.DOC"},
     .before = {{"A.DOC", file("")}},
     .out = "A.DOC\n",
     .status = 0},

    // Questions: one line of standard input per reply, its first character deciding; with -f
    // from the terminal, of which these runs have none.
    {.name = "QueryOneLinePerReply",
     .args = {"-q", "A.DOC", "B.DOC", "C.DOC", "D.DOC"},
     .before = FOUR,
     .out = "quib A.DOC? y\nquib B.DOC? Y\nquib C.DOC? n\nquib D.DOC? \n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)},
                   {"B.DOC", file(MEMO_TXT)},
                   {"C.DOC", file(NOTE)},
                   {"D.DOC", file(WS)}},
     .input = "y\nYes please\nnever\n"},
    {.name = "QueryTwoLinesAnswerTwo",
     .before = THREE_WS,
     .out = "quib A.WS? y\nquib B.WS? n\nquib C.WS? \n",
     .status = 0,
     .after = Tree{{"A.WS", file(TXT)}, {"B.WS", file(MEMO)}, {"C.WS", file(NOTE)}},
     .shell = "printf 'y\\nn\\n' | quib -q *.WS"},
    {.name = "QueryYesToEverything",
     .before = THREE_WS,
     .out = "quib A.WS? y\nquib B.WS? y\nquib C.WS? y\n",
     .status = 0,
     .after = Tree{{"A.WS", file(TXT)}, {"B.WS", file(MEMO_TXT)}, {"C.WS", file(NOTE_TXT)}},
     .shell = "yes | quib -q *.WS"},
    {.name = "QueryLastLineWithoutLineEnd",
     .args = {"-q", "A.DOC", "B.DOC"},
     .before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}},
     .out = "quib A.DOC? n\nquib B.DOC? y\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(WS)}, {"B.DOC", file(MEMO_TXT)}},
     .input = "n\ny"},
    // A reply that cannot be read is no answer, not the end of the input (which answers no).
    {.name = "QueryInputThatCannotBeReadEndsTheRun",
     .before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}},
     .out = "quib A.DOC? ",
     .err = "quib: read error: standard input: Bad file descriptor\n",
     .status = 2,
     .shell = "quib -q A.DOC B.DOC 0>/dev/null"},
    {.name = "QueryCarriageReturnSkips",
     .args = {"A.DOC", "-q"},
     .before = ONE,
     .out = "quib A.DOC? \\r\n",
     .status = 0,
     .input = "\ry\n"},

    // Standard output and standard error part ways.
    {.name = "RedirectedOutputLeavesTheErrorOnTheTerminal",
     .before = {{"A.WS", file(WS)}, {"B.WS", file(MEMO)}, {"@!QUIB01.TMP", file(OLD)}},
     .err = "quib: I/O error: A.WS" + EXISTS,
     .status = 2,
     .after = Tree{{"A.WS", file(WS)},
                   {"B.WS", file(MEMO)},
                   {"@!QUIB00.TMP", file(TXT)},
                   {"@!QUIB01.TMP", file(OLD)},
                   {"done.txt", file("A.WS\n")}},
     .shell = "quib *.WS > done.txt"},
    {.name = "FullStandardOutputEndsTheRunBeforeAnyFile",
     .before = {{"A.WS", file(WS)}, {"B.WS", file(MEMO)}},
     .err = "quib: write error: standard output: No space left on device\n",
     .status = 2,
     .shell = "quib A.WS B.WS > /dev/full"},

    // Leftovers and what stands under the temporary names.
    {.name = "LeftoverOldCopyInOtherCaseIsNoObstacle",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!quib01.tmp", file(OLD)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"@!quib01.tmp", file(OLD)}}},
    {.name = "LeftoverNewCopyReplaced",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS, 0640)}, {"@!QUIB00.TMP", file(BIG, 0666)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT, 0640)}}},
    {.name = "LeftoverNotSelectedByADirectory",
     .args = {"folder"},
     .before = {{"folder", dir()},
                {"folder/@!QUIB00.TMP", file(MEMO)},
                {"folder/A.DOC", file(WS)},
                {"folder/B.DOC", file(NOTE)}},
     .out = "folder/A.DOC\nfolder/B.DOC\n",
     .status = 0,
     .after =
         Tree{{"folder", dir()}, {"folder/A.DOC", file(TXT)}, {"folder/B.DOC", file(NOTE_TXT)}},
     .any_order = true},
    {.name = "TemporaryNamesInAnyCaseNotSelected",
     .args = {"*.*"},
     .before = {{"A.DOC", file(WS)}, {"@!quib00.tmp", file(MEMO)}, {"@!Quib01.Tmp", file(OLD)}},
     .out = "A.DOC\n",
     .status = 0,
     .after =
         Tree{{"A.DOC", file(TXT)}, {"@!quib00.tmp", file(MEMO)}, {"@!Quib01.Tmp", file(OLD)}}},
    {.name = "TemporaryNameNamedRefused",
     .args = {"@!QUIB00.TMP"},
     .before = {{"@!QUIB00.TMP", file(WS)}},
     .out = "@!QUIB00.TMP\n",
     .err = "quib: I/O error: @!QUIB00.TMP\n",
     .status = 2},
    {.name = "TemporaryNameInOtherCaseNamedRefused",
     .args = {"@!quib01.tmp"},
     .before = {{"@!quib01.tmp", file(WS)}},
     .out = "@!quib01.tmp\n",
     .err = "quib: I/O error: @!quib01.tmp\n",
     .status = 2},
    {.name = "TemporaryNameNamedInPlace",
     .args = {"-f", "@!QUIB00.TMP"},
     .before = {{"@!QUIB00.TMP", file(WS)}},
     .out = "@!QUIB00.TMP\n",
     .status = 0,
     .after = Tree{{"@!QUIB00.TMP", file(TXT)}}},
    {.name = "DanglingLinkAtNewCopyNotFollowed",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB00.TMP", link("MADE.TXT")}},
     .out = "A.DOC\n",
     .err = "quib: I/O error: A.DOC: @!QUIB00.TMP: File exists\n",
     .status = 2},
};

// Works on its own copy of the text. `from` must not be empty, as an empty string is found
// everywhere and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the text just put in, so a replacement that itself contains `from`
    // isn't replaced again. With "%R/DOCS" and the root /tmp/x, the result is "/tmp/x/DOCS" and
    // the search resumes at the second slash.
    for (size_t at = text.find(from); at != text.npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One body for two sets of rows: the table above, as E2E, and the rows of the shared file, as
// Shared.
class Transcript : public testing::TestWithParam<Case> {};

TEST_P(Transcript, Run) {
    const Case& c = GetParam();
    // A new folder for each row, so nothing left by one run can be selected by the next.
    e2e::TempDir root;
    e2e::make_tree(root.path(), c.before);
    e2e::Run run;
    for (const std::string& arg : c.args) {
        // The folder's path is known only now, long after the table was built, which is why the
        // rows write %R. It's replaced in the arguments, the script and both expected streams, but
        // not in standard input or the trees.
        run.args.push_back(replace_all(arg, "%R", root.path()));
    }
    run.script = replace_all(c.shell, "%R", root.path());
    run.input = c.input;
    // The tree is made and read back from the root even when quib runs in a folder below it, so
    // the paths in `before` and `after` don't depend on `cwd`.
    run.cwd = c.cwd.empty() ? root.path() : root.at(c.cwd);

    const e2e::Outcome outcome = e2e::run_quib(run);

    // Checked first and ends the test: after a run that was cut short, differences in output and
    // files would only hide the cause.
    ASSERT_FALSE(outcome.timed_out);
    const std::string expected = replace_all(c.out, "%R", root.path());
    if (c.any_order) {
        // Both sides are sorted, so a missing or doubled line still fails; only the order is free.
        EXPECT_EQ(sorted_lines(outcome.out), sorted_lines(expected));
    } else {
        EXPECT_EQ(outcome.out, expected);
    }
    const std::string expected_err = replace_all(c.err, "%R", root.path());
    // %R has been replaced by now, but "%?" is still in the pattern and is matched here.
    EXPECT_TRUE(e2e::error_matches(expected_err, outcome));
    EXPECT_EQ(outcome.status, c.status);
    // Catches a forgotten temporary file, a changed mode and a converted neighbour alike, since
    // the whole tree has to match.
    EXPECT_EQ(e2e::read_tree(root.path()), c.after.value_or(c.before));
}

// ValuesIn copies the rows, whose names point to string literals and so stay valid.
INSTANTIATE_TEST_SUITE_P(E2E, Transcript, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The runs every host's suite makes (tests/tables/transcripts.json), in POSIX's terms.
const std::map<std::string, std::string> POSIX_TERMS = {{"/", "/"},
                                                        {"missing", "No such file or directory"},
                                                        {"no path", "No such file or directory"},
                                                        {"exists", "File exists"},
                                                        {"taken", "File exists"}};

std::string posix_text(const std::string& text) {
    // The shared rows write some words as terms that each host fills in. Several terms have the
    // same wording here: "missing" and "no path" both become "No such file or directory", and
    // "exists" and "taken" both "File exists".
    return tables::expand(text, POSIX_TERMS);
}

// Takes the result of a lookup as it is: a row without the key gives a null pointer and thus an
// empty string, so leaving out "err" demands that standard error stays empty.
std::string posix_lines(const tables::Json* lines) {
    std::string text;
    if (lines != nullptr) {
        for (const tables::Json& line : lines->items) {
            // The table holds lines without their ends; the line feed is added here, also to the
            // last one.
            text += posix_text(line.text) + "\n";
        }
    }
    return text;
}

Tree posix_tree(const tables::Json& files) {
    Tree tree;
    // keys and values run in parallel: the path at i belongs to the content at i.
    for (size_t i = 0; i < files.keys.size(); ++i) {
        const std::string& path = files.keys[i];
        // The content is given by a short word: "dir", "link:" with a target, "empty", or the name
        // of a fixture, with "*" behind it for its converted form. The fixed words are tested
        // first, so a fixture can't be called "dir" or "empty".
        const std::string& what = files.values[i].text;
        if (what == "dir") {
            tree[path] = dir();
        } else if (what.rfind("link:", 0) == 0) {
            // 5 is the length of "link:"; what follows is the target, which is stored as written
            // and need not exist.
            tree[path] = link(what.substr(5));
        } else if (what == "empty") {
            tree[path] = file("");
        } else if (!what.empty() && what.back() == '*') {
            // "WS*" stands for the fixture WS after conversion. The expected bytes come from
            // tables::strip, while the table above uses texts written out by hand for the small
            // fixtures. The test for an empty word comes first because back() needs a character.
            tree[path] = file(tables::strip(tables::fixture(what.substr(0, what.size() - 1))));
        } else {
            tree[path] = file(tables::fixture(what));
        }
    }
    return tree;
}

std::vector<Case> shared_cases() {
    // Case keeps only a pointer to its name, so the strings must outlive this function, hence
    // static. A deque leaves its elements in place when one is added at the end; a vector would
    // move them, and the pointers of earlier rows would dangle.
    static std::deque<std::string> names;
    std::vector<Case> cases;
    // Asks for the rows that apply to this host.
    for (const tables::Json& row : tables::transcript_rows("posix")) {
        names.push_back(tables::test_name(row.find("name")->text));
        // "name", "before", "status" and "args" are used without a check, so each row of the table
        // must have them. The other keys are optional.
        Case c{.name = names.back().c_str(),
               .before = posix_tree(*row.find("before")),
               .status = static_cast<int>(row.find("status")->integer)};
        for (const tables::Json& word : row.find("args")->items) {
            // Arguments go through the same terms as the output, so a path in the table gets this
            // host's separator.
            c.args.push_back(posix_text(word.text));
        }
        c.out = posix_lines(row.find("out"));
        c.err = posix_lines(row.find("err"));
        // Without the key `after` stays unset and the test compares with `before`. An empty object
        // would instead mean that no file is left.
        if (const tables::Json* after = row.find("after")) {
            c.after = posix_tree(*after);
        }
        if (const tables::Json* input = row.find("input")) {
            // Taken as it stands, without replacing terms: these are the bytes quib reads.
            c.input = input->text;
        }
        if (const tables::Json* cwd = row.find("cwd")) {
            c.cwd = cwd->text;
        }
        if (const tables::Json* any_order = row.find("any_order")) {
            c.any_order = any_order->flag;
        }
        // The copy in the vector keeps the pointer into `names`, not a string of its own.
        cases.push_back(c);
    }
    return cases;
}

// The prefix keeps these tests apart from those of the table above, so a shared row may have the
// same name as one there.
INSTANTIATE_TEST_SUITE_P(Shared, Transcript, testing::ValuesIn(shared_cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Where the order of the two streams is the point: both into one pipe, as on a terminal.
struct Interleaved {
    const char* name;
    std::vector<std::string> args;
    // Replies for the row with -q; the other row leaves it empty.
    std::string input;
    // Both streams in the order they arrived, compared exactly.
    std::string together;
};

// Both rows run into the @!QUIB01.TMP that the test puts in the way. The first stops at A.DOC, so
// B.DOC is never printed. The second declines B.DOC and fails on A.DOC after the yes, so the error
// must follow the question and its reply.
const Interleaved INTERLEAVED[] = {
    {"ErrorStandsAfterThePathItConcerns",
     {"A.DOC", "B.DOC"},
     "",
     "A.DOC\nquib: I/O error: A.DOC" + EXISTS},
    {"ErrorStandsAfterTheReply",
     {"-q", "B.DOC", "A.DOC"},
     "n\ny\n",
     "quib B.DOC? n\nquib A.DOC? y\nquib: I/O error: A.DOC" + EXISTS},
};

void PrintTo(const Interleaved& c, std::ostream* out) {
    *out << c.name;
}

// Kept apart from Transcript because here the two streams can't be told apart afterwards, so one
// expected text takes the place of two.
class InOrder : public testing::TestWithParam<Interleaved> {};

TEST_P(InOrder, Run) {
    const Interleaved& c = GetParam();
    e2e::TempDir root;
    // The file under the second temporary name causes the error; without it both rows would
    // succeed and there would be no order to check.
    const Tree before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}, {"@!QUIB01.TMP", file(OLD)}};
    e2e::make_tree(root.path(), before);
    e2e::Run run;
    run.args = c.args;
    run.input = c.input;
    run.cwd = root.path();
    // Sends both streams into one pipe. Output that quib held back in a buffer while it wrote the
    // error would arrive after it, and the comparison below would fail; with separate pipes this
    // would go unnoticed.
    run.merge_output = true;

    const e2e::Outcome outcome = e2e::run_quib(run);

    EXPECT_EQ(outcome.out, c.together);
    // The error has to end the run with 2 in both rows, even though the first file of the second
    // row was dealt with as asked.
    EXPECT_EQ(outcome.status, 2);
}

INSTANTIATE_TEST_SUITE_P(E2E, InOrder, testing::ValuesIn(INTERLEAVED),
                         [](const testing::TestParamInfo<Interleaved>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
