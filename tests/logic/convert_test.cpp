// Conversion: what each file becomes, how it is read and written block by block, where the
// temporary files go, and what lies on the disk after a failure at each step.
#include <gtest/gtest.h>

#include <optional>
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

// The tests expect the program to move data in pieces of this size. Text sizes below are built
// around its multiples, so that the last piece is full, short or missing.
constexpr size_t BLOCK = 4096;
// Stands for a file that does not exist. An empty file is an empty string instead, so the two
// cannot be confused in a comparison.
const std::optional<std::string> NO_FILE = std::nullopt;

// The write results expected for a text of this size: full blocks, then the remainder if there is
// one. 8292 bytes give 4096, 4096, 100; an exact multiple has no short entry, and 0 gives an empty
// list, which means no write at all. The counts are signed because a failed write shows up in the
// same results as -1.
std::vector<int32_t> blocks(size_t size) {
    std::vector<int32_t> counts(size / BLOCK, BLOCK);
    if (size % BLOCK != 0) {
        counts.push_back(static_cast<int32_t>(size % BLOCK));
    }
    return counts;
}

// The parameter is the whole command tail, so the same checks run through temporaries and in
// place.
class Content : public ::testing::TestWithParam<const char*> {};

TEST_P(Content, EveryByteLosesBit7AndNothingElse) {
    Volume volume;
    // 12365 bytes: three full blocks and a short fourth, so block borders fall inside the text.
    const std::string text = wordstar_text(3 * BLOCK + 77);
    volume.add_file("LETTER.WS", text);
    auto run = run_program(volume, GetParam());
    EXPECT_EQ(run.status, 0);
    const std::string expected = converted(text);
    // This also guards the generator: if the text no longer had this byte here, the test would
    // stop instead of passing without covering the case.
    ASSERT_EQ(expected[20], '\x1A'); // the data goes on past an end-of-file mark
    EXPECT_EQ(volume.contents("LETTER.WS"), expected);

    // A second run must change nothing, because bit 7 is already clear in every byte. It also has
    // to get past the 0x1A again.
    run = run_program(volume, GetParam());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("LETTER.WS"), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, Content, ::testing::Values("LETTER.WS", "-f LETTER.WS"));

// What the user can see of the blocks: each is written once, as many bytes as it holds, and in
// place each goes back where it was read, the seventeenth of a file past 16 * 4096 bytes at
// 65536, past what 16 bits of offset can say.
struct BlockCase {
    bool fast;
    size_t size;
};

// One text size in one of the two modes; fast means in place, with -f.
class Blocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, EachBlockIsWrittenOnceWhereItBelongs) {
    const auto [fast, size] = GetParam();
    Volume volume;
    const std::string text = wordstar_text(size);
    volume.add_file("LETTER.WS", text);
    const auto run = run_program(volume, fast ? "-f LETTER.WS" : "LETTER.WS");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("LETTER.WS"), converted(text));
    // Compares count and order as well as sizes, so a block written twice or split in two would
    // fail even if the file came out right.
    EXPECT_EQ(volume.results(Op::Write), blocks(size));
    std::vector<uint32_t> offsets;
    // Without fast the loop does not run and the expected list stays empty: going through
    // temporaries must not seek. In place, 65537 bytes give 17 offsets, 0 to 65536, and an empty
    // file gives none.
    for (size_t offset = 0; fast && offset < size; offset += BLOCK) {
        offsets.push_back(static_cast<uint32_t>(offset));
    }
    EXPECT_EQ(volume.seek_offsets(), offsets);
    // One open is right in both modes: in place the same handle reads and writes, and the
    // temporary copy is logged as a create instead.
    EXPECT_EQ(volume.entries(Op::Open).size(), 1u);
    // Nothing else may remain in the directory, so the temporaries are gone after a success.
    EXPECT_EQ(volume.listing("\\"), std::vector<std::string>{"LETTER.WS"});
}

// Both modes with sizes around the borders: nothing, one byte, an exact block, one byte more,
// 8292, and 65537, whose last byte lies past a 16-bit offset.
std::vector<BlockCase> block_cases() {
    std::vector<BlockCase> cases;
    for (const bool fast : {false, true}) {
        for (const size_t size :
             {size_t{0}, size_t{1}, BLOCK, BLOCK + 1, 2 * BLOCK + 100, 16 * BLOCK + 1}) {
            cases.push_back(BlockCase{fast, size});
        }
    }
    return cases;
}

