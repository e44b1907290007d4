// What users and other programs put in quib's way: names made to act on a terminal, links
// planted on the way to a folder, memory and file-size limits, sparse files, file systems that
// ignore case.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::file;
using e2e::link;
using e2e::Tree;
using e2e::TXT;
using e2e::WS;

namespace {

// True when some byte of `text` is a control byte other than a line feed (or, from a terminal,
// the carriage return the terminal puts before it).
bool has_raw_control(const std::string& text, bool terminal) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool line_end =
            c == '\n' || (terminal && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if ((c < 0x20 || c == 0x7F) && !line_end) {
            return true;
        }
    }
    return false;
}

// --- Names: each shown with its control bytes escaped (C0, DEL and C1).

struct Shown {
    std::string name;
    std::string shown;
};

const std::vector<Shown> NAMES = {
    {"T\x1b]0;owned\x07.WS", "T\\x1b]0;owned\\a.WS"}, // sets a window title
    {"A\x1b[2JB.WS", "A\\x1b[2JB.WS"},                // clears the screen
    {"C\rquib OTHER.WS", "C\\rquib OTHER.WS"},        // a question about another file
    {"D\nE.WS", "D\\nE.WS"},
    {"F\x7f\x01\t.WS", "F\\x7f\\x01\\t.WS"},
    {"G\xc2\x9b"
     "2J.WS",
     "G\\xc2\\x9b2J.WS"}, // a C1 control in UTF-8
    {"H\x9b"
     "2J\xff\xe4.WS",
     "H\\x9b2J\xff\xe4.WS"}, // not UTF-8: a C1 control escaped
    {"\xc3\xbcnic\xc3\xb6"
     "de \xe2\x82\xac.WS",
     "\xc3\xbcnic\xc3\xb6"
     "de \xe2\x82\xac.WS"},
    {"back\\slash \"q\".WS", "back\\slash \"q\".WS"},
};

Tree names_tree() {
    Tree tree;
    for (const Shown& n : NAMES) {
        tree[n.name] = file(WS);
    }
    return tree;
}

std::vector<std::string> shown_lines(const std::string& before, const std::string& after) {
    std::vector<std::string> lines;
    for (const Shown& n : NAMES) {
        lines.push_back(before + n.shown + after);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ShownNames, ShownEscapedInAPipe) {
    for (const bool fast : {false, true}) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), names_tree());
        e2e::Run run;
        run.args = {fast ? "-f" : "--", "*.WS"};
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(e2e::sorted_lines(outcome.out), shown_lines("", ""));
        EXPECT_FALSE(has_raw_control(outcome.out, false));
        Tree converted;
        for (const Shown& n : NAMES) {
            converted[n.name] = file(TXT);
        }
        EXPECT_EQ(e2e::read_tree(root.path()), converted);
    }
}

TEST(ShownNames, QuestionsAndAnswersEscaped) {
    // Every answer a control byte (C0, or C1 as a byte of its own): each is echoed escaped, and
    // none is a yes.
    const Shown answers[] = {{"\x1b[A\n", "\\x1b"},
                             {"\x9b"
                              "2J\n",
                              "\\x9b"}};
    for (const Shown& answer : answers) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), names_tree());
        e2e::Run run;
        run.args = {"-q", "*.WS"};
        run.cwd = root.path();
        for (size_t i = 0; i < NAMES.size(); ++i) {
            run.input += answer.name;
        }
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(e2e::sorted_lines(outcome.out), shown_lines("quib ", "? " + answer.shown));
        EXPECT_EQ(e2e::read_tree(root.path()), names_tree());
    }
}

