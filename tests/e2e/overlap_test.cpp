// Runs of quib that overlap in one folder, and other programs acting between a conversion's
// steps: one run is held inside a step by strace (delay_enter, delay_exit) while the other runs
// or the test acts. Whatever happens, every file's data is whole under its own name (converted
// or not) or under a temporary name that a message gives.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace std::string_literals;
using e2e::file;
using e2e::ONE;
using e2e::Tree;
using e2e::TWO;

namespace {

// strace holding `call` of a run for 3 seconds, on entry or (`exit`) before it returns: long
// enough for a second run to do its part on a loaded machine.
std::vector<std::string> holding(const std::string& call, const std::string& when = "1",
                                 bool exit = false) {
    return e2e::holding(call, 3000000, when, exit);
}

// --- One run held in a step while a second runs in the same folder.

struct Overlap {
    const char* name;
    std::vector<std::string> held; // the held run's arguments
    std::string call;              // the call it is held in
    std::vector<std::string> second;
    Tree after;
    int second_status = 0;
};

void PrintTo(const Overlap& c, std::ostream* out) {
    *out << c.name;
}

const Tree BOTH = {{"F1.WS", file(ONE)}, {"F2.WS", file(TWO)}};
const Tree BOTH_CONVERTED = {{"F1.WS", file(e2e::strip(ONE))}, {"F2.WS", file(e2e::strip(TWO))}};

const Overlap OVERLAPS[] = {
    {"SecondWhileFirstFlushes", {"F1.WS"}, "fsync", {"F2.WS"}, BOTH_CONVERTED},
    {"FirstWhileSecondFlushes", {"F2.WS"}, "fsync", {"F1.WS"}, BOTH_CONVERTED},
    {"InPlaceWhileOneFlushes", {"F1.WS"}, "fsync", {"-f", "F2.WS"}, BOTH_CONVERTED},
    {"OneWhileAnInPlaceRewrites", {"-f", "F1.WS"}, "pwrite64", {"F2.WS"}, BOTH_CONVERTED},
    // The first has given up @!QUIB00.TMP (its copy bears the file's name) and is about to
    // delete its old data under @!QUIB01.TMP: the second waits for that name.
    {"SecondWhileFirstDeletesItsOldData", {"F1.WS"}, "unlinkat", {"F2.WS"}, BOTH_CONVERTED},
    // The second run found the file before the first replaced it: it is not the file found.
    {"SameFileWhileItFlushes",
     {"F1.WS"},
     "fsync",
     {"F1.WS"},
     {{"F1.WS", file(e2e::strip(ONE))}, {"F2.WS", file(TWO)}},
     2},
};

class RunsAtOnce : public e2e::CaseInFolder<Overlap, e2e::Needs::tracing> {};

TEST_P(RunsAtOnce, NothingLost) {
    const Overlap& c = GetParam();
    e2e::make_tree(root.path(), BOTH);
    e2e::Run held;
    held.wrapper = holding(c.call);
    held.args = c.held;
    held.cwd = root.path();
    e2e::Process first = e2e::start(held);
    if (c.call == "fsync") {
        ASSERT_TRUE(e2e::appears(root.at("@!QUIB00.TMP")));
    } else if (c.call == "unlinkat") {
        ASSERT_TRUE(e2e::appears(root.at("@!QUIB01.TMP")));
    } else {
        // Nothing shows a rewrite in place from outside: its start-up takes far less.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    e2e::Run second;
    second.args = c.second;
    second.cwd = root.path();
    const e2e::Outcome later = e2e::run_quib(second);
    const e2e::Outcome outcome = e2e::finish(std::move(first));

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(later.status, c.second_status) << later.err;
    if (c.second_status == 2) {
        // It waited for the first, which then replaced the file it had opened.
        EXPECT_EQ(later.err, "quib: waiting for another quib in .\n"
                             "quib: I/O error: F1.WS: not the file that was found\n");
    }
    EXPECT_EQ(e2e::read_tree(root.path()), c.after);
}

INSTANTIATE_TEST_SUITE_P(E2E, RunsAtOnce, testing::ValuesIn(OVERLAPS),
                         [](const testing::TestParamInfo<Overlap>& info) {
                             return std::string(info.param.name);
                         });

// --- Many runs at once, for a fixed number of rounds.

Tree many_files(size_t count) {
    Tree tree;
    for (size_t i = 0; i < count; ++i) {
        tree["F" + std::to_string(1000 + i) + ".WS"] = file(i % 2 == 0 ? ONE : TWO);
    }
    return tree;
}

Tree converted(Tree tree) {
    for (auto& [path, node] : tree) {
        node.data = e2e::strip(node.data);
    }
    return tree;
}

// Each file's data under its own name, converted or not; any other entry is a temporary name
// that one of the messages gives.
void expect_nothing_lost(const Tree& before, const Tree& after, const std::string& messages) {
    for (const auto& [path, node] : before) {
        const auto now = after.find(path);
        ASSERT_NE(now, after.end()) << path << " is gone; " << messages;
        EXPECT_TRUE(now->second.data == node.data || now->second.data == e2e::strip(node.data))
            << path;
    }
    for (const auto& [path, node] : after) {
        if (before.count(path) == 0) {
            EXPECT_NE(messages.find(path), std::string::npos) << path << " left unnamed";
        }
    }
}

TEST(RunsAtOnce, EightAtATimeOneFileEach) {
    const Tree before = many_files(300);
    for (int round = 0; round < 3; ++round) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), before);
        e2e::Run run;
        run.script = "printf '%s\\n' *.WS | xargs -P8 -n1 quib >/dev/null";
        run.cwd = root.path();
        run.timeout_ms = 60000;
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // A run may say that it waits for another (on a loaded machine one can wait a second);
        // nothing else.
        for (const std::string& line : e2e::sorted_lines(outcome.err)) {
            EXPECT_EQ(line, "quib: waiting for another quib in .");
        }
        EXPECT_EQ(e2e::read_tree(root.path()), converted(before)) << "round " << round;
    }
}

