#include "platform/host/host_into.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <unordered_set>

#include "platform/host/host_console.h"
#include "platform/names.h"
#include "select/select.h"

namespace {

// The file a text is being written to.
struct Target {
    FileHandle handle = -1;
    std::string temporary; // DIR/@!QTxxxxxxxx.TMP, while it holds the text being written
    std::string path;      // DIR/NAME.txt, the name it takes when complete
};
Target target;

// `directory` joined with `name` by the host's separator, unless it ends in one (or, where
// paths have drive letters, is a drive alone).
std::string joined(const std::string& directory, const std::string& name) {
    const char last = directory.back();
    const bool drive_alone = HAS_DRIVE_LETTERS && directory.size() == 2 && last == ':';
    if (is_path_separator(last) || drive_alone) {
        return directory + name;
    }
    return directory + PATH_SEPARATOR + name;
}

std::string folded(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        c = names::fold_ascii_case(c);
    }
    return result;
}

// The name a text is written under until it is complete: one of this run's own, so that no other
// run (a conversion's "@!QUIB00.TMP", another run's text) ever shares it. A file of the name left
// by a run that was killed is replaced.
const std::string& temporary_name() {
    static const std::string name = [] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto mixed = static_cast<uint32_t>(device() ^ static_cast<uint64_t>(now) ^
                                                 (static_cast<uint64_t>(now) >> 32));
        char text[32];
        std::snprintf(text, sizeof text, "@!QT%08X.TMP", static_cast<unsigned>(mixed));
        return std::string(text);
    }();
    return name;
}

// DIR/NAME.txt for the file at `path`.
std::string text_path(const std::string& directory, const char* path) {
    static char prefix[PATH_BUFFER_SIZE];
    return joined(directory, std::string(path + directory_prefix(path, prefix)) + ".txt");
}

// A failure of the text's own file, named by its final path.
[[noreturn]] void fail_target() {
    fail_reading("I/O error: ", target.path, failure_reason());
}

} // namespace

void fail_reading(const std::string& kind, const std::string& subject, const std::string& reason) {
    if (target.handle != -1) {
        file_close(target.handle);
        target.handle = -1;
    }
    if (!target.temporary.empty()) {
        file_delete(target.temporary.c_str());
        target.temporary.clear();
    }
    put_error(("quib: " + kind).c_str());
    put_name(subject.c_str(), true);
    if (!reason.empty()) {
        put_error(": ");
        put_error(reason.c_str());
    }
    put_error("\n");
    terminate(2);
}

// Names that differ only in case count as one, as they do on the hosts' usual file systems.
void check_into_targets(const char* directory) {
    const std::string everything = joined(directory, "*.*");
    const int16_t listed = find_first(everything.c_str(), ATTR_DIRECTORY);
    if (listed != 0 && listed != ERROR_NO_MORE_FILES) {
        fail_reading("can't open ", directory, failure_reason());
    }
    if (file_list.count == 0) {
        return;
    }
    std::unordered_set<std::string> taken;
    FileEntry entry = first_file_entry();
    for (ListCount index = 0;; entry = next_file_entry(entry)) {
        const std::string text = text_path(directory, entry.path);
        if (!taken.insert(folded(text)).second) {
            fail_reading("two files would be written to ", text, "");
        }
        if (text.size() >= PATH_BUFFER_SIZE) {
            fail_reading("path too long: ", text, "");
        }
        if (find_first(text.c_str(), ATTR_DIRECTORY) == 0) {
            fail_reading("file exists: ", text, "");
        }
        if (++index == file_list.count) {
            break;
        }
    }
}

void begin_into_text(const char* directory, const char* source_path) {
    target.path = text_path(directory, source_path);
    const std::string temporary = joined(directory, temporary_name());
    target.handle = file_create(temporary.c_str());
    if (target.handle == -1) {
        fail_target();
    }
    target.temporary = temporary;
}

void write_into_text(const uint8_t* bytes, size_t count) {
    if (file_write(target.handle, bytes, count) != static_cast<ByteResult>(count)) {
        fail_target();
    }
}

void finish_into_text() {
    const FileHandle output = target.handle;
    target.handle = -1;
    if (file_close(output) == -1) {
        fail_target();
    }
    if (file_rename(target.temporary.c_str(), target.path.c_str()) == -1) {
        fail_target();
    }
    target.temporary.clear();
    put_name(target.path.c_str(), false);
    put_string("\n");
}