TEST(ShownNames, MessagesEscaped) {
    struct Case {
        std::vector<std::string> args;
        Tree before;
        std::string err;
    };
    const Case cases[] = {
        {{"nope\x1b[2J.WS"}, {}, "quib: can't open nope\\x1b[2J.WS: No such file or directory\n"},
        {{"--x\x1b]0;t\x07"},
         {},
         "quib: unrecognized option '--x\\x1b]0;t\\a'\nTry 'quib --help' for more information.\n"},
        {{"-\x1b"}, {}, "quib: bad option \\x1b\nTry 'quib --help' for more information.\n"},
        // A reason that names another file names it escaped too.
        {{"D\x1b/A.WS"},
         {{"D\x1b", dir()}, {"D\x1b/A.WS", file(WS)}, {"D\x1b/@!QUIB01.TMP", file("old")}},
         "quib: I/O error: D\\x1b/A.WS: D\\x1b/@!QUIB01.TMP: File exists\n"},
    };
    for (const Case& c : cases) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), c.before);
        e2e::Run run;
        run.args = c.args;
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_FALSE(has_raw_control(outcome.out + outcome.err, false));
    }
}

TEST(ShownNames, ShownEscapedOnATerminal) {
    e2e::Pty pty;
    if (!pty.ok()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    e2e::TempDir root;
    e2e::make_tree(root.path(), names_tree());
    e2e::Run run;
    // Output and messages on the terminal itself; the answers typed there.
    run.script =
        "quib -fq '*.WS' >" + pty.path() + " 2>&1; quib 'gone\x1b[2J' >" + pty.path() + " 2>&1";
    run.terminal = pty.path();
    run.cwd = root.path();
    e2e::Process process = e2e::start(run);
    // Every answer is typed at the first question: quib puts the terminal back between two
    // questions, and a key typed just then would meet the terminal's own echo (^G). Typed ahead
    // while quib waits for a key, each key waits unechoed for its own question.
    ASSERT_TRUE(pty.wait_for_key_mode());
    pty.type(std::string(NAMES.size(), '\x07'));
    const e2e::Outcome outcome = e2e::finish(std::move(process));
    const std::string shown = pty.shown();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(shown.find("quib: can't open gone\\x1b[2J"), std::string::npos) << shown;
    EXPECT_NE(shown.find("quib T\\x1b]0;owned\\a.WS? \\a"), std::string::npos) << shown;
    EXPECT_FALSE(has_raw_control(shown, true)) << shown;
}

// --- Links on the way to a named folder or file: followed only when their owner is the user
// running quib, root, or the owner of what they lead to.

struct LinkCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    bool converts_other; // the file in "other" (root's) is converted
    bool converts_own;   // the file in "folder/own" (nobody's) is converted
};

