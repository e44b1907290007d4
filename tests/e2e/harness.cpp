#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

constexpr int RUN_TIMEOUT_MS = 20000;

void check(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

void remove_all(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* listing = opendir(path.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    remove_all(path + "/" + name);
                }
            }
            closedir(listing);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void read_into(Tree& tree, const std::string& root, const std::string& relative) {
    const std::string path = relative.empty() ? root : root + "/" + relative;
    DIR* listing = opendir(path.c_str());
    check(listing != nullptr, "cannot list " + path);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(listing);
    for (const std::string& name : names) {
        const std::string key = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + key;
        struct stat status;
        check(lstat(full.c_str(), &status) == 0, "cannot stat " + full);
        if (S_ISDIR(status.st_mode)) {
            tree[key] = dir();
            read_into(tree, root, key);
        } else if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = readlink(full.c_str(), target, sizeof target);
            check(length >= 0, "cannot read link " + full);
            tree[key] = link(std::string(target, static_cast<size_t>(length)));
        } else if (S_ISFIFO(status.st_mode)) {
            tree[key] = fifo();
        } else {
            tree[key] = file(read_file(full), status.st_mode & 07777);
        }
    }
}

// The build tree may be closed to other users: they run a copy that anyone may run.
const std::string& binary_for_nobody() {
    static const TempDir place;
    static const std::string copy = [] {
        const std::string path = place.at("quib");
        std::ofstream out(path, std::ios::binary);
        out << read_file(QUIB_BINARY);
        out.close();
        check(out.good() && chmod(path.c_str(), 0755) == 0, "copy " + path);
        return path;
    }();
    return copy;
}

} // namespace

void PrintTo(const Node& node, std::ostream* out) {
    static const char* const kinds[] = {"file", "dir", "link", "fifo"};
    *out << kinds[node.kind];
    if (node.kind == Node::file) {
        *out << " 0" << std::oct << node.mode << std::dec << " \"";
        for (unsigned char c : node.data) {
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                *out << c;
            } else {
                static const char digits[] = "0123456789abcdef";
                *out << "\\x" << digits[c >> 4] << digits[c & 15];
            }
        }
        *out << '"';
    } else if (node.kind == Node::symlink) {
        *out << " -> " << node.data;
    }
}

Node file(const std::string& bytes, mode_t mode) {
    return {Node::file, bytes, mode};
}
Node dir() {
    return {Node::directory, "", 0};
}
Node link(const std::string& target) {
    return {Node::symlink, target, 0};
}
Node fifo() {
    return {Node::fifo, "", 0};
}

std::string strip(std::string bytes) {
    for (char& c : bytes) {
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    }
    return bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    check(in.good(), "cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    char name[] = "/tmp/quib-e2e-XXXXXX";
    check(mkdtemp(name) != nullptr, "mkdtemp");
    path_ = name;
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    remove_all(path_);
}

void make_tree(const std::string& root, const Tree& tree) {
    for (const auto& [relative, node] : tree) {
        const std::string path = root + "/" + relative;
        switch (node.kind) {
        case Node::directory:
            check(mkdir(path.c_str(), 0755) == 0, "mkdir " + path);
            break;
        case Node::symlink:
            check(symlink(node.data.c_str(), path.c_str()) == 0, "symlink " + path);
            break;
        case Node::fifo:
            check(mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
            break;
        case Node::file: {
            std::ofstream out(path, std::ios::binary);
            out << node.data;
            out.close();
            check(out.good() && chmod(path.c_str(), node.mode) == 0, "write " + path);
            break;
        }
        }
    }
}

Tree read_tree(const std::string& root) {
    Tree tree;
    read_into(tree, root, "");
    return tree;
}

Process start(const Run& run) {
    int input[2];
    int output[2];
    check(pipe2(input, O_CLOEXEC) == 0 && pipe2(output, O_CLOEXEC) == 0, "pipe");
    std::vector<std::string> words;
    if (run.as_nobody) {
        words = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    words.push_back(run.as_nobody ? binary_for_nobody() : std::string(QUIB_BINARY));
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        setsid();
        int terminal = -1;
        if (!run.terminal.empty()) {
            // The first terminal a session leader opens becomes its controlling terminal.
            terminal = open(run.terminal.c_str(), O_RDWR);
        }
        if ((!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) ||
            dup2(run.input_is_terminal ? terminal : input[0], STDIN_FILENO) < 0 ||
            dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], STDERR_FILENO) < 0) {
            _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    // Inputs are a few bytes: they fit the pipe, so this write never waits on the child.
    signal(SIGPIPE, SIG_IGN);
    Process process{pid, output[0], input[1], ""};
    send(process, run.input);
    if (!run.hold_input) {
        close(input[1]);
        process.in = -1;
    }
    return process;
}

void send(Process& process, const std::string& input) {
    if (!input.empty()) {
        [[maybe_unused]] const ssize_t written = write(process.in, input.data(), input.size());
    }
}

bool read_until(Process& process, const std::string& text) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_TIMEOUT_MS);
    while (!process.seen.ends_with(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd waiting{process.out, POLLIN, 0};
        char buffer[4096];
        if (left <= 0 || poll(&waiting, 1, static_cast<int>(left)) == 0) {
            return false;
        }
        const ssize_t got = read(process.out, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        process.seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

Outcome finish(Process process) {
    if (process.in >= 0) {
        close(process.in);
    }
    Outcome outcome;
    outcome.out = process.seen;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_TIMEOUT_MS);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd waiting{process.out, POLLIN, 0};
        if (left <= 0 || poll(&waiting, 1, static_cast<int>(left)) == 0) {
            outcome.timed_out = true;
            kill(process.pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = read(process.out, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        outcome.out.append(buffer, static_cast<size_t>(got));
    }
    close(process.out);
    int status = 0;
    waitpid(process.pid, &status, 0);
    if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

Outcome run_quib(const Run& run) {
    return finish(start(run));
}

bool can_run_as_nobody() {
    return is_root() && access("/usr/bin/setpriv", X_OK) == 0;
}

bool is_root() {
    return geteuid() == 0;
}

} // namespace e2e
