// What may make a conversion wait, and what may not: only another conversion under way in the
// folder (a stopped one included), never a reading run, a rewrite in place or a lock of another
// user. Each run that should not wait has a short time limit: a run that hangs fails the test.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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

// A run that must not wait: it ends within two seconds or the test fails.
e2e::Outcome quick(const std::string& cwd, const std::vector<std::string>& args) {
    e2e::Run run;
    run.args = args;
    run.cwd = cwd;
    run.timeout_ms = 2000;
    return e2e::run_quib(run);
}

// A document of `size` bytes, every byte with bit 7 set: its text fills any pipe.
std::string big_document(size_t size) {
    std::string bytes(size, '\xE1');
    for (size_t at = 79; at < size; at += 80) {
        bytes[at] = '\x8D';
    }
    return bytes;
}

// A reading run blocked on its output (a pipe nobody reads) holds no lock: a conversion and a
// report of the same folder go on and end.
TEST(Exclusion, AReadingRunBlockedOnItsOutputStallsNobody) {
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"BIG.WS", file(big_document(4 << 20))}, {"F1.WS", file(ONE)}});
    e2e::Run reading;
    reading.args = {"--text", "BIG.WS"};
    reading.cwd = root.path();
    e2e::Process blocked = e2e::start(reading);
    // Well past the pipe's size: the run is blocked on it now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const e2e::Outcome report = quick(root.path(), {"--report", "F1.WS"});
    EXPECT_EQ(report.status, 0) << report.err;
    const e2e::Outcome converted = quick(root.path(), {"F1.WS"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "");
    EXPECT_EQ(e2e::read_file(root.at("F1.WS")), e2e::strip(ONE));

    const e2e::Outcome outcome = e2e::finish(std::move(blocked));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// Another user who may read the folder holds a lock on it, or a file of their own under the
// copy's name, locked: no conversion of root's waits for them for ever.
struct Holder {
    const char* name;
    std::string command; // the other user's, in the folder; the lock stays held after it
    int status;
    std::string err;
};

void PrintTo(const Holder& c, std::ostream* out) {
    *out << c.name;
}

const Holder HOLDERS[] = {
    {"SharedLockOnTheFolder", "exec 3<. && flock -s 3", 0, ""},
    {"ExclusiveLockOnTheFolder", "exec 3<. && flock -x 3", 0, ""},
    // Waited for as long as a copy in its last steps could take, then given up.
    {"TheirOwnFileUnderTheCopysName", "exec 3>@!QUIB00.TMP && flock -x 3", 2,
     "quib: waiting for another quib in .\n"
     "quib: I/O error: F1.WS: @!QUIB00.TMP: held by a program of another user\n"},
};

class OtherUsersLock : public e2e::CaseInFolder<Holder, e2e::Needs::root_and_setpriv> {};

TEST_P(OtherUsersLock, NeverHoldsAConversionForEver) {
    const Holder& c = GetParam();
    e2e::make_tree(root.path(), {{"F1.WS", file(ONE)}});
    // A shared folder, as /tmp is: anyone may make files in it.
    ASSERT_EQ(chmod(root.path().c_str(), 01777), 0);
    e2e::OtherUser other(root.path());
    ASSERT_EQ(other.run(c.command), 0);

    e2e::Run run;
    run.args = {"F1.WS"};
    run.cwd = root.path();
    run.timeout_ms = 15000;
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(e2e::read_file(root.at("F1.WS")), c.status == 0 ? e2e::strip(ONE) : ONE);
}

INSTANTIATE_TEST_SUITE_P(E2E, OtherUsersLock, testing::ValuesIn(HOLDERS),
                         [](const testing::TestParamInfo<Holder>& info) {
                             return std::string(info.param.name);
                         });

// The process that strace `tracer` runs.
pid_t traced_child(pid_t tracer) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" +
                               std::to_string(tracer) + "/children");
        pid_t child = 0;
        if (children >> child) {
            return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A conversion stopped (Ctrl-Z) while it writes its copy: a second conversion in the folder
// waits, says so once, and completes when the first is continued. Both with the copy made
// without a name and, where the file system cannot (O_TMPFILE refused), made under its name.
class StoppedConversion : public testing::TestWithParam<bool> {};

TEST_P(StoppedConversion, TheSecondWaitsForIt) {
    const bool named = GetParam();
    if (!e2e::can_trace()) {
        GTEST_SKIP() << "needs strace";
    }
#if defined(__SANITIZE_ADDRESS__)
    if (named) {
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    }
#endif
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"F1.WS", file(ONE)}, {"F2.WS", file(TWO)}});
    e2e::Run first;
    // Held at the copy's first write long enough to be stopped there.
    first.wrapper = e2e::holding("pwrite64", 500000);
    first.args = {"F1.WS"};
    first.cwd = root.path();
    if (named) {
        first.wrapper.insert(first.wrapper.begin(),
                             {"/usr/bin/env", "LD_PRELOAD=" QUIB_NO_UNNAMED_FILES});
    }
    e2e::Process held = e2e::start(first);
    ASSERT_TRUE(e2e::appears(root.at("@!QUIB00.TMP")));
    const pid_t quib = traced_child(held.pid);
    ASSERT_GT(quib, 0);
    ASSERT_EQ(kill(quib, SIGSTOP), 0);

    e2e::Run second;
    second.args = {"F2.WS"};
    second.cwd = root.path();
    if (named) {
        second.wrapper = {"/usr/bin/env", "LD_PRELOAD=" QUIB_NO_UNNAMED_FILES};
    }
    e2e::Process waiting = e2e::start(second);
    EXPECT_TRUE(e2e::read_error_until(waiting, "quib: waiting for another quib in .\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(e2e::read_file(root.at("F2.WS")), TWO) << "the second did not wait";

    ASSERT_EQ(kill(quib, SIGCONT), 0);
    const e2e::Outcome later = e2e::finish(std::move(waiting));
    const e2e::Outcome outcome = e2e::finish(std::move(held));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.err, "quib: waiting for another quib in .\n");
    EXPECT_EQ(e2e::read_tree(root.path()),
              (Tree{{"F1.WS", file(e2e::strip(ONE))}, {"F2.WS", file(e2e::strip(TWO))}}));
}

INSTANTIATE_TEST_SUITE_P(E2E, StoppedConversion, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "CopyMadeUnderItsName" : "CopyMadeWithoutAName";
                         });

} // namespace
