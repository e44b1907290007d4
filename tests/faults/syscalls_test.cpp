// The hosts' file layer run whole in this process over its system-call table, which the tests
// take over: every call of a run failed in turn, and each promise of a conversion checked by its
// own outcome (the copy flushed before it replaces the file, the change time compared, the
// fallback rename used where a file system refuses the flag, a reply that cannot be read ending
// the run, every call forgetting the reason of the one before), so that a call that goes
// missing fails a test. Below the table, the C library's fsync, renameat2 and read are taken over
// in this program too, so that the POSIX table's own entries are held to the same promises.
// Needs neither root, nor strace, nor wine.
//
// Each run is a child process (a run ends the process); what the child's calls did is kept in
// memory it shares with the test.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_files.h"
#include "platform/host/host_startup.h"
#include "tests/e2e/harness.h"

namespace {

using host::Error;
using host::Fault;

// The calls of the table, in its order.
enum Call : uint8_t {
    OPEN_DIRECTORY,
    DIRECTORY_IDENTITY,
    CLOSE_DIRECTORY,
    SPELL_AS_ON_DISK,
    OPEN_FILE,
    CREATE_FILE,
    STATUS_AT,
    STATUS_OF,
    GIVE_RIGHTS,
    RESTORE_RIGHTS,
    READ_AT,
    WRITE_AT,
    START_WRITEBACK,
    SET_LENGTH,
    FLUSH,
    CLOSE_FILE,
    RENAME_NO_REPLACE,
    LINK,
    RENAME_PLAIN,
    LOCK_DIRECTORY,
    UNLOCK_DIRECTORY,
    CREATE_UNNAMED,
    NAME_UNNAMED,
    LOCK_FILE,
    UNLOCK_FILE,
    OWN_AND_PRIVATE,
    REMOVE,
    RESERVE,
    COMMIT,
    REGROW,
    READ_INPUT,
    CALL_COUNT,
    // Below the table: the C library's fsync, which the POSIX table's flush must make.
    C_FSYNC,
};

const char* const CALL_NAMES[CALL_COUNT] = {
    "open_directory",
    "directory_identity",
    "close_directory",
    "spell_as_on_disk",
    "open_file",
    "create_file",
    "status_at",
    "status_of",
    "give_rights",
    "restore_rights",
    "read_at",
    "write_at",
    "start_writeback",
    "set_length",
    "flush",
    "close_file",
    "rename_no_replace",
    "link",
    "rename_plain",
    "lock_directory",
    "unlock_directory",
    "create_unnamed",
    "name_unnamed",
    "lock_file",
    "unlock_file",
    "own_and_private",
    "remove",
    "reserve",
    "commit",
    "regrow",
    "read_input",
};

// What the child's calls did, in memory shared with the test.
struct Shared {
    unsigned made = 0;    // calls made so far
    unsigned fail_at = 0; // the call (1, 2, ...) that fails; 0 for none
    Call failed = CALL_COUNT;
    unsigned logged = 0;
    Call log[1 << 14] = {};
    unsigned created = 0; // the files made by create_file and create_unnamed, and their modes
    mode_t created_modes[16] = {};
};

Shared* shared = nullptr;

// The backend's own table, which the wrappers call through.
host::Syscalls real;

// What the C library calls below the table do, set in the child alone: a file system that
// refuses renameat2's flags (as NFS does, with EINVAL), a standard input that cannot be read.
bool refuse_rename_flags = false;
bool fail_standard_input = false;
// A directory entry of this name is swapped for a link, owned by another user, to
// `swap_target` just before it is opened as a directory (once).
const char* swap_name = nullptr;
const char* swap_target = nullptr;
// No extended attribute can be given (a file system out of room for them).
bool refuse_attributes = false;

template <typename Call> Call next_definition(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::abort();
    }
    return reinterpret_cast<Call>(found);
}

void note_below(Call call) {
    if (shared != nullptr && shared->logged < std::size(shared->log)) {
        shared->log[shared->logged++] = call;
    }
}

template <typename R> R failure() {
    if constexpr (std::is_same_v<R, Error>) {
        return Error{Fault::other, EIO, nullptr};
    } else if constexpr (std::is_same_v<R, bool>) {
        return false;
    } else {
        return nullptr;
    }
}

// A wrapper of one entry: logs the call and, when it is the one to fail, fails it as the
// system would (EIO; no memory) without making it. A call without a result is only logged.
template <Call C, auto Member, typename F> struct Wrap;

template <Call C, auto Member, typename R, typename... A> struct Wrap<C, Member, R (*)(A...)> {
    static R call(A... args) {
        ++shared->made;
        if (shared->logged < std::size(shared->log)) {
            shared->log[shared->logged++] = C;
        }
        if constexpr (!std::is_void_v<R>) {
            if (shared->made == shared->fail_at) {
                shared->failed = C;
                return failure<R>();
            }
        }
        return (real.*Member)(args...);
    }
};

template <Call C, auto Member> void wrap(host::Syscalls& calls) {
    using F = std::remove_reference_t<decltype(calls.*Member)>;
    if (calls.*Member != nullptr) {
        calls.*Member = &Wrap<C, Member, F>::call;
    }
}

