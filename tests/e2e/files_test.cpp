// What a conversion does to the file beyond its bytes: its inode and links, its owner, group,
// permission bits and ACL; what is left when the system refuses a step or the file changes while
// it is copied; searches that the system fails part-way.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::file;
using e2e::NOBODY;
using e2e::NOGROUP;
using e2e::Tree;

namespace {

const std::string WS = "Dea\xF2 Sir\xAC\x8D\n\xC1\xE2\xE3\xFF\x80"s;
const std::string TXT = "Dear Sir,\r\nAbc\x7F\0"s;
// The message of a failed conversion of A.DOC, with the system's reason.
std::string io_error(const std::string& reason) {
    return "quib: I/O error: A.DOC: " + reason + "\n";
}

struct stat stat_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

e2e::Outcome run_in(const e2e::TempDir& root, std::vector<std::string> args,
                    bool as_nobody = false) {
    e2e::Run run;
    run.args = std::move(args);
    run.cwd = root.path();
    run.as_nobody = as_nobody;
    e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_FALSE(outcome.timed_out);
    return outcome;
}

void chown_or_fail(const std::string& path, uid_t owner, gid_t group) {
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << path;
}

#define SKIP_UNLESS_ROOT()                                                                         \
    if (!e2e::is_root())                                                                           \
    GTEST_SKIP() << "needs root"

// A second link to the file, in another directory: in place the file keeps its entry and
// both names see the converted data; through temporaries the name gets a new file and the
// other link keeps the old data, which the conversion never wrote into.
struct EntryCase {
    const char* name;
    std::vector<std::string> args;
    bool same_inode;
    nlink_t links;
    std::string other_link;
    std::string err; // what the run says of the other link
};

void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.name;
}

const EntryCase ENTRY_CASES[] = {
    {"InPlaceKeepsInodeAndHardLinks", {"-f", "A.DOC"}, true, 2, TXT, ""},
    {"ThroughTemporariesTheFileIsANewEntry",
     {"A.DOC"},
     false,
     1,
     WS,
     "quib: A.DOC: 1 other name keeps the old text; -f converts every name\n"},
};

class KeptEntry : public e2e::CaseInFolder<EntryCase> {};

TEST_P(KeptEntry, Run) {
    const EntryCase& c = GetParam();
    e2e::make_tree(root.path(), {{"A.DOC", file(WS)}, {"OTHER", dir()}});
    ASSERT_EQ(link(root.at("A.DOC").c_str(), root.at("OTHER/A.LNK").c_str()), 0);
    const ino_t inode = stat_of(root.at("A.DOC")).st_ino;

    const e2e::Outcome outcome = run_in(root, c.args);

    EXPECT_EQ(outcome.out, "A.DOC\n");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, 0);
    const struct stat after = stat_of(root.at("A.DOC"));
    EXPECT_EQ(after.st_ino == inode, c.same_inode);
    EXPECT_EQ(after.st_nlink, c.links);
    EXPECT_EQ(e2e::read_file(root.at("A.DOC")), TXT);
    EXPECT_EQ(e2e::read_file(root.at("OTHER/A.LNK")), c.other_link);
}

INSTANTIATE_TEST_SUITE_P(E2E, KeptEntry, testing::ValuesIn(ENTRY_CASES),
                         [](const testing::TestParamInfo<EntryCase>& info) {
                             return std::string(info.param.name);
                         });

// A leftover under the new copy's name that is another name of some file is not emptied.
TEST(KeptEntry, HardLinkUnderTheNewCopyNameIsNotEmptied) {
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.DOC", file(WS)}, {"OTHER.TXT", file("other data")}});
    ASSERT_EQ(link(root.at("OTHER.TXT").c_str(), root.at("@!QUIB00.TMP").c_str()), 0);

    const e2e::Outcome outcome = run_in(root, {"A.DOC"});

    EXPECT_EQ(outcome.out, "A.DOC\n");
    EXPECT_EQ(outcome.err, io_error("@!QUIB00.TMP: File exists"));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::read_tree(root.path()), (Tree{{"A.DOC", file(WS)},
                                                 {"OTHER.TXT", file("other data")},
                                                 {"@!QUIB00.TMP", file("other data")}}));
}