// Names each case by mode and size, such as InPlace65537. GoogleTest needs these names to be
// unique and free of punctuation, so a size listed twice would clash.
INSTANTIATE_TEST_SUITE_P(Sizes, Blocks, ::testing::ValuesIn(block_cases()), [](const auto& info) {
    return std::string(info.param.fast ? "InPlace" : "ViaTemporaries") +
           std::to_string(info.param.size);
});

TEST(Temporaries, EmptyFileGoesThroughEveryStep) {
    Volume volume;
    volume.add_file("EMPTY.WS", "");
    const auto run = run_program(volume, "EMPTY.WS");
    EXPECT_EQ(run.status, 0);
    std::vector<Op> ops;
    // Directory searches are left out, since only the order of the file operations matters here.
    for (const auto& entry : volume.log()) {
        if (entry.op != Op::FindFirst && entry.op != Op::FindNext) {
            ops.push_back(entry.op);
        }
    }
    // The first read finds no data, so no write follows it, yet both files are closed and swapped
    // as usual. The order protects the data: the original moves aside, the new copy takes its
    // name, and only then is the old copy deleted.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Open, Op::Create, Op::Read, Op::Close, Op::Close,
                                    Op::Rename, Op::Rename, Op::Delete}));
    EXPECT_EQ(volume.contents("EMPTY.WS"), "");
    EXPECT_EQ(volume.listing("\\"), std::vector<std::string>{"EMPTY.WS"});
}

// A path as typed, and what must stand before the temporary names made from it.
struct PrefixCase {
    const char* path;
    const char* prefix;
};

class TemporaryPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(TemporaryPrefix, TemporariesLieBesideTheFile) {
    Volume volume;
    volume.add_drive('B');
    // Four files share one name, so a temporary made in the wrong directory, or a wrong file
    // converted, would not go unnoticed.
    volume.add_file("A:\\DOCS\\LETTER.WS", "\xC1");
    volume.add_file("A:\\LETTER.WS", "\xC1");
    volume.add_file("A:\\WORK\\LETTER.WS", "\xC1");
    volume.add_file("B:\\SUB\\LETTER.WS", "\xC1");
    // These make the relative paths meaningful: LETTER.WS is the one in A:\WORK, and B:LETTER.WS
    // the one in B:\SUB.
    volume.set_current_directory('A', "\\WORK");
    volume.set_current_directory('B', "\\SUB");
    const auto run = run_program(volume, GetParam().path);
    ASSERT_EQ(run.output, std::string(GetParam().path) + "\r\n");
    ASSERT_EQ(run.status, 0);
    const std::string prefix = GetParam().prefix;
    const std::string new_copy = prefix + "@!QUIB00.TMP";
    const std::string old_copy = prefix + "@!QUIB01.TMP";
    const auto renames = volume.entries(Op::Rename);
    // Stops the test here if a rename is lacking, because the checks below index both entries.
    ASSERT_EQ(renames.size(), 2u);
    // The log is compared with the path as the program passed it, not a resolved one: for
    // B:LETTER.WS the new copy is B:@!QUIB00.TMP, with no \SUB in it.
    EXPECT_EQ(volume.entries(Op::Create).at(0).path, new_copy);
    EXPECT_EQ(renames[0].path, GetParam().path);
    EXPECT_EQ(renames[0].new_path, old_copy);
    EXPECT_EQ(renames[1].path, new_copy);
    EXPECT_EQ(renames[1].new_path, GetParam().path);
    EXPECT_EQ(volume.entries(Op::Delete).at(0).path, old_copy);
    // 0xC1 without bit 7 is 0x41, the letter A.
    EXPECT_EQ(volume.contents(GetParam().path), "A");
}

// The prefix is everything up to the last backslash or, without one, the drive and its colon. A
// bare name has an empty prefix, so its temporaries go to the current directory.
INSTANTIATE_TEST_SUITE_P(Paths, TemporaryPrefix,
                         ::testing::Values(PrefixCase{"A:\\DOCS\\LETTER.WS", "A:\\DOCS\\"},
                                           PrefixCase{"A:\\LETTER.WS", "A:\\"},
                                           PrefixCase{"\\LETTER.WS", "\\"},
                                           PrefixCase{"B:LETTER.WS", "B:"},
                                           PrefixCase{"LETTER.WS", ""}));