// Every entry of the table through its wrapper.
void wrap_all() {
    host::Syscalls& calls = host::syscalls();
    real = calls;
    using S = host::Syscalls;
    wrap<OPEN_DIRECTORY, &S::open_directory>(calls);
    wrap<DIRECTORY_IDENTITY, &S::directory_identity>(calls);
    wrap<CLOSE_DIRECTORY, &S::close_directory>(calls);
    wrap<SPELL_AS_ON_DISK, &S::spell_as_on_disk>(calls);
    wrap<OPEN_FILE, &S::open_file>(calls);
    wrap<CREATE_FILE, &S::create_file>(calls);
    wrap<STATUS_AT, &S::status_at>(calls);
    wrap<STATUS_OF, &S::status_of>(calls);
    wrap<GIVE_RIGHTS, &S::give_rights>(calls);
    wrap<RESTORE_RIGHTS, &S::restore_rights>(calls);
    wrap<READ_AT, &S::read_at>(calls);
    wrap<WRITE_AT, &S::write_at>(calls);
    wrap<START_WRITEBACK, &S::start_writeback>(calls);
    wrap<SET_LENGTH, &S::set_length>(calls);
    wrap<FLUSH, &S::flush>(calls);
    wrap<CLOSE_FILE, &S::close_file>(calls);
    wrap<RENAME_NO_REPLACE, &S::rename_no_replace>(calls);
    wrap<LINK, &S::link>(calls);
    wrap<RENAME_PLAIN, &S::rename_plain>(calls);
    wrap<LOCK_DIRECTORY, &S::lock_directory>(calls);
    wrap<UNLOCK_DIRECTORY, &S::unlock_directory>(calls);
    wrap<CREATE_UNNAMED, &S::create_unnamed>(calls);
    wrap<NAME_UNNAMED, &S::name_unnamed>(calls);
    wrap<LOCK_FILE, &S::lock_file>(calls);
    wrap<UNLOCK_FILE, &S::unlock_file>(calls);
    wrap<OWN_AND_PRIVATE, &S::own_and_private>(calls);
    wrap<REMOVE, &S::remove>(calls);
    wrap<RESERVE, &S::reserve>(calls);
    wrap<COMMIT, &S::commit>(calls);
    wrap<REGROW, &S::regrow>(calls);
    wrap<READ_INPUT, &S::read_input>(calls);
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs quib with `words` in `directory` in a child process, its table wrapped, the call
// `fail_at` failed, `setup` run in the child before the run; `input` is its standard input (a
// file, not a terminal).
Outcome run(const std::string& directory, const std::vector<std::string>& words,
            unsigned fail_at = 0, const std::function<void()>& setup = {},
            const std::string& input = "") {
    *shared = Shared{};
    shared->fail_at = fail_at;
    const e2e::Outcome outcome = e2e::run_in_child(
        directory,
        [&] {
            wrap_all();
            if (setup) {
                setup();
            }
            std::vector<const char*> arguments;
            for (const std::string& word : words) {
                arguments.push_back(word.c_str());
            }
            host_main(arguments.size(), arguments.data());
        },
        input);
    return Outcome{outcome.status, outcome.out, outcome.err};
}

// The calls the last run made, in order.
std::vector<Call> calls_made() {
    return std::vector<Call>(shared->log, shared->log + shared->logged);
}

// The position of the first `call` at or after `from` in the last run, or -1.
long first(Call call, size_t from = 0) {
    const std::vector<Call> made = calls_made();
    for (size_t i = from; i < made.size(); ++i) {
        if (made[i] == call) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

const std::string TEXT_A = std::string("Dear Sir,\x8d\n") + std::string(5000, '\xe1') + "end\xae";
const std::string TEXT_B = "Pl\xe5"
                           "in n\xef"
                           "te\xa0";
const std::string TEXT_C = std::string(300, '\xa0') + "c";

class Syscalls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shared = new (e2e::shared_with_children(sizeof(Shared))) Shared;
    }

    void make_documents() {
        e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)},
                                      {"B.WS", e2e::file(TEXT_B, 0640)},
                                      {"SUB", e2e::dir()},
                                      {"SUB/C.WS", e2e::file(TEXT_C)}});
    }

    e2e::TempDir root_;
};

// Each file after a run that stopped at a failure: its own bytes, their converted form (in
// place, each byte one or the other), or gone from its name while its bytes lie whole under a
// temporary name beside it. No file is lost, whatever call failed.
void expect_nothing_lost(const std::string& root, bool fast, const std::string& what) {
    const e2e::Tree tree = e2e::read_tree(root);
    const std::pair<const char*, const std::string*> documents[] = {
        {"A.WS", &TEXT_A}, {"B.WS", &TEXT_B}, {"SUB/C.WS", &TEXT_C}};
    for (const auto& [name, text] : documents) {
        const std::string path = name;
        const std::string prefix = path.substr(0, path.rfind('/') + 1);
        const auto found = tree.find(path);
        if (found == tree.end()) {
            const auto old_copy = tree.find(prefix + "@!QUIB01.TMP");
            const auto new_copy = tree.find(prefix + "@!QUIB00.TMP");
            EXPECT_TRUE((old_copy != tree.end() && old_copy->second.data == *text) ||
                        (new_copy != tree.end() && new_copy->second.data == e2e::strip(*text)))
                << path << " lost; " << what;
            continue;
        }
        const std::string& now = found->second.data;
        ASSERT_EQ(now.size(), text->size()) << path << "; " << what;
        if (fast) {
            for (size_t i = 0; i < now.size(); ++i) {
                ASSERT_TRUE(now[i] == (*text)[i] || now[i] == ((*text)[i] & 0x7F))
                    << path << " byte " << i << "; " << what;
            }
        } else {
            EXPECT_TRUE(now == *text || now == e2e::strip(*text)) << path << "; " << what;
        }
    }
}