const LinkCase LINK_CASES[] = {
    {"OthersLinkToRootsFolder",
     {"folder/planted"},
     "",
     "quib: can't open folder/planted/*.*: folder/planted: a symbolic link of another user, not "
     "followed\n",
     2,
     false,
     false},
    {"OthersLinkToRootsFolderInPlace",
     {"-f", "folder/planted/A.WS"},
     "",
     "quib: can't open folder/planted/A.WS: folder/planted: a symbolic link of another user, not "
     "followed\n",
     2,
     false,
     false},
    {"OthersLinkFoundInAnyCase",
     {"-f", "FOLDER/PLANTED/"},
     "",
     "quib: can't open FOLDER/PLANTED/*.*: folder/planted: a symbolic link of another user, not "
     "followed\n",
     2,
     false,
     false},
    {"RootsLinkThroughOthersLink",
     {"rootlink2"},
     "",
     "quib: can't open rootlink2/*.*: folder/planted: a symbolic link of another user, not "
     "followed\n",
     2,
     false,
     false},
    // The link's name inside the reason is shown as the subject is: a C1 control escaped.
    {"OthersLinkNamedWithAControl",
     {"folder/c\x9bJ"},
     "",
     "quib: can't open folder/c\\x9bJ/*.*: folder/c\\x9bJ: a symbolic link of another user, "
     "not followed\n",
     2,
     false,
     false},
    {"OthersLinkToTheirOwnFolder", {"folder/mine/"}, "folder/mine/A.WS\n", "", 0, false, true},
    {"RootsLinkToRootsFolder", {"-f", "rootlink/A.WS"}, "rootlink/A.WS\n", "", 0, true, false},
    {"LinkNamedDirectly",
     {"folder/own/L.WS"},
     "",
     "quib: can't open folder/own/L.WS: a symbolic link, which quib does not follow\n",
     2,
     false,
     false},
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class Links : public e2e::CaseInFolder<LinkCase, e2e::Needs::root_and_setpriv> {};

TEST_P(Links, Run) {
    const LinkCase& c = GetParam();
    const Tree before = {{"folder", dir()},
                         {"folder/own", dir()},
                         {"folder/own/A.WS", file(WS)},
                         {"folder/own/L.WS", link("A.WS")},
                         {"folder/planted", link("../other")},
                         {"folder/c\x9bJ", link("../other")},
                         {"folder/mine", link("own")},
                         {"other", dir()},
                         {"other/A.WS", file(WS, 0600)},
                         {"rootlink", link("other")},
                         {"rootlink2", link("folder/planted")}};
    e2e::make_tree(root.path(), before);
    for (const char* path : {"folder", "folder/own", "folder/own/A.WS", "folder/own/L.WS",
                             "folder/planted", "folder/c\x9bJ", "folder/mine"}) {
        ASSERT_EQ(lchown(root.at(path).c_str(), e2e::NOBODY, e2e::NOGROUP), 0) << path;
    }
    e2e::Run run;
    run.args = c.args;
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
    Tree after = before;
    if (c.converts_other) {
        after["other/A.WS"] = file(TXT, 0600);
    }
    if (c.converts_own) {
        after["folder/own/A.WS"] = file(TXT);
    }
    EXPECT_EQ(e2e::read_tree(root.path()), after);
}

INSTANTIATE_TEST_SUITE_P(E2E, Links, testing::ValuesIn(LINK_CASES),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Limits of the process.

TEST(Limits, FileSizeLimitIsAnIOErrorNamingTheFile) {
    const std::string big(16384, '\xC1');
    for (const bool fast : {false, true}) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), {{"BIG.WS", file(big)}});
        e2e::Run run;
        run.script = std::string("ulimit -f 4 && quib ") + (fast ? "-f " : "") + "BIG.WS";
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 2) << fast;
        EXPECT_EQ(outcome.err, "quib: I/O error: BIG.WS: File too large\n");
        const std::string now = e2e::read_file(root.at("BIG.WS"));
        if (fast) {
            // Converted up to the limit, the rest as it was.
            EXPECT_EQ(now, std::string(4096, 'A') + std::string(big.size() - 4096, '\xC1'));
        } else {
            EXPECT_EQ(now, big);
        }
    }
}

// --- Sparse files keep their holes.

struct Sparse {
    const char* name;
    std::vector<std::pair<off_t, std::string>> data; // what is written where
    off_t size;
};

const Sparse SPARSE[] = {
    {"EndsInData", {{0, WS}, {40 << 20, WS}, {(64 << 20) - 11, WS}}, 64 << 20},
    {"EndsInAHole", {{0, WS}, {(8 << 20) + 5000, WS}}, 96 << 20},
    {"AllHole", {}, 32 << 20},
};

void PrintTo(const Sparse& c, std::ostream* out) {
    *out << c.name;
}

class Holes : public testing::TestWithParam<Sparse> {};

TEST_P(Holes, KeptInBothModes) {
    const Sparse& c = GetParam();
    for (const bool fast : {false, true}) {
        e2e::TempDir root;
        const std::string path = root.at("S.WS");
        const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(made, 0);
        std::string expected(static_cast<size_t>(c.size), '\0');
        for (const auto& [offset, bytes] : c.data) {
            ASSERT_EQ(pwrite(made, bytes.data(), bytes.size(), offset),
                      static_cast<ssize_t>(bytes.size()));
            expected.replace(static_cast<size_t>(offset), bytes.size(), e2e::strip(bytes));
        }
        ASSERT_EQ(ftruncate(made, c.size), 0);
        close(made);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        e2e::Run run;
        // A sparse file's holes are NUL bytes: binary, converted by --force alone.
        run.args = {"--force", fast ? "-f" : "--", "S.WS"};
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, c.size);
        // The blocks of data, a few of the file system's blocks each, and nothing for the holes.
        EXPECT_LE(after.st_blocks, before.st_blocks + 64) << "before " << before.st_blocks;
        EXPECT_TRUE(e2e::read_file(path) == expected) << fast;
    }
}

