// Replies typed at a terminal: a pseudo-terminal stands for the user's, the controlling
// terminal of the run.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "harness.h"

using namespace std::string_literals;
using e2e::file;
using e2e::Tree;
using e2e::TXT;
using e2e::WS;

namespace {

struct Terminal {
    Terminal() {
        if (pty.ok()) {
            original = pty.settings();
        }
        e2e::make_tree(root.path(), {{"A.DOC", file(WS)}, {"B.DOC", file(WS)}});
    }

    // Starts quib with the pty as its controlling terminal; standard input is the pty too, or
    // a pipe holding replies that must not be taken.
    e2e::Process start(std::vector<std::string> args, bool input_is_terminal) {
        e2e::Run run;
        run.args = std::move(args);
        run.cwd = root.path();
        run.input = "n\nn\nn\nn\n";
        run.terminal = pty.path();
        run.input_is_terminal = input_is_terminal;
        return e2e::start(run);
    }

    // Types `keys` once quib waits for a key, then waits for quib to end. Gives up, ending
    // quib, when it never waits for a key.
    e2e::Outcome answer(const e2e::Process& process, const std::string& keys) {
        const bool waiting = pty.wait_for_key_mode();
        EXPECT_TRUE(waiting) << "quib never put the terminal in single-key mode";
        if (!waiting) {
            kill(process.pid, SIGKILL);
        } else {
            pty.type(keys);
        }
        return e2e::finish(process);
    }

    void expect_settings_restored() {
        const termios after = pty.settings();
        EXPECT_EQ(after.c_lflag, original.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], original.c_cc[VMIN]);
    }

    e2e::Pty pty;
    e2e::TempDir root;
    termios original{};
};

struct KeyCase {
    const char* name;
    std::vector<std::string> args;
    bool input_is_terminal;
    std::string keys; // typed at once: a later key waits, typed ahead, for its question
    std::string out;
    Tree after;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

const KeyCase KEY_CASES[] = {
    {"FastQueryTakesKeysFromTheTerminalNotStandardInput",
     {"-fq", "A.DOC", "B.DOC"},
     false,
     "yn",
     "quib A.DOC? y\nquib B.DOC? n\n",
     {{"A.DOC", file(TXT)}, {"B.DOC", file(WS)}}},
    {"QueryFromATerminalTakesOneKeyWithoutEnter",
     {"-q", "A.DOC"},
     true,
     "Y",
     "quib A.DOC? Y\n",
     {{"A.DOC", file(TXT)}, {"B.DOC", file(WS)}}},
};

class Keys : public testing::TestWithParam<KeyCase> {};

TEST_P(Keys, Run) {
    const KeyCase& c = GetParam();
    Terminal terminal;
    if (!terminal.pty.ok()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    ASSERT_NE(terminal.original.c_lflag & ICANON, 0u);
    ASSERT_NE(terminal.original.c_lflag & ECHO, 0u);
    const e2e::Process process = terminal.start(c.args, c.input_is_terminal);
    const e2e::Outcome outcome = terminal.answer(process, c.keys);

    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(e2e::read_tree(terminal.root.path()), c.after);
    // The keys were read without the terminal's echo: it showed nothing before its mark.
    EXPECT_EQ(terminal.pty.shown(), "");
    terminal.expect_settings_restored();
}

INSTANTIATE_TEST_SUITE_P(E2E, Keys, testing::ValuesIn(KEY_CASES),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             return std::string(info.param.name);
                         });

// With no filespec, a reading run takes standard input only where it is no terminal: at one it
// reads nothing (and waits for nothing), and says so in its totals.
TEST(Terminal, ReadingWithoutAFilespecLeavesTheTerminalAlone) {
    Terminal terminal;
    if (!terminal.pty.ok()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    const e2e::Outcome report = e2e::finish(terminal.start({"--report"}, true));
    EXPECT_EQ(report.out, "0 files: 0 bytes, 0 with bit 7\n");
    EXPECT_EQ(report.status, 0);
    const e2e::Outcome text = e2e::finish(terminal.start({"--text"}, true));
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.status, 0);
}

TEST(Terminal, CtrlCEndsTheRunAndRestoresTheTerminal) {
    Terminal terminal;
    if (!terminal.pty.ok()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    const e2e::Process process = terminal.start({"-fq", "A.DOC", "B.DOC"}, false);
    const e2e::Outcome outcome = terminal.answer(process, "\x03");

    EXPECT_EQ(outcome.signal, SIGINT);
    EXPECT_EQ(outcome.out, "quib A.DOC? ");
    EXPECT_EQ(e2e::read_tree(terminal.root.path()),
              (Tree{{"A.DOC", file(WS)}, {"B.DOC", file(WS)}}));
    terminal.expect_settings_restored();
}

} // namespace
