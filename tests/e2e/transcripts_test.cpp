// Whole runs of quib as a user sees them: the words typed (to quib itself, or to bash where the
// shell's part is the point), standard input, the files before; then standard output, standard
// error, the exit status and every file after (temporaries included).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "harness.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::fifo;
using e2e::file;
using e2e::link;
using e2e::sorted_lines;
using e2e::Tree;

namespace {

// WordStar text: bit 7 on the last letter of words, soft returns 0x8D, soft spaces 0xA0, and
// bytes after an end-of-file mark; then the same text as it has to come out.
const std::string WS = "Dea\xF2 Sir\xAC\x8D\n"
                       "Th\xE5\xA0report\xA0is\xA0"
                       "don\xE5.\x8D\n"
                       "\x1A"
                       "after\xA0"
                       "EOF\xFF\x80"s;
const std::string TXT = "Dear Sir,\r\n"
                        "The report is done.\r\n"
                        "\x1A"
                        "after EOF\x7F\0"s;
const std::string MEMO = "M\xE5mo\x8D\n";
const std::string MEMO_TXT = "Memo\r\n";
const std::string NOTE = "\xCE\xEF\xF4\xE5\x8D\n";
const std::string NOTE_TXT = "Note\r\n";
const std::string OLD = "old data\n";

std::string every_byte(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}
// Several of the host's blocks and a part of one; then exactly one.
const std::string BIG = every_byte(3 * 262144 + 17);
const std::string BLOCK = every_byte(262144);

const std::string NO_SUCH = ": No such file or directory\n";
const std::string EXISTS = ": @!QUIB01.TMP: File exists\n";

struct Case {
    const char* name;
    std::vector<std::string> args = {};
    Tree before;
    std::string out = ""; // "%R" stands for the tree's root
    std::string err = ""; // "%R" as in `out`; "%?" for any text within a line
    int status;
    std::optional<Tree> after = std::nullopt; // none: every file as before
    std::string input = "";
    std::string cwd = "";
    std::string shell = ""; // typed to bash instead (quib on its PATH); `args` unused
    bool any_order = false; // the lines of several matches in one directory come in its order
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Tree ONE = {{"A.DOC", file(WS)}};
const Tree ONE_DONE = {{"A.DOC", file(TXT)}};
const Tree IN_DOCS = {
    {"DOCS", dir()}, {"DOCS/A.DOC", file(WS)}, {"DOCS/SUB", dir()}, {"DOCS/SUB/B.DOC", file(MEMO)}};
const Tree IN_DOCS_DONE = {{"DOCS", dir()},
                           {"DOCS/A.DOC", file(TXT)},
                           {"DOCS/SUB", dir()},
                           {"DOCS/SUB/B.DOC", file(MEMO)}};
const Tree FOUR = {
    {"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}, {"C.DOC", file(NOTE)}, {"D.DOC", file(WS)}};
const Tree THREE_WS = {{"A.WS", file(WS)}, {"B.WS", file(MEMO)}, {"C.WS", file(NOTE)}};

// `count` documents D001.WS...: before, after, and the names.
Tree numbered(size_t count, bool converted) {
    Tree tree;
    for (size_t i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%03zu.WS", i);
        tree[name] = file(converted ? MEMO_TXT : MEMO);
    }
    return tree;
}
std::vector<std::string> names_of(const Tree& tree) {
    std::vector<std::string> names;
    for (const auto& [name, node] : tree) {
        names.push_back(name);
    }
    return names;
}
std::string lines_of(const std::vector<std::string>& names) {
    std::string lines;
    for (const std::string& name : names) {
        lines += name + "\n";
    }
    return lines;
}

const std::string X200(200, 'X');
const std::string N256(256, 'N');

const Case CASES[] = {
    // "--" and the options around it; the help screen and the option letters are the rows every
    // suite shares (options_test.cpp).
    {.name = "DoubleDashBeforeANameWithADash",
     .before = {{"-draft.ws", file(WS)}},
     .out = "-draft.ws\n",
     .status = 0,
     .after = Tree{{"-draft.ws", file(TXT)}},
     .shell = "quib -f -- -draft.ws"},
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
    {.name = "ExactName",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"B.DOC", file(MEMO)}}},
    {.name = "LowerCaseFindsUpperCase",
     .args = {"letter.doc"},
     .before = {{"LETTER.DOC", file(WS)}},
     .out = "LETTER.DOC\n",
     .status = 0,
     .after = Tree{{"LETTER.DOC", file(TXT)}}},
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
    {.name = "NameAsSpelledOnDisk",
     .args = {"*.DOC"},
     .before = {{"Letter.Doc", file(WS)}},
     .out = "Letter.Doc\n",
     .status = 0,
     .after = Tree{{"Letter.Doc", file(TXT)}}},
    {.name = "WildcardSeveral",
     .args = {"*.doc"},
     .before = {{"A.DOC", file(WS)}, {"b.doc", file(MEMO)}, {"C.TXT", file(NOTE)}},
     .out = "A.DOC\nb.doc\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"b.doc", file(MEMO_TXT)}, {"C.TXT", file(NOTE)}},
     .any_order = true},
    {.name = "StarWithoutDotOnlyNamesWithoutExtension",
     .args = {"*"},
     .before = {{"README", file(WS)}, {"A.DOC", file(MEMO)}},
     .out = "README\n",
     .status = 0,
     .after = Tree{{"README", file(TXT)}, {"A.DOC", file(MEMO)}}},
    {.name = "QuestionMark",
     .args = {"?.DOC"},
     .before = {{"A.DOC", file(WS)}, {"AB.DOC", file(MEMO)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"AB.DOC", file(MEMO)}}},
    {.name = "LongHostName",
     .args = {"*.wordstar"},
     .before = {{"chapter.one.WordStar", file(WS)}},
     .out = "chapter.one.WordStar\n",
     .status = 0,
     .after = Tree{{"chapter.one.WordStar", file(TXT)}}},
    {.name = "DirectoryPrintedWithSlashes",
     .before = {{"w", dir()}, {"w/F1.WS", file(WS)}},
     .out = "w/F1.WS\n",
     .status = 0,
     .after = Tree{{"w", dir()}, {"w/F1.WS", file(TXT)}},
     .shell = "quib w"},
    {.name = "DirectoryNameKeepsTypedCase",
     .args = {"docs"},
     .before = IN_DOCS,
     .out = "docs/A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "DirectoryWithTrailingSlash",
     .args = {"DOCS/"},
     .before = IN_DOCS,
     .out = "DOCS/A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "WildcardBehindDirectory",
     .args = {"docs/*.doc"},
     .before = IN_DOCS,
     .out = "docs/A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "NameTwoLevelsDown",
     .args = {"docs/sub/b.doc"},
     .before = IN_DOCS,
     .out = "docs/sub/B.DOC\n",
     .status = 0,
     .after = Tree{{"DOCS", dir()},
                   {"DOCS/A.DOC", file(WS)},
                   {"DOCS/SUB", dir()},
                   {"DOCS/SUB/B.DOC", file(MEMO_TXT)}}},
    {.name = "DoubledSlash",
     .args = {"DOCS//A.DOC"},
     .before = IN_DOCS,
     .out = "DOCS//A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "AbsolutePath",
     .args = {"%R/docs/a.doc"},
     .before = IN_DOCS,
     .out = "%R/docs/A.DOC\n",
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
    {.name = "CurrentDirectory",
     .args = {"."},
     .before = {{"A.DOC", file(WS)}, {"DOCS", dir()}, {"DOCS/B.DOC", file(MEMO)}},
     .out = "./A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"DOCS", dir()}, {"DOCS/B.DOC", file(MEMO)}}},
    {.name = "ParentDirectory",
     .args = {".."},
     .before = {{"A.DOC", file(WS)}, {"SUB", dir()}, {"SUB/B.DOC", file(MEMO)}},
     .out = "../A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"SUB", dir()}, {"SUB/B.DOC", file(MEMO)}},
     .cwd = "SUB"},
    {.name = "NameInParentDirectory",
     .args = {"../a.doc"},
     .before = {{"A.DOC", file(WS)}, {"SUB", dir()}},
     .out = "../A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"SUB", dir()}},
     .cwd = "SUB"},
    {.name = "FilespecsInCommandLineOrder",
     .args = {"B.DOC", "A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}},
     .out = "B.DOC\nA.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"B.DOC", file(MEMO_TXT)}}},
    {.name = "SameFileTwice",
     .args = {"*.DOC", "a.doc"},
     .before = ONE,
     .out = "A.DOC\nA.DOC\n",
     .status = 0,
     .after = ONE_DONE},
    {.name = "MissingFile",
     .args = {"MISSING.DOC"},
     .before = ONE,
     .err = "quib: can't open MISSING.DOC" + NO_SUCH,
     .status = 2},
    {.name = "WildcardMatchingNothing",
     .args = {"B*.WS"},
     .before = ONE,
     .err = "quib: can't open B*.WS" + NO_SUCH,
     .status = 2},
    {.name = "MissingDirectory",
     .args = {"NODIR/X.DOC"},
     .before = ONE,
     .err = "quib: can't open NODIR/X.DOC" + NO_SUCH,
     .status = 2},
    {.name = "SecondFilespecMissingConvertsNothing",
     .args = {"A.DOC", "NONE"},
     .before = ONE,
     .err = "quib: can't open NONE" + NO_SUCH,
     .status = 2},
    {.name = "OnlyDirectoriesMatch",
     .args = {"D*"},
     .before = IN_DOCS,
     .err = "quib: can't open D*" + NO_SUCH,
     .status = 2},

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
    {.name = "DotFilesHidden",
     .args = {"*.*"},
     .before = {{"A.DOC", file(WS)},
                {".HIDDEN.DOC", file(MEMO)},
                {".DIR", dir()},
                {".DIR/B.DOC", file(NOTE)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)},
                   {".HIDDEN.DOC", file(MEMO)},
                   {".DIR", dir()},
                   {".DIR/B.DOC", file(NOTE)}}},
    {.name = "DotFileNamedExactly",
     .args = {".hidden.doc"},
     .before = {{".HIDDEN.DOC", file(MEMO)}},
     .err = "quib: can't open .hidden.doc" + NO_SUCH,
     .status = 2},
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
    {.name = "LinkNamedExactly",
     .args = {"link.doc"},
     .before = {{"A.DOC", file(WS)}, {"LINK.DOC", link("A.DOC")}},
     .err = "quib: can't open link.doc" + NO_SUCH,
     .status = 2},
    {.name = "FifoNamedExactly",
     .args = {"PIPE.DOC"},
     .before = {{"PIPE.DOC", fifo()}},
     .err = "quib: can't open PIPE.DOC" + NO_SUCH,
     .status = 2},
    {.name = "LinkToDirectoryIsDirectory",
     .args = {"LDIR"},
     .before = {{"DOCS", dir()}, {"DOCS/A.DOC", file(WS)}, {"LDIR", link("DOCS")}},
     .out = "LDIR/A.DOC\n",
     .status = 0,
     .after = Tree{{"DOCS", dir()}, {"DOCS/A.DOC", file(TXT)}, {"LDIR", link("DOCS")}}},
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
    {.name = "ManyBlocks",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(BIG)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(e2e::strip(BIG))}}},
    {.name = "ManyBlocksInPlace",
     .args = {"-f", "A.DOC"},
     .before = {{"A.DOC", file(BIG)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(e2e::strip(BIG))}}},
    {.name = "OneWholeBlock",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(BLOCK)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(e2e::strip(BLOCK))}}},
    {.name = "EmptyFile",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file("")}},
     .out = "A.DOC\n",
     .status = 0},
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
    {.name = "QueryEmptyLineSkips",
     .args = {"-q", "A.DOC", "B.DOC"},
     .before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}},
     .out = "quib A.DOC? \n\nquib B.DOC? y\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(WS)}, {"B.DOC", file(MEMO_TXT)}},
     .input = "\ny\n"},
    {.name = "QueryCarriageReturnSkips",
     .args = {"A.DOC", "-q"},
     .before = ONE,
     .out = "quib A.DOC? \\r\n",
     .status = 0,
     .input = "\ry\n"},
    {.name = "QueryFastWithoutTerminalAnswersNo",
     .args = {"-fq", "A.DOC"},
     .before = ONE,
     .out = "quib A.DOC? \n",
     .status = 0,
     .input = "y\n"},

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
    {.name = "LeftoverOldCopyGivesTheReason",
     .before = {{"A.WS", file(WS)}, {"@!QUIB01.TMP", file(OLD)}},
     .out = "A.WS\n",
     .err = "quib: I/O error: A.WS" + EXISTS,
     .status = 2,
     .after = Tree{{"A.WS", file(WS)}, {"@!QUIB00.TMP", file(TXT)}, {"@!QUIB01.TMP", file(OLD)}},
     .shell = "quib A.WS"},
    {.name = "LeftoverOldCopyInOtherCaseIsNoObstacle",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!quib01.tmp", file(OLD)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"@!quib01.tmp", file(OLD)}}},
    {.name = "LeftoverOldCopyFailsLaterFilesUntouched",
     .args = {"DOCS/A.DOC", "B.DOC"},
     .before = {{"B.DOC", file(MEMO)},
                {"DOCS", dir()},
                {"DOCS/A.DOC", file(WS)},
                {"DOCS/@!QUIB01.TMP", file(OLD)}},
     .out = "DOCS/A.DOC\n",
     .err = "quib: I/O error: DOCS/A.DOC: DOCS/@!QUIB01.TMP: File exists\n",
     .status = 2,
     .after = Tree{{"B.DOC", file(MEMO)},
                   {"DOCS", dir()},
                   {"DOCS/A.DOC", file(WS)},
                   {"DOCS/@!QUIB00.TMP", file(TXT)},
                   {"DOCS/@!QUIB01.TMP", file(OLD)}}},
    {.name = "LeftoverOldCopyNoMatterInPlace",
     .args = {"-f", "A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB01.TMP", file(OLD)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"@!QUIB01.TMP", file(OLD)}}},
    {.name = "LeftoverNewCopyReplaced",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS, 0640)}, {"@!QUIB00.TMP", file(BIG, 0666)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT, 0640)}}},
    {.name = "LeftoverNotSelectedByAWildcard",
     .args = {"*.*"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB00.TMP", file(MEMO)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = ONE_DONE},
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
    {.name = "LinkAtNewCopyNotFollowed",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)},
                {"@!QUIB00.TMP", link("TARGET.TXT")},
                {"TARGET.TXT", file(OLD)}},
     .out = "A.DOC\n",
     .err = "quib: I/O error: A.DOC: @!QUIB00.TMP: File exists\n",
     .status = 2},
    {.name = "DanglingLinkAtNewCopyNotFollowed",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB00.TMP", link("MADE.TXT")}},
     .out = "A.DOC\n",
     .err = "quib: I/O error: A.DOC: @!QUIB00.TMP: File exists\n",
     .status = 2},
    {.name = "DirectoryAtNewCopy",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB00.TMP", dir()}},
     .out = "A.DOC\n",
     .err = "quib: I/O error: A.DOC: @!QUIB00.TMP: File exists\n",
     .status = 2},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != text.npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class Transcript : public testing::TestWithParam<Case> {};