TEST_F(Syscalls, EveryCallOfARunFailedInTurnLosesNothingAndIsReported) {
    for (const bool fast : {false, true}) {
        const std::vector<std::string> words = fast ? std::vector<std::string>{"-f", "*.WS", "SUB"}
                                                    : std::vector<std::string>{"*.WS", "SUB"};
        make_documents();
        const Outcome normal = run(root_.path(), words);
        ASSERT_EQ(normal.status, 0) << normal.err;
        const unsigned count = shared->made;
        ASSERT_GT(count, 10u);
        for (unsigned fail_at = 1; fail_at <= count; ++fail_at) {
            std::system(("rm -rf '" + root_.path() + "'/*").c_str());
            make_documents();
            const Outcome outcome = run(root_.path(), words, fail_at);
            const std::string what =
                std::string(fast ? "-f, " : "") + "call " + std::to_string(fail_at) + " (" +
                (shared->failed < CALL_COUNT ? CALL_NAMES[shared->failed] : "none") + ") failed";
            expect_nothing_lost(root_.path(), fast, what);
            if (shared->failed == CALL_COUNT) {
                // A call without a result (a close of a directory) cannot fail.
                EXPECT_EQ(outcome.status, 0) << what;
                continue;
            }
            if (outcome.status == 0) {
                // Absorbed: a reservation of memory, which tries a smaller one, or a lock, which
                // the conversion goes on without. (The look at a closed copy is not: without
                // it the copy takes no file's place.)
                EXPECT_TRUE(shared->failed == RESERVE || shared->failed == LOCK_DIRECTORY ||
                            shared->failed == LOCK_FILE)
                    << what;
                EXPECT_EQ(e2e::read_file(root_.at("A.WS")), e2e::strip(TEXT_A)) << what;
                continue;
            }
            EXPECT_EQ(outcome.status, 2) << what;
            EXPECT_EQ(outcome.err.rfind("quib: ", 0), 0u) << what << ": " << outcome.err;
            EXPECT_EQ(outcome.err.back(), '\n') << what;
        }
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

// The copy is on the disk before anything is renamed; a copy that cannot be flushed never takes
// the file's place.
TEST_F(Syscalls, TheCopyIsFlushedBeforeItReplacesTheFile) {
    e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)}});
    ASSERT_EQ(run(root_.path(), {"A.WS"}).status, 0);
    // Made without a name where the file system can, else under its name.
    const long unnamed = first(CREATE_UNNAMED);
    const long created = unnamed >= 0 ? unnamed : first(CREATE_FILE);
    const long flushed = first(FLUSH, static_cast<size_t>(created < 0 ? 0 : created));
    const long renamed = first(RENAME_NO_REPLACE);
    ASSERT_GE(created, 0);
    ASSERT_GE(renamed, 0);
    EXPECT_GE(flushed, 0) << "the copy is never flushed";
    EXPECT_LT(flushed, renamed) << "the file is renamed before its copy is flushed";
    // And the flush is one: the C library's fsync is made before the rename.
    const long synced = first(C_FSYNC, static_cast<size_t>(created < 0 ? 0 : created));
    EXPECT_GE(synced, 0) << "the flush makes no fsync";
    EXPECT_LT(synced, renamed) << "the file is renamed before its copy is on the disk";

    e2e::write_file(root_.at("A.WS"), TEXT_A);
    const Outcome failed = run(root_.path(), {"A.WS"}, static_cast<unsigned>(flushed) + 1);
    EXPECT_EQ(shared->failed, FLUSH);
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "quib: I/O error: A.WS: Input/output error\n");
    EXPECT_EQ(e2e::read_file(root_.at("A.WS")), TEXT_A);
}

// Another program changes the file while it is copied, in a way the size alone does not show:
// the file keeps its name and its new data, the copy stays under its temporary name.
TEST_F(Syscalls, AFileChangedWhileItWasCopiedIsNotReplaced) {
    struct Case {
        const char* name;
        std::string now; // what the file holds after the change
        bool keep_write_time;
    };
    const std::string same_size = std::string(TEXT_A.size(), 'x');
    for (const Case& c : {Case{"rewritten, same size and time of last write", same_size, true},
                          Case{"appended to", TEXT_A + "more", false}}) {
        e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)}});
        static const Case* current;
        static std::string path;
        current = &c;
        path = root_.at("A.WS");
        const Outcome outcome = run(root_.path(), {"A.WS"}, 0, [] {
            host::syscalls().flush = [](host::Native file) {
                struct stat before;
                stat(path.c_str(), &before);
                // Past the clock's step, so that the change time moves.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                e2e::write_file(path, current->now);
                if (current->keep_write_time) {
                    const timespec times[2] = {before.st_atim, before.st_mtim};
                    utimensat(AT_FDCWD, path.c_str(), times, 0);
                }
                return real.flush(file);
            };
        });
        EXPECT_EQ(outcome.status, 2) << c.name;
        EXPECT_EQ(outcome.err, "quib: I/O error: A.WS: the file changed while it was converted\n")
            << c.name;
        EXPECT_EQ(e2e::read_file(root_.at("A.WS")), c.now) << c.name;
        EXPECT_EQ(e2e::read_file(root_.at("@!QUIB00.TMP")), e2e::strip(TEXT_A)) << c.name;
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

