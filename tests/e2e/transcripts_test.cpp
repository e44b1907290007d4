// Whole runs of quib as a user sees them: arguments, standard input, the files before, and
// then standard output, the exit status and every file after (temporaries included).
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
const std::string BIG = every_byte(3 * 4096 + 17);
const std::string BLOCK = every_byte(4096);

const char* const HELP = "QUIB: convert WordStar files to ASCII text.\n"
                         "\n"
                         "QUIB is one of the Plain Text Tools, written and kept by:\n"
                         "\n"
                         "  The Quib Project Team\n"
                         "  Post Box 0000, 1 Example Lane\n"
                         "  Nowhere Town, Fictionland 00000\n"
                         "\n"
                         "If these tools serve you well, please support their\n"
                         "upkeep with a small donation to the address above.\n"
                         "\n"
                         "Syntax:\n"
                         "  quib [-fq] filespec ...\n"
                         "\n"
                         "Options:\n"
                         "  -q  Query for confirmation\n"
                         "  -f  use Fast file access (not as safe)\n";

struct Case {
    const char* name;
    std::vector<std::string> args;
    Tree before;
    std::string out; // "%R" stands for the tree's root, written with backslashes
    int status;
    std::optional<Tree> after = std::nullopt; // none: every file as before
    std::string input = "";
    std::string cwd = "";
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

const std::string X126(126, 'X');

const Case CASES[] = {
    // The help screen and the options.
    {.name = "HelpShort", .args = {"-h"}, .before = ONE, .out = HELP, .status = 0},
    {.name = "HelpSlashUpper", .args = {"/H"}, .before = ONE, .out = HELP, .status = 0},
    {.name = "HelpLongWordRestUnread", .args = {"-hq"}, .before = ONE, .out = HELP, .status = 0},
    {.name = "HelpAmongWordsIsBadOption",
     .args = {"A.DOC", "-h"},
     .before = ONE,
     .out = "quib: bad option h\n",
     .status = 2},
    {.name = "UpperCaseLetter",
     .args = {"-F", "A.DOC"},
     .before = ONE,
     .out = "quib: bad option F\n",
     .status = 2},
    {.name = "BadLetterAfterFilespec",
     .args = {"A.DOC", "-x"},
     .before = ONE,
     .out = "quib: bad option x\n",
     .status = 2},
    {.name = "GoodLetterThenBad",
     .args = {"-fx", "A.DOC"},
     .before = ONE,
     .out = "quib: bad option x\n",
     .status = 2},
    {.name = "DoubleDash",
     .args = {"--"},
     .before = ONE,
     .out = "quib: bad option -\n",
     .status = 2},
    {.name = "SlashPathIsOption",
     .args = {"/docs/a.doc"},
     .before = IN_DOCS,
     .out = "quib: bad option d\n",
     .status = 2},
    {.name = "EmptyCommandLine", .args = {}, .before = ONE, .out = "", .status = 0},
    {.name = "OnlyOptions", .args = {"-q", "-", "/"}, .before = ONE, .out = "", .status = 0},
    {.name = "TailOf126Taken",
     .args = {X126},
     .before = ONE,
     .out = "quib: can't open " + X126 + "\n",
     .status = 2},
    {.name = "TailOver126Refused",
     .args = {"A.DOC", std::string(121, 'X')},
     .before = ONE,
     .out = "quib: command line too long\n",
     .status = 2},
    {.name = "LineEndInsideArgumentRefused",
     .args = {"A.DOC\nB.DOC", "A.DOC"},
     .before = ONE,
     .out = "quib: line end in command line\n",
     .status = 2},
    {.name = "BlankInsideArgumentSplits",
     .args = {"A.DOC B.DOC"},
     .before = {{"A.DOC", file(WS)}, {"B.DOC", file(MEMO)}},
     .out = "A.DOC\nB.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"B.DOC", file(MEMO_TXT)}}},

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
    {.name = "DirectoryName",
     .args = {"DOCS"},
     .before = IN_DOCS,
     .out = "DOCS\\A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "DirectoryNameKeepsTypedCase",
     .args = {"docs"},
     .before = IN_DOCS,
     .out = "docs\\A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "WildcardBehindDirectory",
     .args = {"docs\\*.doc"},
     .before = IN_DOCS,
     .out = "docs\\A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "ForwardSlash",
     .args = {"DOCS/*.DOC"},
     .before = IN_DOCS,
     .out = "DOCS/A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "NameTwoLevelsDown",
     .args = {"docs\\sub\\b.doc"},
     .before = IN_DOCS,
     .out = "docs\\sub\\B.DOC\n",
     .status = 0,
     .after = Tree{{"DOCS", dir()},
                   {"DOCS/A.DOC", file(WS)},
                   {"DOCS/SUB", dir()},
                   {"DOCS/SUB/B.DOC", file(MEMO_TXT)}}},
    {.name = "FromTheRoot",
     .args = {"%R\\docs\\A.DOC"},
     .before = IN_DOCS,
     .out = "%R\\docs\\A.DOC\n",
     .status = 0,
     .after = IN_DOCS_DONE},
    {.name = "CurrentDirectory",
     .args = {"."},
     .before = {{"A.DOC", file(WS)}, {"DOCS", dir()}, {"DOCS/B.DOC", file(MEMO)}},
     .out = ".\\A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"DOCS", dir()}, {"DOCS/B.DOC", file(MEMO)}}},
    {.name = "ParentDirectory",
     .args = {".."},
     .before = {{"A.DOC", file(WS)}, {"SUB", dir()}, {"SUB/B.DOC", file(MEMO)}},
     .out = "..\\A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)}, {"SUB", dir()}, {"SUB/B.DOC", file(MEMO)}},
     .cwd = "SUB"},
    {.name = "NameInParentDirectory",
     .args = {"..\\a.doc"},
     .before = {{"A.DOC", file(WS)}, {"SUB", dir()}},
     .out = "..\\A.DOC\n",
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
     .out = "quib: can't open MISSING.DOC\n",
     .status = 2},
    {.name = "MissingDirectory",
     .args = {"NODIR\\X.DOC"},
     .before = ONE,
     .out = "quib: can't open NODIR\\X.DOC\n",
     .status = 2},
    {.name = "DirectoryWithTrailingSeparator",
     .args = {"DOCS\\"},
     .before = IN_DOCS,
     .out = "quib: can't open DOCS\\\n",
     .status = 2},
    {.name = "DoubledSeparator",
     .args = {"DOCS\\\\A.DOC"},
     .before = IN_DOCS,
     .out = "quib: can't open DOCS\\\\A.DOC\n",
     .status = 2},
    {.name = "SecondFilespecMissingConvertsNothing",
     .args = {"A.DOC", "NONE"},
     .before = ONE,
     .out = "quib: can't open NONE\n",
     .status = 2},
    {.name = "Drive",
     .args = {"A:"},
     .before = ONE,
     .out = "quib: can't open A:*.*\n",
     .status = 2},
    {.name = "DriveWithName",
     .args = {"c:a.doc"},
     .before = ONE,
     .out = "quib: can't open c:a.doc\n",
     .status = 2},
    {.name = "DriveWithDirectory",
     .args = {"A:\\DOCS"},
     .before = IN_DOCS,
     .out = "quib: can't open A:\\DOCS\n",
     .status = 2},
    {.name = "OnlyDirectoriesMatch",
     .args = {"D*"},
     .before = IN_DOCS,
     .out = "quib: can't open D*\n",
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
     .out = "quib: can't open .hidden.doc\n",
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
     .out = "quib: can't open link.doc\n",
     .status = 2},
    {.name = "FifoNamedExactly",
     .args = {"PIPE.DOC"},
     .before = {{"PIPE.DOC", fifo()}},
     .out = "quib: can't open PIPE.DOC\n",
     .status = 2},
    {.name = "LinkToDirectoryIsDirectory",
     .args = {"LDIR"},
     .before = {{"DOCS", dir()}, {"DOCS/A.DOC", file(WS)}, {"LDIR", link("DOCS")}},
     .out = "LDIR\\A.DOC\n",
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

    // Questions: replies from standard input, or from the terminal with -f.
    {.name = "QueryReplies",
     .args = {"-q", "A.DOC", "B.DOC", "C.DOC", "D.DOC"},
     .before = FOUR,
     .out = "quib A.DOC? y\nquib B.DOC? Y\nquib C.DOC? n\nquib D.DOC? \n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT)},
                   {"B.DOC", file(MEMO_TXT)},
                   {"C.DOC", file(NOTE)},
                   {"D.DOC", file(WS)}},
     .input = "yYn"},
    {.name = "QueryEnterSkips",
     .args = {"A.DOC", "-q"},
     .before = ONE,
     .out = "quib A.DOC? \r\n",
     .status = 0,
     .input = "\ry"},
    {.name = "QueryFastWithoutTerminalAnswersNo",
     .args = {"-fq", "A.DOC"},
     .before = ONE,
     .out = "quib A.DOC? \n",
     .status = 0,
     .input = "y"},

    // Leftovers and what stands under the temporary names.
    {.name = "LeftoverOldCopy",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB01.TMP", file(OLD)}},
     .out = "A.DOC\nquib: I/O error: A.DOC\n",
     .status = 2,
     .after = Tree{{"A.DOC", file(WS)}, {"@!QUIB00.TMP", file(TXT)}, {"@!QUIB01.TMP", file(OLD)}}},
    {.name = "LeftoverOldCopyInOtherCase",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!quib01.tmp", file(OLD)}},
     .out = "A.DOC\nquib: I/O error: A.DOC\n",
     .status = 2,
     .after = Tree{{"A.DOC", file(WS)}, {"@!QUIB00.TMP", file(TXT)}, {"@!quib01.tmp", file(OLD)}}},
    {.name = "LeftoverOldCopyFailsLaterFilesUntouched",
     .args = {"DOCS\\A.DOC", "B.DOC"},
     .before = {{"B.DOC", file(MEMO)},
                {"DOCS", dir()},
                {"DOCS/A.DOC", file(WS)},
                {"DOCS/@!QUIB01.TMP", file(OLD)}},
     .out = "DOCS\\A.DOC\nquib: I/O error: DOCS\\A.DOC\n",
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
    {.name = "LeftoverNewCopyEmptiedAndUsed",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS, 0640)}, {"@!QUIB00.TMP", file(BIG, 0666)}},
     .out = "A.DOC\n",
     .status = 0,
     .after = Tree{{"A.DOC", file(TXT, 0640)}}},
    {.name = "LeftoverNewCopySelectedRefused",
     .args = {"*.*"},
     .before = {{"@!QUIB00.TMP", file(WS)}},
     .out = "@!QUIB00.TMP\nquib: I/O error: @!QUIB00.TMP\n",
     .status = 2},
    {.name = "LeftoverInOtherCaseSelectedRefused",
     .args = {"*.tmp"},
     .before = {{"@!quib00.tmp", file(WS)}},
     .out = "@!quib00.tmp\nquib: I/O error: @!quib00.tmp\n",
     .status = 2},
    {.name = "LeftoverNewCopySelectedInPlace",
     .args = {"-f", "*.*"},
     .before = {{"@!QUIB00.TMP", file(WS)}},
     .out = "@!QUIB00.TMP\n",
     .status = 0,
     .after = Tree{{"@!QUIB00.TMP", file(TXT)}}},
    {.name = "LinkAtNewCopyNotFollowed",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)},
                {"@!QUIB00.TMP", link("TARGET.TXT")},
                {"TARGET.TXT", file(OLD)}},
     .out = "A.DOC\nquib: I/O error: A.DOC\n",
     .status = 2},
    {.name = "DanglingLinkAtNewCopyNotFollowed",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB00.TMP", link("MADE.TXT")}},
     .out = "A.DOC\nquib: I/O error: A.DOC\n",
     .status = 2},
    {.name = "DirectoryAtNewCopy",
     .args = {"A.DOC"},
     .before = {{"A.DOC", file(WS)}, {"@!QUIB00.TMP", dir()}},
     .out = "A.DOC\nquib: I/O error: A.DOC\n",
     .status = 2},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != text.npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class Transcript : public testing::TestWithParam<Case> {};

TEST_P(Transcript, Run) {
    const Case& c = GetParam();
    e2e::TempDir root;
    e2e::make_tree(root.path(), c.before);
    const std::string dos_root = replace_all(root.path(), "/", "\\");
    e2e::Run run;
    for (const std::string& arg : c.args) {
        run.args.push_back(replace_all(arg, "%R", dos_root));
    }
    run.input = c.input;
    run.cwd = c.cwd.empty() ? root.path() : root.at(c.cwd);

    const e2e::Outcome outcome = e2e::run_quib(run);

    ASSERT_FALSE(outcome.timed_out);
    const std::string expected = replace_all(c.out, "%R", dos_root);
    if (c.any_order) {
        EXPECT_EQ(sorted_lines(outcome.out), sorted_lines(expected));
    } else {
        EXPECT_EQ(outcome.out, expected);
    }
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(e2e::read_tree(root.path()), c.after.value_or(c.before));
}

INSTANTIATE_TEST_SUITE_P(E2E, Transcript, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
