#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/tables/tables.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

void check(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }
}

// The names `listing` holds, without "." and "..", in its order: the one way the harness reads a
// directory. The listing stays open.
std::vector<std::string> names_listed(DIR* listing) {
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

// Removes `name` in the directory `parent` with all it holds, relative to each directory on
// the way, so that paths longer than the system takes in one call go too.
void remove_in(int parent, const char* name) {
    struct stat status;
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        unlinkat(parent, name, 0);
        return;
    }
    fchmodat(parent, name, 0700, 0);
    const int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory >= 0) {
        if (DIR* listing = fdopendir(directory)) {
            for (const std::string& found : names_listed(listing)) {
                remove_in(dirfd(listing), found.c_str());
            }
            closedir(listing);
        } else {
            close(directory);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

void read_into(Tree& tree, const std::string& root, const std::string& relative) {
    const std::string path = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : names_in(path)) {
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
        write_file(path, read_file(QUIB_BINARY));
        check(chmod(path.c_str(), 0755) == 0, "chmod " + path);
        return path;
    }();
    return copy;
}

std::string directory_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// The environment of a run: this one's, with `first` in front of PATH when given.
std::vector<std::string> environment(const std::string& first) {
    std::vector<std::string> variables;
    bool had_path = false;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string text = *variable;
        if (!first.empty() && text.starts_with("PATH=")) {
            text = "PATH=" + first + ":" + text.substr(5);
            had_path = true;
        }
        variables.push_back(text);
    }
    if (!first.empty() && !had_path) {
        variables.push_back("PATH=" + first + ":/usr/bin:/bin");
    }
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Reads whatever the run writes, into `seen` and `seen_err`, until `done` holds (true) or the
// time limit passes or every output has ended (false).
bool pump(Process& process, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(process.timeout_ms);
    while (!done()) {
        pollfd waiting[2] = {{process.out, POLLIN, 0}, {process.err, POLLIN, 0}};
        if (process.out < 0 && process.err < 0) {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(waiting, 2, static_cast<int>(left)) == 0) {
            return false;
        }
        for (int stream = 0; stream < 2; ++stream) {
            if (waiting[stream].fd < 0 || waiting[stream].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(waiting[stream].fd, buffer, sizeof buffer);
            int& fd = stream == 0 ? process.out : process.err;
            if (got <= 0) {
                close(fd);
                fd = -1;
            } else {
                (stream == 0 ? process.seen : process.seen_err)
                    .append(buffer, static_cast<size_t>(got));
            }
        }
    }
    return true;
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
    return tables::strip(std::move(bytes));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    check(in.good(), "cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    check(out.good(), "cannot write " + path);
}

const std::string& help_text() {
    static const std::string text = read_file(QUIB_HELP_FILE);
    return text;
}

std::string version_line() {
    return "quib " QUIB_VERSION "\n";
}

TempDir::TempDir() {
    char name[] = "/tmp/quib-e2e-XXXXXX";
    check(mkdtemp(name) != nullptr, "mkdtemp");
    path_ = name;
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    remove_in(AT_FDCWD, path_.c_str());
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
        case Node::file:
            write_file(path, node.data);
            check(chmod(path.c_str(), node.mode) == 0, "chmod " + path);
            break;
        }
    }
}

Tree read_tree(const std::string& root) {
    Tree tree;
    read_into(tree, root, "");
    return tree;
}

namespace {

// Starts `words` with the settings of `run` (all but what it runs), with `path_first` in front
// of PATH when given.
Process start_words(std::vector<std::string> words, const Run& run, const std::string& path_first) {
    int input[2];
    int output[2];
    int errors[2];
    check(pipe2(input, O_CLOEXEC) == 0 && pipe2(output, O_CLOEXEC) == 0 &&
              pipe2(errors, O_CLOEXEC) == 0,
          "pipe");
    std::vector<std::string> variables = environment(path_first);
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(variables);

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
            dup2(output[1], STDOUT_FILENO) < 0 ||
            dup2(run.merge_output ? output[1] : errors[1], STDERR_FILENO) < 0) {
            _exit(126);
        }
        if (terminal > STDERR_FILENO) {
            close(terminal);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    close(errors[1]);
    if (run.merge_output) {
        close(errors[0]);
        errors[0] = -1;
    }
    // Inputs are a few bytes: they fit the pipe, so this write never waits on the child. A run
    // that ends without reading them must not end the tests.
    signal(SIGPIPE, SIG_IGN);
    Process process;
    process.pid = pid;
    process.out = output[0];
    process.err = errors[0];
    process.in = input[1];
    process.timeout_ms = run.timeout_ms;
    send(process, run.input);
    if (!run.hold_input) {
        close(input[1]);
        process.in = -1;
    }
    return process;
}

const std::vector<std::string> AS_NOBODY = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups"};

} // namespace

std::vector<std::string> names_in(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    check(listing != nullptr, "cannot list " + directory);
    std::vector<std::string> names = names_listed(listing);
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sample_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        for (const std::string& name : names_listed(listing)) {
            if (name[0] != '.' && !name.ends_with(".md")) {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Process start(const Run& run) {
    const std::string binary = run.as_nobody ? binary_for_nobody() : std::string(QUIB_BINARY);
    std::vector<std::string> words;
    if (run.as_nobody) {
        words = AS_NOBODY;
    }
    words.insert(words.end(), run.wrapper.begin(), run.wrapper.end());
    if (!run.script.empty()) {
        words.insert(words.end(), {"/bin/bash", "-c", run.script});
    } else {
        words.push_back(binary);
        words.insert(words.end(), run.args.begin(), run.args.end());
    }
    return start_words(std::move(words), run,
                       run.script.empty() ? std::string() : directory_of(binary));
}

void send(Process& process, const std::string& input) {
    if (!input.empty() && process.in >= 0) {
        [[maybe_unused]] const ssize_t written = write(process.in, input.data(), input.size());
    }
}

bool read_until(Process& process, const std::string& text) {
    return pump(process, [&] { return process.seen.ends_with(text); });
}

bool read_error_until(Process& process, const std::string& text) {
    return pump(process, [&] { return process.seen_err.ends_with(text); });
}

Outcome finish(Process process) {
    if (process.in >= 0) {
        close(process.in);
    }
    Outcome outcome;
    pump(process, [] { return false; });
    if (process.out >= 0 || process.err >= 0) {
        outcome.timed_out = true;
        kill(-process.pid, SIGKILL);
        kill(process.pid, SIGKILL);
    }
    for (int fd : {process.out, process.err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    outcome.out = process.seen;
    outcome.err = process.seen_err;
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

bool matches(const std::string& pattern, const std::string& text) {
    const size_t wildcard = pattern.find("%?");
    if (wildcard == std::string::npos) {
        return pattern == text;
    }
    if (text.compare(0, wildcard, pattern, 0, wildcard) != 0) {
        return false;
    }
    const std::string rest = pattern.substr(wildcard + 2);
    for (size_t at = wildcard; at <= text.size(); ++at) {
        if (matches(rest, text.substr(at))) {
            return true;
        }
        if (at < text.size() && text[at] == '\n') {
            break;
        }
    }
    return false;
}

testing::AssertionResult error_matches(const std::string& pattern, const Outcome& outcome) {
    if (matches(pattern, outcome.err)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "standard error " << testing::PrintToString(outcome.err)
                                       << "\n    expected " << testing::PrintToString(pattern);
}

bool can_run_as_nobody() {
    return is_root() && access("/usr/bin/setpriv", X_OK) == 0;
}

bool appears(const std::string& path) {
    struct stat status;
    for (int i = 0; i < 500; ++i) {
        if (lstat(path.c_str(), &status) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool can_trace() {
    static const bool works = [] {
        if (access("/usr/bin/strace", X_OK) != 0) {
            return false;
        }
        Run run;
        const Outcome outcome = finish(
            start_words({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "/bin/true"}, run, ""));
        return outcome.status == 0;
    }();
    return works;
}

bool is_root() {
    return geteuid() == 0;
}

std::vector<std::string> holding(const std::string& call, int microseconds, const std::string& when,
                                 bool exit) {
    return {"/usr/bin/strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "trace=" + call,
            "-e",
            "inject=" + call + (exit ? ":delay_exit=" : ":delay_enter=") +
                std::to_string(microseconds) + ":when=" + when};
}

const char* lacking(Needs need) {
    switch (need) {
    case Needs::nothing:
        return nullptr;
    case Needs::root_and_setpriv:
        return can_run_as_nobody() ? nullptr : "needs root and setpriv";
    case Needs::tracing:
        return can_trace() ? nullptr : "needs strace, allowed to trace";
    }
    return nullptr;
}

OtherUser::OtherUser(const std::string& cwd) {
    Run run;
    run.hold_input = true;
    run.cwd = cwd;
    run.merge_output = true;
    std::vector<std::string> words = AS_NOBODY;
    words.insert(words.end(), {"/bin/bash", "--norc", "-s"});
    shell_ = start_words(std::move(words), run, "");
}

OtherUser::~OtherUser() {
    finish(std::move(shell_));
}

int OtherUser::run(const std::string& command, std::string* output) {
    // After the command, the shell prints a line of its own: "STATUS@done@".
    const std::string mark = "@done@\n";
    const size_t from = shell_.seen.size();
    send(shell_, command + "\nprintf '\\n%d@done@\\n' $?\n");
    if (!pump(shell_, [&] { return shell_.seen.size() > from && shell_.seen.ends_with(mark); })) {
        return -1;
    }
    const std::string said = shell_.seen.substr(from, shell_.seen.size() - from - mark.size());
    const size_t line = said.rfind('\n');
    if (output != nullptr) {
        *output = said.substr(0, line);
    }
    return std::atoi(said.c_str() + line + 1);
}

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return;
    }
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

Pty::~Pty() {
    if (slave_ >= 0) {
        close(slave_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

termios Pty::settings() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

bool Pty::wait_for_key_mode() const {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if ((settings().c_lflag & ICANON) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void Pty::type(const std::string& keys) const {
    check(write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()), "type");
}

std::string Pty::shown() const {
    const std::string mark = "@shown@";
    check(write(slave_, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size()), "mark");
    std::string seen;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!seen.ends_with(mark)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd waiting{master_, POLLIN, 0};
        char buffer[256];
        if (left <= 0 || poll(&waiting, 1, static_cast<int>(left)) <= 0) {
            throw std::runtime_error("the terminal never showed its mark");
        }
        const ssize_t got = read(master_, buffer, sizeof buffer);
        check(got > 0, "read the terminal");
        seen.append(buffer, static_cast<size_t>(got));
    }
    return seen.substr(0, seen.size() - mark.size());
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void* shared_with_children(size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    check(memory != MAP_FAILED, "map memory shared with the children");
    return memory;
}

Outcome run_in_child(const std::string& directory, const std::function<void()>& body,
                     const std::string& input) {
    char out_name[] = "/tmp/quib-child-out-XXXXXX";
    char err_name[] = "/tmp/quib-child-err-XXXXXX";
    char in_name[] = "/tmp/quib-child-in-XXXXXX";
    const int out = mkstemp(out_name);
    const int err = mkstemp(err_name);
    const int in = mkstemp(in_name);
    check(out >= 0 && err >= 0 && in >= 0, "make the child's files");
    check(write(in, input.data(), input.size()) == static_cast<ssize_t>(input.size()),
          "write the child's input");
    lseek(in, 0, SEEK_SET);
    std::fflush(nullptr);
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (chdir(directory.c_str()) != 0) {
            _exit(101);
        }
        body();
        _exit(100);
    }
    Outcome outcome;
    int status = 0;
    check(waitpid(child, &status, 0) == child, "wait for the child");
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.out = read_file(out_name);
    outcome.err = read_file(err_name);
    for (const int descriptor : {out, err, in}) {
        close(descriptor);
    }
    unlink(out_name);
    unlink(err_name);
    unlink(in_name);
    return outcome;
}

} // namespace e2e