TEST_P(Transcript, Run) {
    const Case& c = GetParam();
    e2e::TempDir root;
    e2e::make_tree(root.path(), c.before);
    e2e::Run run;
    for (const std::string& arg : c.args) {
        run.args.push_back(replace_all(arg, "%R", root.path()));
    }
    run.script = replace_all(c.shell, "%R", root.path());
    run.input = c.input;
    run.cwd = c.cwd.empty() ? root.path() : root.at(c.cwd);

    const e2e::Outcome outcome = e2e::run_quib(run);

    ASSERT_FALSE(outcome.timed_out);
    const std::string expected = replace_all(c.out, "%R", root.path());
    if (c.any_order) {
        EXPECT_EQ(sorted_lines(outcome.out), sorted_lines(expected));
    } else {
        EXPECT_EQ(outcome.out, expected);
    }
    const std::string expected_err = replace_all(c.err, "%R", root.path());
    EXPECT_TRUE(e2e::error_matches(expected_err, outcome));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(e2e::read_tree(root.path()), c.after.value_or(c.before));
}

INSTANTIATE_TEST_SUITE_P(E2E, Transcript, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Where the order of the two streams is the point: both into one pipe, as on a terminal.
struct Interleaved {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string together;
};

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

class InOrder : public testing::TestWithParam<Interleaved> {};

TEST_P(InOrder, Run) {
    const Interleaved& c = GetParam();
    e2e::TempDir root;
    const Tree before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}, {"@!QUIB01.TMP", file(OLD)}};
    e2e::make_tree(root.path(), before);
    e2e::Run run;
    run.args = c.args;
    run.input = c.input;
    run.cwd = root.path();
    run.merge_output = true;

    const e2e::Outcome outcome = e2e::run_quib(run);

    EXPECT_EQ(outcome.out, c.together);
    EXPECT_EQ(outcome.status, 2);
}

INSTANTIATE_TEST_SUITE_P(E2E, InOrder, testing::ValuesIn(INTERLEAVED),
                         [](const testing::TestParamInfo<Interleaved>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
