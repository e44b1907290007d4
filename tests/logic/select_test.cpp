// File selection: which search each filespec makes, which paths the FileList stores, and the
// runs that end in pass 1 before any file is touched.
#include <gtest/gtest.h>

#include <cstdio>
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

const std::string LETTER = wordstar_text(100, 7);

// The last search of pass 1 is the collection's; its pattern is the normalised filespec.
std::string collection_pattern(const Volume& volume) {
    // Probes of a filespec are logged as FindFirst too, hence the last entry. With no search at
    // all the result is empty, as back() needs an entry.
    const auto searches = volume.entries(Op::FindFirst);
    return searches.empty() ? "" : searches.back().path;
}

// Pass 1 ended the run: no file was opened, created, renamed or deleted.
bool nothing_touched(const Volume& volume) {
    for (const auto& entry : volume.log()) {
        if (entry.op != Op::FindFirst && entry.op != Op::FindNext) {
            return false;
        }
    }
    return true;
}

// A:\LETTER.DOC, A:\WORK\LETTER.DOC (A's current directory), A:\WORK\DOCS\LETTER.DOC,
// B:\WS\LETTER.DOC and B:\WS\DOCS\LETTER.DOC: each filespec of the table reaches exactly one.
void lay_out_letters(Volume& volume) {
    volume.add_drive('B');
    for (const char* path : {"A:\\LETTER.DOC", "A:\\WORK\\LETTER.DOC", "A:\\WORK\\DOCS\\LETTER.DOC",
                             "B:\\WS\\LETTER.DOC", "B:\\WS\\DOCS\\LETTER.DOC"}) {
        volume.add_file(path, LETTER);
    }
    // From here A: and names without a drive start at \WORK, so .. reaches the root and DOCS is
    // \WORK\DOCS.
    volume.set_current_directory('A', "\\WORK");
}

// `pattern` is what the search must be given and `stored` the path the run prints. `stored` is
// also used to look the file up, so it must lead to the right letter from the current directory.
struct SelectionCase {
    const char* filespec;
    const char* pattern;
    const char* stored;
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, SearchesThePatternAndStoresThePath) {
    const SelectionCase& c = GetParam();
    Volume volume;
    lay_out_letters(volume);
    const auto run = run_program(volume, c.filespec);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, std::string(c.stored) + "\r\n");
    EXPECT_EQ(collection_pattern(volume), c.pattern);
    EXPECT_EQ(volume.contents(c.stored), converted(LETTER));
}

INSTANTIATE_TEST_SUITE_P(
    Filespecs, Selection,
    ::testing::Values(SelectionCase{"A:", "A:*.*", "A:LETTER.DOC"},
                      SelectionCase{"a:", "a:*.*", "a:LETTER.DOC"},
                      SelectionCase{"\\", "\\*.*", "\\LETTER.DOC"},
                      SelectionCase{"A:\\", "A:\\*.*", "A:\\LETTER.DOC"},
                      SelectionCase{".", ".\\*.*", ".\\LETTER.DOC"},
                      SelectionCase{"..", "..\\*.*", "..\\LETTER.DOC"},
                      SelectionCase{"A:..", "A:..\\*.*", "A:..\\LETTER.DOC"},
                      SelectionCase{"*.DOC", "*.DOC", "LETTER.DOC"},
                      SelectionCase{"B:\\WS\\L?TTER.*", "B:\\WS\\L?TTER.*", "B:\\WS\\LETTER.DOC"},
                      SelectionCase{"A:L*.*", "A:L*.*", "A:LETTER.DOC"},
                      SelectionCase{"letter.doc", "letter.doc", "LETTER.DOC"},
                      SelectionCase{"DOCS", "DOCS\\*.*", "DOCS\\LETTER.DOC"},
                      SelectionCase{"b:\\ws\\docs", "b:\\ws\\docs\\*.*",
                                    "b:\\ws\\docs\\LETTER.DOC"},
                      SelectionCase{"DOCS/*.DOC", "DOCS/*.DOC", "DOCS/LETTER.DOC"}));