// What lies under the file's name and the two temporary names when one step fails.
struct StepCase {
    // Used only to name the test case; the next three fields go to fail_on.
    const char* step;
    Op op;
    const char* name;
    // Which matching operation fails. With 2 the first read or write succeeds and the second
    // fails, which leaves one converted block behind.
    unsigned occurrence;
    // OLD is the untouched text, NEW the whole converted text, FIRST_BLOCK its first 4096 bytes,
    // and NONE means that no file has that name.
    enum Data { OLD, NEW, FIRST_BLOCK, NONE } own, new_copy, old_copy;
};

class FailedStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(FailedStep, LeavesTheDataWhereTheTableSays) {
    const StepCase& c = GetParam();
    Volume volume;
    // Three blocks, the last of 10 bytes, so a failure at the second block differs from both an
    // empty and a complete copy.
    const std::string text = wordstar_text(2 * BLOCK + 10);
    volume.add_file("DOCS\\LETTER.DOC", text);
    volume.add_file("DOCS\\MEMO.DOC", "\xC1");
    volume.fail_on(c.op, c.name, c.occurrence);
    // The argument is a directory, so the files in it are converted one after another and MEMO.DOC
    // would come next.
    const auto run = run_program(volume, "DOCS");

    EXPECT_EQ(run.output, "DOCS\\LETTER.DOC\r\nquib: I/O error: DOCS\\LETTER.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    // Turns a table entry into the contents to expect. It returns an optional so that a missing
    // file can be compared in the same way as one with data.
    const auto data = [&](StepCase::Data d) -> std::optional<std::string> {
        switch (d) {
        case StepCase::OLD:
            return text;
        case StepCase::NEW:
            return converted(text);
        case StepCase::FIRST_BLOCK:
            return converted(text).substr(0, BLOCK);
        case StepCase::NONE:
            break;
        }
        return NO_FILE;
    };
    EXPECT_EQ(volume.contents("DOCS\\LETTER.DOC"), data(c.own));
    EXPECT_EQ(volume.contents("DOCS\\@!QUIB00.TMP"), data(c.new_copy));
    EXPECT_EQ(volume.contents("DOCS\\@!QUIB01.TMP"), data(c.old_copy));
    // The run ends at the first failure, so the next file keeps its bit 7.
    EXPECT_EQ(volume.contents("DOCS\\MEMO.DOC"), "\xC1");
}

// The rows follow the order of the steps. A rename fault goes by the new name: @!QUIB01.TMP hits
// the first rename and LETTER.DOC the second. After a failed second rename the file's own name is
// gone, but the original lies whole in @!QUIB01.TMP and the converted text in @!QUIB00.TMP. After
// a failed delete the conversion is complete and only the old copy is left over.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStep,
    ::testing::Values(StepCase{"open", Op::Open, "LETTER.DOC", 0, StepCase::OLD, StepCase::NONE,
                               StepCase::NONE},
                      StepCase{"create", Op::Create, "@!QUIB00.TMP", 0, StepCase::OLD,
                               StepCase::NONE, StepCase::NONE},
                      StepCase{"read", Op::Read, "LETTER.DOC", 2, StepCase::OLD,
                               StepCase::FIRST_BLOCK, StepCase::NONE},
                      StepCase{"write", Op::Write, "@!QUIB00.TMP", 2, StepCase::OLD,
                               StepCase::FIRST_BLOCK, StepCase::NONE},
                      StepCase{"close_in", Op::Close, "LETTER.DOC", 0, StepCase::OLD, StepCase::NEW,
                               StepCase::NONE},
                      StepCase{"close_out", Op::Close, "@!QUIB00.TMP", 0, StepCase::OLD,
                               StepCase::NEW, StepCase::NONE},
                      StepCase{"first_rename", Op::Rename, "@!QUIB01.TMP", 0, StepCase::OLD,
                               StepCase::NEW, StepCase::NONE},
                      StepCase{"second_rename", Op::Rename, "LETTER.DOC", 0, StepCase::NONE,
                               StepCase::NEW, StepCase::OLD},
                      StepCase{"delete", Op::Delete, "@!QUIB01.TMP", 0, StepCase::NEW,
                               StepCase::NONE, StepCase::OLD}),
    [](const auto& info) { return std::string(info.param.step); });

// Through temporaries the converted file is a new entry (last in the directory) with attribute 0
// and the time of the conversion; in place it keeps its entry, its attributes and its time.
struct EntryCase {
    // The tail to run, then the attribute, time and directory order expected of LETTER.DOC
    // afterwards.
    const char* args;
    uint8_t attribute;
    bool new_stamp;
    std::vector<std::string> listing;
};

class ConvertedEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ConvertedEntry, IsNewOrKept) {
    const EntryCase& c = GetParam();
    Volume volume;
    // The files are made in 1990 and converted in 2001, so a new time can only come from the
    // conversion.
    const auto before = memvol::make_stamp(1990, 1, 2, 3, 4);
    volume.set_clock(before);
    volume.add_file("A.DOC", "\xC1");
    // It lies between two other files and has an attribute other than 0, so both a moved entry and
    // a reset attribute can be seen.
    volume.add_file("LETTER.DOC", "\xC1", ATTR_ARCHIVE);
    volume.add_file("MEMO.DOC", "\xC1");
    const auto now = memvol::make_stamp(2001, 2, 3, 4, 5);
    volume.set_clock(now);
    ASSERT_EQ(run_program(volume, c.args).status, 0);
    EXPECT_EQ(volume.contents("LETTER.DOC"), "A");
    EXPECT_EQ(volume.attributes("LETTER.DOC"), c.attribute);
    if (c.new_stamp) {
        EXPECT_EQ(volume.stamp("LETTER.DOC"), now);
    }
    EXPECT_EQ(volume.listing("\\"), c.listing);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConvertedEntry,
    ::testing::Values(
        EntryCase{"LETTER.DOC", 0, true, {"A.DOC", "MEMO.DOC", "LETTER.DOC"}},
        EntryCase{"-f LETTER.DOC", ATTR_ARCHIVE, false, {"A.DOC", "LETTER.DOC", "MEMO.DOC"}}));

// The old copy's name is taken, so the first rename fails. By then the new copy is complete, and
// the original still has its own name.
TEST(Temporaries, LeftoverOldCopyMakesEveryConversionInItsDirectoryFail) {
    Volume volume;
    const std::string text = wordstar_text(BLOCK + 5);
    volume.add_file("LETTER.DOC", text);
    volume.add_file("MEMO.DOC", text);
    volume.add_file("@!QUIB01.TMP", "left over");
    // The second pass also meets the @!QUIB00.TMP left by the first, which does not get in the
    // way. The write results match a single copy on both passes, so the log covers only the latest
    // run.
    for (const char* file : {"LETTER.DOC", "MEMO.DOC"}) {
        const auto run = run_program(volume, file);
        EXPECT_EQ(run.output, std::string(file) + "\r\nquib: I/O error: " + file + "\r\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(volume.contents(file), text);
        EXPECT_EQ(volume.contents("@!QUIB00.TMP"), converted(text));
        EXPECT_EQ(volume.contents("@!QUIB01.TMP"), "left over");
        EXPECT_EQ(volume.results(Op::Write), blocks(text.size())); // the whole copy first
    }
}

TEST(Temporaries, LeftoverNewCopyIsEmptiedAndBecomesTheFile) {
    Volume volume;
    const std::string text = wordstar_text(100);
    volume.add_file("LETTER.DOC", text);
    // Far longer than the 100 bytes to be written: if the create did not empty it, a tail of x
    // would end up in LETTER.DOC.
    volume.add_file("@!QUIB00.TMP", std::string(3 * BLOCK, 'x'));
    const auto run = run_program(volume, "LETTER.DOC");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("LETTER.DOC"), converted(text));
    EXPECT_FALSE(volume.exists("@!QUIB00.TMP"));
    EXPECT_FALSE(volume.exists("@!QUIB01.TMP"));
}

// The name as typed and as the directory holds it; messages must show the stored form.
struct OwnNameCase {
    const char* typed;
    const char* stored;
};

class OwnTemporaryName : public ::testing::TestWithParam<OwnNameCase> {};

