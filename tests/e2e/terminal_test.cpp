// Replies typed at a terminal: a pseudo-terminal stands for the user's, the controlling
// terminal of the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.h"

using namespace std::string_literals;
using e2e::file;
using e2e::Tree;

namespace {

const std::string WS = "Dea\xF2 Sir\xAC\x8D\n"s;
const std::string TXT = "Dear Sir,\r\n"s;

class Terminal : public testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            GTEST_SKIP() << "no pseudo-terminals here";
        }
        path_ = ptsname(master_);
        // Held open so that the terminal's settings can be read while and after quib runs.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &original_), 0);
        ASSERT_NE(original_.c_lflag & ICANON, 0u);
        ASSERT_NE(original_.c_lflag & ECHO, 0u);
        e2e::make_tree(root_.path(), {{"A.DOC", file(WS)}, {"B.DOC", file(WS)}});
    }
    void TearDown() override {
        if (slave_ >= 0) {
            close(slave_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    e2e::Process start(std::vector<std::string> args, bool input_is_terminal) {
        e2e::Run run;
        run.args = std::move(args);
        run.cwd = root_.path();
        run.input = "nnnn";
        run.terminal = path_;
        run.input_is_terminal = input_is_terminal;
        return e2e::start(run);
    }

    // True once quib has the terminal in single-key mode, waiting for a key.
    bool wait_for_key_mode() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            termios now{};
            if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Types `keys` once quib waits for a key, then waits for quib to end. Gives up, ending
    // quib, when it never waits for a key.
    e2e::Outcome answer(const e2e::Process& process, const std::string& keys) {
        const bool waiting = wait_for_key_mode();
        EXPECT_TRUE(waiting) << "quib never put the terminal in single-key mode";
        if (!waiting) {
            kill(process.pid, SIGKILL);
        } else {
            EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
        return e2e::finish(process);
    }

    void expect_settings_restored() {
        termios after{};
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_EQ(after.c_lflag, original_.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], original_.c_cc[VMIN]);
    }

    // What the terminal showed: its echo of the keys, if any.
    std::string echoed() {
        std::string shown;
        pollfd waiting{master_, POLLIN, 0};
        while (poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN) != 0) {
            char buffer[256];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            shown.append(buffer, static_cast<size_t>(got));
        }
        return shown;
    }

    e2e::TempDir root_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    termios original_{};
};

TEST_F(Terminal, FastQueryTakesKeysFromTheTerminalNotStandardInput) {
    const e2e::Process process = start({"-fq", "A.DOC", "B.DOC"}, false);
    // Both keys at once: the second waits, typed ahead, for the second question.
    const e2e::Outcome outcome = answer(process, "yn");

    EXPECT_EQ(outcome.out, "quib A.DOC? y\nquib B.DOC? n\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(e2e::read_tree(root_.path()), (Tree{{"A.DOC", file(TXT)}, {"B.DOC", file(WS)}}));
    EXPECT_EQ(echoed(), "");
    expect_settings_restored();
}

TEST_F(Terminal, QueryFromATerminalTakesOneKeyWithoutEnter) {
    const e2e::Process process = start({"-q", "A.DOC"}, true);
    const e2e::Outcome outcome = answer(process, "Y");

    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.out, "quib A.DOC? Y\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(e2e::read_tree(root_.path()), (Tree{{"A.DOC", file(TXT)}, {"B.DOC", file(WS)}}));
    EXPECT_EQ(echoed(), "");
    expect_settings_restored();
}

TEST_F(Terminal, CtrlCEndsTheRunAndRestoresTheTerminal) {
    const e2e::Process process = start({"-fq", "A.DOC", "B.DOC"}, false);
    const e2e::Outcome outcome = answer(process, "\x03");

    EXPECT_EQ(outcome.signal, SIGINT);
    EXPECT_EQ(outcome.out, "quib A.DOC? ");
    EXPECT_EQ(e2e::read_tree(root_.path()), (Tree{{"A.DOC", file(WS)}, {"B.DOC", file(WS)}}));
    expect_settings_restored();
}

} // namespace
