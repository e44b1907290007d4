// The command-line rows every suite shares (tests/tables/options.txt), run through the POSIX
// build on a folder holding A.DOC.
#include <gtest/gtest.h>

#include "harness.h"
#include "tests/tables/tables.h"

namespace {

// Turns the outcome word of a table row into the expected output, error text, exit status and
// folder contents, then compares all four with what the run left behind. Expectations start as a
// silent success that changes nothing, and each branch overrides only what differs.
class Options : public testing::TestWithParam<tables::OptionRow> {};

TEST_P(Options, Run) {
    const tables::OptionRow& row = GetParam();
    e2e::TempDir root;
    const e2e::Tree before = {{"A.DOC", e2e::file(tables::WS)}};
    e2e::make_tree(root.path(), before);
    e2e::Run run;
    run.args = row.words;
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    ASSERT_FALSE(outcome.timed_out);

    std::string out;
    std::string err;
    int status = 0;
    e2e::Tree after = before;
    const std::string try_help = "Try 'quib --help' for more information.\n";
    if (row.outcome == "help") {
        out = e2e::help_text();
    } else if (row.outcome == "help+") {
        // Compared byte for byte, so the host's own help must follow the common text directly.
        out = e2e::help_text() + e2e::read_file(QUIB_HOST_HELP_FILE);
    } else if (row.outcome == "version") {
        out = e2e::version_line();
    } else if (row.outcome == "converts") {
        out = "A.DOC\n";
        after = {{"A.DOC", e2e::file(tables::strip(tables::WS))}};
    } else if (row.outcome == "bad") {
        // The tree expected stays as it was: a refused option must leave A.DOC unconverted. An
        // argument of x gives "quib: bad option x" and the hint line.
        err = "quib: bad option " + row.argument + "\n" + try_help;
        status = 2;
    } else if (row.outcome == "unknown") {
        err = "quib: unrecognized option '" + row.argument + "'\n" + try_help;
        status = 2;
    } else {
        // A "none" row keeps the defaults; any other word ends the test here, so a mistyped
        // outcome can't pass as a silent success.
        ASSERT_EQ(row.outcome, "none") << row.name;
    }
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, err);
    EXPECT_EQ(outcome.status, status);
    EXPECT_EQ(e2e::read_tree(root.path()), after);
}

INSTANTIATE_TEST_SUITE_P(E2E, Options, testing::ValuesIn(tables::option_rows(tables::Host::posix)),
                         [](const testing::TestParamInfo<tables::OptionRow>& info) {
                             // The index keeps test names unique, as GoogleTest requires, even if
                             // two rows' names come out alike.
                             return std::to_string(info.index) + "_" +
                                    tables::test_name(info.param.name);
                         });

} // namespace
