// Running the built quib on real temporary directories, and describing directory trees.
#pragma once

#include <sys/types.h>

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

std::string read_file(const std::string& path);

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

struct Run {
    std::vector<std::string> args;
    std::string input;              // all of standard input (a pipe), then its end
    bool hold_input = false;        // keep the pipe open after `input`, for send()
    std::string cwd;                // where quib runs
    bool as_nobody = false;         // through setpriv, as user nobody and group nogroup
    std::string terminal;           // a terminal to make the controlling one (else there is none)
    bool input_is_terminal = false; // standard input is that terminal, not the pipe
};

struct Outcome {
    std::string out; // standard output and standard error together
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it
    bool timed_out = false;
};

// A quib started and not yet waited for. Each run is a session of its own, so it has no
// controlling terminal unless `terminal` gives one.
struct Process {
    pid_t pid;
    int out;
    int in;           // the input pipe while held open, else -1
    std::string seen; // output read so far
};
Process start(const Run& run);
// Reads output until it ends with `text`; false when it does not within the time limit.
bool read_until(Process& process, const std::string& text);
void send(Process& process, const std::string& input);
Outcome finish(Process process);
Outcome run_quib(const Run& run);

bool is_root();
// Root, with setpriv to become user nobody.
bool can_run_as_nobody();

} // namespace e2e