// The length given at the end of the copy is a change of the file, which clears the set-id
// bits of an ordinary user's file as a write does: the copy still has them after it.
TEST(Holes, SetIdBitsKeptWhereTheCopyEndsInAHole) {
    if (!e2e::can_run_as_nobody()) {
        GTEST_SKIP() << "needs root and setpriv";
    }
    e2e::TempDir root;
    ASSERT_EQ(chown(root.path().c_str(), e2e::NOBODY, e2e::NOGROUP), 0);
    const std::string path = root.at("S.WS");
    e2e::write_file(path, WS);
    ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0);
    ASSERT_EQ(chown(path.c_str(), e2e::NOBODY, e2e::NOGROUP), 0);
    ASSERT_EQ(chmod(path.c_str(), 06750), 0);
    e2e::Run run;
    run.args = {"--force", "S.WS"};
    run.cwd = root.path();
    run.as_nobody = true;
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 06750u);
    EXPECT_EQ(after.st_size, 1 << 20);
    EXPECT_EQ(e2e::read_file(path).substr(0, TXT.size()), TXT);
}

INSTANTIATE_TEST_SUITE_P(E2E, Holes, testing::ValuesIn(SPARSE),
                         [](const testing::TestParamInfo<Sparse>& info) {
                             return std::string(info.param.name);
                         });

// --- File systems that ignore case: the name printed is the name on disk.

// Where FUSE cannot be had the case is skipped with a note; in CI that is a failure.
bool need(bool available, const char* what) {
    if (available) {
        return true;
    }
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
        ADD_FAILURE() << "needed in CI: " << what;
    }
    return false;
}

// An exFAT volume through FUSE (exfat-fuse) on a loop device, mounted at `path()` for the life
// of the object: no case, no owners, no hard links, no rename flags.
class ExfatVolume {
  public:
    explicit ExfatVolume(const e2e::TempDir& scratch)
        : image_(scratch.at("exfat.img")), mount_(scratch.at("exfat")) {
        const std::string make = "truncate -s 16M " + image_ + " && mkfs.exfat " + image_ +
                                 " >/dev/null && mkdir " + mount_ + " && losetup -f --show " +
                                 image_ + " > " + scratch.at("loop");
        if (std::system(make.c_str()) != 0) {
            return;
        }
        loop_ = e2e::read_file(scratch.at("loop"));
        while (!loop_.empty() && loop_.back() == '\n') {
            loop_.pop_back();
        }
        const std::string mount = "mount.exfat-fuse " + loop_ + " " + mount_ + " >/dev/null 2>&1";
        mounted_ = !loop_.empty() && std::system(mount.c_str()) == 0;
    }
    ~ExfatVolume() {
        if (mounted_) {
            umount2(mount_.c_str(), MNT_DETACH);
        }
        if (!loop_.empty()) {
            [[maybe_unused]] const int detached = std::system(("losetup -d " + loop_).c_str());
        }
    }
    ExfatVolume(const ExfatVolume&) = delete;
    ExfatVolume& operator=(const ExfatVolume&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return mount_; }

  private:
    std::string image_;
    std::string mount_;
    std::string loop_;
    bool mounted_ = false;
};

bool can_mount_exfat() {
    return e2e::is_root() && access("/dev/fuse", R_OK | W_OK) == 0 &&
           access("/dev/loop-control", R_OK | W_OK) == 0 &&
           access("/usr/sbin/mount.exfat-fuse", X_OK) == 0 &&
           access("/usr/sbin/mkfs.exfat", X_OK) == 0;
}