// Through temporaries, a file with one of these names would clash with the program's own copies:
// creating @!QUIB00.TMP would empty the very file to be read.
TEST_P(OwnTemporaryName, IsRefusedBeforeAnythingIsTouchedUnlessInPlace) {
    Volume volume;
    const std::string text = wordstar_text(100);
    volume.add_file("DOCS\\@!QUIB00.TMP", text);
    volume.add_file("DOCS\\@!QUIB01.TMP", text);
    const std::string path = std::string("DOCS\\") + GetParam().typed;
    auto run = run_program(volume, path.c_str());
    const std::string stored = std::string("DOCS\\") + GetParam().stored;
    EXPECT_EQ(run.output, stored + "\r\nquib: I/O error: " + stored + "\r\n");
    EXPECT_EQ(run.status, 2);
    // The name is announced and the error reported, but no file operation has taken place.
    EXPECT_EQ(volume.file_operations(), 0u);

    // In place no temporary is made, so the same name is allowed.
    run = run_program(volume, ("-f " + path).c_str());
    EXPECT_EQ(run.output, stored + "\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents(stored), converted(text));
}

INSTANTIATE_TEST_SUITE_P(Names, OwnTemporaryName,
                         ::testing::Values(OwnNameCase{"@!QUIB00.TMP", "@!QUIB00.TMP"},
                                           OwnNameCase{"@!quib01.tmp", "@!QUIB01.TMP"}));

TEST(Temporaries, FullDiskEndsTheCopyAndLeavesTheFileUnchanged) {
    Volume volume;
    const std::string text = wordstar_text(3 * BLOCK);
    volume.add_file("LETTER.DOC", text);
    volume.add_file("MEMO.DOC", "\xC1");
    // Room for both files plus 4196 bytes. The copy's first block fits; of the second only 100
    // bytes do. That write reports -1, although its 100 bytes stay in the temporary file.
    volume.set_capacity('A', text.size() + 1 + BLOCK + 100);
    const auto run = run_program(volume, "*.DOC");
    EXPECT_EQ(run.output, "LETTER.DOC\r\nquib: I/O error: LETTER.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(volume.contents("LETTER.DOC"), text);
    EXPECT_EQ(volume.contents("@!QUIB00.TMP"), converted(text).substr(0, BLOCK + 100));
    EXPECT_EQ(volume.results(Op::Write), (std::vector<int32_t>{BLOCK, -1}));
    EXPECT_EQ(volume.contents("MEMO.DOC"), "\xC1");
}

TEST(InPlace, RefusedOpenForWritingLeavesTheFileUnchanged) {
    Volume volume;
    const std::string text = wordstar_text(100);
    volume.add_file("LETTER.DOC", text);
    // The two files are refused for different reasons, one by the volume and one by its read-only
    // attribute. The outcome must be the same.
    volume.add_file("OLD.DOC", text, ATTR_READ_ONLY);
    volume.refuse_write_access("LETTER.DOC");
    for (const char* file : {"LETTER.DOC", "OLD.DOC"}) {
        const auto run = run_program(volume, (std::string("-f ") + file).c_str());
        EXPECT_EQ(run.output, std::string(file) + "\r\nquib: I/O error: " + file + "\r\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(volume.contents(file), text);
    }
}

// The parameter is the operation that fails on its third use.
class ThirdBlock : public ::testing::TestWithParam<Op> {};

TEST_P(ThirdBlock, FailureLeavesTwoBlocksConvertedAndARerunCompletes) {
    Volume volume;
    const std::string text = wordstar_text(5 * BLOCK + 9);
    volume.add_file("LETTER.DOC", text);
    // There is one read, one seek and one write per block, so the third of any of them belongs to
    // the third block.
    volume.fail_on(GetParam(), "LETTER.DOC", 3);
    auto run = run_program(volume, "-f LETTER.DOC");
    EXPECT_EQ(run.output, "LETTER.DOC\r\nquib: I/O error: LETTER.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    // The first 8192 bytes are converted and the rest is as before, with no half-written block
    // between them.
    EXPECT_EQ(volume.contents("LETTER.DOC"),
              converted(text).substr(0, 2 * BLOCK) + text.substr(2 * BLOCK));

    // The fault has to go before the rerun. The two converted blocks pass through it unchanged,
    // because their bit 7 is already clear.
    volume.clear_faults();
    run = run_program(volume, "-f LETTER.DOC");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(volume.contents("LETTER.DOC"), converted(text));
}

INSTANTIATE_TEST_SUITE_P(Operations, ThirdBlock, ::testing::Values(Op::Read, Op::Seek, Op::Write));

// This program tests the final close of an in-place conversion like every other close.
TEST(InPlace, FailingFinalCloseIsAnIOError) {
    Volume volume;
    const std::string text = wordstar_text(100);
    volume.add_file("LETTER.DOC", text);
    volume.add_file("MEMO.DOC", text);
    volume.fail_on(Op::Close, "LETTER.DOC");
    const auto run = run_program(volume, "-f *.DOC");
    EXPECT_EQ(run.output, "LETTER.DOC\r\nquib: I/O error: LETTER.DOC\r\n");
    EXPECT_EQ(run.status, 2);
    // The failed close ends the run, so the second match of *.DOC is not converted.
    EXPECT_EQ(volume.contents("MEMO.DOC"), text);
}

} // namespace