TEST(RunsAtOnce, ThreeOnTheWholeFolder) {
    const Tree before = many_files(200);
    for (int round = 0; round < 3; ++round) {
        e2e::TempDir root;
        e2e::make_tree(root.path(), before);
        e2e::Run run;
        // A run that finds a file another has replaced since stops there: nothing is lost.
        run.script = "for i in 1 2 3; do quib . >/dev/null & done; wait";
        run.cwd = root.path();
        run.timeout_ms = 60000;
        const e2e::Outcome outcome = e2e::run_quib(run);
        expect_nothing_lost(before, e2e::read_tree(root.path()), outcome.err);
        // A later run completes the work.
        e2e::Run again;
        again.args = {"."};
        again.cwd = root.path();
        const e2e::Outcome completed = e2e::run_quib(again);
        EXPECT_EQ(completed.status, 0) << completed.err;
        EXPECT_EQ(e2e::read_tree(root.path()), converted(before)) << "round " << round;
    }
}

// --- Where the lock is refused, the checks alone keep every file whole.

TEST(RunsAtOnce, WithoutTheLockTheSecondRunStops) {
    if (!e2e::can_trace()) {
        GTEST_SKIP() << "needs strace";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    e2e::TempDir root;
    e2e::make_tree(root.path(), BOTH);
    const std::string refused = "LD_PRELOAD=" QUIB_REFUSING_LOCK " ";
    e2e::Run held;
    held.script = refused + "strace -f -qq -o /dev/null -e trace=fsync -e "
                            "inject=fsync:delay_enter=3000000 quib F1.WS";
    held.cwd = root.path();
    e2e::Process first = e2e::start(held);
    ASSERT_TRUE(e2e::appears(root.at("@!QUIB00.TMP")));
    e2e::Run second;
    second.script = refused + "quib F2.WS";
    second.cwd = root.path();
    const e2e::Outcome later = e2e::run_quib(second);
    const e2e::Outcome outcome = e2e::finish(std::move(first));

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(later.status, 2);
    EXPECT_EQ(later.err, "quib: I/O error: F2.WS: @!QUIB00.TMP: File exists\n");
    EXPECT_EQ(e2e::read_tree(root.path()),
              (Tree{{"F1.WS", file(e2e::strip(ONE))}, {"F2.WS", file(TWO)}}));
}

// --- Another program acting between the steps of a conversion: every rename and the delete
// act on the file they mean.

struct Swap {
    const char* name;
    std::string call; // held there
    std::string when;
    bool on_exit;
    std::string act; // a shell command in the folder while the run is held
    std::string err;
    Tree after;
};

void PrintTo(const Swap& c, std::ostream* out) {
    *out << c.name;
}

const std::string EVIL = "evil";

const Swap SWAPS[] = {
    // The copy swapped for another file during the flush: the copy is not put in place, and the
    // old data goes back under the file's name.
    {"CopySwappedBeforeItsRename",
     "fsync",
     "1",
     false,
     "mv @!QUIB00.TMP stolen && printf evil > @!QUIB00.TMP",
     "quib: I/O error: F1.WS: @!QUIB00.TMP: not the copy this conversion made\n",
     {{"F1.WS", file(ONE)}, {"@!QUIB00.TMP", file(EVIL)}, {"stolen", file(e2e::strip(ONE))}}},
    // The old data swapped for another file right after its rename: the conversion stops, and
    // says that the name does not hold what it renamed.
    {"OldDataSwappedAfterItsRename",
     "renameat2",
     "1",
     true,
     "mv @!QUIB01.TMP kept && printf evil > @!QUIB01.TMP",
     "quib: I/O error: F1.WS: @!QUIB01.TMP: not the file that was renamed\n",
     {{"@!QUIB00.TMP", file(e2e::strip(ONE))}, {"@!QUIB01.TMP", file(EVIL)}, {"kept", file(ONE)}}},
    // The old data swapped before it is deleted: what is there is not deleted.
    {"OldDataSwappedBeforeItsDelete",
     "renameat2",
     "2",
     false,
     "mv @!QUIB01.TMP kept && printf evil > @!QUIB01.TMP",
     "quib: I/O error: F1.WS: @!QUIB01.TMP: not the old data of the file\n",
     {{"F1.WS", file(e2e::strip(ONE))}, {"@!QUIB01.TMP", file(EVIL)}, {"kept", file(ONE)}}},
};

class StepsOfAConversion : public e2e::CaseInFolder<Swap, e2e::Needs::tracing> {};

TEST_P(StepsOfAConversion, ActOnTheFileTheyMean) {
    const Swap& c = GetParam();
    e2e::make_tree(root.path(), {{"F1.WS", file(ONE)}});
    e2e::Run held;
    held.wrapper = holding(c.call, c.when, c.on_exit);
    held.args = {"F1.WS"};
    held.cwd = root.path();
    e2e::Process run = e2e::start(held);
    const std::string sign = c.call == "fsync" ? "@!QUIB00.TMP" : "@!QUIB01.TMP";
    ASSERT_TRUE(e2e::appears(root.at(sign)));
    // Well inside the hold of 3 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    e2e::Run act;
    act.script = c.act;
    act.cwd = root.path();
    ASSERT_EQ(e2e::run_quib(act).status, 0);
    const e2e::Outcome outcome = e2e::finish(std::move(run));

    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(e2e::read_tree(root.path()), c.after);
}

INSTANTIATE_TEST_SUITE_P(E2E, StepsOfAConversion, testing::ValuesIn(SWAPS),
                         [](const testing::TestParamInfo<Swap>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