TEST(KeptRights, OwnerAndGroupKeptByRoot) {
    SKIP_UNLESS_ROOT();
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.DOC", file(WS, 0640)}});
    chown_or_fail(root.at("A.DOC"), NOBODY, NOGROUP);

    const e2e::Outcome outcome = run_in(root, {"A.DOC"});

    EXPECT_EQ(outcome.status, 0);
    const struct stat after = stat_of(root.at("A.DOC"));
    EXPECT_EQ(after.st_uid, NOBODY);
    EXPECT_EQ(after.st_gid, NOGROUP);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(e2e::read_tree(root.path()), (Tree{{"A.DOC", file(TXT, 0640)}}));
}

TEST(KeptRights, AccessAclKept) {
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.DOC", file(WS, 0640)}});
    const std::string path = root.at("A.DOC");
    if (std::system(("setfacl -m u:nobody:r,g::-,m::r " + path + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
    }
    const char* const name = "system.posix_acl_access";
    char before[256];
    const ssize_t before_size = getxattr(path.c_str(), name, before, sizeof before);
    ASSERT_GT(before_size, 0);
    const mode_t mode = stat_of(path).st_mode & 07777;

    const e2e::Outcome outcome = run_in(root, {"A.DOC"});

    EXPECT_EQ(outcome.status, 0);
    char after[256];
    const ssize_t after_size = getxattr(path.c_str(), name, after, sizeof after);
    ASSERT_EQ(after_size, before_size);
    EXPECT_EQ(std::string(after, static_cast<size_t>(after_size)),
              std::string(before, static_cast<size_t>(before_size)));
    EXPECT_EQ(stat_of(path).st_mode & 07777, mode);
    EXPECT_EQ(e2e::read_file(path), TXT);
}

// As an ordinary user: the same conversion succeeds or is refused by whose the file and the
// directory are. A refusal leaves every file as it was.
struct UserCase {
    const char* name;
    uid_t directory_owner;
    uid_t file_owner;
    gid_t file_group;
    mode_t mode;
    std::vector<std::string> args;
    const char* reason; // why the conversion is refused; "": converted
};

void PrintTo(const UserCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const DENIED = "@!QUIB00.TMP: Permission denied";
// The copy could not be given the file's owner or group.
const char* const NOT_PERMITTED = "@!QUIB00.TMP: owner and group: Operation not permitted";

const UserCase USER_CASES[] = {
    {"OwnFileInOwnDirectory", NOBODY, NOBODY, NOGROUP, 0644, {"A.DOC"}, ""},
    // The user's own writes would clear these bits; the copy still has them.
    {"SetIdBitsKept", NOBODY, NOBODY, NOGROUP, 06750, {"A.DOC"}, ""},
    {"SetIdBitsKeptInPlace", NOBODY, NOBODY, NOGROUP, 06750, {"-f", "A.DOC"}, ""},
    {"ReadOnlyFile", NOBODY, NOBODY, NOGROUP, 0444, {"A.DOC"}, ""},
    {"ReadOnlyFileInPlace", NOBODY, NOBODY, NOGROUP, 0444, {"-f", "A.DOC"}, "Permission denied"},
    {"UnwritableDirectory", 0, NOBODY, NOGROUP, 0644, {"A.DOC"}, DENIED},
    {"UnwritableDirectoryInPlace", 0, NOBODY, NOGROUP, 0644, {"-f", "A.DOC"}, ""},
    {"AnotherUsersFile", NOBODY, 0, NOGROUP, 0644, {"A.DOC"}, NOT_PERMITTED},
    {"AGroupNotTheUsers", NOBODY, NOBODY, 0, 0644, {"A.DOC"}, NOT_PERMITTED},
};

class AsOrdinaryUser : public e2e::CaseInFolder<UserCase, e2e::Needs::root_and_setpriv> {};

TEST_P(AsOrdinaryUser, Run) {
    const UserCase& c = GetParam();
    e2e::make_tree(root.path(), {{"A.DOC", file(WS)}});
    chown_or_fail(root.path(), c.directory_owner, NOGROUP);
    chown_or_fail(root.at("A.DOC"), c.file_owner, c.file_group);
    // After the chown, which clears set-id bits.
    ASSERT_EQ(chmod(root.at("A.DOC").c_str(), c.mode), 0);

    const e2e::Outcome outcome = run_in(root, c.args, true);

    const bool converted = c.reason[0] == '\0';
    EXPECT_EQ(outcome.out, "A.DOC\n");
    EXPECT_EQ(outcome.err, converted ? "" : io_error(c.reason));
    EXPECT_EQ(outcome.status, converted ? 0 : 2);
    EXPECT_EQ(e2e::read_tree(root.path()), (Tree{{"A.DOC", file(converted ? TXT : WS, c.mode)}}));
    const struct stat after = stat_of(root.at("A.DOC"));
    EXPECT_EQ(after.st_uid, c.file_owner);
    EXPECT_EQ(after.st_gid, c.file_group);
}

INSTANTIATE_TEST_SUITE_P(E2E, AsOrdinaryUser, testing::ValuesIn(USER_CASES),
                         [](const testing::TestParamInfo<UserCase>& info) {
                             return std::string(info.param.name);
                         });

// A small tmpfs, mounted for one test and detached after it.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& where) : where_(where) {
        mounted_ = mkdir(where.c_str(), 0755) == 0 &&
                   mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

  private:
    std::string where_;
    bool mounted_;
};

TEST(FullDisk, CopyThatDoesNotFitLeavesTheFile) {
    SKIP_UNLESS_ROOT();
    e2e::TempDir root;
    SmallDisk disk(root.at("disk"));
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    std::string big;
    while (big.size() < 40000) {
        big += WS;
    }
    e2e::make_tree(root.at("disk"), {{"A.DOC", file(big)}});

    e2e::Run run;
    run.args = {"A.DOC"};
    run.cwd = root.at("disk");
    const e2e::Outcome outcome = e2e::run_quib(run);

    EXPECT_EQ(outcome.out, "A.DOC\n");
    EXPECT_EQ(outcome.err, io_error("No space left on device"));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::read_file(root.at("disk/A.DOC")), big);
    // The new copy holds the blocks that fitted, converted.
    const std::string copy = e2e::read_file(root.at("disk/@!QUIB00.TMP"));
    EXPECT_LT(copy.size(), big.size());
    EXPECT_EQ(copy, e2e::strip(big.substr(0, copy.size())));

    // In place needs no room: the same file converts.
    ASSERT_EQ(unlink(root.at("disk/@!QUIB00.TMP").c_str()), 0);
    run.args = {"-f", "A.DOC"};
    const e2e::Outcome in_place = e2e::run_quib(run);
    EXPECT_EQ(in_place.out, "A.DOC\n");
    EXPECT_EQ(in_place.err, "");
    EXPECT_EQ(in_place.status, 0);
    EXPECT_EQ(e2e::read_tree(root.at("disk")), (Tree{{"A.DOC", file(e2e::strip(big))}}));
}

// What others do in the directory meanwhile counts: a leftover made between two questions stops
// the second file, which stays whole under its name.
TEST(Search, NameMadeByAnotherProcessDuringTheRunIsSeen) {
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.DOC", file(WS)}, {"B.DOC", file(WS)}});
    e2e::Run run;
    run.args = {"-q", "A.DOC", "B.DOC"};
    run.cwd = root.path();
    run.input = "y\n";
    run.hold_input = true;
    e2e::Process process = e2e::start(run);
    const bool asked = e2e::read_until(process, "quib B.DOC? ");
    EXPECT_TRUE(asked);
    if (asked) {
        e2e::make_tree(root.path(), {{"@!QUIB01.TMP", file("left over")}});
        e2e::send(process, "y\n");
    }
    const e2e::Outcome outcome = e2e::finish(std::move(process));

    EXPECT_EQ(outcome.out, "quib A.DOC? y\nquib B.DOC? y\n");
    EXPECT_EQ(outcome.err, "quib: I/O error: B.DOC: @!QUIB01.TMP: File exists\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::read_tree(root.path()), (Tree{{"A.DOC", file(TXT)},
                                                 {"B.DOC", file(WS)},
                                                 {"@!QUIB00.TMP", file(TXT)},
                                                 {"@!QUIB01.TMP", file("left over")}}));
}