TEST(IgnoringCase, NamePrintedAsOnDisk) {
    if (!need(can_mount_exfat(), "root, /dev/fuse, a loop device, exfat-fuse and exfatprogs")) {
        GTEST_SKIP() << "no exFAT volume through FUSE here";
    }
    e2e::TempDir scratch;
    ExfatVolume volume(scratch);
    ASSERT_TRUE(volume.mounted());
    e2e::write_file(volume.path() + "/CH01.DOC", WS);
    e2e::Run run;
    run.args = {"-f", "ch01.doc"};
    run.cwd = volume.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_EQ(outcome.out, "CH01.DOC\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(e2e::read_file(volume.path() + "/CH01.DOC"), TXT);
}

// Two --into runs from different folders into one exFAT folder, where a text can only be renamed
// plainly: the first held just before its rename, the second, whose text has the same name,
// waits for the folder's lock and then finds the name taken. The first text is never replaced.
TEST(PlainRenames, TextsIntoOneFolderTakeTurns) {
    if (!need(can_mount_exfat(), "root, /dev/fuse, a loop device, exfat-fuse and exfatprogs")) {
        GTEST_SKIP() << "no exFAT volume through FUSE here";
    }
    if (!e2e::can_trace()) {
        GTEST_SKIP() << "needs strace";
    }
    e2e::TempDir scratch;
    ExfatVolume volume(scratch);
    ASSERT_TRUE(volume.mounted());
    e2e::make_tree(scratch.path(), {{"one", e2e::dir()},
                                    {"one/A.WS", file(WS)},
                                    {"two", e2e::dir()},
                                    {"two/A.WS", file("Oth\xE5r\x8D\n"s)}});
    ASSERT_EQ(mkdir((volume.path() + "/out").c_str(), 0755), 0);
    e2e::Run first;
    first.wrapper = e2e::holding("renameat", 3000000);
    first.args = {"--text", "--into", volume.path() + "/out", "A.WS"};
    first.cwd = scratch.at("one");
    e2e::Process held = e2e::start(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    e2e::Run second;
    second.args = {"--text", "--into", volume.path() + "/out", "A.WS"};
    second.cwd = scratch.at("two");
    const e2e::Outcome later = e2e::run_quib(second);
    const e2e::Outcome outcome = e2e::finish(std::move(held));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(later.status, 2);
    EXPECT_TRUE(e2e::error_matches("quib: waiting for another quib in %?\n"
                                   "quib: file exists: %?/out/A.WS.txt\n",
                                   later));
    EXPECT_EQ(e2e::read_file(volume.path() + "/out/A.WS.txt"), "Dear Sir,\n");
    EXPECT_EQ(e2e::names_in(volume.path() + "/out"), std::vector<std::string>{"A.WS.txt"});
}

// A FAT volume through FUSE (fusefat), mounted at `path()` for the life of the object: no
// owners, no modes, no hard links.
class FatVolume {
  public:
    explicit FatVolume(const e2e::TempDir& scratch)
        : image_(scratch.at("fat.img")), mount_(scratch.at("fat")) {
        const std::string make = "truncate -s 8M " + image_ + " && mkfs.vfat " + image_ +
                                 " >/dev/null && mkdir " + mount_ + " && fusefat -o rw+ " + image_ +
                                 " " + mount_ + " >/dev/null 2>&1";
        mounted_ = std::system(make.c_str()) == 0;
    }
    ~FatVolume() {
        if (mounted_) {
            umount2(mount_.c_str(), MNT_DETACH);
        }
    }
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return mount_; }

  private:
    std::string image_;
    std::string mount_;
    bool mounted_ = false;
};

bool can_mount_fat() {
    return e2e::is_root() && access("/dev/fuse", R_OK | W_OK) == 0 &&
           access("/usr/bin/fusefat", X_OK) == 0 && access("/usr/sbin/mkfs.vfat", X_OK) == 0;
}

// Without rename flags and hard links the conversion renames under the folder's lock once it
// has seen the new name free; without owners it sets none.
TEST(FileSystems, WithoutRenameFlagsLinksOrOwnersTheFilesConvert) {
    for (const bool fat : {false, true}) {
        if (!need(fat ? can_mount_fat() : can_mount_exfat(),
                  fat ? "root, /dev/fuse, fusefat and mkfs.vfat"
                      : "root, /dev/fuse, a loop device, exfat-fuse and exfatprogs")) {
            continue;
        }
        e2e::TempDir scratch;
        std::unique_ptr<ExfatVolume> exfat;
        std::unique_ptr<FatVolume> fat_volume;
        std::string mount;
        if (fat) {
            fat_volume = std::make_unique<FatVolume>(scratch);
            ASSERT_TRUE(fat_volume->mounted());
            mount = fat_volume->path();
        } else {
            exfat = std::make_unique<ExfatVolume>(scratch);
            ASSERT_TRUE(exfat->mounted());
            mount = exfat->path();
        }
        e2e::write_file(mount + "/LETTER.WS", WS);
        e2e::write_file(mount + "/MEMO.WS", WS + WS);
        e2e::Run run;
        run.args = {"*.WS"};
        run.cwd = mount;
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(e2e::names_in(mount), (std::vector<std::string>{"LETTER.WS", "MEMO.WS"}));
        EXPECT_EQ(e2e::read_file(mount + "/LETTER.WS"), TXT) << (fat ? "fat" : "exfat");
        EXPECT_EQ(e2e::read_file(mount + "/MEMO.WS"), TXT + TXT);
    }
}

// --- Extended attributes go with the copy.

TEST(Attributes, KeptByTheCopy) {
    if (!e2e::is_root()) {
        GTEST_SKIP() << "trusted.* needs root";
    }
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"user.note", "kept"},
        {"user.empty", ""},
        {"trusted.mark", std::string(3000, 'm')},
        {"security.quib", "label"},
        // File capabilities (cap_net_raw+ep), which the kernel takes away at each write.
        {"security.capability", std::string("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00"
                                            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                                            20)}};
    for (const bool fast : {false, true}) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), {{"X.WS", file(WS)}});
        const std::string path = root.at("X.WS");
        for (const auto& [name, value] : attributes) {
            ASSERT_EQ(setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
                << name;
        }
        e2e::Run run;
        run.args = {fast ? "-f" : "--", "X.WS"};
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(e2e::read_file(path), TXT);
        for (const auto& [name, value] : attributes) {
            std::string now(4096, '\0');
            const ssize_t size = getxattr(path.c_str(), name.c_str(), now.data(), now.size());
            ASSERT_GE(size, 0) << name << (fast ? " in place" : "");
            now.resize(static_cast<size_t>(size));
            EXPECT_EQ(now, value) << name;
        }
    }
}