// `message` is the pattern as the error names it: the filespec itself, or with *.* added for a
// drive or directory.
struct NoMatchCase {
    const char* filespec;
    const char* message;
};

class NoMatch : public ::testing::TestWithParam<NoMatchCase> {};

TEST_P(NoMatch, EndsTheRunNamingThePattern) {
    Volume volume;
    volume.add_file("A:\\LETTER.DOC", LETTER);
    volume.add_file("A:\\SECRET.DOC", LETTER, ATTR_HIDDEN);
    volume.add_file("A:\\IO.SYS", LETTER, ATTR_SYSTEM);
    volume.add_directory("A:\\DOCS");
    volume.add_directory("A:\\EMPTY");
    volume.add_file("A:\\EMPTY\\HIDDEN.DOC", LETTER, ATTR_HIDDEN);
    volume.add_drive('B');
    const auto run = run_program(volume, GetParam().filespec);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, std::string("quib: can't open ") + GetParam().message + "\r\n");
    // The row LETTER.DOC MISSING.DOC needs this check and the next: its first file was found, yet
    // must not be converted, because all filespecs are searched before any file is opened.
    EXPECT_TRUE(nothing_touched(volume));
    EXPECT_EQ(volume.contents("A:\\LETTER.DOC"), LETTER);
}

INSTANTIATE_TEST_SUITE_P(
    Filespecs, NoMatch,
    ::testing::Values(NoMatchCase{"MISSING.DOC", "MISSING.DOC"},
                      NoMatchCase{"NODIR\\X.DOC", "NODIR\\X.DOC"},
                      NoMatchCase{"DOCS\\", "DOCS\\"},    // probed as a name, matching none
                      NoMatchCase{"B:", "B:*.*"},         // an empty drive
                      NoMatchCase{"EMPTY", "EMPTY\\*.*"}, // only a hidden file in it
                      NoMatchCase{"C:LETTER.DOC", "C:LETTER.DOC"}, // no such drive
                      NoMatchCase{"[:", "[:"}, NoMatchCase{"1:", "1:"},
                      NoMatchCase{"D*", "D*"},                 // matches only a directory
                      NoMatchCase{"SECRET.DOC", "SECRET.DOC"}, // hidden, named exactly
                      NoMatchCase{"IO.SYS", "IO.SYS"},         // system, named exactly
                      NoMatchCase{"LETTER.DOC MISSING.DOC", "MISSING.DOC"}));

TEST(Collection, EmptyCurrentDirectoryOfADriveIsNamedByItsPattern) {
    Volume volume;
    volume.add_file("A:\\LETTER.DOC", LETTER);
    volume.add_directory("A:\\EMPTY");
    volume.set_current_directory('A', "\\EMPTY");
    const auto run = run_program(volume, "A:");
    EXPECT_EQ(run.output, "quib: can't open A:*.*\r\n");
    EXPECT_EQ(run.status, 2);
}

TEST(Collection, ReportsPlainFilesOnlyInDirectoryOrder) {
    Volume volume;
    volume.add_file("ZED.DOC", "z");
    volume.add_file("SECRET.DOC", "s", ATTR_HIDDEN);
    // Matches *.DOC by name, so only its being a directory can keep it out.
    volume.add_directory("DIR.DOC");
    volume.add_file("OLD.DOC", "o", ATTR_READ_ONLY);
    volume.add_file("ABC.DOC", "a", ATTR_ARCHIVE);
    // -q asks about each collected file, so the output lists them in the order they were
    // collected, here that of the directory and not of the alphabet.
    const auto run = run_program(volume, "-q *.DOC");
    EXPECT_EQ(run.output, "quib ZED.DOC? \r\nquib OLD.DOC? \r\nquib ABC.DOC? \r\n");
    EXPECT_EQ(run.status, 0);
}