TEST(Search, MatchesComeInDirectoryOrder) {
    e2e::TempDir root;
    Tree tree;
    for (const char* name : {"ONE.DOC", "TWO.DOC", "THREE.DOC", "FOUR.DOC", "FIVE.DOC"}) {
        tree[name] = file(WS);
    }
    e2e::make_tree(root.path(), tree);
    std::string expected;
    DIR* listing = opendir(root.path().c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') {
            expected += std::string(entry->d_name) + "\n";
        }
    }
    closedir(listing);

    const e2e::Outcome outcome = run_in(root, {"*.*"});

    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.status, 0);
}

// A search the system fails part-way, made to fail by a tracer at one chosen call: the run
// ends in the search, before any file is touched, and says so; only an entry that vanished
// between the listing and the look at it is passed over as never there.
struct SearchFault {
    const char* name;
    std::vector<std::string> tracer; // strace's words: the calls traced and the fault injected
    std::string err;
    int status;
};

void PrintTo(const SearchFault& c, std::ostream* out) {
    *out << c.name;
}

const SearchFault SEARCH_FAULTS[] = {
    // The second read of a directory too large for one.
    {"ReadFailsPartWay",
     {"-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO:when=2"},
     "quib: can't open *.WS: Input/output error\n",
     2},
    {"EntryCannotBeExamined",
     {"-P", "B.WS", "-e", "trace=newfstatat,statx", "-e", "inject=newfstatat,statx:error=EIO"},
     "quib: can't open *.WS: B.WS: Input/output error\n",
     2},
    {"EntryVanished",
     {"-P", "B.WS", "-e", "trace=newfstatat,statx", "-e", "inject=newfstatat,statx:error=ENOENT"},
     "",
     0},
};