TEST(Attributes, OneThatCannotBeGivenFailsTheConversion) {
    if (!e2e::can_trace()) {
        GTEST_SKIP() << "needs strace";
    }
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"X.WS", file(WS)}});
    ASSERT_EQ(setxattr(root.at("X.WS").c_str(), "user.note", "kept", 4, 0), 0);
    e2e::Run run;
    run.wrapper = {"/usr/bin/strace",
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-e",
                   "trace=fsetxattr",
                   "-e",
                   "inject=fsetxattr:error=EDQUOT"};
    run.args = {"X.WS"};
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "quib: I/O error: X.WS: @!QUIB00.TMP: user.note: Disk quota exceeded\n");
    EXPECT_EQ(e2e::read_tree(root.path()), (Tree{{"X.WS", file(WS)}}));
}

// --- Memory that runs out.

#if !defined(__SANITIZE_ADDRESS__)
namespace memory {

const Tree FOLDER = {{"folder", dir()},
                     {"folder/A.WS", file(WS)},
                     {"folder/B.WS", file(WS + WS)},
                     {"folder/C.WS", file(WS, 0600)}};

// Each file holds its old data or its converted data under its name, or the old data whole under
// a temporary name that the message gives.
void expect_nothing_lost(const Tree& after, const std::string& err) {
    for (const auto& [path, node] : FOLDER) {
        if (node.kind != e2e::Node::file) {
            continue;
        }
        const auto now = after.find(path);
        if (now != after.end()) {
            EXPECT_TRUE(now->second.data == node.data || now->second.data == e2e::strip(node.data))
                << path;
            continue;
        }
        const auto old = after.find("folder/@!QUIB01.TMP");
        EXPECT_TRUE(old != after.end() && old->second.data == node.data) << path << " is lost";
        EXPECT_NE(err.find(path), std::string::npos) << err;
    }
}

TEST(Memory, EveryAllocationThatFailsEndsTheRunWithAMessage) {
    for (const char* mode : {"", "-f "}) {
        bool past_the_last = false;
        for (int n = 1; n <= 400 && !past_the_last; ++n) {
            e2e::TempDir root;
            e2e::make_tree(root.path(), FOLDER);
            const std::string mark = root.at("failed");
            e2e::Run run;
            run.script =
                "LD_PRELOAD=" QUIB_FAILING_MALLOC " QUIB_FAIL_ALLOCATION=" + std::to_string(n) +
                " QUIB_FAILED_MARK=" + mark + " quib " + mode + "folder";
            run.cwd = root.path();
            const e2e::Outcome outcome = e2e::run_quib(run);
            past_the_last = access(mark.c_str(), F_OK) != 0;
            unlink(mark.c_str());
            SCOPED_TRACE(std::string(mode) + "allocation " + std::to_string(n));
            ASSERT_FALSE(outcome.timed_out);
            ASSERT_TRUE(outcome.status == 0 || outcome.status == 2)
                << outcome.status << " " << outcome.err;
            const Tree after = e2e::read_tree(root.path());
            if (outcome.status == 2) {
                // Also an allocation inside the C library (a directory's listing) is memory
                // running out, not a file that cannot be read.
                EXPECT_TRUE(outcome.err.starts_with("quib: out of memory")) << outcome.err;
                EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1)
                    << outcome.err;
                expect_nothing_lost(after, outcome.err);
            } else {
                Tree converted = FOLDER;
                for (auto& [path, node] : converted) {
                    node.data = e2e::strip(node.data);
                }
                EXPECT_EQ(after, converted) << outcome.err;
            }
        }
        EXPECT_TRUE(past_the_last) << "more allocations than the sweep tries";
    }
}

