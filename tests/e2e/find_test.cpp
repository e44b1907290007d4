// The POSIX find service called directly on real directories: the record's fields, what each
// kind of entry is reported as, the identity that the conversion checks against, names holding
// "\" and ":", and the error codes, a failed examination included. Also the two checks of the
// file layer that the find's results feed: the identity a conversion is held to, and the rights
// of the copy made from a file found.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "platform/host/host_run.h"
#include "platform/platform.h"

namespace {

class Find : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        set_find_record(&record_);
        ASSERT_EQ(chdir(root_.path().c_str()), 0);
    }
    void TearDown() override {
        // Each case starts from a run of its own: no search, kept directory or resolution left.
        host::reset_run();
        ASSERT_EQ(chdir("/tmp"), 0);
    }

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

    // Every entry a search reports, by name, with its attribute byte.
    std::map<std::string, int> search(const char* pattern, uint8_t attributes) {
        std::map<std::string, int> found;
        for (int16_t result = find_first(pattern, attributes); result == 0; result = find_next()) {
            EXPECT_TRUE(found.emplace(record_.name, record_.attribute).second)
                << record_.name << " reported twice";
        }
        return found;
    }

    static uint32_t size_field(const FindData& record) {
        return static_cast<uint32_t>(record.size[0] | record.size[1] << 8 | record.size[2] << 16) |
               static_cast<uint32_t>(record.size[3]) << 24;
    }

    e2e::TempDir root_;
    FindData record_{};
};

TEST_F(Find, SizeDateAndTimeLowByteFirst) {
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

TEST_F(Find, SizeOver32BitsShowsAsTheLargestTheRecordHolds) {
    e2e::make_tree(root_.path(), {{"HUGE.DOC", e2e::file("")}});
    // Sparse: no disk space is taken.
    ASSERT_EQ(truncate("HUGE.DOC", (off_t{5} << 30) + 3), 0);

    ASSERT_EQ(find_first("HUGE.DOC", 0), 0);
    EXPECT_EQ(size_field(record_), 0xFFFFFFFFu);
}

TEST_F(Find, DatesOutsideDosRangeAreClamped) {
    e2e::make_tree(root_.path(), {{"OLD.DOC", e2e::file("")}, {"NEW.DOC", e2e::file("")}});
    stamp("OLD.DOC", 1970, 1, 2, 3, 4, 5);
    stamp("NEW.DOC", 2200, 6, 7, 8, 9, 10);

    ASSERT_EQ(find_first("OLD.DOC", 0), 0);
    // 1980-01-01 00:00:00
    EXPECT_EQ(record_.date[0] | record_.date[1] << 8, 1 << 5 | 1);
    EXPECT_EQ(record_.time[0] | record_.time[1] << 8, 0);

    ASSERT_EQ(find_first("NEW.DOC", 0), 0);
    // 2107-12-31 23:59:58
    EXPECT_EQ(record_.date[0] | record_.date[1] << 8, 127 << 9 | 12 << 5 | 31);
    EXPECT_EQ(record_.time[0] | record_.time[1] << 8, 23 << 11 | 59 << 5 | 29);
}

// What DOS would be shown of each kind of POSIX entry: plain files (read-only without the
// owner's write bit), directories and links to them; never dot names, other links, FIFOs or
// sockets.
TEST_F(Find, EachKindOfEntry) {
    e2e::make_tree(root_.path(), {{"PLAIN.WS", e2e::file("a")},
                                  {"RO.WS", e2e::file("b", 0444)},
                                  {"NOREAD.WS", e2e::file("c", 0200)},
                                  {"DOCS", e2e::dir()},
                                  {"TO_DOCS", e2e::link("DOCS")},
                                  {"TO_PLAIN.WS", e2e::link("PLAIN.WS")},
                                  {"DANGLING.WS", e2e::link("NOWHERE.WS")},
                                  {"PIPE.WS", e2e::fifo()},
                                  {".HIDDEN.WS", e2e::file("d")},
                                  {".HIDDEN_DIR", e2e::dir()}});
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "SOCKET.WS");
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::map<std::string, int> files{
        {"PLAIN.WS", 0}, {"RO.WS", ATTR_READ_ONLY}, {"NOREAD.WS", 0}};
    std::map<std::string, int> with_directories = files;
    with_directories["DOCS"] = ATTR_DIRECTORY;
    with_directories["TO_DOCS"] = ATTR_DIRECTORY;

    EXPECT_EQ(search("*.*", 0), files);
    EXPECT_EQ(search("*.*", ATTR_DIRECTORY), with_directories);
    // Named exactly, what a search leaves out stays out.
    for (const char* name : {"TO_PLAIN.WS", "DANGLING.WS", "PIPE.WS", "SOCKET.WS", ".HIDDEN.WS"}) {
        EXPECT_EQ(find_first(name, ATTR_DIRECTORY), ERROR_NO_MORE_FILES) << name;
    }
    close(listening);
}

