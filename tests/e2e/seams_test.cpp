// The find service and the console of the hosts run in this process over their tables
// (host::find_calls(), host::console_calls()), which the tests take over as the file layer's
// sweep takes over its system calls: a directory that cannot be read on, a standard output that
// cannot be written, each failure placed at every call of a run in turn. The shared code must
// turn each into the failure it promises, never a shorter list of files or a lost line.
//
// A whole run is a child process (a run ends the process); what its calls did is kept in
// memory it shares with the test.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/host/host_console.h"
#include "platform/host/host_find.h"
#include "platform/host/host_run.h"
#include "platform/host/host_startup.h"

namespace {

// The entries of the find table that can fail, in its order.
enum FindCall : uint8_t { OPEN_DIRECTORY, LOOK_UP, READ_ENTRY, FIND_CALL_COUNT };
const char* const FIND_CALL_NAMES[FIND_CALL_COUNT] = {"open_directory", "look_up", "read_entry"};

// What the calls of a run did, in memory shared with the test.
struct Shared {
    unsigned made = 0;    // failable calls made so far
    unsigned fail_at = 0; // the call (1, 2, ...) that fails; 0 for none
    int failed = -1;      // which entry failed (a FindCall), -1 for none
    int opened = 0;       // directories opened and not yet closed
    int exit_status = -1; // what the console's exit entry was given
};

Shared* shared = nullptr;

host::FindCalls real_find;
host::ConsoleCalls real_console;

// True when this call is the one to fail; counts it.
bool fails_now(FindCall call) {
    if (++shared->made != shared->fail_at) {
        return false;
    }
    shared->failed = call;
    host_set_reason(nullptr, std::strerror(EIO));
    return true;
}

// Every failable find entry through a wrapper that counts it and fails the one asked for, as a
// backend fails (a reason kept, the DOS code given); directories counted open and closed.
void wrap_find() {
    host::FindCalls& calls = host::find_calls();
    real_find = calls;
    calls.open_directory = [](const std::string& path, int16_t& error) -> host::Directory* {
        if (fails_now(OPEN_DIRECTORY)) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        host::Directory* directory = real_find.open_directory(path, error);
        shared->opened += directory != nullptr ? 1 : 0;
        return directory;
    };
    calls.close_directory = [](host::Directory* directory) {
        --shared->opened;
        real_find.close_directory(directory);
    };
    calls.look_up = [](host::Directory* directory, const std::string& name, host::Entry& entry,
                       bool in_any_case) -> int16_t {
        return fails_now(LOOK_UP) ? ERROR_READ_FAULT
                                  : real_find.look_up(directory, name, entry, in_any_case);
    };
    calls.read_entry = [](host::Directory* directory, const char* pattern,
                          host::Entry& entry) -> int16_t {
        return fails_now(READ_ENTRY) ? ERROR_READ_FAULT
                                     : real_find.read_entry(directory, pattern, entry);
    };
}

// Runs quib with `words` in `directory` in a child process, `setup` run in the child first.
e2e::Outcome run(const std::string& directory, const std::vector<std::string>& words,
                 const std::function<void()>& setup) {
    return e2e::run_in_child(directory, [&] {
        setup();
        std::vector<const char*> arguments;
        for (const std::string& word : words) {
            arguments.push_back(word.c_str());
        }
        host_main(arguments.size(), arguments.data());
    });
}

const std::string TEXT = "Dear Sir,\x8d\nPl\xe5in n\xef"
                         "te\xa0";

class Seams : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        shared = new (e2e::shared_with_children(sizeof(Shared))) Shared;
    }
    void SetUp() override { *shared = Shared{}; }

    e2e::TempDir root_;
};

// In this process: a listing that breaks after some entries gives those entries, then
// ERROR_READ_FAULT with the reason, never the end of the directory, and closes the directory.
TEST_F(Seams, ADirectoryReadThatFailsMidwayIsAReadFault) {
    e2e::make_tree(root_.path(), {{"A1.WS", e2e::file("1")},
                                  {"A2.WS", e2e::file("2")},
                                  {"A3.WS", e2e::file("3")},
                                  {"A4.WS", e2e::file("4")}});
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    const host::FindCalls saved = host::find_calls();
    wrap_find();
    static FindData record;
    set_find_record(&record);
    // The calls of a whole search: one open, a read for each entry (".", ".." and the files
    // may all come), the read that ends it.
    ASSERT_EQ(find_first("*.WS", 0), 0);
    size_t found = 1;
    while (find_next() == 0) {
        ++found;
    }
    ASSERT_EQ(found, 4u);
    EXPECT_EQ(shared->opened, 0) << "a search that ended left its directory open";
    const unsigned count = shared->made;
    for (unsigned fail_at = 2; fail_at <= count; ++fail_at) {
        *shared = Shared{};
        shared->fail_at = fail_at;
        std::set<std::string> names;
        int16_t result = find_first("*.WS", 0);
        while (result == 0) {
            names.insert(record.name);
            result = find_next();
        }
        const std::string what = "call " + std::to_string(fail_at) + " failed";
        EXPECT_EQ(shared->failed, READ_ENTRY) << what;
        EXPECT_EQ(result, ERROR_READ_FAULT) << what;
        EXPECT_STREQ(failure_reason(), std::strerror(EIO)) << what;
        // The open was call 1; each read before the failing one gave one file (dot names are
        // passed over inside the backend).
        EXPECT_EQ(names.size(), fail_at - 2) << what;
        EXPECT_EQ(shared->opened, 0) << what << ": the failed search left its directory open";
        // Each entry given before the failure is one of the directory's, given once.
        for (const std::string& name : names) {
            EXPECT_TRUE(name.size() == 5 && name.rfind("A", 0) == 0) << what << ": " << name;
        }
    }
    host::find_calls() = saved;
    host::reset_run();
    ASSERT_EQ(chdir("/"), 0);
}