TEST(Memory, ASmallAddressSpaceIsEnough) {
    e2e::TempDir root;
    e2e::make_tree(root.path(), FOLDER);
    e2e::Run run;
    run.script = "ulimit -v 40000 && quib folder";
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Tree after = FOLDER;
    for (auto& [path, node] : after) {
        node.data = e2e::strip(node.data);
    }
    EXPECT_EQ(e2e::read_tree(root.path()), after);
}

TEST(Memory, OutOfMemoryNamesWhatItWasAt) {
    // Past start-up, the allocations are the search's and then the conversion's: some fail
    // while the pattern is searched, some while the file is converted.
    std::vector<std::string> messages;
    for (int n = 1; n <= 400; ++n) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), FOLDER);
        const std::string mark = root.at("failed");
        e2e::Run run;
        run.script =
            "LD_PRELOAD=" QUIB_FAILING_MALLOC " QUIB_FAIL_ALLOCATION=" + std::to_string(n) +
            " QUIB_FAILED_MARK=" + mark + " quib 'folder/?.WS'";
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);
        if (access(mark.c_str(), F_OK) != 0) {
            break;
        }
        messages.push_back(outcome.err);
    }
    for (const char* expected :
         {"quib: out of memory: folder/?.WS\n", "quib: out of memory: folder/A.WS\n"}) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end())
            << expected;
    }
}

} // namespace memory
#endif

} // namespace