// The identity is the device and inode of the directory searched, then of the file found,
// each 8 bytes low byte first.
TEST_F(Find, IdentityIsDirectoryThenFile) {
    e2e::make_tree(root_.path(), {{"SUB", e2e::dir()}, {"SUB/A.WS", e2e::file("a")}});
    struct stat directory;
    struct stat file;
    ASSERT_EQ(stat("SUB", &directory), 0);
    ASSERT_EQ(stat("SUB/A.WS", &file), 0);
    auto bytes = [](uint64_t device, uint64_t inode) {
        std::vector<uint8_t> out;
        for (uint64_t value : {device, inode}) {
            for (int i = 0; i < 8; ++i) {
                out.push_back(static_cast<uint8_t>(value >> (8 * i)));
            }
        }
        return out;
    };
    std::vector<uint8_t> expected = bytes(directory.st_dev, directory.st_ino);
    const std::vector<uint8_t> of_file = bytes(file.st_dev, file.st_ino);
    expected.insert(expected.end(), of_file.begin(), of_file.end());
    ASSERT_EQ(expected.size(), size_t{FILE_IDENTITY_SIZE});

    for (const char* pattern : {"sub/*.WS", "SUB/a.ws"}) {
        ASSERT_EQ(find_first(pattern, 0), 0) << pattern;
        uint8_t identity[FILE_IDENTITY_SIZE] = {};
        found_identity(identity);
        EXPECT_EQ(std::vector<uint8_t>(identity, identity + FILE_IDENTITY_SIZE), expected)
            << pattern;
    }
}

// The identity a find gives is what a conversion is held to: the directory the path names must
// still be the one searched, and the file opened the one found.
TEST_F(Find, AConversionIsHeldToTheIdentityFound) {
    e2e::make_tree(root_.path(), {{"IN", e2e::dir()},
                                  {"IN/A.WS", e2e::file("a")},
                                  {"IN/B.WS", e2e::file("b")},
                                  {"ELSE", e2e::dir()},
                                  {"ELSE/A.WS", e2e::file("else")}});
    auto identity_of = [&](const char* pattern) {
        std::vector<uint8_t> identity(FILE_IDENTITY_SIZE);
        EXPECT_EQ(find_first(pattern, 0), 0) << pattern;
        found_identity(identity.data());
        return identity;
    };
    const std::vector<uint8_t> a = identity_of("in/a.ws");
    const std::vector<uint8_t> b = identity_of("in/b.ws");

    // Unchanged: selected and opened.
    ASSERT_EQ(file_select("in/A.WS", a.data()), 0) << failure_reason();
    const FileHandle handle = file_open("in/A.WS", OPEN_READ);
    ASSERT_GE(handle, 0) << failure_reason();
    EXPECT_EQ(file_close(handle), 0);

    // B.WS replaced by another file under its name: the directory holds, the file does not.
    ASSERT_EQ(rename("IN/A.WS", "IN/B.WS"), 0);
    ASSERT_EQ(file_select("in/B.WS", b.data()), 0) << failure_reason();
    EXPECT_EQ(file_open("in/B.WS", OPEN_READ), -1);
    EXPECT_STREQ(failure_reason(), "not the file that was found");

    // The directory swapped for a link to another one holding the same name.
    ASSERT_EQ(rename("IN", "OLD_IN"), 0);
    ASSERT_EQ(symlink("ELSE", "IN"), 0);
    EXPECT_EQ(file_select("in/A.WS", a.data()), -1);
    EXPECT_STREQ(failure_reason(), "in/: the directory is not the one that was searched");
    EXPECT_EQ(e2e::read_tree(root_.at("ELSE")), (e2e::Tree{{"A.WS", e2e::file("else")}}));
}

