// Names as a user of Linux types them: `?` stands for one character, a name that exists is that
// file whatever it holds, and a run never selects the file its own standard output or standard
// error goes to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace std::string_literals;
using e2e::file;
using e2e::Tree;
using e2e::TXT;
using e2e::WS;

namespace {

// é, 日, Æ Ø Å, and a byte that is no UTF-8.
const std::string E_ACUTE = "\xC3\xA9";
const std::string SUN = "\xE6\x97\xA5";
const std::string AE_O_A = "\xC3\x86\xC3\x98\xC3\x85";
const std::string NO_UTF8 = "\xFF";

const Tree NAMES = {{"AB.WS", file(WS)},
                    {E_ACUTE + ".WS", file(WS)},
                    {SUN + ".WS", file(WS)},
                    {AE_O_A + ".WS", file(WS)},
                    {NO_UTF8 + ".WS", file(WS)}};

// NAMES with the files named converted.
Tree converted(const std::vector<std::string>& names) {
    Tree tree = NAMES;
    for (const std::string& name : names) {
        tree[name] = file(TXT);
    }
    return tree;
}

std::string lines(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + "\n";
    }
    return text;
}

struct Case {
    const char* name;
    std::string shell; // typed to bash in the tree's root, quib on its PATH
    Tree before;
    std::string out;
    std::string err; // "%?" for any text within a line
    int status;
    Tree after;
    bool any_order = false; // the lines of several matches come in the directory's order
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const std::string OWN = "input file is output file";
const Tree ONE = {{"A.WS", file(WS)}};

const std::vector<Case> CASES = {
    // ? is one character: one UTF-8 sequence, or one byte that is no UTF-8.
    {"OneQuestionMarkOneCharacter", "quib '?.WS'", NAMES,
     lines({E_ACUTE + ".WS", SUN + ".WS", NO_UTF8 + ".WS"}), "", 0,
     converted({E_ACUTE + ".WS", SUN + ".WS", NO_UTF8 + ".WS"}), true},
    {"TwoQuestionMarksAtMostTwoCharacters", "quib '??.WS'", NAMES,
     lines({"AB.WS", E_ACUTE + ".WS", SUN + ".WS", NO_UTF8 + ".WS"}), "", 0,
     converted({"AB.WS", E_ACUTE + ".WS", SUN + ".WS", NO_UTF8 + ".WS"}), true},
    {"ThreeQuestionMarksThreeCharacters", "quib '???.WS'", NAMES,
     lines({"AB.WS", E_ACUTE + ".WS", SUN + ".WS", AE_O_A + ".WS", NO_UTF8 + ".WS"}), "", 0,
     converted({"AB.WS", E_ACUTE + ".WS", SUN + ".WS", AE_O_A + ".WS", NO_UTF8 + ".WS"}), true},
    {"QuestionMarkBetweenLetters",
     "quib 'A?.WS'",
     {{"A" + SUN + ".WS", file(WS)}},
     lines({"A" + SUN + ".WS"}),
     "",
     0,
     {{"A" + SUN + ".WS", file(TXT)}}},

    // A word that names an existing file or folder is that file, even with ? or * in it; only
    // a word that names nothing is a pattern. The shell's glob hands such names on as they are.
    {"AnExistingNameWithAQuestionMarkIsThatFile",
     "quib 'Report?.WS'",
     {{"Report?.WS", file(WS)}, {"ReportA.WS", file(WS)}},
     "Report?.WS\n",
     "",
     0,
     {{"Report?.WS", file(TXT)}, {"ReportA.WS", file(WS)}}},
    {"AnExistingNameWithAStarIsThatFileInPlace",
     "quib -f 'A*.WS'",
     {{"A*.WS", file(WS)}, {"AB.WS", file(WS)}},
     "A*.WS\n",
     "",
     0,
     {{"A*.WS", file(TXT)}, {"AB.WS", file(WS)}}},
    {"TheShellsGlobAsksOnceAFile",
     "printf 'y\\ny\\n' | quib -q *",
     {{"Report?.WS", file(WS)}, {"ReportA.WS", file(WS)}},
     "quib Report?.WS? y\nquib ReportA.WS? y\n",
     "",
     0,
     {{"Report?.WS", file(TXT)}, {"ReportA.WS", file(TXT)}},
     true},
    {"AnExistingFolderWithAStarIsThatFolder",
     "quib 'd*'",
     {{"d*", e2e::dir()}, {"d*/A.WS", file(WS)}, {"dx", e2e::dir()}, {"dx/B.WS", file(WS)}},
     "d*/A.WS\n",
     "",
     0,
     {{"d*", e2e::dir()}, {"d*/A.WS", file(TXT)}, {"dx", e2e::dir()}, {"dx/B.WS", file(WS)}}},
    {"AMissingNameIsAPattern",
     "quib 'Report?.WS'",
     {{"ReportA.WS", file(WS)}},
     "ReportA.WS\n",
     "",
     0,
     {{"ReportA.WS", file(TXT)}}},
    // NAME.* finds every name that begins with NAME and a dot, as Windows finds them.
    {"NameDotStarFindsNamesWithSeveralDots",
     "quib 'my.*'",
     {{"my.letter.ws", file(WS)}, {"my", file(WS)}, {"myx.ws", file(WS)}},
     "my.letter.ws\nmy\n",
     "",
     0,
     {{"my.letter.ws", file(TXT)}, {"my", file(TXT)}, {"myx.ws", file(WS)}},
     true},
    // A hidden folder typed by name is read as with a separator behind it: its plain files.
    {"AHiddenFolderTypedIsRead",
     "quib .old",
     {{".old", e2e::dir()}, {".old/A.WS", file(WS)}, {".old/.B.WS", file(WS)}},
     ".old/A.WS\n",
     "",
     0,
     {{".old", e2e::dir()}, {".old/A.WS", file(TXT)}, {".old/.B.WS", file(WS)}}},
    // What cannot be selected, named, is refused saying what it is.
    {"AHiddenFileNamedIsRefused",
     "quib A.WS .B.WS",
     {{"A.WS", file(WS)}, {".B.WS", file(WS)}},
     "",
     "quib: can't open .B.WS: a hidden file, which quib does not select\n",
     2,
     {{"A.WS", file(WS)}, {".B.WS", file(WS)}}},
    {"AFifoNamedIsRefused",
     "quib A.WS F",
     {{"A.WS", file(WS)}, {"F", e2e::fifo()}},
     "",
     "quib: can't open F: not a regular file (a FIFO)\n",
     2,
     {{"A.WS", file(WS)}, {"F", e2e::fifo()}}},
    {"ADeviceNamedIsRefused", "quib A.WS /dev/null", ONE, "",
     "quib: can't open /dev/null: not a regular file (a character device)\n", 2, ONE},

    // Safe mode puts a new file under the name converted: the file's other names keep the old
    // text, and the run says so; in place every name sees the converted text.
    {"OtherNamesKeepTheOldTextAndItIsSaid",
     "ln A.WS B.WS && quib A.WS",
     ONE,
     "A.WS\n",
     "quib: A.WS: 1 other name keeps the old text; -f converts every name\n",
     0,
     {{"A.WS", file(TXT)}, {"B.WS", file(WS)}}},
    {"TwoOtherNames",
     "ln A.WS B.WS && ln A.WS C.WS && quib A.WS",
     ONE,
     "A.WS\n",
     "quib: A.WS: 2 other names keep the old text; -f converts every name\n",
     0,
     {{"A.WS", file(TXT)}, {"B.WS", file(WS)}, {"C.WS", file(WS)}}},
    {"InPlaceEveryNameIsConverted",
     "ln A.WS B.WS && quib -f A.WS",
     ONE,
     "A.WS\n",
     "",
     0,
     {{"A.WS", file(TXT)}, {"B.WS", file(TXT)}}},

    // The run's own output, found by a wildcard or a directory, is passed over; in each mode,
    // for standard output and standard error alike.
    {"OwnOutputPassedOverByAWildcard",
     "quib '*.*' > out.txt",
     ONE,
     "",
     "",
     0,
     {{"A.WS", file(TXT)}, {"out.txt", file("A.WS\n")}}},
    {"OwnOutputPassedOverByAWildcardInPlace",
     "quib -f '*.*' > out.txt",
     ONE,
     "",
     "",
     0,
     {{"A.WS", file(TXT)}, {"out.txt", file("A.WS\n")}}},
    {"OwnOutputPassedOverByADirectory",
     "quib . > out.txt",
     ONE,
     "",
     "",
     0,
     {{"A.WS", file(TXT)}, {"out.txt", file("./A.WS\n")}}},
    {"OwnOutputPassedOverByADirectoryInPlace",
     "quib -f . > out.txt",
     ONE,
     "",
     "",
     0,
     {{"A.WS", file(TXT)}, {"out.txt", file("./A.WS\n")}}},
    {"OwnErrorPassedOverByAWildcard",
     "quib '*.*' 2> err.txt",
     ONE,
     "A.WS\n",
     "",
     0,
     {{"A.WS", file(TXT)}, {"err.txt", file("")}}},
    {"OwnErrorPassedOverByADirectoryInPlace",
     "quib -f . 2> err.txt",
     ONE,
     "./A.WS\n",
     "",
     0,
     {{"A.WS", file(TXT)}, {"err.txt", file("")}}},
    // A WordStar file the output is appended to stays as it was, the paths after its text.
    {"OutputAppendedToADocumentKeepsIt",
     "quib '*.WS' >> LOG.WS",
     {{"A.WS", file(WS)}, {"LOG.WS", file(WS)}},
     "",
     "",
     0,
     {{"A.WS", file(TXT)}, {"LOG.WS", file(WS + "A.WS\n")}}},
    // The same file under another name is the same file.
    {"OwnOutputUnderAnotherNamePassedOver",
     ": > out.txt; ln out.txt SAME.WS; quib '*.WS' > out.txt",
     ONE,
     "",
     "",
     0,
     {{"A.WS", file(TXT)}, {"SAME.WS", file("A.WS\n")}, {"out.txt", file("A.WS\n")}}},

    // Named as it stands, it is refused before any file is touched.
    {"OwnOutputNamedIsRefused",
     "quib A.WS out.txt > out.txt",
     ONE,
     "",
     "quib: I/O error: out.txt: " + OWN + "\n",
     2,
     {{"A.WS", file(WS)}, {"out.txt", file("")}}},
    {"OwnOutputNamedIsRefusedInPlace",
     "quib -f A.WS OUT.TXT > out.txt",
     ONE,
     "",
     "quib: I/O error: out.txt: " + OWN + "\n",
     2,
     {{"A.WS", file(WS)}, {"out.txt", file("")}}},
    {"OwnErrorNamedIsRefused",
     "quib A.WS err.txt 2> err.txt; cat err.txt",
     ONE,
     "quib: I/O error: err.txt: " + OWN + "\n",
     "",
     0,
     {{"A.WS", file(WS)}, {"err.txt", file("quib: I/O error: err.txt: " + OWN + "\n")}}},
    {"OwnErrorNamedIsRefusedInPlace",
     "quib -f A.WS ./err.txt 2> err.txt; echo $?",
     ONE,
     "2\n",
     "",
     0,
     {{"A.WS", file(WS)}, {"err.txt", file("quib: I/O error: ./err.txt: " + OWN + "\n")}}},
    {"OwnOutputUnderAnotherNameNamedIsRefused",
     ": > out.txt; ln out.txt SAME.WS; quib A.WS SAME.WS > out.txt",
     ONE,
     "",
     "quib: I/O error: SAME.WS: " + OWN + "\n",
     2,
     {{"A.WS", file(WS)}, {"SAME.WS", file("")}, {"out.txt", file("")}}},
    // Another file than the output is converted as ever, the output named or not.
    {"OutputElsewhere",
     "quib A.WS > ../out-$$.txt; rm ../out-$$.txt",
     ONE,
     "",
     "",
     0,
     {{"A.WS", file(TXT)}}},
};

class Names : public e2e::CaseInFolder<Case> {};

TEST_P(Names, Run) {
    const Case& c = GetParam();
    e2e::make_tree(root.path(), c.before);
    e2e::Run run;
    run.script = c.shell;
    run.cwd = root.path();

    const e2e::Outcome outcome = e2e::run_quib(run);

    ASSERT_FALSE(outcome.timed_out);
    if (c.any_order) {
        EXPECT_EQ(e2e::sorted_lines(outcome.out), e2e::sorted_lines(c.out));
    } else {
        EXPECT_EQ(outcome.out, c.out);
    }
    EXPECT_TRUE(e2e::error_matches(c.err, outcome));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(e2e::read_tree(root.path()), c.after);
}

INSTANTIATE_TEST_SUITE_P(E2E, Names, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
