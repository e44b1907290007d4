// Root converting a folder that another user may write into while the run goes on: the other
// user (nobody, through setpriv) acts while quib waits at its question, between finding the
// files and converting them. Whatever they do, nothing outside the named folder changes, no file
// quib did not select changes, and a file that is not the one found is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::file;
using e2e::link;
using e2e::NOBODY;
using e2e::NOGROUP;
using e2e::Tree;
using e2e::TXT;
using e2e::WS;

namespace {

const std::string SECRET = "r\xEF\xEF\xF4's own\x8D\n"s;

// Hands "folder" and everything in it to nobody; the rest of the tree stays root's.
void give_folder_to_nobody(const std::string& root, const Tree& tree) {
    for (const auto& [path, node] : tree) {
        if (path == "folder" || path.starts_with("folder/")) {
            ASSERT_EQ(lchown((root + "/" + path).c_str(), NOBODY, NOGROUP), 0) << path;
        }
    }
}

struct Attack {
    const char* name;
    Tree before;
    std::vector<std::string> args; // quib's, run as root in the scratch root
    std::string act = "";          // the other user's shell command in folder, at the question
    std::string out;
    std::string err = "";
    int status;
    Tree after;
    bool keys_from_terminal = false; // -fq: the reply comes from a terminal
};

void PrintTo(const Attack& c, std::ostream* out) {
    *out << c.name;
}

const Tree SUB_AND_OTHER = {{"folder", dir()},
                            {"folder/sub", dir()},
                            {"folder/sub/A.WS", file(WS)},
                            {"other", dir()},
                            {"other/A.WS", file(SECRET, 0600)}};
const Tree SUB_SWAPPED = {{"folder", dir()},         {"folder/sub", link("../other")},
                          {"folder/sub.old", dir()}, {"folder/sub.old/A.WS", file(WS)},
                          {"other", dir()},          {"other/A.WS", file(SECRET, 0600)}};
const std::string SWAP_SUB = "mv sub sub.old && ln -s ../other sub";

const Tree FILE_AND_SECRET = {{"folder", dir()},
                              {"folder/A.WS", file(WS)},
                              {"other", dir()},
                              {"other/SECRET.WS", file(SECRET, 0600)}};
Tree with(Tree tree, const Tree& changes) {
    for (const auto& [path, node] : changes) {
        tree[path] = node;
    }
    return tree;
}
const Tree FILE_LINKED = with(FILE_AND_SECRET, {{"folder/A.WS", link("../other/SECRET.WS")}});
const std::string LINK_FILE = "rm A.WS && ln -s ../other/SECRET.WS A.WS";

const Attack ATTACKS[] = {
    {.name = "DirectorySwappedForALink",
     .before = SUB_AND_OTHER,
     .args = {"-q", "folder/sub/A.WS"},
     .act = SWAP_SUB,
     .out = "quib folder/sub/A.WS? y\n",
     // Judged before the question, the file was found in the directory held since; the swap
     // behind the question is seen as a directory that is no longer the one searched.
     .err = "quib: I/O error: folder/sub/A.WS: folder/sub/: the directory is not the one that "
            "was searched\n",
     .status = 2,
     .after = SUB_SWAPPED},
    {.name = "DirectorySwappedForALinkInPlace",
     .before = SUB_AND_OTHER,
     .args = {"-fq", "folder/sub/A.WS"},
     .act = SWAP_SUB,
     .out = "quib folder/sub/A.WS? y\n",
     // Judged before the question, the file was found in the directory held since; the swap
     // behind the question is seen as a directory that is no longer the one searched.
     .err = "quib: I/O error: folder/sub/A.WS: folder/sub/: the directory is not the one that "
            "was searched\n",
     .status = 2,
     .after = SUB_SWAPPED,
     .keys_from_terminal = true},
    {.name = "FileSwappedForALink",
     .before = FILE_AND_SECRET,
     .args = {"-q", "folder/A.WS"},
     .act = LINK_FILE,
     .out = "quib folder/A.WS? y\n",
     .err = "quib: I/O error: folder/A.WS: a symbolic link, not a file\n",
     .status = 2,
     .after = FILE_LINKED},
    {.name = "FileSwappedForALinkInPlace",
     .before = FILE_AND_SECRET,
     .args = {"-fq", "folder/A.WS"},
     .act = LINK_FILE,
     .out = "quib folder/A.WS? y\n",
     .err = "quib: I/O error: folder/A.WS: a symbolic link, not a file\n",
     .status = 2,
     .after = FILE_LINKED,
     .keys_from_terminal = true},
    {.name = "FileSwappedForAnotherFile",
     .before = FILE_AND_SECRET,
     .args = {"-q", "folder/A.WS"},
     .act = "printf 'planted\\xE1' > A.NEW && mv A.NEW A.WS",
     .out = "quib folder/A.WS? y\n",
     .err = "quib: I/O error: folder/A.WS: not the file that was found\n",
     .status = 2,
     .after = with(FILE_AND_SECRET, {{"folder/A.WS", file("planted\xE1")}})},
    {.name = "LinkPlantedAtTheNewCopyName",
     .before = FILE_AND_SECRET,
     .args = {"-q", "folder/A.WS"},
     .act = "ln -s ../other/SECRET.WS @!QUIB00.TMP",
     .out = "quib folder/A.WS? y\n",
     .err = "quib: I/O error: folder/A.WS: folder/@!QUIB00.TMP: File exists\n",
     .status = 2,
     .after = with(FILE_AND_SECRET, {{"folder/@!QUIB00.TMP", link("../other/SECRET.WS")}})},
    {.name = "LinkPlantedAtTheOldCopyName",
     .before = FILE_AND_SECRET,
     .args = {"-q", "folder/A.WS"},
     .act = "ln -s ../other/SECRET.WS @!QUIB01.TMP",
     .out = "quib folder/A.WS? y\n",
     .err = "quib: I/O error: folder/A.WS: folder/@!QUIB01.TMP: File exists\n",
     .status = 2,
     .after = with(FILE_AND_SECRET, {{"folder/@!QUIB00.TMP", file(TXT)},
                                     {"folder/@!QUIB01.TMP", link("../other/SECRET.WS")}})},
    // No question: the name is planted before the run.
    {.name = "PlantedBackslashNameIsOneName",
     .before = {{"folder", dir()},
                {"folder/x", dir()},
                {"folder/x\\..\\..\\other\\SECRET.WS", file(WS)},
                {"other", dir()},
                {"other/SECRET.WS", file(SECRET, 0600)}},
     .args = {"folder"},
     .out = "folder/x\\..\\..\\other\\SECRET.WS\n",
     .status = 0,
     .after = {{"folder", dir()},
               {"folder/x", dir()},
               {"folder/x\\..\\..\\other\\SECRET.WS", file(TXT)},
               {"other", dir()},
               {"other/SECRET.WS", file(SECRET, 0600)}}},
};

class OtherUserActs : public e2e::CaseInFolder<Attack, e2e::Needs::root_and_setpriv> {};

TEST_P(OtherUserActs, Run) {
    const Attack& c = GetParam();
    e2e::make_tree(root.path(), c.before);
    give_folder_to_nobody(root.path(), c.before);
    e2e::OtherUser other(root.at("folder"));
    ASSERT_EQ(other.run("umask 022"), 0);
    e2e::Pty pty;
    if (c.keys_from_terminal && !pty.ok()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }

    e2e::Run run;
    run.args = c.args;
    run.cwd = root.path();
    run.hold_input = true;
    if (c.keys_from_terminal) {
        run.terminal = pty.path();
    }
    e2e::Process process = e2e::start(run);
    if (!c.act.empty()) {
        const bool asked = e2e::read_until(process, "? ");
        EXPECT_TRUE(asked) << "no question came";
        if (asked) {
            EXPECT_EQ(other.run(c.act), 0) << c.act;
            if (c.keys_from_terminal) {
                EXPECT_TRUE(pty.wait_for_key_mode());
                pty.type("y");
            } else {
                e2e::send(process, "y\n");
            }
        }
    }
    const e2e::Outcome outcome = e2e::finish(std::move(process));

    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_TRUE(e2e::error_matches(c.err, outcome));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(e2e::read_tree(root.path()), c.after);
}

INSTANTIATE_TEST_SUITE_P(E2E, OtherUserActs, testing::ValuesIn(ATTACKS),
                         [](const testing::TestParamInfo<Attack>& info) {
                             return std::string(info.param.name);
                         });

// A leftover new copy that the other user made and holds open, for reading and for writing,
// beside root's private file: the conversion makes its copy afresh, so the other user's handle
// never sees the converted data, and what they write through it goes nowhere near the file.
TEST(OtherUser, LeftoverHeldOpenIsNeverReused) {
    if (!e2e::can_run_as_nobody()) {
        GTEST_SKIP() << "needs root and setpriv";
    }
    e2e::TempDir root;
    const Tree before = {{"folder", dir()}, {"folder/A.WS", file(SECRET, 0600)}};
    e2e::make_tree(root.path(), before);
    ASSERT_EQ(chown(root.at("folder").c_str(), NOBODY, NOGROUP), 0);
    e2e::OtherUser other(root.at("folder"));
    ASSERT_EQ(other.run("exec 3<>'@!QUIB00.TMP' 4<'@!QUIB00.TMP' && printf planted >&3"), 0);

    e2e::Run run;
    run.args = {"folder"};
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);

    EXPECT_EQ(outcome.out, "folder/A.WS\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    std::string seen;
    EXPECT_EQ(other.run("cat <&4", &seen), 0);
    EXPECT_EQ(seen, "planted");
    EXPECT_EQ(other.run("printf evil >&3"), 0);
    EXPECT_EQ(e2e::read_tree(root.path()),
              (Tree{{"folder", dir()}, {"folder/A.WS", file(e2e::strip(SECRET), 0600)}}));
    struct stat status {};
    ASSERT_EQ(stat(root.at("folder/A.WS").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
}

} // namespace