// The copy a conversion makes has the rights of the file it copies, not those its directory
// gives new files: a default ACL granting another user access must not reach the copy of a
// file that has no ACL, and an ACL the file has is carried over.
TEST_F(Find, TheCopyHasTheRightsOfTheFileNotOfItsDirectory) {
    e2e::make_tree(root_.path(), {{"PLAIN.WS", e2e::file("a", 0640)}});
    if (std::system("setfacl -m u:daemon:r PLAIN.WS 2>/dev/null") != 0) {
        GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
    }
    ASSERT_EQ(std::system("setfacl -b PLAIN.WS && cp -p PLAIN.WS WITH_ACL.WS && "
                          "setfacl -m u:daemon:r WITH_ACL.WS && setfacl -d -m u:daemon:rw ."),
              0);
    auto access_acl = [](const char* name) {
        std::vector<char> value(512);
        const ssize_t size = getxattr(name, "system.posix_acl_access", value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<size_t>(size));
        return value;
    };
    struct Case {
        const char* file;
        bool acl;
    };
    for (const Case c : {Case{"PLAIN.WS", false}, Case{"WITH_ACL.WS", true}}) {
        uint8_t identity[FILE_IDENTITY_SIZE] = {};
        ASSERT_EQ(find_first(c.file, 0), 0) << c.file;
        found_identity(identity);
        ASSERT_EQ(file_select(c.file, identity), 0) << failure_reason();
        const FileHandle input = file_open(c.file, OPEN_READ);
        ASSERT_GE(input, 0) << failure_reason();
        const FileHandle output = copy_create("@!QUIB00.TMP");
        ASSERT_GE(output, 0) << failure_reason();
        EXPECT_EQ(file_close(output), 0);
        EXPECT_EQ(file_close(input), 0);
        struct stat file;
        struct stat copy;
        ASSERT_EQ(stat(c.file, &file), 0);
        ASSERT_EQ(stat("@!QUIB00.TMP", &copy), 0);
        EXPECT_EQ(copy.st_mode, file.st_mode) << c.file;
        EXPECT_EQ(access_acl("@!QUIB00.TMP"), access_acl(c.file)) << c.file;
        EXPECT_EQ(access_acl("@!QUIB00.TMP").empty(), !c.acl) << c.file;
        EXPECT_EQ(copy_delete("@!QUIB00.TMP"), 0) << failure_reason();
    }
}

// A backslash and a colon are part of a name: a search can find such a name, and a pattern
// holding them never reaches into a directory of the same spelling. Names come back byte for
// byte, the longest a host name may be included.
TEST_F(Find, NamesAreReportedByteForByte) {
    const std::string longest = std::string(252, 'n') + ".WS";
    const std::string utf8 = "Br\xc3\xa9"
                             "f.WS";
    e2e::make_tree(root_.path(), {{"a\\b.WS", e2e::file("1")},
                                  {"c:d.WS", e2e::file("2")},
                                  {longest, e2e::file("3")},
                                  {utf8, e2e::file("4")},
                                  {"a", e2e::dir()},
                                  {"a/b.WS", e2e::file("5")},
                                  {"x", e2e::dir()},
                                  {"x/y.WS", e2e::file("6")}});

    EXPECT_EQ(search("*.WS", 0),
              (std::map<std::string, int>{{"a\\b.WS", 0}, {"c:d.WS", 0}, {longest, 0}, {utf8, 0}}));
    EXPECT_EQ(search("a\\b.ws", 0), (std::map<std::string, int>{{"a\\b.WS", 0}}));
    EXPECT_EQ(search("c:d.WS", 0), (std::map<std::string, int>{{"c:d.WS", 0}}));
    EXPECT_EQ(find_first("x\\*.*", 0), ERROR_NO_MORE_FILES);
    EXPECT_EQ(find_first("x:*.*", 0), ERROR_NO_MORE_FILES);
    EXPECT_EQ(search("a/*.*", 0), (std::map<std::string, int>{{"b.WS", 0}}));
}

TEST_F(Find, NamesAreLookedUpAsTypedFirstThenInAnyCase) {
    e2e::make_tree(root_.path(), {{"foo.ws", e2e::file("1")},
                                  {"FOO.WS", e2e::file("2")},
                                  {"Docs", e2e::dir()},
                                  {"Docs/Memo.Ws", e2e::file("3")}});

    EXPECT_EQ(search("FOO.WS", 0), (std::map<std::string, int>{{"FOO.WS", 0}}));
    EXPECT_EQ(search("foo.ws", 0), (std::map<std::string, int>{{"foo.ws", 0}}));
    // No exact spelling: one of the two, once.
    const std::map<std::string, int> either = search("Foo.Ws", 0);
    ASSERT_EQ(either.size(), 1u);
    EXPECT_TRUE(either.count("foo.ws") == 1 || either.count("FOO.WS") == 1);
    EXPECT_EQ(search("*.ws", 0), (std::map<std::string, int>{{"foo.ws", 0}, {"FOO.WS", 0}}));
    EXPECT_EQ(search("DOCS/MEMO.WS", 0), (std::map<std::string, int>{{"Memo.Ws", 0}}));
    EXPECT_EQ(search("docs//*.ws", 0), (std::map<std::string, int>{{"Memo.Ws", 0}}));
}

