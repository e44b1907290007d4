// The DOS behaviour of the in-memory volume that the logic tests rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memvol/memvol.h"
#include "platform/plain_files.h"
#include "platform/platform.h"

using memvol::Session;
using memvol::Volume;

namespace {

// Every name one search reports, in order, with its attribute byte.
std::vector<std::string> search(const char* pattern, uint8_t mask, int16_t* end_code = nullptr) {
    // find_first and find_next take no record, so they fill the one registered here, and data.name
    // below is read from it. The record lives only for this call; a test that calls find_first
    // itself registers its own.
    FindData data{};
    set_find_record(&data);
    std::vector<std::string> names;
    int16_t result = find_first(pattern, mask);
    // Any nonzero code ends the loop, so a search that fails at once gives an empty list. Only
    // end_code tells an error from a search that ran out.
    while (result == 0) {
        names.push_back(data.name);
        result = find_next();
    }
    if (end_code != nullptr) {
        *end_code = result;
    }
    return names;
}

// gtest builds a new fixture for each test, so files one test renames or deletes are back for the
// next. Each test opens its own Session on the volume.
class VolumeTest : public ::testing::Test {
  protected:
    VolumeTest() {
        // The order of these calls is the directory order that the searches and listings below
        // expect.
        volume.add_file("A:\\LETTER.DOC", "letter");
        volume.add_file("A:\\OLD.DOC", "old", ATTR_READ_ONLY | ATTR_ARCHIVE);
        volume.add_file("A:\\SECRET.DOC", "s", ATTR_HIDDEN);
        volume.add_file("A:\\IO.SYS", "s", ATTR_SYSTEM);
        volume.add_file("A:\\DISK", "", ATTR_VOLUME);
        // DOCS is not added by itself: this path brings it into being, behind DISK in the root.
        volume.add_file("A:\\DOCS\\MEMO.DOC", "memo");
        // B: exists but is empty, while C: is never added, so the tests can tell "nothing found"
        // from "no such drive".
        volume.add_drive('B');
    }
    Volume volume;
};

TEST_F(VolumeTest, SearchesReportWhatTheMaskAsksForInDirectoryOrder) {
    Session session(volume);
    int16_t end = 0;
    // Mask 0 leaves out hidden and system files, the label and directories. OLD.DOC still appears:
    // read-only and archive bits hide nothing.
    EXPECT_EQ(search("*.*", 0, &end), (std::vector<std::string>{"LETTER.DOC", "OLD.DOC"}));
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
    // The directory bit adds directories to the plain files; it does not select them alone.
    EXPECT_EQ(search("a:\\*.*", ATTR_DIRECTORY),
              (std::vector<std::string>{"LETTER.DOC", "OLD.DOC", "DOCS"}));
    EXPECT_EQ(search("DOCS\\*.*", ATTR_DIRECTORY),
              (std::vector<std::string>{".", "..", "MEMO.DOC"}));
    EXPECT_EQ(search("docs\\memo.doc", 0), (std::vector<std::string>{"MEMO.DOC"}));
    // An exact name does not uncover a hidden file when the mask lacks the hidden bit.
    EXPECT_EQ(search("SECRET.DOC", ATTR_DIRECTORY), std::vector<std::string>{});
    // With nothing after the last backslash the path is still good, so the search ends empty
    // instead of with a path error.
    EXPECT_EQ(search("DOCS\\", ATTR_DIRECTORY, &end), std::vector<std::string>{});
    EXPECT_EQ(end, ERROR_NO_MORE_FILES);
}

TEST_F(VolumeTest, SearchErrorCodesAreDos) {
    Session session(volume);
    FindData data{};
    set_find_record(&data);
    EXPECT_EQ(find_first("NODIR\\*.*", 0), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(find_first("LETTER.DOC\\*.*", 0), ERROR_PATH_NOT_FOUND);
    // The root has no parent, so ".." there is a path error.
    EXPECT_EQ(find_first("\\..\\*.*", 0), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(find_first("C:*.*", 0), ERROR_INVALID_DRIVE);
    // "[" is the character just after "Z", the first one past the drive letters.
    EXPECT_EQ(find_first("[:", 0), ERROR_INVALID_DRIVE);
    EXPECT_EQ(find_first("B:*.*", 0), ERROR_NO_MORE_FILES);
}

TEST_F(VolumeTest, FindRecordHoldsAttributeSizeAndStamp) {
    // The clock must be set before the file is added, as the file takes its stamp then.
    volume.set_clock(memvol::make_stamp(1991, 3, 4, 5, 6));
    // 70000 is 0x11170, too big for 16 bits, so the third size byte must be 1 for the sum below to
    // hold.
    volume.add_file("A:\\SIZED.TXT", std::string(70000, 'x'), ATTR_ARCHIVE);
    Session session(volume);
    FindData data{};
    set_find_record(&data);
    ASSERT_EQ(find_first("sized.txt", 0), 0);
    EXPECT_EQ(data.attribute, ATTR_ARCHIVE);
    EXPECT_EQ(data.size[0] | data.size[1] << 8 | data.size[2] << 16 | data.size[3] << 24, 70000);
    const memvol::Stamp stamp = memvol::make_stamp(1991, 3, 4, 5, 6);
    EXPECT_EQ(data.date[0] | data.date[1] << 8, stamp.date);
    EXPECT_EQ(data.time[0] | data.time[1] << 8, stamp.time);
}

TEST_F(VolumeTest, PathsFollowDrivesAndCurrentDirectories) {
    volume.add_file("B:\\WS\\NOTE.TXT", "note");
    volume.set_current_directory('A', "\\DOCS");
    volume.set_current_directory('B', "\\WS");
    Session session(volume);
    EXPECT_EQ(search("*.DOC", 0), std::vector<std::string>{"MEMO.DOC"});
    EXPECT_EQ(search("..\\L*.*", 0), std::vector<std::string>{"LETTER.DOC"});
    EXPECT_EQ(search(".\\..\\DOCS\\.\\*.*", 0), std::vector<std::string>{"MEMO.DOC"});
    // Without a backslash after the colon, the path starts at B:'s own current directory, \WS, not
    // at A:'s.
    EXPECT_EQ(search("b:*.*", 0), std::vector<std::string>{"NOTE.TXT"});
    EXPECT_EQ(search("B:\\WS/N*.*", 0), std::vector<std::string>{"NOTE.TXT"});
    EXPECT_EQ(file_open("C:\\LETTER.DOC", OPEN_READ), -1);
    EXPECT_EQ(file_create("C:NEW.TXT"), -1);
}

TEST_F(VolumeTest, NamesAreStoredUpperCaseAndInvalidNamesFail) {
    Session session(volume);
    const int16_t handle = file_create("new.txt");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(file_close(handle), 0);
    EXPECT_TRUE(volume.exists("A:\\NEW.TXT"));
    EXPECT_EQ(volume.listing("\\").back(), "NEW.TXT");
    // In turn: eleven letters before the dot, four after it, a forbidden character, two dots, two
    // wildcards, a directory without a name, and nothing.
    for (const char* bad :
         {"TOOLONGNAME.TXT", "A.TEXT", "A+B.TXT", "A.B.C", "*.TXT", "NEW?.TXT", "DOCS\\", ""}) {
        EXPECT_EQ(file_create(bad), -1) << bad;
    }
    EXPECT_EQ(file_rename("NEW.TXT", "NEW.T*"), -1);
}

TEST_F(VolumeTest, DeletedSlotIsReusedAndRenameInPlaceKeepsTheSlot) {
    Session session(volume);
    ASSERT_EQ(file_rename("LETTER.DOC", "LETTER.BAK"), 0);
    ASSERT_EQ(file_delete("OLD.DOC"), -1); // read-only
    volume.set_attributes("OLD.DOC", 0);
    ASSERT_EQ(file_delete("OLD.DOC"), 0);
    // The new file takes the slot OLD.DOC left, second in the root, rather than going to the end.
    const int16_t handle = file_create("FRESH.TXT");
    ASSERT_GE(handle, 0);
    file_close(handle);
    // A move to another directory needs a new entry there, so MEMO.DOC comes last in the root and
    // leaves DOCS with only its dot entries.
    ASSERT_EQ(file_rename("DOCS\\MEMO.DOC", "MEMO.DOC"), 0); // across directories
    EXPECT_EQ(volume.listing("A:\\"),
              (std::vector<std::string>{"LETTER.BAK", "FRESH.TXT", "SECRET.DOC", "IO.SYS", "DISK",
                                        "DOCS", "MEMO.DOC"}));
    EXPECT_EQ(volume.listing("A:\\DOCS"), (std::vector<std::string>{".", ".."}));
}

TEST_F(VolumeTest, RenameNeverReplacesAndReadOnlyIsRefused) {
    Session session(volume);
    EXPECT_EQ(file_rename("LETTER.DOC", "old.doc"), -1);
    // An existing target is refused even when it is the file itself.
    EXPECT_EQ(file_rename("LETTER.DOC", "LETTER.DOC"), -1);
    EXPECT_EQ(file_rename("LETTER.DOC", "DOCS"), -1);
    EXPECT_EQ(file_rename("LETTER.DOC", "NODIR\\X.DOC"), -1);
    EXPECT_EQ(file_rename("LETTER.DOC", "B:X.DOC"), -1);
    EXPECT_EQ(file_rename("MISSING.DOC", "X.DOC"), -1);
    EXPECT_EQ(file_create("OLD.DOC"), -1);
    EXPECT_EQ(file_create("DOCS"), -1);
    EXPECT_EQ(file_open("OLD.DOC", OPEN_READ_WRITE), -1);
    EXPECT_EQ(file_open("DOCS", OPEN_READ), -1);
    const int16_t handle = file_open("OLD.DOC", OPEN_READ);
    ASSERT_GE(handle, 0);
    // The handle was opened for reading, so the write fails and the contents stay.
    EXPECT_EQ(file_write(handle, "x", 1), -1);
    EXPECT_EQ(volume.contents("OLD.DOC"), "old");
}

TEST_F(VolumeTest, CreateEmptiesAPlainFile) {
    Session session(volume);
    const int16_t handle = file_create("LETTER.DOC");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(file_write(handle, "ab", 2), 2);
    EXPECT_EQ(file_close(handle), 0);
    EXPECT_EQ(volume.contents("LETTER.DOC"), "ab");
}

TEST_F(VolumeTest, ReadWriteSeekAndAShortWriteOnAFullDisk) {
    // The sizes are those of LETTER, OLD, SECRET, IO.SYS and MEMO, 15 bytes in all, which makes
    // the capacity 25.
    volume.set_capacity('A', 6 + 3 + 1 + 1 + 4 + 10); // the files above, and 10 bytes free
    Session session(volume);
    const int16_t handle = file_open("LETTER.DOC", OPEN_READ_WRITE);
    ASSERT_EQ(handle, 5);
    char buffer[16] = {};
    EXPECT_EQ(file_read(handle, buffer, sizeof buffer), 6);
    EXPECT_EQ(file_read(handle, buffer, sizeof buffer), 0);
    EXPECT_EQ(file_seek(handle, 2, SEEK_FROM_START), 2);
    EXPECT_EQ(file_write(handle, "TT", 2), 2);
    EXPECT_EQ(file_seek(handle, 6, SEEK_FROM_START), 6);
    // Of 16 bytes only the 10 that fit are stored, yet the call returns -1 and not 10. The next
    // write finds no room at all.
    EXPECT_EQ(file_write(handle, "0123456789ABCDEF", 16), -1);
    EXPECT_EQ(volume.contents("LETTER.DOC"), "leTTer0123456789");
    EXPECT_EQ(file_write(handle, "!", 1), -1);
    EXPECT_EQ(file_seek(handle, 4, SEEK_FROM_START), 4);
    EXPECT_EQ(file_write(handle, "", 0), 0); // a write of nothing ends the file there
    EXPECT_EQ(volume.contents("LETTER.DOC"), "leTT");
}

TEST_F(VolumeTest, HandleTableHoldsFifteenFiles) {
    Session session(volume);
    // Handles run from 5 to 19, which makes fifteen.
    for (int16_t expected = 5; expected < 20; ++expected) {
        EXPECT_EQ(file_open("LETTER.DOC", OPEN_READ), expected);
    }
    EXPECT_EQ(file_open("LETTER.DOC", OPEN_READ), -1);
    EXPECT_EQ(file_create("MORE.TXT"), -1);
    // A create that gets no handle must not leave an entry behind.
    EXPECT_FALSE(volume.exists("MORE.TXT"));
    EXPECT_EQ(file_close(7), 0);
    EXPECT_EQ(file_close(7), -1);
    // Closing 7 frees that number, and the next open gets it back.
    EXPECT_EQ(file_open("LETTER.DOC", OPEN_READ), 7);
}

TEST_F(VolumeTest, FaultsFailTheChosenOperationsOnly) {
    volume.fail_on(memvol::Op::Read, "letter.doc", 2);
    volume.fail_on(memvol::Op::Rename, "X.DOC");
    volume.refuse_write_access("MEMO.DOC");
    // Failed calls count too: open, three reads and the rename to X.DOC make five, so the first
    // open of MEMO.DOC is the sixth. Three more calls give the nine checked at the end. Adding a
    // call before it shifts the fault.
    volume.fail_nth_file_operation(6);
    Session session(volume);
    char buffer[4];
    const int16_t handle = file_open("LETTER.DOC", OPEN_READ);
    EXPECT_EQ(file_read(handle, buffer, 1), 1);
    EXPECT_EQ(file_read(handle, buffer, 1), -1);
    EXPECT_EQ(file_read(handle, buffer, 1), 1);
    // The rename fault matches the new name, so the later rename of the same file to Y.DOC
    // succeeds.
    EXPECT_EQ(file_rename("LETTER.DOC", "X.DOC"), -1);
    EXPECT_EQ(file_open("DOCS\\MEMO.DOC", OPEN_READ), -1); // the 6th operation
    EXPECT_GE(file_open("DOCS\\MEMO.DOC", OPEN_READ), 0);
    EXPECT_EQ(file_open("DOCS\\MEMO.DOC", OPEN_READ_WRITE), -1);
    EXPECT_EQ(file_rename("LETTER.DOC", "Y.DOC"), 0);
    EXPECT_TRUE(volume.fault_hit());
    EXPECT_EQ(volume.file_operations(), 9u);
}

TEST(RunProgram, EndsEveryRunWithTheHandlesClosed) {
    Volume volume;
    volume.add_file("LETTER.DOC", "\xC1");
    // The read fails once the file is open, so the run ends with an error while it still has a
    // handle to close.
    volume.fail_on(memvol::Op::Read, "LETTER.DOC");
    const memvol::RunResult run = memvol::run_program(volume, "LETTER.DOC");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(volume.open_handles(), 0);
}

} // namespace