TEST(Collection, KeepsRepeatedFilesAndTheOrderOfFilespecs) {
    Volume volume;
    volume.add_file("LETTER.DOC", LETTER);
    volume.add_file("MEMO.DOC", LETTER);
    // 1 + 2 + 1 entries: the wildcard finds both files again, and repeats are not dropped.
    const auto run = run_program(volume, "MEMO.DOC *.DOC LETTER.DOC");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "MEMO.DOC\r\nLETTER.DOC\r\nMEMO.DOC\r\nLETTER.DOC\r\n");
    EXPECT_EQ(volume.entries(Op::Open).size(), 4u);
    // The file went through twice and equals a single conversion, so the second pass must change
    // nothing.
    EXPECT_EQ(volume.contents("LETTER.DOC"), converted(LETTER));
}

TEST(Collection, ReadOnlyFileIsCollected) {
    Volume volume;
    volume.add_file("OLD.DOC", LETTER, ATTR_READ_ONLY);
    const auto run = run_program(volume, "OLD.DOC");
    // DOS renames a read-only file but refuses to delete it: the conversion goes through up to
    // the delete of the old data, which fails.
    EXPECT_EQ(run.output, "OLD.DOC\r\nquib: I/O error: OLD.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(volume.contents("OLD.DOC"), converted(LETTER));
    // The old text survives under the temporary name, which the refused delete left in place.
    EXPECT_EQ(volume.contents("@!QUIB01.TMP"), LETTER);
}

// A chain of directories whose path, with its trailing backslash, has `length` characters.
std::string deep_directory(Volume& volume, size_t length) {
    std::string path;
    // Each step adds 9 characters and the loop stops with 1 to 9 to go, so the last component
    // never needs more than eight letters and a backslash. `length` must be at least 2.
    while (length - path.size() > 9) {
        path += "ABCDEFGH\\";
    }
    const size_t rest = length - path.size();
    // One character can't be a component and its backslash, so the last 9 are taken back and the
    // 10 now missing are filled by two components of 5. For 118: 117 after thirteen steps, back to
    // 108, then 118.
    if (rest == 1) {
        path.resize(path.size() - 9);
        path += "ABCD\\ABCD\\";
    } else if (rest > 1) {
        path += std::string(rest - 1, 'X') + "\\";
    }
    volume.add_directory(path.substr(0, path.size() - 1));
    return path;
}

TEST(Limits, PatternLongerThanTheBufferIsRefused) {
    Volume volume;
    // The filespec is 124 characters, and \*.* behind it makes a pattern of 128, the same length
    // at which the next test's joined path is refused.
    const std::string directory = deep_directory(volume, 125); // no backslash behind it
    const std::string filespec = directory.substr(0, directory.size() - 1);
    volume.add_file(directory + "LETTER.DOC", LETTER);
    const auto run = run_program(volume, filespec.c_str());
    EXPECT_EQ(run.output, "quib: pattern too long: " + filespec + "\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(nothing_touched(volume));
}

TEST(Limits, JoinedPathOverTheBufferIsRefusedAndOneThatFitsIsConverted) {
    Volume volume;
    // LETTER.DOC is 10 characters: 117 + 10 = 127, the longest path taken, and 118 + 10 = 128, one
    // too many. The patterns, at 120 and 121, both fit, so it is the joined path that is refused.
    const std::string fits = deep_directory(volume, 117);
    volume.add_file(fits + "LETTER.DOC", LETTER); // 127 characters
    auto run = run_program(volume, (fits + "*.*").c_str());
    EXPECT_EQ(run.output, fits + "LETTER.DOC\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents(fits + "LETTER.DOC"), converted(LETTER));

    const std::string too_deep = deep_directory(volume, 118);
    volume.add_file(too_deep + "LETTER.DOC", LETTER); // 128 characters
    run = run_program(volume, (too_deep + "*.*").c_str());
    EXPECT_EQ(run.output, "quib: path too long: " + too_deep + "LETTER.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    // The first run did open files on this volume, so the log must hold the latest run alone for
    // this to be true.
    EXPECT_TRUE(nothing_touched(volume));
}

std::string numbered(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    return name;
}

TEST(Limits, FileListHolds1024Files) {
    Volume volume;
    std::string expected;
    for (int i = 0; i < 1024; ++i) {
        // Clearing the high bit of each byte gives the text after conversion: C1 becomes 41, A,
        // and E2 becomes 62, b.
        volume.add_file("A:\\MANY\\" + numbered(i), "\xC1\xE2");
        expected += "MANY\\" + numbered(i) + "\r\n";
    }
    auto run = run_program(volume, "MANY");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(volume.contents("A:\\MANY\\F0000.TXT"), "Ab");
    EXPECT_EQ(volume.contents("A:\\MANY\\F1023.TXT"), "Ab");

    // One more than the list holds. The whole run is refused, rather than the first 1024 files
    // being converted, and the message names the pattern.
    volume.add_file("A:\\MANY\\" + numbered(1024), "\xC1\xE2");
    run = run_program(volume, "MANY");
    EXPECT_EQ(run.output, "quib: too many files: MANY\\*.*\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(nothing_touched(volume));
}

} // namespace

namespace {

// A search that fails part-way may have left files out: the run ends in pass 1, naming the
// pattern, whichever call fails and with whatever code but the normal end.
struct FailedSearchCase {
    // Counted from 1. For three files FindFirst gives A.DOC and the first two FindNext calls the
    // others, so call 3 is the one that would have reported the end: failing there, when all files
    // are already found, ends the run too.
    unsigned failing_call;
    int16_t error;
};

class FailedSearch : public ::testing::TestWithParam<FailedSearchCase> {};

TEST_P(FailedSearch, EndsTheRunBeforeAnyFileIsTouched) {
    Volume volume;
    for (const char* name : {"A.DOC", "B.DOC", "C.DOC"}) {
        volume.add_file(name, LETTER);
    }
    volume.fail_find_next(GetParam().failing_call, GetParam().error);
    const auto run = run_program(volume, "*.DOC");
    EXPECT_EQ(run.output, "quib: can't open *.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    // Proves the fault was reached, so the message comes from it.
    EXPECT_TRUE(volume.fault_hit());
    EXPECT_TRUE(nothing_touched(volume));
    EXPECT_EQ(volume.contents("A.DOC"), LETTER);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedSearch,
                         ::testing::Values(FailedSearchCase{1, ERROR_READ_FAULT},
                                           FailedSearchCase{2, ERROR_ACCESS_DENIED},
                                           FailedSearchCase{3, ERROR_PATH_NOT_FOUND}));

// Leftover temporary files are never taken for the user's files by a wildcard or a directory;
// the other files of the folder convert and the leftovers stay as they were.
struct LeftoverCase {
    const char* filespec;
    const char* output;
};

class LeftoversNotCollected : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftoversNotCollected, ByAWildcardOrADirectory) {
    Volume volume;
    volume.add_file("DOCS\\@!QUIB00.TMP", "\xC1new");
    volume.add_file("DOCS\\LETTER.DOC", LETTER);
    const auto run = run_program(volume, GetParam().filespec);
    EXPECT_EQ(run.output, GetParam().output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("DOCS\\LETTER.DOC"), converted(LETTER));
    EXPECT_FALSE(volume.exists("DOCS\\@!QUIB00.TMP"));
}

// In the last row the first filespec matches only a leftover; it adds no file but is no error
// either, so the second is still searched and the letter converts.
INSTANTIATE_TEST_SUITE_P(Filespecs, LeftoversNotCollected,
                         ::testing::Values(LeftoverCase{"DOCS", "DOCS\\LETTER.DOC\r\n"},
                                           LeftoverCase{"DOCS\\*.*", "DOCS\\LETTER.DOC\r\n"},
                                           LeftoverCase{"DOCS\\@!QUIB0?.TMP DOCS\\*.DOC",
                                                        "DOCS\\LETTER.DOC\r\n"}));

TEST(LeftoversNotCollected, OnlyLeftoversMatchedAddsNothingAndSaysNothing) {
    Volume volume;
    volume.add_file("@!QUIB01.TMP", LETTER);
    const auto run = run_program(volume, "*.TMP");
    // Unlike the filespecs of NoMatch, which end with status 2, this one did match a file; leaving
    // it out is a success with nothing to do.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("@!QUIB01.TMP"), LETTER);
}

} // namespace