// A file system that takes no rename flags (EINVAL): the rename is a link and an unlink, which
// refuses a taken name as the flag does.
TEST_F(Syscalls, ARenameFlagRefusedFallsBackToALinkThatNeverReplaces) {
    struct Case {
        const char* name;
        bool leftover; // an @!QUIB01.TMP of an earlier run beside the file
        int status;
        const char* err;
    };
    for (const Case& c : {Case{"no leftover", false, 0, ""},
                          Case{"a leftover old copy", true, 2,
                               "quib: I/O error: A.WS: @!QUIB01.TMP: File exists\n"}}) {
        e2e::Tree tree = {{"A.WS", e2e::file(TEXT_A)}, {"B.WS", e2e::file(TEXT_B)}};
        if (c.leftover) {
            tree["@!QUIB01.TMP"] = e2e::file("old");
        }
        e2e::make_tree(root_.path(), tree);
        const Outcome outcome =
            run(root_.path(), {"A.WS", "B.WS"}, 0, [] { refuse_rename_flags = true; });
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
        EXPECT_GE(first(LINK), 0) << c.name;
        const e2e::Tree after = e2e::read_tree(root_.path());
        if (c.leftover) {
            EXPECT_EQ(after, (e2e::Tree{{"A.WS", e2e::file(TEXT_A)},
                                        {"B.WS", e2e::file(TEXT_B)},
                                        {"@!QUIB00.TMP", e2e::file(e2e::strip(TEXT_A))},
                                        {"@!QUIB01.TMP", e2e::file("old")}}))
                << c.name;
        } else {
            EXPECT_EQ(after, (e2e::Tree{{"A.WS", e2e::file(e2e::strip(TEXT_A))},
                                        {"B.WS", e2e::file(e2e::strip(TEXT_B))}}))
                << c.name;
        }
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

// A reply that cannot be read is no answer, never taken for the end of the input (which answers
// no): the run ends, said so, and no later question gets the next line.
TEST_F(Syscalls, AReplyThatCannotBeReadEndsTheRun) {
    struct Case {
        const char* name;
        bool fails;
        int status;
        const char* out;
        const char* err;
    };
    for (const Case& c : {Case{"the end of the input", false, 0, "quib A.WS? \nquib B.WS? \n", ""},
                          Case{"a failed read", true, 2, "quib A.WS? ",
                               "quib: read error: standard input: Input/output error\n"}}) {
        e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)}, {"B.WS", e2e::file(TEXT_B)}});
        const Outcome outcome =
            run(root_.path(), {"-q", "A.WS", "B.WS"}, 0,
                c.fails ? std::function<void()>([] { fail_standard_input = true; })
                        : std::function<void()>());
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.out, c.out) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
        EXPECT_EQ(e2e::read_file(root_.at("A.WS")), TEXT_A) << c.name;
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

// The shared layer over a table shaped as the Windows backend's: no hard links, no rights to give
// or restore, no writeback, no lengths, no spelling in another case, and a write-protected file
// reported as such. A conversion works without them; a write-protected file is refused before
// anything is made (its copy could not be write-protected); a rename refused as unsupported has
// no fallback to take, and fails.
TEST_F(Syscalls, TheLayerOverATableShapedAsWindowsHasIt) {
    struct Case {
        const char* name;
        bool read_only;
        bool refuse_rename;
        int status;
        const char* err;
        const char* after; // A.WS: "original", "converted"
        bool copy_left;    // @!QUIB00.TMP holds the converted copy
    };
    const Case cases[] = {
        {"a plain conversion", false, false, 0, "", "converted", false},
        {"a write-protected file", true, false, 2, "quib: I/O error: A.WS: Permission denied\n",
         "original", false},
        {"a rename refused as unsupported", false, true, 2,
         "quib: I/O error: A.WS: A.WS -> @!QUIB01.TMP: Invalid argument\n", "original", true},
    };
    for (const Case& c : cases) {
        e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)}});
        static bool read_only;
        read_only = c.read_only;
        refuse_rename_flags = false;
        const Outcome outcome = run(root_.path(), {"A.WS"}, 0, [&c] {
            refuse_rename_flags = c.refuse_rename;
            host::Syscalls& calls = host::syscalls();
            calls.link = nullptr;
            calls.rename_plain = nullptr;
            calls.give_rights = nullptr;
            calls.restore_rights = nullptr;
            calls.start_writeback = nullptr;
            calls.set_length = nullptr;
            calls.spell_as_on_disk = nullptr;
            calls.open_file = [](host::Native directory, const std::string& name, bool write,
                                 host::Native& file, host::FileInfo& info) {
                const Error error = real.open_file(directory, name, write, file, info);
                info.read_only = read_only;
                return error;
            };
        });
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
        EXPECT_EQ(e2e::read_file(root_.at("A.WS")),
                  std::string(c.after) == "converted" ? e2e::strip(TEXT_A) : TEXT_A)
            << c.name;
        const std::vector<std::string> names = e2e::names_in(root_.path());
        const bool copy_left = std::find(names.begin(), names.end(), "@!QUIB00.TMP") != names.end();
        EXPECT_EQ(copy_left, c.copy_left) << c.name;
        EXPECT_EQ(first(LINK), -1) << c.name;
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

