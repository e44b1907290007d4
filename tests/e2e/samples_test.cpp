// Real WordStar documents converted in both modes: the samples bundled with the sources (always
// there) and the larger shared collection beside the clone (where it exists).
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "harness.h"

namespace {

struct Collection {
    const char* name;
    const char* folder;
    bool always_there;
};

void PrintTo(const Collection& c, std::ostream* out) {
    *out << c.name;
}

// The bool picks the mode: true passes -f to quib, false leaves it out.
class Samples : public testing::TestWithParam<std::tuple<Collection, bool>> {};

TEST_P(Samples, EachByteLosesBitSeven) {
    const auto& [collection, in_place] = GetParam();
    const std::vector<std::string> names = e2e::sample_names(collection.folder);
    // An empty listing fails the test for a collection marked always_there, since the assertion
    // returns before the skip; for the other it only skips.
    if (names.empty()) {
        ASSERT_FALSE(collection.always_there) << "no samples in " << collection.folder;
        GTEST_SKIP() << "no samples in " << collection.folder;
    }
    e2e::TempDir root;
    e2e::Tree before;
    size_t high_bytes = 0;
    for (const std::string& name : names) {
        const std::string bytes = e2e::read_file(std::string(collection.folder) + "/" + name);
        // The mask leaves just bit 7 whether char is signed or not: 0x8D gives 0x80 and counts,
        // 0x41 gives 0 and does not.
        high_bytes += static_cast<size_t>(
            std::count_if(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; }));
        before[name] = e2e::file(bytes);
    }
    // Without such a byte, a run that changed nothing would still match the expected tree.
    ASSERT_GT(high_bytes, 0u) << "the samples hold no byte for the conversion to change";
    e2e::make_tree(root.path(), before);

    e2e::Run run;
    run.args = in_place ? std::vector<std::string>{"-f", "*.*"} : std::vector<std::string>{"*.*"};
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);

    std::vector<std::string> announced;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        announced.push_back(line);
    }
    // The order of quib's output is not tested, but names is compared as it stands, so
    // sample_names must return it in this same sorted order.
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, names);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    e2e::Tree expected;
    for (const auto& [name, node] : before) {
        expected[name] = e2e::file(e2e::strip(node.data));
    }
    // The whole folder is compared, so a temporary file left behind fails the test too.
    EXPECT_EQ(e2e::read_tree(root.path()), expected);
}

const Collection COLLECTIONS[] = {
    {"Bundled", QUIB_BUNDLED_SAMPLES_DIR, true},
    {"Shared", QUIB_SHARED_SAMPLES_DIR, false},
};

INSTANTIATE_TEST_SUITE_P(E2E, Samples,
                         testing::Combine(testing::ValuesIn(COLLECTIONS), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Collection, bool>>& info) {
                             // Joins both parameters so that each of the four tests has its own
                             // name, such as BundledInPlace or SharedThroughTemporaries.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "InPlace" : "ThroughTemporaries");
                         });

} // namespace
