// Running the built quib on real temporary directories, and describing directory trees.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// One entry of a directory tree: a plain file (bytes and permission bits), a directory, a
// symbolic link (its target) or a FIFO.
struct Node {
    enum Kind { file, directory, symlink, fifo } kind;
    std::string data;
    mode_t mode;
    bool operator==(const Node&) const = default;
};
void PrintTo(const Node& node, std::ostream* out);

Node file(const std::string& bytes, mode_t mode = 0644);
Node dir();
Node link(const std::string& target);
Node fifo();

// Paths relative to the tree's root, '/'-separated, parents before children.
using Tree = std::map<std::string, Node>;

// Every byte with bit 7 cleared.
std::string strip(std::string bytes);

// The documents most tests convert: a line of a letter (word ends marked with bit 7, a soft
// return) and what a conversion makes of it; two more that a run over two files tells apart.
inline const std::string WS = "Dea\xF2 Sir\xAC\x8D\n";
inline const std::string TXT = "Dear Sir,\r\n";
inline const std::string ONE = "Fir\xF3t \xEC\xE5tter\x8D\n";
inline const std::string TWO = "Sec\xEFnd \xEC\xE5tter\x8D\n";

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// The help screen as quib prints it, from the one copy the suites share.
const std::string& help_text();

// "quib VERSION" and its line end.
std::string version_line();

// A fresh directory under /tmp that anyone may enter, removed with all it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

void make_tree(const std::string& root, const Tree& tree);
Tree read_tree(const std::string& root);
// The names in `directory`, sorted, without reading any file.
std::vector<std::string> names_in(const std::string& directory);
// The documents in a folder of samples: every name but hidden ones and the notes on where they
// came from (*.md), sorted; none where the folder cannot be listed (it is optional).
std::vector<std::string> sample_names(const std::string& folder);

struct Run {
    std::vector<std::string> args;    // quib's arguments, one word each
    std::string script;               // when set, a bash command line instead, quib on its PATH
    std::vector<std::string> wrapper; // words that run quib (a tracer), before its own
    std::string input;                // all of standard input (a pipe), then its end
    bool hold_input = false;          // keep the pipe open after `input`, for send()
    std::string cwd;                  // where quib runs
    bool as_nobody = false;           // through setpriv, as user nobody and group nogroup
    std::string terminal;             // a terminal to make the controlling one (else none)
    bool input_is_terminal = false;   // standard input is that terminal, not the pipe
    bool merge_output = false;        // standard error into standard output's pipe, in order
    int timeout_ms = 20000;           // for each wait on the run
};

struct Outcome {
    std::string out; // standard output (and standard error, with merge_output)
    std::string err; // standard error
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it
    bool timed_out = false;
};

// A run started and not yet waited for. Each run is a session and a process group of its own,
// so it has no controlling terminal unless `terminal` gives one.
struct Process {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    int in = -1;          // the input pipe while held open, else -1
    std::string seen;     // standard output read so far
    std::string seen_err; // standard error read so far
    int timeout_ms = 20000;
};
Process start(const Run& run);
// Reads the run's output until standard output (standard error) ends with `text`; false when
// it does not within the time limit or the output ends first.
bool read_until(Process& process, const std::string& text);
bool read_error_until(Process& process, const std::string& text);
void send(Process& process, const std::string& input);
// Closes the input, reads every output to its end and waits for the run; a run still going at
// the time limit is killed with its process group.
Outcome finish(Process process);
Outcome run_quib(const Run& run);

// `size` bytes of zeroed memory that this process shares with every child it forks from now on
// (what a child's calls did, for the test to read after it), kept to the process's end.
void* shared_with_children(size_t size);

// Runs `body` in a child process of this one, in `directory`, with `input` as its standard input
// (a file, not a terminal) and files for its standard output and error: for a test that runs
// quib's code in its own process (a run ends the process). A `body` that returns ends the child
// with status 100.
Outcome run_in_child(const std::string& directory, const std::function<void()>& body,
                     const std::string& input = "");

// True when `text` is `pattern`, where "%?" in the pattern stands for any text (maybe none)
// within one line: for the system's wording of a reason that the test does not pin.
bool matches(const std::string& pattern, const std::string& text);
// The run's standard error against such a pattern, saying both when they differ.
testing::AssertionResult error_matches(const std::string& pattern, const Outcome& outcome);

// Waits until `path` exists (a run held in a step has come that far), within a few seconds.
bool appears(const std::string& path);

bool is_root();
// strace is installed and may trace a program here (some containers forbid it).
bool can_trace();
// The words of a Run's wrapper that hold the `when`-th `call` of quib (and of its children) for
// `microseconds`, on entry or (`exit`) before it returns, through strace.
std::vector<std::string> holding(const std::string& call, int microseconds,
                                 const std::string& when = "1", bool exit = false);
// Root, with setpriv to become user nobody.
bool can_run_as_nobody();

// What a test needs of the machine beyond quib itself, which some machines lack.
enum class Needs { nothing, root_and_setpriv, tracing };
// What the machine lacks of it, to be said where the test is skipped; null when nothing.
const char* lacking(Needs need);

// The fixture of a table of cases that each run quib in a fresh folder, `root`: where the
// machine lacks what `need` names, every case is skipped, saying so.
template <typename Case, Needs need = Needs::nothing>
class CaseInFolder : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (const char* lack = lacking(need)) {
            GTEST_SKIP() << lack;
        }
    }
    TempDir root;
};

// The ordinary user the tests act as (setpriv's nobody and nogroup).
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// The lines of `text`, sorted: output whose order is the directory's, compared as a set.
std::vector<std::string> sorted_lines(const std::string& text);

// Another user on the machine: a shell of user nobody (through setpriv) in `cwd`, which runs
// the commands given to it one after another in one process, so that a file one of them opens
// (`exec 3<>NAME`) stays open for the next.
class OtherUser {
  public:
    explicit OtherUser(const std::string& cwd);
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    // Runs `command`; its exit status (-1 when the shell is gone), what it wrote in `output`.
    int run(const std::string& command, std::string* output = nullptr);

  private:
    Process shell_;
};

// A pseudo-terminal to stand for the user's: its path to make a run's controlling terminal,
// the keys the user types, and what it shows.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return slave_ >= 0; }
    const std::string& path() const { return path_; }
    // The terminal's settings now (the slave side is held open to read them).
    termios settings() const;
    // True once a program has put the terminal in single-key mode (no canonical input), within
    // a generous bound.
    bool wait_for_key_mode() const;
    void type(const std::string& keys) const;
    // Everything the terminal showed up to now: a mark written through it is read back, so
    // whatever came before it (an echo) has arrived.
    std::string shown() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

} // namespace e2e