class FailedSearch : public e2e::CaseInFolder<SearchFault, e2e::Needs::tracing> {};

TEST_P(FailedSearch, Run) {
    const SearchFault& c = GetParam();
    // Names long enough that one read of the directory cannot hold them all.
    Tree before = {{"A.WS", file(WS)}, {"B.WS", file(WS)}, {"C.WS", file(WS)}};
    for (int i = 0; i < 600; ++i) {
        before[std::string(96, 'x') + std::to_string(1000 + i) + ".WS"] = file(WS);
    }
    e2e::make_tree(root.path(), before);

    e2e::Run run;
    run.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
    run.wrapper.insert(run.wrapper.end(), c.tracer.begin(), c.tracer.end());
    run.args = {"-f", "*.WS"};
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    // quib's own lines, without the tracer's notes.
    std::string messages;
    std::istringstream lines(outcome.err);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("/usr/bin/strace: ")) {
            messages += line + "\n";
        }
    }

    EXPECT_EQ(messages, c.err);
    EXPECT_EQ(outcome.status, c.status);
    Tree after = before;
    if (c.status == 0) {
        for (auto& [name, node] : after) {
            if (name != "B.WS") {
                node = file(TXT);
            }
        }
        EXPECT_EQ(outcome.out.find("B.WS\n"), std::string::npos) << "B.WS was selected";
    } else {
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(e2e::read_tree(root.path()), after);
}

INSTANTIATE_TEST_SUITE_P(E2E, FailedSearch, testing::ValuesIn(SEARCH_FAULTS),
                         [](const testing::TestParamInfo<SearchFault>& info) {
                             return std::string(info.param.name);
                         });

// Another process appends to the file while it is copied: the copy is not put in its place.
// The run is stopped, by the tracer, at its first flush, once the copy is written and before
// any rename; the append happens while it stands still, and then it goes on.
TEST(ChangedDuringCopy, AppendedFileIsNotReplaced) {
    if (!e2e::can_trace()) {
        GTEST_SKIP() << "needs strace, allowed to trace";
    }
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.WS", file(WS)}});
    e2e::Run run;
    run.wrapper = {"/usr/bin/strace",       "-qq", "-e",
                   "trace=fsync,fdatasync", "-e",  "inject=fsync,fdatasync:signal=SIGSTOP:when=1"};
    run.args = {"A.WS"};
    run.cwd = root.path();
    e2e::Process process = e2e::start(run);
    const bool stopped = e2e::read_error_until(process, "--- stopped by SIGSTOP ---\n");
    if (stopped) {
        std::ofstream(root.at("A.WS"), std::ios::app | std::ios::binary) << "more\xE1\n";
        kill(-process.pid, SIGCONT);
    }
    const e2e::Outcome outcome = e2e::finish(std::move(process));
    ASSERT_TRUE(stopped) << "the run never flushed a file: " << outcome.err;

    std::string messages;
    std::istringstream lines(outcome.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("quib: ")) {
            messages += line + "\n";
        }
    }
    EXPECT_EQ(outcome.out, "A.WS\n");
    EXPECT_EQ(messages, "quib: I/O error: A.WS: the file changed while it was converted\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(e2e::read_tree(root.path()),
              (Tree{{"A.WS", file(WS + "more\xE1\n")}, {"@!QUIB00.TMP", file(TXT)}}));
}

} // namespace
