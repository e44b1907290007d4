// --into while other things happen: a conversion of the folder written to at each step of a
// text's writing, an interruption at each step, a document changed while it is read. A text is
// complete under its name or not there at all, and a run never ends with status 0 having
// written less. Each is run as the file system allows (a text made without a name) and as one
// that makes no file without a name allows (a temporary name of the run's own).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::file;
using e2e::Tree;

namespace {

// A document of four blocks and a bit, and its text.
std::string big_document() {
    std::string bytes;
    while (bytes.size() < (size_t{1} << 20) + 1000) {
        bytes += "Th\xE5 \xF2"
                 "eport\x8D\n";
    }
    return bytes;
}
const std::string BIG = big_document();
std::string big_text() {
    std::string text;
    for (size_t at = 0; at < BIG.size(); at += 12) {
        text += "The report\n";
    }
    return text;
}
const std::string BIG_TEXT = big_text();
const std::string OLD = "\xEFld\x8D\n"s;

const char* mode_name(bool named) {
    return named ? "TemporaryName" : "NoName";
}

// The words that run quib traced, `act` done at `call` (its `when`th) on entry.
// With `path`, only the calls on that path count.
std::string traced(bool named, const std::string& call, const std::string& when,
                   const std::string& act, const std::string& words, const std::string& path = "") {
    std::string line;
    if (named) {
        line = "LD_PRELOAD=" QUIB_NO_UNNAMED_FILES " ";
    }
    return line + "strace -f -qq -o /dev/null " + (path.empty() ? "" : "-P " + path + " ") +
           "-e trace=" + call + " -e inject=" + call + ":" + act + ":when=" + when + " quib " +
           words;
}

bool skip_preload(bool named) {
#if defined(__SANITIZE_ADDRESS__)
    return named;
#else
    (void)named;
    return false;
#endif
}

struct Step {
    const char* name;
    std::string call;            // the call of the text's writing that the run is held at
    std::string named_call = ""; // that call where the text has a temporary name, if another
};

const Step STEPS[] = {
    {"FirstWrite", "pwrite64"},
    {"Flush", "fsync"},
    {"Naming", "linkat", "renameat2"},
};

using StepCase = std::tuple<Step, bool>;

class IntoWhileConverted : public testing::TestWithParam<StepCase> {};

// A conversion of the folder written to, and a report of it, while the text is held at a step:
// neither waits, neither takes the unfinished text, and the text ends complete.
TEST_P(IntoWhileConverted, TheTextIsWholeUnderItsName) {
    const auto& [step, named] = GetParam();
    if (!e2e::can_trace() || skip_preload(named)) {
        GTEST_SKIP() << "needs strace, and a preload without the sanitizer";
    }
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"BIG.WS", file(BIG)}, {"out", dir()}, {"out/OLD", file(OLD)}});
    e2e::Run writing;
    const std::string call = named && !step.named_call.empty() ? step.named_call : step.call;
    writing.script = traced(named, call, "1", "delay_enter=1500000", "--text --into out BIG.WS");
    writing.cwd = root.path();
    e2e::Process held = e2e::start(writing);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    e2e::Run converting;
    converting.args = {"out"};
    converting.cwd = root.path();
    converting.timeout_ms = 1000;
    const e2e::Outcome converted = e2e::run_quib(converting);
    EXPECT_EQ(converted.status, 0) << converted.err;
    converting.args = {"--report", "out"};
    const e2e::Outcome report = e2e::run_quib(converting);
    EXPECT_EQ(report.out, "out/OLD: 5 bytes, 0 with bit 7: 7-bit text\n1 file: 5 bytes, 0 with "
                          "bit 7\n");

    const e2e::Outcome outcome = e2e::finish(std::move(held));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "out/BIG.WS.txt\n");
    const Tree after = e2e::read_tree(root.at("out"));
    EXPECT_TRUE(after == (Tree{{"BIG.WS.txt", file(BIG_TEXT)}, {"OLD", file(e2e::strip(OLD))}}))
        << e2e::names_in(root.at("out")).size() << " entries";
}

INSTANTIATE_TEST_SUITE_P(E2E, IntoWhileConverted,
                         testing::Combine(testing::ValuesIn(STEPS), testing::Bool()),
                         [](const testing::TestParamInfo<StepCase>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    mode_name(std::get<1>(info.param));
                         });

// SIGINT at each step of the second text: the first is complete under its name, the second is
// complete under its name or nowhere (the signal comes as the call is made, which may still
// give the name), and no temporary name is left.
struct Interruption {
    const char* name;
    std::string call;
    std::string when;
    std::string named_call = "";
};

const Interruption INTERRUPTIONS[] = {
    {"AtAWrite", "pwrite64", "3"},
    {"AtTheFlush", "fsync", "2"},
    {"AtTheNaming", "linkat", "2", "renameat2"},
};

using InterruptionCase = std::tuple<Interruption, bool>;

class IntoInterrupted : public testing::TestWithParam<InterruptionCase> {};

TEST_P(IntoInterrupted, LeavesNoUnfinishedText) {
    const auto& [step, named] = GetParam();
    if (!e2e::can_trace() || skip_preload(named)) {
        GTEST_SKIP() << "needs strace, and a preload without the sanitizer";
    }
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.WS", file(OLD)}, {"BIG.WS", file(BIG)}, {"out", dir()}});
    e2e::Run run;
    const std::string call = named && !step.named_call.empty() ? step.named_call : step.call;
    run.script = traced(named, call, step.when, "signal=SIGINT", "--text --into out A.WS BIG.WS");
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_NE(outcome.status, 0);
    Tree after = e2e::read_tree(root.at("out"));
    const auto second = after.find("BIG.WS.txt");
    if (second != after.end()) {
        EXPECT_TRUE(second->second.data == BIG_TEXT) << "part of a text under its name";
        after.erase(second);
    }
    EXPECT_EQ(after, (Tree{{"A.WS.txt", file("old\n")}})) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(E2E, IntoInterrupted,
                         testing::Combine(testing::ValuesIn(INTERRUPTIONS), testing::Bool()),
                         [](const testing::TestParamInfo<InterruptionCase>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    mode_name(std::get<1>(info.param));
                         });

// A document shortened by another program while it is read: no text of half of it, no report
// of half of it, and status 2.
struct Reader {
    const char* name;
    std::string words;
    std::string out;
};

const Reader READERS[] = {
    {"Into", "--text --into out BIG.WS", ""},
    {"Report", "--report BIG.WS", ""},
};

class ShortenedWhileRead : public testing::TestWithParam<Reader> {};

TEST_P(ShortenedWhileRead, IsAnIOError) {
    const Reader& c = GetParam();
    if (!e2e::can_trace()) {
        GTEST_SKIP() << "needs strace";
    }
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"BIG.WS", file(BIG)}, {"out", dir()}});
    e2e::Run reading;
    // Held at its second read, after the first block.
    reading.script =
        traced(false, "pread64", "2", "delay_enter=1000000", c.words, root.at("BIG.WS"));
    reading.cwd = root.path();
    e2e::Process held = e2e::start(reading);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(truncate(root.at("BIG.WS").c_str(), 300000), 0);
    const e2e::Outcome outcome = e2e::finish(std::move(held));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "quib: I/O error: BIG.WS: the file changed while it was read\n");
    EXPECT_EQ(e2e::names_in(root.at("out")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(E2E, ShortenedWhileRead, testing::ValuesIn(READERS),
                         [](const testing::TestParamInfo<Reader>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
