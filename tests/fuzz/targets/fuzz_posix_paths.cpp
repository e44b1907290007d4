// The POSIX backend's resolution of a directory path, on any relative path inside a small tree
// of its own: no fault under the sanitizers, and what it gives is the directory typed. Each
// name of the result is the name typed or a spelling of it in another ASCII case, and where
// the path exists exactly as typed, the result is that same directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/host/host_run.h"
#include "platform/names.h"
#include "posix_paths.h"

// The run's record, of which the resolution keeps its part; the rest of the hosts' code that
// would reset it is not linked here.
host::Run host::the_run;

namespace {

// How deep the current directory lies in the tree: a path may go up that many times.
constexpr int DEPTH = 3;

std::filesystem::path tree;

using fuzz::check;

void remove_tree() {
    std::error_code ignored;
    std::filesystem::remove_all(tree, ignored);
}

// The non-empty names of a path, each folded to upper case.
std::vector<std::string> folded_names(const std::string& path) {
    std::vector<std::string> result;
    size_t part = 0;
    while (part <= path.size()) {
        size_t end = path.find('/', part);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string name = path.substr(part, end - part);
        if (!name.empty()) {
            for (char& c : name) {
                c = names::fold_ascii_case(c);
            }
            result.push_back(name);
        }
        part = end + 1;
    }
    return result;
}

} // namespace

// The tree: directories in several cases, a file where a directory might be looked for,
// links to a directory and to nothing, names with a backslash, a colon and bytes above 127.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string scratch = (std::filesystem::temp_directory_path() / "quib-paths-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) {
        std::abort();
    }
    tree = scratch;
    std::atexit(remove_tree);
    const std::filesystem::path here = tree / "a" / "b" / "c";
    for (const char* folder : {"Docs/Sub", "DOCS", "docs/sub/deeper", "a\\b:c/\xe4\xf6", "empty"}) {
        std::filesystem::create_directories(here / folder);
    }
    std::filesystem::create_directories(tree / "a" / "B" / "Up");
    for (const char* file : {"file.ws", "Docs/Sub/x.ws", "DOCS/FILE"}) {
        std::FILE* made = std::fopen((here / file).c_str(), "w");
        if (made == nullptr) {
            std::abort();
        }
        std::fclose(made);
    }
    std::filesystem::create_directory_symlink("Docs", here / "link");
    std::filesystem::create_symlink("nowhere", here / "dangling");
    if (chdir(here.c_str()) != 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string prefix(reinterpret_cast<const char*>(data), size);
    // Stay in the tree: no absolute path, no NUL (no system call could take it), no more ".."
    // than the tree has levels above the current directory.
    if (prefix.find('\0') != std::string::npos || (!prefix.empty() && prefix[0] == '/')) {
        return 0;
    }
    int ups = 0;
    for (const std::string& name : folded_names(prefix)) {
        ups += name == ".." ? 1 : 0;
    }
    if (ups > DEPTH) {
        return 0;
    }

    std::string host;
    errno = 0;
    if (!posix::resolve_directory(prefix, host)) {
        check(errno != 0);
        struct stat typed;
        // A path that exists as typed is found.
        check(stat(prefix.empty() ? "." : prefix.c_str(), &typed) != 0 || !S_ISDIR(typed.st_mode));
        return 0;
    }
    check(host.empty() || host.back() == '/');
    check(folded_names(host) == folded_names(prefix));
    const std::string* remembered = posix::remembered_directory(prefix);
    check(remembered != nullptr && *remembered == host);

    struct stat found;
    check(stat(posix::system_path(host), &found) == 0 && S_ISDIR(found.st_mode));
    struct stat typed;
    if (stat(prefix.empty() ? "." : prefix.c_str(), &typed) == 0 && S_ISDIR(typed.st_mode)) {
        check(typed.st_dev == found.st_dev && typed.st_ino == found.st_ino);
    }
    return 0;
}