// Every file call forgets the reason of a failure before it, so a reason never tells of a call
// that did not fail.
TEST_F(Syscalls, EveryFileCallForgetsTheReasonBeforeIt) {
    e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)}});
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    uint8_t identity[FILE_IDENTITY_SIZE];
    static FindData record;
    set_find_record(&record);
    ASSERT_EQ(find_first("A.WS", 0), 0);
    found_identity(identity);
    ASSERT_EQ(file_select("A.WS", identity), 0);
    FileHandle input = file_open("A.WS", OPEN_READ);
    ASSERT_GE(input, 0);
    FileHandle output = copy_create("@!QUIB00.TMP");
    ASSERT_GE(output, 0);
    static uint8_t buffer[64];
    struct Case {
        const char* name;
        std::function<bool()> call; // true when it succeeded
    };
    // One conversion's steps in their order, then a second conversion whose copy is dropped.
    const Case cases[] = {
        {"file_read", [&] { return file_read(input, buffer, sizeof buffer) == sizeof buffer; }},
        {"file_write", [&] { return file_write(output, buffer, sizeof buffer) == sizeof buffer; }},
        {"file_seek", [&] { return file_seek(input, 3, SEEK_FROM_START) == 3; }},
        {"file_close", [&] { return file_close(output) == 0 && file_close(input) == 0; }},
        {"file_move_aside", [&] { return file_move_aside("A.WS", "@!QUIB01.TMP") == 0; }},
        {"copy_put_in_place", [&] { return copy_put_in_place("@!QUIB00.TMP", "A.WS") == 0; }},
        {"old_data_delete", [&] { return old_data_delete("@!QUIB01.TMP") == 0; }},
        {"file_select", [&] { return file_select("A.WS", identity) == 0; }},
        {"file_open", [&] { return (input = file_open("A.WS", OPEN_READ)) >= 0; }},
        {"copy_create", [&] { return (output = copy_create("@!QUIB00.TMP")) >= 0; }},
        {"copy_delete",
         [&] {
             return file_close(output) == 0 && file_close(input) == 0 &&
                    copy_delete("@!QUIB00.TMP") == 0;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(file_open("MISSING.WS", OPEN_READ), -1);
        ASSERT_STRNE(failure_reason(), "");
        EXPECT_TRUE(c.call()) << c.name << ": " << failure_reason();
        EXPECT_STREQ(failure_reason(), "") << c.name;
    }
    // The copy holds the one block written: the bytes read, as they were.
    EXPECT_EQ(e2e::read_tree(root_.path()), (e2e::Tree{{"A.WS", e2e::file(TEXT_A.substr(0, 64))}}));
    host::reset_file_layer();
    ASSERT_EQ(chdir("/"), 0);
}

// Each step of a conversion acts only on the file it means: a file swapped in under one of the
// conversion's names by another program, between the steps or as one is made, is never taken
// for the copy or for the old data. The step refuses, what was swapped in keeps its name, and
// the old data goes back under the file's name where nothing else took it.
TEST_F(Syscalls, AFileSwappedUnderAConversionsNameIsNeverTakenForItsOwn) {
    enum When : uint8_t {
        at_copy_close,      // as the copy is flushed: before the judge and the renames
        after_move_aside,   // once the file is moved aside, before the copy is put in place
        before_copy_rename, // after the copy's checks, before its rename
        after_copy_rename,  // once the copy is in place, before the old data is dropped
    };
    struct Case {
        const char* name;
        std::string text; // what the file holds
        When when;
        const char* swapped; // the name whose file is swapped for another (moved to MOVED.TMP)
        const char* err;
        e2e::Tree after;
    };
    const std::string utf8 = "caf\xC3\xA9 au lait, na\xC3\xAFve\n";
    const std::string planted = "planted";
    const Case cases[] = {
        {"the copy, before it is put in place",
         TEXT_B,
         after_move_aside,
         "@!QUIB00.TMP",
         "quib: I/O error: A.WS: @!QUIB00.TMP: not the copy this conversion made\n",
         {{"A.WS", e2e::file(TEXT_B)},
          {"@!QUIB00.TMP", e2e::file(planted)},
          {"MOVED.TMP", e2e::file(e2e::strip(TEXT_B))}}},
        {"the copy, as it is renamed",
         TEXT_B,
         before_copy_rename,
         "@!QUIB00.TMP",
         "quib: I/O error: A.WS: not the file that was renamed; the old data is in "
         "@!QUIB01.TMP\n",
         {{"A.WS", e2e::file(planted)},
          {"@!QUIB01.TMP", e2e::file(TEXT_B)},
          {"MOVED.TMP", e2e::file(e2e::strip(TEXT_B))}}},
        {"the old data, before it is dropped",
         TEXT_B,
         after_copy_rename,
         "@!QUIB01.TMP",
         "quib: I/O error: A.WS: @!QUIB01.TMP: not the old data of the file\n",
         {{"A.WS", e2e::file(e2e::strip(TEXT_B))},
          {"@!QUIB01.TMP", e2e::file(planted)},
          {"MOVED.TMP", e2e::file(TEXT_B)}}},
        {"a copy the judge passed over, before it is dropped",
         utf8,
         at_copy_close,
         "@!QUIB00.TMP",
         "quib: A.WS: UTF-8 text, not converted (--force converts it)\n"
         "quib: I/O error: A.WS: @!QUIB00.TMP: not the copy this conversion made\n",
         {{"A.WS", e2e::file(utf8)},
          {"@!QUIB00.TMP", e2e::file(planted)},
          {"MOVED.TMP", e2e::file(e2e::strip(utf8))}}},
    };
    static const Case* current;
    // Once in a run (a put-back is a rename too).
    static bool swapped;
    static const auto swap = [] {
        if (!swapped && std::rename(current->swapped, "MOVED.TMP") == 0) {
            e2e::write_file(current->swapped, "planted");
        }
        swapped = true;
    };
    for (const Case& c : cases) {
        e2e::make_tree(root_.path(), {{"A.WS", e2e::file(c.text)}});
        current = &c;
        swapped = false;
        const Outcome outcome = run(root_.path(), {"A.WS"}, 0, [] {
            host::Syscalls& calls = host::syscalls();
            calls.flush = [](host::Native file) {
                const Error error = real.flush(file);
                if (current->when == at_copy_close) {
                    swap();
                }
                return error;
            };
            calls.rename_no_replace = [](host::Native from_directory, const std::string& from,
                                         host::Native to_directory, const std::string& to) {
                const bool copy = from == "@!QUIB00.TMP";
                if (copy && current->when == before_copy_rename) {
                    swap();
                }
                const Error error = real.rename_no_replace(from_directory, from, to_directory, to);
                if (current->when == (copy ? after_copy_rename : after_move_aside)) {
                    swap();
                }
                return error;
            };
        });
        EXPECT_EQ(outcome.status, 2) << c.name;
        EXPECT_EQ(outcome.err, c.err) << c.name;
        EXPECT_EQ(e2e::read_tree(root_.path()), c.after) << c.name;
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

// A step asked before the steps it follows touches nothing: the file is not moved aside before
// its copy is made and closed, nor dropped as old data before it was moved aside; leftovers
// under the temporary names of an earlier run are neither this conversion's old data nor its
// copy, so neither is removed.
TEST_F(Syscalls, AStepAskedOutOfItsOrderTouchesNothing) {
    const e2e::Tree tree = {{"A.WS", e2e::file(TEXT_B)},
                            {"@!QUIB00.TMP", e2e::file("left")},
                            {"@!QUIB01.TMP", e2e::file("left")}};
    e2e::make_tree(root_.path(), tree);
    // Named from the root: a prefix of its own, which no search of another test looked at.
    static std::string file;
    static std::string aside;
    static std::string copy;
    static std::string old_data;
    file = root_.at("A.WS");
    aside = root_.at("ASIDE.TMP");
    copy = root_.at("@!QUIB00.TMP");
    old_data = root_.at("@!QUIB01.TMP");
    uint8_t identity[FILE_IDENTITY_SIZE];
    static FindData record;
    set_find_record(&record);
    ASSERT_EQ(find_first(file.c_str(), 0), 0);
    found_identity(identity);
    ASSERT_EQ(file_select(file.c_str(), identity), 0) << failure_reason();
    const FileHandle input = file_open(file.c_str(), OPEN_READ);
    ASSERT_GE(input, 0);
    struct Case {
        const char* name;
        std::function<int16_t()> step;
    };
    const Case cases[] = {
        {"the file moved aside before its copy",
         [] { return file_move_aside(file.c_str(), aside.c_str()); }},
        {"old data dropped before the file was moved aside",
         [] { return old_data_delete(old_data.c_str()); }},
        {"the file itself dropped as its old data", [] { return old_data_delete(file.c_str()); }},
        {"a copy dropped that this conversion did not make",
         [] { return copy_delete(copy.c_str()); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.step(), -1) << c.name;
        EXPECT_STRNE(failure_reason(), "") << c.name;
        EXPECT_EQ(e2e::read_tree(root_.path()), tree) << c.name;
    }
    EXPECT_EQ(file_close(input), 0);
    host::reset_file_layer();
}

// Where the file system has neither a rename that refuses a taken name nor hard links, a rename
// is a plain one, which would replace what bears the new name: it is made only under the
// conversions' lock (no other run of quib can take the name meanwhile), and only once the name
// is seen to be free.
TEST_F(Syscalls, APlainRenameIsMadeOnlyUnderTheLockAndToAFreeName) {
    struct Case {
        const char* name;
        bool locked;
        Fault look; // what a look at the new name finds: none (a file there), missing, other
        bool plain_made;
        Fault result;
    };
    const Case cases[] = {
        {"locked, the name free", true, Fault::missing, true, Fault::none},
        {"without the lock", false, Fault::missing, false, Fault::unsupported},
        {"locked, the name taken", true, Fault::none, false, Fault::exists},
        {"locked, the name not seen", true, Fault::other, false, Fault::other},
    };
    host::Syscalls& calls = host::syscalls();
    const host::Syscalls saved = calls;
    static Fault look;
    static bool plain_made;
    calls.rename_no_replace = [](host::Native, const std::string&, host::Native,
                                 const std::string&) {
        return Error{Fault::unsupported, EINVAL, nullptr};
    };
    calls.link = [](host::Native, const std::string&, host::Native, const std::string&) {
        return Error{Fault::unsupported, EPERM, nullptr};
    };
    calls.status_at = [](host::Native, const std::string&, host::FileInfo&) {
        return look == Fault::none ? Error{} : Error{look, EIO, nullptr};
    };
    calls.rename_plain = [](host::Native, const std::string&, host::Native, const std::string&) {
        plain_made = true;
        return Error{};
    };
    calls.remove = [](host::Native, const std::string&, host::RemoveCheck) {
        ADD_FAILURE() << "a rename that was not made removed its source";
        return Error{};
    };
    for (const Case& c : cases) {
        look = c.look;
        plain_made = false;
        const Error error = host::rename_without_replacing(0, "@!QUIB00.TMP", 0, "A.WS", c.locked);
        EXPECT_EQ(error.fault, c.result) << c.name;
        EXPECT_EQ(plain_made, c.plain_made) << c.name;
    }
    calls = saved;
}

// A conversion's copy is open to its owner alone from the moment it exists, made without a name
// or with one, until it takes the rights of the file it copies: no other user can open it
// while it is written.
TEST_F(Syscalls, TheCopyIsMadeOpenToItsOwnerAlone) {
    for (const bool unnamed : {true, false}) {
        e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A, 0644)}});
        const Outcome outcome = run(root_.path(), {"A.WS"}, 0, [unnamed] {
            umask(0);
            host::Syscalls& calls = host::syscalls();
            static const auto note_mode = [](const Error& error, host::Native file) {
                struct stat status {};
                if (!error && fstat(static_cast<int>(file), &status) == 0 &&
                    shared->created < std::size(shared->created_modes)) {
                    shared->created_modes[shared->created++] = status.st_mode & 07777;
                }
                return error;
            };
            calls.create_file = [](host::Native directory, const std::string& name,
                                   bool private_start, host::Native& file) {
                const Error error = real.create_file(directory, name, private_start, file);
                return note_mode(error, file);
            };
            calls.create_unnamed = [](host::Native directory, host::Native& file) {
                const Error error = real.create_unnamed(directory, file);
                return note_mode(error, file);
            };
            if (!unnamed) {
                calls.create_unnamed = nullptr;
            }
        });
        const char* how = unnamed ? "made without a name where it can be" : "made with a name";
        EXPECT_EQ(outcome.status, 0) << how << ": " << outcome.err;
        ASSERT_GT(shared->created, 0U) << how;
        for (unsigned i = 0; i < shared->created; ++i) {
            EXPECT_EQ(shared->created_modes[i] & 077, 0U)
                << how << ": made with mode " << std::oct << shared->created_modes[i];
        }
        struct stat status {};
        ASSERT_EQ(stat(root_.at("A.WS").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644U) << how;
        EXPECT_EQ(e2e::read_file(root_.at("A.WS")), e2e::strip(TEXT_A)) << how;
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    }
}

// Every write takes a file's capabilities away. A copy given its rights before its data (where
// it cannot be locked itself, on a file system without locks) has them given again after its
// last write, so the converted file keeps them.
TEST_F(Syscalls, AFilesCapabilitiesOutlastTheCopysWrites) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to set file capabilities";
    }
    e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)}});
    // cap_net_raw+ep
    const std::string capability("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00"
                                 "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                                 20);
    if (setxattr(root_.at("A.WS").c_str(), "security.capability", capability.data(),
                 capability.size(), 0) != 0) {
        GTEST_SKIP() << "no file capabilities here";
    }
    const Outcome outcome = run(root_.path(), {"A.WS"}, 0, [] {
        host::Syscalls& calls = host::syscalls();
        calls.create_unnamed = nullptr;
        calls.lock_file = [](host::Native, bool, host::Native&) {
            return Error{Fault::unsupported, ENOLCK, nullptr};
        };
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_GE(first(RESTORE_RIGHTS), 0);
    EXPECT_EQ(e2e::read_file(root_.at("A.WS")), e2e::strip(TEXT_A));
    std::string now(64, '\0');
    const ssize_t size =
        getxattr(root_.at("A.WS").c_str(), "security.capability", now.data(), now.size());
    ASSERT_GE(size, 0) << "the capabilities are gone";
    now.resize(static_cast<size_t>(size));
    EXPECT_EQ(now, capability);
}

// A folder swapped for another user's link to elsewhere between the look at it and its open is
// not entered: nothing there is searched, named or touched.
TEST_F(Syscalls, AFolderSwappedForALinkAsItIsOpenedIsNotEntered) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give the link to another user";
    }
    e2e::make_tree(root_.path(), {{"SUB", e2e::dir()},
                                  {"SUB/C.WS", e2e::file(TEXT_C)},
                                  {"ELSEWHERE", e2e::dir()},
                                  {"ELSEWHERE/THEIRS.WS", e2e::file(TEXT_B)}});
    static std::string target;
    target = root_.at("ELSEWHERE");
    const Outcome outcome = run(root_.path(), {"SUB/*.WS"}, 0, [] {
        swap_name = "SUB";
        swap_target = target.c_str();
    });
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_EQ(outcome.out.find("THEIRS"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err.find("THEIRS"), std::string::npos) << outcome.err;
    EXPECT_EQ(e2e::read_file(root_.at("ELSEWHERE/THEIRS.WS")), TEXT_B);
    EXPECT_EQ(e2e::read_file(root_.at("SUB.moved/C.WS")), TEXT_C);
}

// A name reaches standard error in one form, as a message's subject or inside its reason: a
// folder whose name holds a C1 control (which some terminals act on) is shown escaped in every
// message of a run, whatever call failed, "the old data is in ..." included; so is an extended
// attribute's name that a copy could not be given.
TEST_F(Syscalls, ANameInsideAReasonIsShownAsASubjectIs) {
    const std::string folder = "D\x9B";
    e2e::make_tree(root_.path(), {{folder, e2e::dir()}, {folder + "/A.WS", e2e::file(TEXT_A)}});
    const std::vector<std::string> words = {folder + "/A.WS"};
    ASSERT_EQ(run(root_.path(), words).status, 0);
    const unsigned count = shared->made;
    bool told_where = false;
    for (unsigned fail_at = 1; fail_at <= count; ++fail_at) {
        std::system(("rm -rf '" + root_.path() + "'/*").c_str());
        e2e::make_tree(root_.path(), {{folder, e2e::dir()}, {folder + "/A.WS", e2e::file(TEXT_A)}});
        const Outcome outcome = run(root_.path(), words, fail_at);
        EXPECT_EQ(outcome.err.find('\x9B'), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find('\x9B'), std::string::npos) << outcome.out;
        told_where |=
            outcome.err.find("; the old data is in D\\x9b/@!QUIB01.TMP\n") != std::string::npos;
    }
    EXPECT_TRUE(told_where) << "no failure left the old data under its temporary name";

    std::system(("rm -rf '" + root_.path() + "'/*").c_str());
    e2e::make_tree(root_.path(), {{"A.WS", e2e::file(TEXT_A)}});
    const std::string attribute = "user.n\x9B";
    if (setxattr(root_.at("A.WS").c_str(), attribute.c_str(), "v", 1, 0) != 0) {
        GTEST_SKIP() << "no user attributes here";
    }
    const Outcome outcome = run(root_.path(), {"A.WS"}, 0, [] { refuse_attributes = true; });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err,
              "quib: I/O error: A.WS: @!QUIB00.TMP: user.n\\x9b: No space left on device\n");
    EXPECT_EQ(e2e::read_file(root_.at("A.WS")), TEXT_A);
}

} // namespace

