// The command driver: the command-tail split, the help screen, the option scan, the order of the
// passes and the replies to the per-file question.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memvol/memvol.h"
#include "platform/platform.h"
#include "test_support.h"

using memvol::Op;
using memvol::run_program;
using memvol::Volume;
using test_support::converted;
using test_support::wordstar_text;

namespace {

// 5000 bytes take two blocks, 4096 and 904, while MEMO fits in one.
const std::string LETTER = wordstar_text(5000, 3);
const std::string MEMO = wordstar_text(300, 4);

// The one golden copy of the help screen, with bare line feeds; DOS writes each as CR LF.
std::string help_screen() {
    // Binary mode keeps the bytes as they are stored, so the loop below is the only place where
    // line ends change. A file that can't be opened gives an empty screen and no error here.
    std::ifstream file(QUIB_HELP_FILE, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string screen;
    for (const char c : text.str()) {
        screen += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return screen;
}

// Built once, before the tests run. The tests that use it check that it is not empty, or count its
// lines, so a missing file can't pass as a match.
const std::string HELP_SCREEN = help_screen();

// GoogleTest makes a new fixture for every test, so each starts with these two unconverted files.
// LETTER.DOC is added first, and *.DOC yields them in that order.
class Driver : public ::testing::Test {
  protected:
    Driver() {
        volume.add_file("LETTER.DOC", LETTER);
        volume.add_file("MEMO.DOC", MEMO);
    }
    // Compares both files with their original bytes, so it also fails if one has disappeared.
    bool untouched() const {
        return volume.contents("LETTER.DOC") == LETTER && volume.contents("MEMO.DOC") == MEMO;
    }
    Volume volume;
};

// The parameter interface is added beside Driver, which is a plain fixture, so that TEST_F and
// TEST_P tests can share one set-up. The parameterized classes below do the same.
class HelpWord : public Driver, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelpWord, ShowsTheHelpScreenAlone) {
    ASSERT_FALSE(HELP_SCREEN.empty()) << QUIB_HELP_FILE;
    const auto run = run_program(volume, GetParam());
    EXPECT_EQ(run.output, HELP_SCREEN);
    EXPECT_EQ(run.status, 0);
    // Showing the help must not even search the disk.
    EXPECT_TRUE(volume.log().empty());
}

// Beside the rows every suite shares (options_test.cpp): the blanks of a DOS command tail.
INSTANTIATE_TEST_SUITE_P(Words, HelpWord, ::testing::Values("  -h  "));

// Every build shows this screen (the DOSBox and wine suites compare against the same file). Its
// credits keep their place: 17 lines, text on lines 3, 5-7 and 9-10 and on no other line up to
// "Syntax:"; and what they say of the makers names no address, mail box or web site, and asks
// for no money.
TEST(HelpScreen, KeepsItsLayoutAndNamesNoInventedMaker) {
    std::vector<std::string> lines;
    std::istringstream text(HELP_SCREEN);
    // getline cuts at the line feed, so a well-formed line still ends in a carriage return and a
    // blank one consists of just that. The check for an empty line must come first, because back()
    // needs a character.
    for (std::string line; std::getline(text, line);) {
        ASSERT_FALSE(line.empty()) << "a line without CR LF";
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 17u);
    for (size_t number = 1; number <= 11; ++number) {
        const bool carries = number == 1 || number == 3 || (number >= 5 && number <= 7) ||
                             number == 9 || number == 10;
        EXPECT_EQ(!lines[number - 1].empty(), carries) << "line " << number;
    }
    EXPECT_EQ(lines[11], "Syntax:");
    for (size_t number = 3; number <= 10; ++number) {
        // The search respects case, and it covers the credits only, not the syntax part below
        // them.
        for (const char* invented : {"@", "://", "www.", "Box", "Lane", "donat", "$", "Team"}) {
            EXPECT_EQ(lines[number - 1].find(invented), std::string::npos)
                << "line " << number << " holds " << invented;
        }
    }
}

// A command tail and the letter that the message must name.
struct BadOptionCase {
    const char* tail;
    char letter;
};

class BadOption : public Driver, public ::testing::WithParamInterface<BadOptionCase> {};

TEST_P(BadOption, IsRefusedBeforeAnyFileIsLookedAt) {
    const auto run = run_program(volume, GetParam().tail);
    EXPECT_EQ(run.output, std::string("quib: bad option ") + GetParam().letter + "\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(volume.log().empty()); // not even a search
    EXPECT_TRUE(untouched());
}

// A help option counts only when it stands alone; beside another word h is a bad option, shown in
// the case typed. The whole tail is scanned before any file, so -qz is refused although two files
// come first. The first bad letter is the one reported: 1, not x. Inside a word a slash is just
// another letter.
INSTANTIATE_TEST_SUITE_P(Words, BadOption,
                         ::testing::Values(BadOptionCase{"-h LETTER.DOC", 'h'},
                                           BadOptionCase{"/H -f", 'H'},
                                           BadOptionCase{"*.DOC MEMO.DOC -qz", 'z'},
                                           BadOptionCase{"-f1 -x", '1'},
                                           BadOptionCase{"-q/", '/'}));

class QuietTail : public Driver, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuietTail, DoesNothingAndSucceeds) {
    const auto run = run_program(volume, GetParam());
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(volume.log().empty());
    EXPECT_TRUE(untouched());
}

// Blanks, a lone - or /, and options without a file are all valid and leave nothing to do. A
// carriage return or line feed ends the tail, so the file name after it is not seen.
INSTANTIATE_TEST_SUITE_P(Tails, QuietTail,
                         ::testing::Values("   \t ", "-", "/", "-q", "-f", "- / -fq",
                                           "\rLETTER.DOC", "\nLETTER.DOC"));

class BothOptions : public Driver, public ::testing::WithParamInterface<const char*> {};

// Query and fast are both on when the reply comes from the keyboard (stdin says no) and the file
// is rewritten in place (seeks, no temporary file).
TEST_P(BothOptions, AsksAtTheKeyboardAndConvertsInPlace) {
    // The two sources hold opposite answers, so the echoed y shows which one was read.
    volume.type_keys("y");
    volume.feed_input("n");
    const auto run = run_program(volume, GetParam());
    EXPECT_EQ(run.output, "quib LETTER.DOC? y\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("LETTER.DOC"), converted(LETTER));
    EXPECT_FALSE(volume.entries(Op::Seek).empty());
    EXPECT_TRUE(volume.entries(Op::Create).empty());
}

// Letters may share a word or stand apart, either mark will do, and an option after the file name
// still applies to it. Repeating f leaves it on and does not switch it back.
INSTANTIATE_TEST_SUITE_P(Words, BothOptions,
                         ::testing::Values("-fq LETTER.DOC", "-qf LETTER.DOC", "/fq LETTER.DOC",
                                           "-f -q LETTER.DOC", "/f -q LETTER.DOC",
                                           "LETTER.DOC -q -ff", "-q LETTER.DOC /f"));

TEST_F(Driver, SixtyThreeOneCharacterWordsAreAllScanned) {
    volume.add_file("A", "\xC1");
    volume.add_file("Z", "\xDA");
    std::string tail;
    std::string expected;
    // 62 times "A " is 124 characters, and the Z makes the 63rd word. The same file is named 62
    // times and must be announced every time: repeated words are not merged.
    for (int i = 0; i < 62; ++i) {
        tail += "A ";
        expected += "A\r\n";
    }
    tail += "Z"; // 125 characters
    expected += "Z\r\n";
    const auto run = run_program(volume, tail.c_str());
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("Z"), "Z");
}

TEST_F(Driver, TailEndsAfter126Characters) {
    volume.add_file("Z", "\xDA");
    volume.add_file("ZZ", "\xDA");
    // The blanks and "ZZ" fill exactly 126 characters, and the last Z is the 127th. One character
    // less would name Z and one more ZZZ, which does not exist, so only the right limit prints ZZ.
    const std::string tail = std::string(124, ' ') + "ZZ" + "Z";
    const auto run = run_program(volume, tail.c_str());
    EXPECT_EQ(run.output, "ZZ\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("Z"), "\xDA");
}

TEST_F(Driver, QuotesDoNotJoinWords) {
    const auto run = run_program(volume, "\"MY LETTER.DOC\"");
    // The blank splits the argument, so the first word is a quote mark and MY. No file matches it,
    // and the run ends there.
    EXPECT_EQ(run.output, "quib: can't open \"MY\r\n");
    EXPECT_EQ(run.status, 2);
}

TEST_F(Driver, FilesAreAnnouncedOneLineEachJustBeforeTheirConversion) {
    // The open fails after the name has been printed, and by then LETTER.DOC is already converted:
    // a file is finished before the next one is announced.
    volume.fail_on(Op::Open, "MEMO.DOC");
    const auto run = run_program(volume, "\t LETTER.DOC  \t MEMO.DOC ");
    EXPECT_EQ(run.output, "LETTER.DOC\r\nMEMO.DOC\r\nquib: I/O error: MEMO.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(volume.contents("LETTER.DOC"), converted(LETTER));
}

// The reply fed to standard input, what the screen must show for it, and whether it counts as yes.
struct ReplyCase {
    std::string key;
    std::string echoed;
    bool converts;
};

class Reply : public Driver, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Reply, EchoesTheKeyAndConvertsOnlyOnYes) {
    volume.feed_input(GetParam().key);
    const auto run = run_program(volume, "-q LETTER.DOC");
    // A line end follows the echo whatever the reply was, even when nothing was echoed.
    EXPECT_EQ(run.output, "quib LETTER.DOC? " + GetParam().echoed + "\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("LETTER.DOC"), GetParam().converts ? converted(LETTER) : LETTER);
}

// Only y and Y convert. A line feed is echoed as CR LF but a carriage return as itself. 0xF9 is
// 0x79 with bit 7 set and does not count as y. At the end of the input nothing is echoed and the
// answer is no.
INSTANTIATE_TEST_SUITE_P(Keys, Reply,
                         ::testing::Values(ReplyCase{"y", "y", true}, ReplyCase{"Y", "Y", true},
                                           ReplyCase{"n", "n", false}, ReplyCase{"\r", "\r", false},
                                           ReplyCase{"\n", "\r\n", false},
                                           ReplyCase{"\x1b", "\x1b", false},
                                           ReplyCase{" ", " ", false},
                                           ReplyCase{"\xF9", "\xF9", false}, // y with bit 7
                                           ReplyCase{"", "", false}));       // end of input

TEST_F(Driver, QueryAloneReadsStandardInputNotTheKeyboard) {
    // Two yes keys wait at the keyboard. If they were read, both files would change; instead n
    // answers the first question and the end of input the second.
    volume.type_keys("yy");
    volume.feed_input("n");
    const auto run = run_program(volume, "LETTER.DOC MEMO.DOC -q");
    EXPECT_EQ(run.output, "quib LETTER.DOC? n\r\nquib MEMO.DOC? \r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(untouched());
}

TEST_F(Driver, KeysTypedAheadAnswerTheNextQuestions) {
    // One question takes one character and leaves the rest, so the Y is still there for MEMO.DOC.
    volume.feed_input("nY");
    const auto run = run_program(volume, "-q *.DOC");
    EXPECT_EQ(run.output, "quib LETTER.DOC? n\r\nquib MEMO.DOC? Y\r\n");
    EXPECT_EQ(volume.contents("LETTER.DOC"), LETTER);
    EXPECT_EQ(volume.contents("MEMO.DOC"), converted(MEMO));
}

// Alt+2 arrives from standard input as 0 and then its scan code 0x79, which is a y: the first
// question is answered by the 0, the second by the y.
TEST_F(Driver, ExtendedKeyOnStandardInputAnswersTwoQuestions) {
    // The length is given because the text starts with a NUL; without it the string would be
    // empty.
    volume.feed_input(std::string("\0\x79", 2));
    const auto run = run_program(volume, "-q *.DOC");
    EXPECT_EQ(run.output, "quib LETTER.DOC? " + std::string(1, '\0') + "\r\nquib MEMO.DOC? y\r\n");
    EXPECT_EQ(volume.contents("LETTER.DOC"), LETTER);
    EXPECT_EQ(volume.contents("MEMO.DOC"), converted(MEMO));
}

TEST_F(Driver, WithoutKeysEveryRemainingQuestionIsAnsweredNo) {
    // One key for three questions: it converts LETTER.DOC, and the other two get an empty echo and
    // count as no. Running out of keys is not an error, so the status stays 0.
    volume.type_keys("Y");
    const auto run = run_program(volume, "-fq *.DOC LETTER.DOC");
    EXPECT_EQ(run.output, "quib LETTER.DOC? Y\r\nquib MEMO.DOC? \r\nquib LETTER.DOC? \r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("LETTER.DOC"), converted(LETTER));
    EXPECT_EQ(volume.contents("MEMO.DOC"), MEMO);
}

TEST_F(Driver, ErrorMessageFollowsTheAnsweredQuestion) {
    volume.feed_input("y");
    // This fails the first rename, after the reply has been echoed and its line ended, so the
    // message starts on a line of its own.
    volume.fail_on(Op::Rename, "@!QUIB01.TMP");
    const auto run = run_program(volume, "-q LETTER.DOC");
    EXPECT_EQ(run.output, "quib LETTER.DOC? y\r\nquib: I/O error: LETTER.DOC\r\n");
    EXPECT_EQ(run.status, 2);
}

} // namespace
