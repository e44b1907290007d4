// The find service's record on a real directory: the fields the program does not read itself
// (size, date and time) and the error codes that tell a missing directory from no match.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "harness.h"
#include "platform/platform.h"

namespace {

class FindRecord : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        set_find_record(&record_);
        ASSERT_EQ(chdir(root_.path().c_str()), 0);
    }
    void TearDown() override { chdir("/"); }

    // Sets the modification time of `name` to the UTC time given.
    void stamp(const char* name, int year, int month, int day, int hour, int minute, int second) {
        tm when{};
        when.tm_year = year - 1900;
        when.tm_mon = month - 1;
        when.tm_mday = day;
        when.tm_hour = hour;
        when.tm_min = minute;
        when.tm_sec = second;
        const timespec times[2] = {{timegm(&when), 0}, {timegm(&when), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW), 0);
    }

    e2e::TempDir root_;
    FindData record_{};
};

TEST_F(FindRecord, SizeDateAndTimeLowByteFirst) {
    e2e::make_tree(root_.path(), {{"LETTER.DOC", e2e::file(std::string(70000, 'x'))}});
    stamp("LETTER.DOC", 2024, 3, 5, 14, 7, 33);

    ASSERT_EQ(find_first("letter.doc", 0), 0);

    EXPECT_STREQ(record_.name, "LETTER.DOC");
    EXPECT_EQ(record_.attribute, 0);
    // 70000 = 0x00011170
    EXPECT_EQ(std::vector<int>(record_.size, record_.size + 4),
              (std::vector<int>{0x70, 0x11, 1, 0}));
    // 14:07:33 = 14 << 11 | 7 << 5 | 33 / 2 = 0x70F0
    EXPECT_EQ(record_.time[0], 0xF0);
    EXPECT_EQ(record_.time[1], 0x70);
    // 2024-03-05 = (2024 - 1980) << 9 | 3 << 5 | 5 = 0x5865
    EXPECT_EQ(record_.date[0], 0x65);
    EXPECT_EQ(record_.date[1], 0x58);
    EXPECT_EQ(find_next(), ERROR_NO_MORE_FILES);
}

TEST_F(FindRecord, DatesOutsideDosRangeAreClamped) {
    e2e::make_tree(root_.path(), {{"OLD.DOC", e2e::file("")}});
    stamp("OLD.DOC", 1970, 1, 2, 3, 4, 5);

    ASSERT_EQ(find_first("OLD.DOC", 0), 0);

    // 1980-01-01 00:00:00
    EXPECT_EQ(record_.date[0] | record_.date[1] << 8, 1 << 5 | 1);
    EXPECT_EQ(record_.time[0] | record_.time[1] << 8, 0);
}

TEST_F(FindRecord, AttributesAndMask) {
    e2e::make_tree(root_.path(), {{"DOCS", e2e::dir()}, {"RO.DOC", e2e::file("", 0444)}});

    ASSERT_EQ(find_first("RO.DOC", 0), 0);
    EXPECT_EQ(record_.attribute, ATTR_READ_ONLY);
    EXPECT_EQ(find_first("docs", 0), ERROR_NO_MORE_FILES);
    ASSERT_EQ(find_first("docs", ATTR_DIRECTORY), 0);
    EXPECT_EQ(record_.attribute, ATTR_DIRECTORY);
    EXPECT_STREQ(record_.name, "DOCS");
}

TEST_F(FindRecord, ErrorCodes) {
    e2e::make_tree(root_.path(), {{"DOCS", e2e::dir()}, {"DOCS/A.DOC", e2e::file("")}});

    EXPECT_EQ(find_first("NODIR\\*.*", 0), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(find_first("A.DOC\\*.*", 0), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(find_first("A:*.*", 0), ERROR_INVALID_DRIVE);
    EXPECT_EQ(find_first("DOCS\\", 0), ERROR_NO_MORE_FILES);
    EXPECT_EQ(find_first("DOCS\\*.TXT", 0), ERROR_NO_MORE_FILES);
    EXPECT_EQ(find_first("DOCS/*.*", 0), 0);
    EXPECT_STREQ(record_.name, "A.DOC");
}

} // namespace