// The C library's own calls, taken over in this program: the POSIX table's entries call these,
// so a test sees what an entry does below the table (a flush that makes no fsync, a rename
// that does not fall back) on any machine, without a tracer or a preloaded library.
extern "C" {

int fsync(int descriptor) {
    static const auto next = next_definition<int (*)(int)>("fsync");
    note_below(C_FSYNC);
    return next(descriptor);
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned int flags) {
    static const auto next =
        next_definition<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (refuse_rename_flags && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return next(from_directory, from, to_directory, to, flags);
}

ssize_t read(int descriptor, void* buffer, size_t count) {
    static const auto next = next_definition<ssize_t (*)(int, void*, size_t)>("read");
    if (fail_standard_input && descriptor == STDIN_FILENO) {
        errno = EIO;
        return -1;
    }
    return next(descriptor, buffer, count);
}

int openat(int directory, const char* name, int flags, ...) {
    static const auto next = next_definition<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (swap_name != nullptr && (flags & O_DIRECTORY) != 0 && std::strcmp(name, swap_name) == 0) {
        const std::string moved = std::string(swap_name) + ".moved";
        swap_name = nullptr;
        if (renameat(directory, name, directory, moved.c_str()) != 0 ||
            symlinkat(swap_target, directory, name) != 0 ||
            fchownat(directory, name, e2e::NOBODY, e2e::NOGROUP, AT_SYMLINK_NOFOLLOW) != 0) {
            std::abort();
        }
    }
    return next(directory, name, flags, mode);
}

int fsetxattr(int descriptor, const char* name, const void* value, size_t size, int flags) {
    static const auto next =
        next_definition<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    if (refuse_attributes) {
        errno = ENOSPC;
        return -1;
    }
    return next(descriptor, name, value, size, flags);
}

} // extern "C"