// A directory too large for one read of its listing, with long names: every match once.
TEST_F(Find, EveryEntryOfALargeDirectoryOnce) {
    e2e::Tree tree{{"BIG", e2e::dir()}};
    std::map<std::string, int> expected;
    for (int i = 0; i < 600; ++i) {
        const std::string name = std::to_string(i) + std::string(100, 'n') + ".WS";
        tree["BIG/" + name] = e2e::file("");
        expected[name] = 0;
    }
    e2e::make_tree(root_.path(), tree);

    EXPECT_EQ(search("BIG/*.WS", 0), expected);
    EXPECT_EQ(search(("BIG/*.*"), 0), expected);
}

TEST_F(Find, ErrorCodes) {
    e2e::make_tree(root_.path(), {{"DOCS", e2e::dir()}, {"DOCS/A.DOC", e2e::file("")}});
    const std::string long_name(300, 'n');

    const std::vector<std::pair<std::string, int16_t>> cases{
        {"NODIR/*.*", ERROR_PATH_NOT_FOUND},
        {"A.DOC/*.*", ERROR_PATH_NOT_FOUND},
        {"DOCS/A.DOC/*.*", ERROR_PATH_NOT_FOUND},
        {"A:*.*", ERROR_NO_MORE_FILES},
        {"DOCS/", ERROR_NO_MORE_FILES},
        {"DOCS/*.TXT", ERROR_NO_MORE_FILES},
        {"DOCS/B.DOC", ERROR_NO_MORE_FILES},
        {"DOCS/" + long_name, ERROR_NO_MORE_FILES},
        {"DOCS/*.*", 0},
        {root_.path() + "/docs/a.doc", 0},
    };
    for (const auto& [pattern, code] : cases) {
        EXPECT_EQ(find_first(pattern.c_str(), 0), code) << pattern;
        if (code != 0) {
            EXPECT_STRNE(failure_reason(), "") << pattern;
        }
    }
    ASSERT_EQ(find_first("DOCS/*.*", 0), 0);
    EXPECT_STREQ(record_.name, "A.DOC");
}

// An entry that cannot be examined (its directory may be listed but not searched) fails the
// search, naming the entry, instead of leaving it out. Root may search any directory, so the
// search then runs as nobody.
TEST_F(Find, AnEntryThatCannotBeExaminedFailsTheSearch) {
    e2e::make_tree(root_.path(), {{"D", e2e::dir()}, {"D/F.WS", e2e::file("x")}});
    ASSERT_EQ(chmod("D", 0444), 0);

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        const int16_t first = find_first("D/*.*", 0);
        const int16_t exact = find_first("D/F.WS", 0);
        const std::string reason = failure_reason();
        const std::string report =
            std::to_string(first) + " " + std::to_string(exact) + " " + reason;
        const ssize_t written = write(channel[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 4);
    }
    close(channel[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    chmod("D", 0755);

    const std::string fault = std::to_string(ERROR_READ_FAULT);
    EXPECT_EQ(report, fault + " " + fault + " D/F.WS: Permission denied");
}

} // namespace

namespace {

// The descriptors this process holds open.
size_t open_descriptors() {
    return e2e::names_in("/proc/self/fd").size();
}

// A run's record reset in the middle of a search closes what the search and the backend hold
// open (the directory being read, the one kept for the next search) and forgets the search, its
// reason and its last lookup: the next case starts as a new process would.
TEST_F(Find, AResetRunClosesWhatTheRunHeldOpen) {
    e2e::make_tree(root_.path(), {{"A.WS", e2e::file("a")}, {"B.WS", e2e::file("b")}});
    const size_t before = open_descriptors();
    ASSERT_EQ(find_first("*.WS", 0), 0);
    EXPECT_GT(open_descriptors(), before);
    host::reset_run();
    EXPECT_EQ(open_descriptors(), before);
    set_find_record(&record_);
    EXPECT_EQ(find_next(), ERROR_NO_MORE_FILES);

    // A name found is answered again from the last lookup, unless the run was reset since.
    ASSERT_EQ(find_first("A.WS", 0), 0);
    ASSERT_EQ(unlink("A.WS"), 0);
    EXPECT_EQ(find_first("A.WS", 0), 0);
    host::reset_run();
    set_find_record(&record_);
    EXPECT_EQ(find_first("A.WS", 0), ERROR_NO_MORE_FILES);
    EXPECT_STREQ(failure_reason(), std::strerror(ENOENT));
    host::reset_run();
    EXPECT_STREQ(failure_reason(), "");
}

} // namespace
