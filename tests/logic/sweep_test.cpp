// The fault sweep: a run over files in several directories fails its 1st, 2nd, 3rd ... file
// operation in turn, until a run hits no fault. After each failed run the disk must be in one of
// the states the conversion promises: no file's data is ever lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/memvol/memvol.h"
#include "platform/platform.h"
#include "test_support.h"

using memvol::run_program;
using memvol::Volume;
using test_support::converted;
using test_support::wordstar_text;

namespace {

constexpr size_t BLOCK = 4096;

struct File {
    std::string path; // as the FileList holds it
    std::string directory;
    std::string data;
};

// The files in the order the tail below collects them.
const std::vector<File>& files() {
    static const std::vector<File> all = {
        {"DOCS\\LETTER.DOC", "DOCS\\", wordstar_text(2 * BLOCK + 7, 1)},
        {"DOCS\\MEMO.DOC", "DOCS\\", wordstar_text(10, 2)},
        {"NOTES\\PLAN.WS", "NOTES\\", ""},
        {"NOTES\\TODO.WS", "NOTES\\", wordstar_text(BLOCK, 3)},
        {"README.TXT", "", wordstar_text(300, 4)},
    };
    return all;
}

const char TAIL[] = "DOCS NOTES\\*.* README.TXT";

void lay_out(Volume& volume) {
    for (const File& file : files()) {
        volume.add_file(file.path, file.data);
    }
}

bool is_prefix(const std::optional<std::string>& part, const std::string& whole) {
    return part && whole.compare(0, part->size(), *part) == 0 && part->size() <= whole.size();
}

// The failing file through temporaries: its data whole under its name (old or converted), or
// whole under the temporary names between the two renames, as the conversion's steps leave it.
::testing::AssertionResult safe_via_temporaries(const Volume& volume, const File& file) {
    const auto own = volume.contents(file.path);
    const auto new_copy = volume.contents(file.directory + "@!QUIB00.TMP");
    const auto old_copy = volume.contents(file.directory + "@!QUIB01.TMP");
    const std::string done = converted(file.data);
    const bool before_renames =
        own == file.data && !old_copy && (!new_copy || is_prefix(new_copy, done));
    const bool between_renames = !own && new_copy == done && old_copy == file.data;
    const bool before_delete = own == done && !new_copy && old_copy == file.data;
    if (before_renames || between_renames || before_delete) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << file.path << " left in no safe state";
}

// The failing file in place: converted up to a block boundary, unconverted from there.
::testing::AssertionResult safe_in_place(const Volume& volume, const File& file) {
    const auto own = volume.contents(file.path);
    const std::string done = converted(file.data);
    for (size_t boundary = 0;; boundary += BLOCK) {
        const size_t cut = std::min(boundary, file.data.size());
        if (own == done.substr(0, cut) + file.data.substr(cut)) {
            return ::testing::AssertionSuccess();
        }
        if (cut == file.data.size()) {
            return ::testing::AssertionFailure() << file.path << " is not a converted prefix";
        }
    }
}

class FaultSweep : public ::testing::TestWithParam<bool> {};

TEST_P(FaultSweep, EveryFailureLeavesEachFileWholeOrSafelyAside) {
    const bool fast = GetParam();
    const std::string tail = std::string(fast ? "-f " : "") + TAIL;
    unsigned n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 500u) << "the sweep does not end";
        Volume volume;
        lay_out(volume);
        volume.fail_nth_file_operation(n);
        const auto run = run_program(volume, tail.c_str());
        SCOPED_TRACE("failing file operation " + std::to_string(n));
        if (!volume.fault_hit()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(volume.file_operations(), n - 1); // every operation was failed once
            for (const File& file : files()) {
                EXPECT_EQ(volume.contents(file.path), converted(file.data)) << file.path;
            }
            EXPECT_EQ(volume.handles_left_open(), 0); // a complete run closes what it opened
            break;
        }
        ASSERT_EQ(run.status, 2);

        // The files up to the failing one are announced, then the message names the last.
        size_t failing = 0;
        std::string expected;
        for (; failing < files().size(); ++failing) {
            expected += files()[failing].path + "\r\n";
            if (run.output == expected + "quib: I/O error: " + files()[failing].path + "\r\n") {
                break;
            }
        }
        ASSERT_LT(failing, files().size()) << run.output;

        for (size_t i = 0; i < files().size(); ++i) {
            const File& file = files()[i];
            if (i < failing) {
                EXPECT_EQ(volume.contents(file.path), converted(file.data)) << file.path;
            } else if (i > failing) {
                EXPECT_EQ(volume.contents(file.path), file.data) << file.path;
            } else if (fast) {
                EXPECT_TRUE(safe_in_place(volume, file));
            } else {
                EXPECT_TRUE(safe_via_temporaries(volume, file));
            }
        }
        for (const char* directory : {"\\", "\\DOCS", "\\NOTES"}) {
            const auto names = volume.listing(directory);
            const std::string& failing_directory = files()[failing].directory;
            const bool failing_here =
                !fast && (failing_directory.empty()
                              ? std::string(directory) == "\\"
                              : "\\" + failing_directory == std::string(directory) + "\\");
            const bool temporaries = std::count(names.begin(), names.end(), "@!QUIB00.TMP") +
                                         std::count(names.begin(), names.end(), "@!QUIB01.TMP") >
                                     0;
            EXPECT_TRUE(failing_here || !temporaries) << directory;
        }
        // A failure ends the run at once; only the failing file's handles may still be open.
        EXPECT_LE(volume.handles_left_open(), fast ? 1 : 2);
    }
    EXPECT_GT(n, files().size()); // at least one operation for each file
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweep, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "InPlace" : "ViaTemporaries");
});

} // namespace