// A whole run with each failable find call failed in turn: every filespec is searched before
// any file is touched, so a failure ends the run with "can't open" and status 2 and changes
// nothing; a listing that breaks says why. Only a failed probe of a word (is it a folder?) may
// be passed over, where the search that follows it, made again, gives what the run would have
// given anyway.
TEST_F(Seams, EveryFindCallOfARunFailedInTurnEndsItBeforeAnyFileIsTouched) {
    // Beside the plain names, a file and a folder whose names hold ? and are named as they
    // stand: read as patterns they would also select Q/RA.WS and Q/DB.
    const e2e::Tree before = {{"A.WS", e2e::file(TEXT)},     {"B.WS", e2e::file(TEXT)},
                              {"C.WS", e2e::file(TEXT)},     {"SUB", e2e::dir()},
                              {"SUB/D.WS", e2e::file(TEXT)}, {"Q", e2e::dir()},
                              {"Q/R?.WS", e2e::file(TEXT)},  {"Q/RA.WS", e2e::file(TEXT)},
                              {"Q/D?", e2e::dir()},          {"Q/D?/X.WS", e2e::file(TEXT)},
                              {"Q/DB", e2e::file(TEXT)}};
    const std::vector<std::string> words = {"*.WS", "SUB", "B.WS", "Q/R?.WS", "Q/D?"};
    e2e::make_tree(root_.path(), before);
    const e2e::Outcome normal = run(root_.path(), words, wrap_find);
    ASSERT_EQ(normal.status, 0) << normal.err;
    const e2e::Tree converted = e2e::read_tree(root_.path());
    const unsigned count = shared->made;
    ASSERT_GT(count, 5u);
    bool read_entry_failed = false;
    for (unsigned fail_at = 1; fail_at <= count; ++fail_at) {
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
        e2e::make_tree(root_.path(), before);
        *shared = Shared{};
        shared->fail_at = fail_at;
        const e2e::Outcome outcome = run(root_.path(), words, wrap_find);
        ASSERT_GE(shared->failed, 0) << "call " << fail_at;
        const std::string what =
            "call " + std::to_string(fail_at) + " (" + FIND_CALL_NAMES[shared->failed] + ") failed";
        read_entry_failed = read_entry_failed || shared->failed == READ_ENTRY;
        if (outcome.status == 0 && shared->failed != READ_ENTRY) {
            EXPECT_EQ(outcome.out, normal.out) << what;
            EXPECT_EQ(e2e::read_tree(root_.path()), converted) << what;
            continue;
        }
        EXPECT_EQ(outcome.status, 2) << what;
        EXPECT_EQ(outcome.err.rfind("quib: can't open ", 0), 0u) << what << ": " << outcome.err;
        if (shared->failed == READ_ENTRY) {
            EXPECT_NE(outcome.err.find(std::strerror(EIO)), std::string::npos)
                << what << ": " << outcome.err;
        }
        EXPECT_EQ(outcome.out, "") << what;
        EXPECT_EQ(e2e::read_tree(root_.path()), before) << what;
    }
    EXPECT_TRUE(read_entry_failed);
}

// The console's write entry fails for standard output (a full disk) at each line in turn: the
// run ends there with the message and status 2, through the console's exit entry, and no file
// after the last line written out is touched: the line of a path goes out before its file is
// converted.
TEST_F(Seams, AFailedWriteOfStandardOutputEndsTheRunThere) {
    const std::vector<std::string> words = {"A.WS", "B.WS", "C.WS"};
    struct Case {
        unsigned fail_at; // the write of standard output that fails
        std::vector<std::string> converted;
    };
    const Case cases[] = {
        {1, {}},
        {2, {"A.WS"}},
        {3, {"A.WS", "B.WS"}},
    };
    for (const Case& c : cases) {
        e2e::make_tree(
            root_.path(),
            {{"A.WS", e2e::file(TEXT)}, {"B.WS", e2e::file(TEXT)}, {"C.WS", e2e::file(TEXT)}});
        *shared = Shared{};
        shared->fail_at = c.fail_at;
        const e2e::Outcome outcome = run(root_.path(), words, [] {
            host::ConsoleCalls& calls = host::console_calls();
            real_console = calls;
            calls.write = [](int stream, const char* bytes, size_t count) {
                if (stream == 1 && ++shared->made == shared->fail_at) {
                    host_set_reason("standard output", std::strerror(ENOSPC));
                    return false;
                }
                return real_console.write(stream, bytes, count);
            };
            calls.exit = [](uint8_t status) {
                shared->exit_status = status;
                real_console.exit(status);
            };
        });
        const std::string what = "write " + std::to_string(c.fail_at) + " failed";
        EXPECT_EQ(outcome.status, 2) << what;
        EXPECT_EQ(shared->exit_status, 2) << what << ": the run did not end through the table";
        EXPECT_EQ(outcome.err, "quib: write error: standard output: " +
                                   std::string(std::strerror(ENOSPC)) + "\n")
            << what;
        std::string lines;
        for (const std::string& name : c.converted) {
            lines += name + "\n";
        }
        EXPECT_EQ(outcome.out, lines) << what;
        for (const std::string& name : words) {
            const bool done =
                std::find(c.converted.begin(), c.converted.end(), name) != c.converted.end();
            EXPECT_EQ(e2e::read_file(root_.at(name)), done ? e2e::strip(TEXT) : TEXT)
                << what << ": " << name;
        }
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

} // namespace
