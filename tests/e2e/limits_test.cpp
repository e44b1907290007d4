// The host's limits, not DOS's: thousands of files in one run, paths and names as long as the
// host allows (and one byte past them, refused before any file is touched), files past 4 GiB.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "harness.h"

using namespace std::string_literals;
using e2e::dir;
using e2e::file;
using e2e::sorted_lines;
using e2e::Tree;
using e2e::TXT;
using e2e::WS;

namespace {

TEST(ManyFiles, FiveThousandInOneRun) {
    e2e::TempDir root;
    Tree before;
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "F" + std::to_string(10000 + i) + ".W";
        before[name] = file(WS);
        names.push_back(name);
    }
    before["OTHER.WS"] = file(WS);
    e2e::make_tree(root.path(), before);

    e2e::Run run;
    run.script = "quib -f '*.W'";
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);

    // Compared whole; a failure shows only the start of the output.
    EXPECT_TRUE(sorted_lines(outcome.out) == names) << outcome.out.substr(0, 200);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    const Tree after = e2e::read_tree(root.path());
    std::vector<std::string> wrong;
    for (const auto& [name, node] : before) {
        const auto found = after.find(name);
        if (found == after.end() || found->second != file(name.ends_with(".W") ? TXT : WS)) {
            wrong.push_back(name);
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(after.size(), before.size()) << "files beside the converted ones";
}

// A chain of directories whose relative path, with a file name behind it, is `length` bytes:
// twenty directories of 200 bytes, then the name.
struct DeepPath {
    std::string directories; // "D...D/D...D/.../D...D/"
    std::string name;
};

DeepPath deep_path(size_t length) {
    DeepPath path;
    for (int i = 0; i < 20; ++i) {
        path.directories += std::string(199, static_cast<char>('a' + i)) + "D/";
    }
    path.name = std::string(length - path.directories.size() - 3, 'N') + ".WS";
    return path;
}

// Makes the directories under `root` (those not there yet) and the file in the last of them;
// the path through the root may be longer than the system takes in one call, so the last step
// is relative.
void make_deep(const std::string& root, const DeepPath& path, const std::string& bytes) {
    std::string made = root;
    size_t from = 0;
    for (size_t slash; (slash = path.directories.find('/', from)) != std::string::npos;
         from = slash + 1) {
        made += "/" + path.directories.substr(from, slash - from);
        ASSERT_TRUE(mkdir(made.c_str(), 0755) == 0 || errno == EEXIST) << std::strerror(errno);
    }
    const int directory = open(made.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    const int out = openat(directory, path.name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(out, 0) << std::strerror(errno);
    EXPECT_EQ(write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(out);
    close(directory);
}

// Each name in the last directory of `path` with its bytes, read relative to that directory.
std::map<std::string, std::string> read_deep(const std::string& root, const DeepPath& path) {
    const std::string last = root + "/" + path.directories;
    std::map<std::string, std::string> files;
    DIR* listing = opendir(last.c_str());
    EXPECT_NE(listing, nullptr);
    if (listing == nullptr) {
        return files;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string bytes;
        const int in = openat(dirfd(listing), name.c_str(), O_RDONLY | O_NOFOLLOW);
        char buffer[4096];
        for (ssize_t got; in >= 0 && (got = read(in, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<size_t>(got));
        }
        if (in >= 0) {
            close(in);
        }
        files[name] = bytes;
    }
    closedir(listing);
    return files;
}

TEST(LongPaths, LongestPathConvertsInBothModes) {
    e2e::TempDir root;
    const DeepPath path = deep_path(4095);
    make_deep(root.path(), path, WS);
    const std::string typed = path.directories + path.name;
    ASSERT_EQ(typed.size(), 4095u);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{typed}, std::vector<std::string>{"-f", typed}}) {
        e2e::Run run;
        run.args = args;
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);

        EXPECT_EQ(outcome.out, typed + "\n");
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_deep(root.path(), path),
                  (std::map<std::string, std::string>{{path.name, TXT}}));
    }
}

TEST(LongPaths, LongestNameFoundByAWildcard) {
    e2e::TempDir root;
    const std::string name = std::string(252, 'n') + ".WS";
    e2e::make_tree(root.path(), {{name, file(WS)}});

    e2e::Run run;
    run.args = {"*.WS"};
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);

    EXPECT_EQ(outcome.out, name + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(e2e::read_tree(root.path()), (Tree{{name, file(TXT)}}));
}

// Past the host's limits: one message and status 2 before any file is touched, also the file
// named before the one that does not fit.
TEST(LongPaths, PastTheLimitsRefusedBeforeAnyFile) {
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.WS", file(WS)}});
    const DeepPath path = deep_path(4095);
    make_deep(root.path(), path, WS);
    // A name that fits its directory but not a path behind that directory's long prefix.
    const std::string wide = std::string(100, 'w') + ".WS";
    make_deep(root.path(), {path.directories, wide}, WS);

    const struct {
        const char* name;
        std::string typed;
        std::string err;
    } cases[] = {
        {"TypedPathOfPathMaxBytes", path.directories + "N" + path.name,
         "quib: pattern too long: %?\n"},
        {"FoundNameMakesThePathTooLong", path.directories + "*.WS", "quib: path too long: %?\n"},
        // Past what a 16-bit count holds: refused, not counted round to a short word.
        {"WordOf65536Bytes", std::string(65536, 'x'), "quib: pattern too long: %?\n"},
        {"OptionWordOf65536Letters", "-" + std::string(65535, 'f') + "x",
         "quib: bad option x\nTry 'quib --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Run run;
        run.args = {"A.WS", c.typed};
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);

        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(e2e::error_matches(c.err, outcome));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(e2e::read_file(root.at("A.WS")), WS);
        EXPECT_EQ(read_deep(root.path(), path),
                  (std::map<std::string, std::string>{{path.name, WS}, {wide, WS}}));
    }
}

// A sparse file just past 4 GiB, with bytes planted on both sides of the 4 GiB mark.
class BigFile : public testing::TestWithParam<bool> {};

constexpr off_t GIB4 = off_t{1} << 32;
constexpr off_t BIG_SIZE = GIB4 + off_t{3} * 65536 + 123;
const std::pair<off_t, unsigned char> PLANTED[] = {
    {0, 0xC1},           {1, 0x42},        {GIB4 - 65536, 0xFF}, {GIB4 - 1, 0x8D},
    {GIB4, 0xE5},        {GIB4 + 1, 0x0A}, {GIB4 + 65536, 0xA0}, {BIG_SIZE - 2, 0x1A},
    {BIG_SIZE - 1, 0xF2}};

TEST_P(BigFile, EveryByteConvertsPastFourGiB) {
    const bool in_place = GetParam();
    e2e::TempDir root;
    struct statvfs room {};
    ASSERT_EQ(statvfs(root.path().c_str(), &room), 0);
    // Through temporaries the copy takes the file's whole size on the disk.
    const unsigned long long needed =
        in_place ? 64ull << 20 : static_cast<unsigned long long>(BIG_SIZE) + (512ull << 20);
    if (static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < needed) {
        GTEST_SKIP() << "not enough room on the disk of " << root.path();
    }
    const std::string path = root.at("BIG.WS");
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(out, 0);
    if (ftruncate(out, BIG_SIZE) != 0) {
        close(out);
        GTEST_SKIP() << "the file system of " << root.path() << " holds no file past 4 GiB";
    }
    for (const auto& [offset, byte] : PLANTED) {
        ASSERT_EQ(pwrite(out, &byte, 1, offset), 1);
    }
    ASSERT_EQ(close(out), 0);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    if (status.st_blocks * 512 > (64 << 20)) {
        GTEST_SKIP() << "the file system of " << root.path() << " has no sparse files";
    }

    e2e::Run run;
    // Mostly zeros: binary, converted by --force alone.
    run.args = in_place ? std::vector<std::string>{"-f", "--force", "BIG.WS"}
                        : std::vector<std::string>{"--force", "BIG.WS"};
    run.cwd = root.path();
    run.timeout_ms = 110000;
    const e2e::Outcome outcome = e2e::run_quib(run);

    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.out, "BIG.WS\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(e2e::names_in(root.path()), std::vector<std::string>{"BIG.WS"});

    // Every byte read back: zeros but where bytes were planted, each now without bit 7. Holes
    // read as zeros, so only the file's data is read.
    const int in = open(path.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    ASSERT_EQ(fstat(in, &status), 0);
    EXPECT_EQ(status.st_size, BIG_SIZE);
    constexpr off_t CHUNK = 8 << 20;
    std::vector<unsigned char> got(CHUNK);
    const std::vector<unsigned char> zeros(CHUNK, 0);
    off_t wrong_at = -1;
    for (off_t at = 0; at < BIG_SIZE && wrong_at < 0; at += CHUNK) {
        const off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break; // nothing but a hole from here to the end
        }
        if (data > at) {
            at = data - data % CHUNK;
        }
        const size_t length = static_cast<size_t>(std::min(CHUNK, BIG_SIZE - at));
        ASSERT_EQ(pread(in, got.data(), length, at), static_cast<ssize_t>(length));
        for (const auto& [offset, byte] : PLANTED) {
            if (offset >= at && offset < at + static_cast<off_t>(length)) {
                unsigned char& seen = got[static_cast<size_t>(offset - at)];
                seen = seen == (byte & 0x7F) ? 0 : 0xFF;
            }
        }
        if (std::memcmp(got.data(), zeros.data(), length) != 0) {
            wrong_at = at;
        }
    }
    close(in);
    EXPECT_EQ(wrong_at, -1) << "the 8 MiB from this offset are not as converted";
}

INSTANTIATE_TEST_SUITE_P(E2E, BigFile, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "InPlace" : "ThroughTemporaries");
                         });

} // namespace
