// The in-memory volume (see memvol.h). Longer than a source of the product should be, and one
// file on purpose: it is a test double, one model of a DOS volume whose every operation works
// on the same private record (Volume::Impl) of drives, directories in FAT's slot order, the
// handle table, the searches and the injected faults. Split by operation, that record would
// move to a header of its own that every part reaches into, and the DOS rules each operation
// keeps (the slot reuse, the error codes, the order of the checks) would be read across files.
#include "platform/memvol/memvol.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>

#include "driver/driver.h"
#include "platform/host/dos_wildcard.h"
#include "platform/names.h"
#include "platform/plain_files.h"
#include "platform/platform.h"

namespace memvol {

namespace {

// Directories own their entries through the shared pointers in `slots`; `parent` is a plain
// pointer back up, so the tree has no ownership cycle. An open handle shares ownership of its
// node, which keeps the data alive after the file's entry is deleted.
struct Node {
    std::string name; // upper case, 8.3
    uint8_t attributes = 0;
    Stamp stamp{};
    std::string data;                         // plain files
    std::vector<std::shared_ptr<Node>> slots; // directories: entries, nullptr a free slot
    Node* parent = nullptr;                   // directories: nullptr for a root
};

bool is_directory(const Node& node) {
    return (node.attributes & ATTR_DIRECTORY) != 0;
}

// A volume label is an entry in the directory too, so both bits must be clear before an operation
// may treat the node as holding data.
bool is_plain_file(const Node& node) {
    return (node.attributes & (ATTR_DIRECTORY | ATTR_VOLUME)) == 0;
}

// `used` counts the bytes of file data exactly, without rounding to clusters and without charge
// for directories. Each operation that changes the size of a file's data must adjust it, since
// file_write works out the free room from it.
struct Drive {
    std::shared_ptr<Node> root;
    Node* current = nullptr;
    uint64_t capacity = std::numeric_limits<uint64_t>::max();
    uint64_t used = 0;
};

// `path` and `name` are kept as the program gave them at the open, for the log and for matching
// faults. A later rename of the node does not change them.
struct OpenFile {
    std::shared_ptr<Node> node;
    Drive* drive = nullptr;
    uint32_t position = 0;
    uint8_t mode = 0;
    bool written = false;
    std::string path;
    std::string name;
};

// A search is a position in the directory, not a snapshot: `next` is the index of the next entry
// to look at, so changes made to the directory during a search can show up in it.
struct Search {
    Node* directory;
    std::string pattern;
    uint8_t mask;
    size_t next;
};

// `occurrence` counts matching operations from 1, and 0 fails each of them. `seen` is the count so
// far in the current run; begin_run sets it back to 0.
struct Fault {
    Op op;
    std::string name;
    unsigned occurrence;
    unsigned seen;
};

// DOS's own handles 0-4 are the standard devices; files get 5 and up, 20 in all.
constexpr int16_t FIRST_FILE_HANDLE = 5;
// The table is indexed by the handle itself, so its first five places stay empty and 20 - 5 = 15
// files can be open at once.
constexpr int16_t HANDLE_TABLE_SIZE = 20;

// Far more than any test's run needs: a program past it is looping, and the run is stopped.
constexpr size_t OPERATION_LIMIT = 1000000;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

char upper(char c) {
    return names::fold_ascii_case(c);
}

// The comparison with 0x20 comes first because strchr would find the terminator for a NUL and so
// judge it by the wrong rule. The unsigned byte lets characters above 0x7F through, which a signed
// char would turn negative.
bool valid_name_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// The stored form of an 8.3 name: upper case, at most 8 characters, a dot and at most 3 more.
// Nothing for "." and "..", wildcards and other invalid names.
std::optional<std::string> normalize_name(const std::string& name) {
    // The split is at the first dot. "readme.txt" becomes "README.TXT"; "a.b.c" gets the extension
    // "b.c", which passes the length check and is then refused for its dot.
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) {
        return std::nullopt;
    }
    std::string stored;
    for (char c : base) {
        if (!valid_name_char(c)) {
            return std::nullopt;
        }
        stored += upper(c);
    }
    // An empty extension adds no dot, so "FOO." and "FOO" have the same stored form and name the
    // same entry.
    if (!extension.empty()) {
        stored += '.';
        for (char c : extension) {
            if (!valid_name_char(c)) {
                return std::nullopt;
            }
            stored += upper(c);
        }
    }
    return stored;
}

// Injected faults and refused write access are matched against this part alone, so a fault set for
// a name applies in whatever directory the program uses it.
std::string last_part(const std::string& path) {
    return path.substr(names::directory_prefix_length(path.c_str(), is_separator, true));
}

// Whether a search with attribute mask `mask` reports an entry: hidden, system and directory
// entries only when the mask holds their bits, volume labels only when it asks for them.
bool reported(uint8_t attributes, uint8_t mask) {
    // A label is decided by its own bit alone. For other entries each special bit must be in the
    // mask: one that is hidden and system is not reported to a mask with only the hidden bit. The
    // read-only bit never hides an entry.
    if ((attributes & ATTR_VOLUME) != 0) {
        return (mask & ATTR_VOLUME) != 0;
    }
    return (attributes & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~mask) == 0;
}

// The lowest byte goes first: 0x1234 with a count of 2 is stored as 0x34, 0x12, whatever the byte
// order of the machine running the test.
void put_le(uint8_t* bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

// The drives, the clock, the queued keys and the planned faults last from run to run; the output,
// the log, the searches and the counters belong to one run and are reset by begin_run.
struct Volume::Impl {
    std::map<char, Drive> drives;
    char current_drive = 'A';
    Stamp clock = make_stamp(1990, 1, 1, 12, 0);

    std::array<std::optional<OpenFile>, HANDLE_TABLE_SIZE> handles;
    std::vector<Search> searches;
    // Points at memory of the program, so it is dropped at both ends of a run; find_record falls
    // back to default_record while it is null.
    FindData* record = nullptr;
    FindData default_record{}; // DOS's default transfer area, before any set_find_record

    std::string output;
    std::deque<uint8_t> keyboard;
    std::deque<uint8_t> input;

    std::vector<LogEntry> log;
    unsigned file_operations = 0;
    // The number, counted from 1 within a run, of the file operation that is to fail; 0 plans no
    // such fault.
    unsigned fail_nth = 0;
    // find_next calls of a run: the one numbered find_next_fault gives find_next_error.
    unsigned find_next_calls = 0;
    unsigned find_next_fault = 0;
    int16_t find_next_error = 0;
    std::vector<Fault> faults;
    std::vector<std::string> write_refused;
    bool fault_hit = false;
    // Handles the program had not closed when its last run ended.
    int left_open = 0;

    // Drive A must exist from the start, as current_drive names it: without it a path with no
    // drive letter would fail with ERROR_INVALID_DRIVE.
    Impl() { add_drive('A'); }

    // Adding a drive that is there already changes nothing: the root is made only when missing, so
    // its files and its current directory stay.
    void add_drive(char letter) {
        letter = upper(letter);
        Drive& drive = drives[letter];
        if (!drive.root) {
            drive.root = std::make_shared<Node>();
            drive.root->attributes = ATTR_DIRECTORY;
            drive.current = drive.root.get();
        }
    }

    // --- Paths.

    struct Location {
        int16_t error = 0; // 0, ERROR_INVALID_DRIVE or ERROR_PATH_NOT_FOUND
        Drive* drive = nullptr;
        // Set only when `error` is 0, so callers check the error before they follow it.
        Node* directory = nullptr;
        std::string last; // the last part, as written
    };

    // Compares exactly, so `stored` must already have been through normalize_name; a name as the
    // program wrote it could miss its entry because of its case.
    static std::shared_ptr<Node> child(const Node& directory, const std::string& stored) {
        for (const auto& slot : directory.slots) {
            if (slot && slot->name == stored) {
                return slot;
            }
        }
        return nullptr;
    }

    // The directory that holds the last part of `path`, with that part. Every part before the
    // last must name a directory ("." and ".." included); the last may be empty.
    Location locate(const std::string& path, bool make_directories = false) {
        // Works in three stages: the drive and the starting directory, the split into parts, then
        // the walk down through all parts but the last. The last part is returned unchecked
        // because find_first passes wildcards in it.
        Location location;
        size_t i = 0;
        char letter = current_drive;
        if (path.size() >= 2 && path[1] == ':') {
            letter = upper(path[0]);
            i = 2;
        }
        auto drive = drives.find(letter);
        if (drive == drives.end()) {
            location.error = ERROR_INVALID_DRIVE;
            return location;
        }
        location.drive = &drive->second;
        // Each drive has its own current directory, so "B:X.TXT" starts from the one of B, while
        // "B:\X.TXT" starts from its root.
        Node* directory = drive->second.current;
        if (i < path.size() && is_separator(path[i])) {
            directory = drive->second.root.get();
            ++i;
        }
        // Starts with one empty part, so there is always a last one. "SUB\A.TXT" gives "SUB" and
        // "A.TXT"; "SUB\" gives "SUB" and an empty last part. A doubled separator makes an empty
        // part in the middle, which normalize_name refuses.
        std::vector<std::string> parts(1);
        for (; i < path.size(); ++i) {
            if (is_separator(path[i])) {
                parts.emplace_back();
            } else {
                parts.back() += path[i];
            }
        }
        location.last = parts.back();
        parts.pop_back();
        for (const std::string& part : parts) {
            if (part == ".") {
                continue;
            }
            if (part == "..") {
                // A root has no parent, so ".." there is an error and not a stay at the root.
                if (directory->parent == nullptr) {
                    location.error = ERROR_PATH_NOT_FOUND;
                    return location;
                }
                directory = directory->parent;
                continue;
            }
            const auto stored = normalize_name(part);
            std::shared_ptr<Node> next = stored ? child(*directory, *stored) : nullptr;
            // Only a missing part with a valid name is made. Where a plain file already bears the
            // name, it is left alone and the check below reports the path as not found.
            if (!next && stored && make_directories) {
                next = std::make_shared<Node>();
                next->name = *stored;
                next->attributes = ATTR_DIRECTORY;
                next->stamp = clock;
                next->parent = directory;
                place(*directory, next);
            }
            if (!next || !is_directory(*next)) {
                location.error = ERROR_PATH_NOT_FOUND;
                return location;
            }
            directory = next.get();
        }
        location.directory = directory;
        return location;
    }

    // The entry a path names, without wildcards; "." and ".." name directories.
    std::shared_ptr<Node> entry(const std::string& path, Location* where = nullptr) {
        Location location = locate(path);
        // Handed out before the error is looked at, so a caller gets the location even when the
        // result is null; its directory may be used only where an entry was found.
        if (where != nullptr) {
            *where = location;
        }
        if (location.error != 0) {
            return nullptr;
        }
        const auto stored = normalize_name(location.last);
        return stored ? child(*location.directory, *stored) : nullptr;
    }

    Node* directory_at(const std::string& path) {
        Location location = locate(path);
        if (location.error != 0) {
            return nullptr;
        }
        // An empty last part or "." is the directory reached by the walk itself. These forms and
        // ".." have to be handled before entry(), because normalize_name refuses them.
        if (location.last.empty() || location.last == ".") {
            return location.directory;
        }
        if (location.last == "..") {
            // Null when the walk ended at a root, which callers take as no such directory.
            return location.directory->parent;
        }
        const auto node = entry(path);
        return node && is_directory(*node) ? node.get() : nullptr;
    }

    // A new entry takes the first free slot, as FAT reuses the slots of deleted entries.
    static void place(Node& directory, std::shared_ptr<Node> node) {
        // A file created while a search is under way is met by that search only if its slot lies
        // at or after the search's position; one that reuses an earlier slot is missed.
        for (auto& slot : directory.slots) {
            if (!slot) {
                slot = std::move(node);
                return;
            }
        }
        directory.slots.push_back(std::move(node));
    }

    // The slot is emptied, not erased. Erasing would shift the later entries down, and a search
    // under way would skip one of them after each deletion.
    static void unlink(Node& directory, const Node* node) {
        for (auto& slot : directory.slots) {
            if (slot.get() == node) {
                slot.reset();
            }
        }
    }

    // The entries a search walks: "." and ".." first in a subdirectory, then the slots.
    static size_t listing_size(const Node& directory) {
        // Free slots are counted too, so this bounds the index and is not the number of names.
        return (directory.parent != nullptr ? 2 : 0) + directory.slots.size();
    }

    // In a subdirectory indexes 0 and 1 are the two dot entries and index 2 is slots[0]; a root
    // starts with slots[0] at index 0. A free slot gives nullptr and leaves `name` as it was, so
    // callers test the result before they use the name.
    static const Node* listing_at(const Node& directory, size_t index, std::string& name) {
        if (directory.parent != nullptr) {
            if (index == 0) {
                name = ".";
                return &directory;
            }
            if (index == 1) {
                name = "..";
                return directory.parent;
            }
            index -= 2;
        }
        const Node* node = directory.slots[index].get();
        if (node != nullptr) {
            name = node->name;
        }
        return node;
    }

    // --- Log and faults.

    LogEntry& record_op(Op op, const std::string& path) {
        // The log is emptied at the start of a run, so its length is the number of operations of
        // this run. The exception leaves the program from inside the call, and run_program turns
        // it into RUNAWAY_STATUS.
        if (log.size() >= OPERATION_LIMIT) {
            throw RunawayProgram{};
        }
        log.push_back(LogEntry{op, path, {}, -1, 0, 0, 0, false});
        return log.back();
    }

    // Counts one file operation on `name` and tells whether a fault fails it.
    bool injected(LogEntry& entry, const std::string& name) {
        // Operations call this before their own checks, so one that would have failed anyway is
        // counted as well. The two find operations do not come here and have a count of their own.
        ++file_operations;
        bool fail = fail_nth != 0 && file_operations == fail_nth;
        for (Fault& fault : faults) {
            if (fault.op == entry.op &&
                names::same_ignoring_case(fault.name.c_str(), name.c_str())) {
                // The loop goes on after a match so that every fault for this operation and name
                // keeps its count. With `occurrence` 2, the first matching call passes, the second
                // fails and the third passes again.
                ++fault.seen;
                if (fault.occurrence == 0 || fault.occurrence == fault.seen) {
                    fail = true;
                }
            }
        }
        if (fail) {
            entry.injected = true;
            entry.result = -1;
            fault_hit = true;
        }
        return fail;
    }

    // Null for the standard devices, for numbers outside the table and for handles not open; the
    // range is tested before the table is indexed. The pointer is good only until the handle is
    // closed.
    OpenFile* open_file(int16_t handle) {
        if (handle < FIRST_FILE_HANDLE || handle >= HANDLE_TABLE_SIZE || !handles[handle]) {
            return nullptr;
        }
        return &*handles[handle];
    }

    // file_create asks this before it changes anything: finding the table full only in allocate
    // would leave an existing file emptied though the create failed.
    bool handle_free() const {
        for (int16_t h = FIRST_FILE_HANDLE; h < HANDLE_TABLE_SIZE; ++h) {
            if (!handles[h]) {
                return true;
            }
        }
        return false;
    }

    // The lowest free handle is taken, so a closed handle's number is the next to be given out if
    // none below it is free. A full table gives -1.
    int16_t allocate(OpenFile file) {
        for (int16_t h = FIRST_FILE_HANDLE; h < HANDLE_TABLE_SIZE; ++h) {
            if (!handles[h]) {
                handles[h] = std::move(file);
                return h;
            }
        }
        return -1;
    }

    // The handle must be open, as the entry is used without a check. Both file_close and end_run
    // come here after making sure of it.
    void close(int16_t handle) {
        OpenFile& file = *handles[handle];
        // DOS stamps a file that was written through the handle when it is closed.
        if (file.written) {
            file.node->stamp = clock;
        }
        handles[handle].reset();
    }

    // The output and the log are cleared here and not at the end of a run, so a test can read them
    // after the program has finished. Planned faults stay and only their counts restart.
    void begin_run() {
        output.clear();
        log.clear();
        searches.clear();
        record = nullptr;
        file_operations = 0;
        find_next_calls = 0;
        fault_hit = false;
        for (Fault& fault : faults) {
            fault.seen = 0;
        }
    }

    void end_run() {
        // Counted before the loop below closes the handles, or the number would always be 0.
        left_open = static_cast<int>(std::count_if(
            handles.begin(), handles.end(), [](const auto& file) { return file.has_value(); }));
        for (int16_t h = FIRST_FILE_HANDLE; h < HANDLE_TABLE_SIZE; ++h) {
            if (handles[h]) {
                // Closes directly and not through file_close, so the clean-up adds nothing to the
                // log and no planned fault can stop it.
                close(h);
            }
        }
        record = nullptr;
    }

    // --- The platform operations.

    FindData& find_record() { return record != nullptr ? *record : default_record; }

    // Moves the search to its next matching entry and fills the transfer record. When nothing is
    // left the record stays untouched, so it still names the search and asking again gives the
    // same end.
    int16_t advance(uint32_t id) {
        Search& search = searches[id];
        FindData& data = find_record();
        while (search.next < listing_size(*search.directory)) {
            std::string name;
            const Node* node = listing_at(*search.directory, search.next, name);
            // Stepped before the entry is judged, so passed-over entries are not looked at twice
            // and the next call starts after the one reported.
            ++search.next;
            if (node == nullptr || !reported(node->attributes, search.mask) ||
                !dos_wildcard_match(search.pattern.c_str(), name.c_str())) {
                continue;
            }
            std::memset(&data, 0, sizeof data);
            // The record itself carries the search's number, as DOS keeps its search state there.
            // One is added so that a record of zeros names no search: the first search is stored
            // as 1.
            put_le(data.reserved, id + 1, 4);
            data.attribute = node->attributes;
            put_le(data.time, node->stamp.time, 2);
            put_le(data.date, node->stamp.date, 2);
            put_le(data.size, is_directory(*node) ? 0 : static_cast<uint32_t>(node->data.size()),
                   4);
            // A stored name has at most 8 + 1 + 3 characters, so with its terminator this copies
            // no more than 13 bytes.
            std::memcpy(data.name, name.c_str(), name.size() + 1);
            return 0;
        }
        return ERROR_NO_MORE_FILES;
    }

    int16_t find_first(const char* pattern, uint8_t mask) {
        LogEntry& logged = record_op(Op::FindFirst, pattern);
        logged.count = mask;
        const Location location = locate(pattern);
        int16_t result = location.error;
        // A pattern that ends in a separator names no entry to match, so no search is begun for
        // it.
        if (result == 0 && location.last.empty()) {
            result = ERROR_NO_MORE_FILES;
        } else if (result == 0) {
            // Every call adds a search and none is removed before the next run, so a program can
            // keep several going by switching between their records with set_find_record.
            searches.push_back(Search{location.directory, location.last, mask, 0});
            result = advance(static_cast<uint32_t>(searches.size() - 1));
        }
        log.back().result = result;
        return result;
    }

    int16_t find_next() {
        LogEntry& logged = record_op(Op::FindNext, "");
        const uint8_t* reserved = find_record().reserved;
        // The search to continue is read back from the current record, least significant byte
        // first, and not taken from the latest find_first.
        const uint32_t id = static_cast<uint32_t>(reserved[0] | reserved[1] << 8 |
                                                  reserved[2] << 16 | reserved[3] << 24);
        int16_t result = ERROR_NO_MORE_FILES;
        ++find_next_calls;
        // The planned error comes before the search is touched, so the entry it hides is not used
        // up: a further find_next would report it.
        if (find_next_fault != 0 && find_next_calls == find_next_fault) {
            logged.injected = true;
            fault_hit = true;
            result = find_next_error;
        } else if (id >= 1 && id <= searches.size()) {
            logged.path = searches[id - 1].pattern;
            result = advance(id - 1);
        }
        log.back().result = result;
        return result;
    }

    int16_t file_create(const char* path) {
        LogEntry& logged = record_op(Op::Create, path);
        if (injected(logged, last_part(path))) {
            return -1;
        }
        Location location;
        std::shared_ptr<Node> node = entry_or_new(path, location);
        int16_t handle = -1;
        if (node && handle_free()) {
            // entry_or_new gives a node without a name when nothing stood at the path. It gets its
            // name and its slot only here, so a create that fails leaves no trace in the
            // directory. The name is known to normalize, as entry_or_new did so before it made the
            // node.
            if (node->name.empty()) {
                node->name = *normalize_name(location.last);
                place(*location.directory, node);
            } else {
                // The old data's room is given back before the data is dropped. The node itself is
                // kept, so the file keeps its slot and any other handle open on it now sees an
                // empty file.
                location.drive->used -= node->data.size();
                node->data.clear();
            }
            node->attributes = 0;
            node->stamp = clock;
            handle = allocate(
                OpenFile{node, location.drive, 0, OPEN_READ_WRITE, false, path, last_part(path)});
        }
        log.back().handle = handle;
        log.back().result = handle;
        return handle;
    }

    // The plain file to create at `path`: the one standing there (when it may be emptied) or a
    // new node without a name yet; nullptr when the create must fail.
    std::shared_ptr<Node> entry_or_new(const std::string& path, Location& location) {
        location = locate(path);
        if (location.error != 0) {
            return nullptr;
        }
        const auto stored = normalize_name(location.last);
        if (!stored) {
            return nullptr;
        }
        std::shared_ptr<Node> existing = child(*location.directory, *stored);
        if (existing) {
            // A write-protected file, a directory or a label bearing the name makes the create
            // fail and is left as it was.
            const bool refused =
                (existing->attributes & (ATTR_READ_ONLY | ATTR_DIRECTORY | ATTR_VOLUME)) != 0;
            return refused ? nullptr : existing;
        }
        return std::make_shared<Node>();
    }

    int16_t file_open(const char* path, uint8_t mode) {
        LogEntry& logged = record_op(Op::Open, path);
        logged.count = mode;
        const std::string name = last_part(path);
        if (injected(logged, name)) {
            return -1;
        }
        Location location;
        std::shared_ptr<Node> node = entry(path, &location);
        int16_t handle = -1;
        const bool writing = mode != OPEN_READ;
        // Refused names block only opens that ask to write; the same file can still be opened for
        // reading, which lets a test tell the two cases apart.
        const bool refused = writing && std::any_of(write_refused.begin(), write_refused.end(),
                                                    [&](const std::string& refused_name) {
                                                        return names::same_ignoring_case(
                                                            refused_name.c_str(), name.c_str());
                                                    });
        if (refused) {
            log.back().injected = true;
            fault_hit = true;
        } else if (node && is_plain_file(*node) && mode <= OPEN_READ_WRITE &&
                   !(writing && (node->attributes & ATTR_READ_ONLY) != 0)) {
            // The handle can still be -1 here, when the table is full. Nothing has been changed by
            // then, so no free handle needs to be looked for first.
            handle = allocate(OpenFile{node, location.drive, 0, mode, false, path, name});
        }
        log.back().handle = handle;
        log.back().result = handle;
        return handle;
    }

    // A handle that is not open is logged with an empty path, so the attempt still shows in the
    // log.
    LogEntry& record_handle_op(Op op, int16_t handle) {
        OpenFile* file = open_file(handle);
        LogEntry& logged = record_op(op, file != nullptr ? file->path : "");
        logged.handle = handle;
        return logged;
    }

    int16_t file_close(int16_t handle) {
        LogEntry& logged = record_handle_op(Op::Close, handle);
        OpenFile* file = open_file(handle);
        // An injected failure returns before the handle is freed, so it stays open and is counted
        // in handles_left_open unless the program closes it later.
        if (injected(logged, file != nullptr ? file->name : "")) {
            return -1;
        }
        if (file == nullptr) {
            log.back().result = -1;
            return -1;
        }
        close(handle);
        return 0;
    }

    int16_t file_read(int16_t handle, void* buffer, uint16_t count) {
        LogEntry& logged = record_handle_op(Op::Read, handle);
        logged.count = count;
        OpenFile* file = open_file(handle);
        if (injected(logged, file != nullptr ? file->name : "")) {
            return -1;
        }
        int16_t result = -1;
        if (file != nullptr && file->mode != 1) {
            const std::string& data = file->node->data;
            // A seek may leave the position past the end. The comparison keeps the subtraction
            // from wrapping round, and such a read gives 0 bytes, as at the end of the file.
            const size_t available =
                file->position < data.size() ? data.size() - file->position : 0;
            const size_t n = std::min<size_t>(count, available);
            std::memcpy(buffer, data.data() + file->position, n);
            file->position += static_cast<uint32_t>(n);
            result = static_cast<int16_t>(n);
        }
        log.back().result = result;
        return result;
    }

    int16_t file_write(int16_t handle, const void* buffer, uint16_t count) {
        LogEntry& logged = record_handle_op(Op::Write, handle);
        logged.count = count;
        OpenFile* file = open_file(handle);
        if (injected(logged, file != nullptr ? file->name : "")) {
            return -1;
        }
        if (file == nullptr || file->mode == OPEN_READ) {
            log.back().result = -1;
            return -1;
        }
        std::string& data = file->node->data;
        Drive& drive = *file->drive;
        const uint64_t size = data.size();
        // Set even when no byte finds room below or only the size changes, so the close stamps the
        // file in these cases as well.
        file->written = true;
        if (count == 0) {
            // A write of nothing sets the end of the file at the file pointer.
            drive.used = drive.used - size + file->position;
            // Works both ways: with the position at 40, a file of 100 bytes is cut to 40 and 60
            // bytes come free; with the position at 150 it grows by 50 zero bytes.
            data.resize(file->position);
            log.back().result = 0;
            return 0;
        }
        // Bytes that overwrite the file take no room; those past its end take what is free.
        const uint64_t room = drive.capacity > drive.used ? drive.capacity - drive.used : 0;
        // The offset up to which this file can reach on the drive. With 100 bytes in the file, 20
        // free and the position at 90, it is 120, so of 50 bytes asked for 30 are written: 10 over
        // old data and 20 new.
        const uint64_t writable_end = size + room;
        const uint64_t n = writable_end > file->position
                               ? std::min<uint64_t>(count, writable_end - file->position)
                               : 0;
        const uint64_t end = file->position + n;
        if (end > size) {
            // Only growth past the old end is charged to the drive. When the position lies beyond
            // that end, the gap is filled with zero bytes and charged too.
            data.resize(end);
            drive.used += end - size;
        }
        std::memcpy(data.data() + file->position, buffer, n);
        file->position += static_cast<uint32_t>(n);
        // A write cut short by a full drive reports -1, yet the bytes that fitted stay in the file
        // and the position has moved past them.
        const int16_t result = n == count ? static_cast<int16_t>(count) : int16_t{-1};
        log.back().result = result;
        return result;
    }

    int16_t file_rename(const char* old_path, const char* new_path) {
        LogEntry& logged = record_op(Op::Rename, old_path);
        logged.new_path = new_path;
        // Faults for a rename are matched against the new name, not the old one.
        if (injected(logged, last_part(new_path))) {
            return -1;
        }
        Location from;
        Location to = locate(new_path);
        std::shared_ptr<Node> node = entry(old_path, &from);
        const auto stored = normalize_name(to.last);
        // The order matters: the new path's directory is null when its error is set, so the look
        // for a taken name comes last. Renaming to a taken name fails, even to the file's own, and
        // so does a move to another drive.
        const bool possible = node && is_plain_file(*node) && to.error == 0 && stored &&
                              to.drive == from.drive && !child(*to.directory, *stored);
        if (!possible) {
            log.back().result = -1;
            return -1;
        }
        // Within a directory the entry keeps its slot; into another it takes a free one there.
        if (to.directory != from.directory) {
            // `node` holds the file while it is in neither directory; without that share, emptying
            // the old slot could destroy it.
            unlink(*from.directory, node.get());
            place(*to.directory, node);
        }
        node->name = *stored;
        log.back().result = 0;
        return 0;
    }

    int16_t file_delete(const char* path) {
        LogEntry& logged = record_op(Op::Delete, path);
        if (injected(logged, last_part(path))) {
            return -1;
        }
        Location location;
        std::shared_ptr<Node> node = entry(path, &location);
        // As in DOS, a write-protected file must lose that attribute before it can be deleted;
        // directories and labels are refused here too.
        if (!node || !is_plain_file(*node) || (node->attributes & ATTR_READ_ONLY) != 0) {
            log.back().result = -1;
            return -1;
        }
        location.drive->used -= node->data.size();
        unlink(*location.directory, node.get());
        return 0;
    }

    int32_t file_seek(int16_t handle, uint32_t offset, uint8_t origin) {
        LogEntry& logged = record_handle_op(Op::Seek, handle);
        logged.offset = offset;
        logged.count = origin;
        OpenFile* file = open_file(handle);
        if (injected(logged, file != nullptr ? file->name : "")) {
            return -1;
        }
        int64_t position = -1;
        if (file != nullptr) {
            // The sum is made in 64 bits, so a position near the top of the 32-bit range cannot
            // wrap before it is checked.
            const int64_t base = origin == 0   ? 0
                                 : origin == 1 ? file->position
                                               : static_cast<int64_t>(file->node->data.size());
            // From the start the offset is unsigned; from the other origins it is signed.
            // 0xFFFFFFF6 is then -10, and from the end of a 100-byte file it leads to 90.
            const int64_t moved =
                origin == 0 ? static_cast<int64_t>(offset) : static_cast<int32_t>(offset);
            // An unknown origin or a result before the start gives -1 and leaves the position
            // alone. A position past the end is allowed and does not change the file's size by
            // itself.
            position = origin <= 2 && base + moved >= 0 ? base + moved : -1;
            if (position >= 0) {
                file->position = static_cast<uint32_t>(position);
            }
        }
        log.back().result = static_cast<int32_t>(position);
        return static_cast<int32_t>(position);
    }
};

namespace {

// The free functions of the platform take no volume, so this is how they find one. A Session sets
// it, and only one can be in force at a time.
Volume::Impl* active = nullptr;

Volume::Impl& machine() {
    if (active == nullptr) {
        // A platform operation outside a Session is a fault of the test itself.
        std::abort();
    }
    return *active;
}

std::shared_ptr<Node> existing(Volume::Impl& impl, const std::string& path) {
    Volume::Impl::Location location = impl.locate(path);
    if (location.error != 0) {
        return nullptr;
    }
    // These forms name no entry of a directory, so the root in particular is reported as not
    // existing.
    if (location.last.empty() || location.last == "." || location.last == "..") {
        return nullptr;
    }
    return impl.entry(path);
}

} // namespace

Volume::Volume() : impl_(std::make_unique<Impl>()) {}

// Forgets the volume if it is the current one, so that a later platform call stops in machine()
// and does not use a destroyed record.
Volume::~Volume() {
    if (active == impl_.get()) {
        active = nullptr;
    }
}

void Volume::add_drive(char letter) {
    impl_->add_drive(letter);
}

// The letter is not checked here: if no such drive has been added, paths without a letter fail
// with ERROR_INVALID_DRIVE.
void Volume::set_current_drive(char letter) {
    impl_->current_drive = upper(letter);
}

// Changes the directory of that drive only; the current drive stays. A path without a leading
// separator is taken from the drive's present current directory, and a directory that does not
// exist ends the test.
void Volume::set_current_directory(char letter, const std::string& path) {
    const std::string on_drive = std::string(1, letter) + ":" + path;
    Node* directory = impl_->directory_at(on_drive);
    if (directory == nullptr) {
        std::abort();
    }
    impl_->drives.at(upper(letter)).current = directory;
}

void Volume::add_directory(const std::string& path, uint8_t attributes) {
    // locate makes every directory before the last part, so a dummy last part gets all of `path`
    // made: for "A:\ONE\TWO" it makes ONE and TWO, while the "x" is never created.
    impl_->locate(path + "\\x", true);
    Node* directory = impl_->directory_at(path);
    if (directory == nullptr) {
        std::abort();
    }
    directory->attributes = static_cast<uint8_t>(ATTR_DIRECTORY | attributes);
}

// Sets the scene for a test and is not bound by the program's rules: it makes missing directories,
// replaces a write-protected file and does not look at the capacity. It is not logged either.
void Volume::add_file(const std::string& path, const std::string& data, uint8_t attributes) {
    Impl::Location location = impl_->locate(path, true);
    const auto stored = normalize_name(location.last);
    if (location.error != 0 || !stored) {
        std::abort();
    }
    std::shared_ptr<Node> node = Impl::child(*location.directory, *stored);
    if (!node) {
        node = std::make_shared<Node>();
        node->name = *stored;
        Impl::place(*location.directory, node);
    }
    // A new node has no data yet, so the same sum serves for a new file and for one replaced: 10
    // old bytes and 25 new ones add 15.
    location.drive->used = location.drive->used - node->data.size() + data.size();
    node->data = data;
    node->attributes = attributes;
    node->stamp = impl_->clock;
}

// The whole attribute byte is replaced. For a directory the caller must include ATTR_DIRECTORY, or
// the volume no longer takes the node for one.
void Volume::set_attributes(const std::string& path, uint8_t attributes) {
    const auto node = existing(*impl_, path);
    if (!node) {
        std::abort();
    }
    node->attributes = attributes;
}

// The drive must have been added, as `at` throws otherwise. A capacity below what is already used
// removes nothing: files stay and can be overwritten, but find no room to grow.
void Volume::set_capacity(char letter, uint64_t bytes) {
    impl_->drives.at(upper(letter)).capacity = bytes;
}

// The clock stands still between calls, so a test that compares stamps has to move it between the
// steps it wants to tell apart.
void Volume::set_clock(Stamp now) {
    impl_->clock = now;
}

bool Volume::exists(const std::string& path) const {
    return existing(*impl_, path) != nullptr;
}

// An empty file gives an empty string; nothing at all means that no plain file is there.
std::optional<std::string> Volume::contents(const std::string& path) const {
    const auto node = existing(*impl_, path);
    if (!node || !is_plain_file(*node)) {
        return std::nullopt;
    }
    return node->data;
}

std::optional<uint8_t> Volume::attributes(const std::string& path) const {
    const auto node = existing(*impl_, path);
    return node ? std::optional<uint8_t>(node->attributes) : std::nullopt;
}

std::optional<Stamp> Volume::stamp(const std::string& path) const {
    const auto node = existing(*impl_, path);
    return node ? std::optional<Stamp>(node->stamp) : std::nullopt;
}

// The names come in slot order with hidden entries and labels included, and with the two dot
// entries first in a subdirectory. A missing directory gives an empty list.
std::vector<std::string> Volume::listing(const std::string& directory) const {
    std::vector<std::string> names;
    const Node* node = impl_->directory_at(directory);
    if (node == nullptr) {
        return names;
    }
    for (size_t i = 0; i < Impl::listing_size(*node); ++i) {
        std::string name;
        if (Impl::listing_at(*node, i, name) != nullptr) {
            names.push_back(name);
        }
    }
    return names;
}

// Useful while a Session lasts; its end closes what is open, and from then on handles_left_open
// tells what the program forgot.
int Volume::open_handles() const {
    return static_cast<int>(std::count_if(impl_->handles.begin(), impl_->handles.end(),
                                          [](const auto& file) { return file.has_value(); }));
}

int Volume::handles_left_open() const {
    return impl_->left_open;
}

// Keys are added behind those not yet read, and a new run does not discard what an earlier one
// left.
void Volume::type_keys(const std::string& keys) {
    impl_->keyboard.insert(impl_->keyboard.end(), keys.begin(), keys.end());
}

void Volume::feed_input(const std::string& bytes) {
    impl_->input.insert(impl_->input.end(), bytes.begin(), bytes.end());
}

// The string is the volume's own and is emptied when the next run begins, so copy it to compare
// two runs.
const std::string& Volume::output() const {
    return impl_->output;
}

const std::vector<LogEntry>& Volume::log() const {
    return impl_->log;
}

std::vector<LogEntry> Volume::entries(Op op) const {
    std::vector<LogEntry> found;
    for (const LogEntry& entry : impl_->log) {
        if (entry.op == op) {
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<int32_t> Volume::results(Op op) const {
    std::vector<int32_t> found;
    for (const LogEntry& entry : entries(op)) {
        found.push_back(entry.result);
    }
    return found;
}

// The offsets are as the program passed them, so a seek of -10 from the current position or the
// end appears as 4294967286.
std::vector<uint32_t> Volume::seek_offsets() const {
    std::vector<uint32_t> found;
    for (const LogEntry& entry : entries(Op::Seek)) {
        found.push_back(entry.offset);
    }
    return found;
}

unsigned Volume::file_operations() const {
    return impl_->file_operations;
}

void Volume::fail_nth_file_operation(unsigned n) {
    impl_->fail_nth = n;
}

// Faults add up, and each stays for later runs until clear_faults. The name is the last part of a
// path, compared without regard to case.
void Volume::fail_on(Op op, const std::string& name, unsigned occurrence) {
    impl_->faults.push_back(Fault{op, name, occurrence, 0});
}

void Volume::refuse_write_access(const std::string& name) {
    impl_->write_refused.push_back(name);
}

// Holds one plan at a time: a second call replaces the first, unlike fail_on. `call` counts from 1
// within a run, and 0 turns the fault off.
void Volume::fail_find_next(unsigned call, int16_t error) {
    impl_->find_next_fault = call;
    impl_->find_next_error = error;
}

// Leaves fault_hit as it is, so a test can still ask after clearing whether the last run met a
// fault.
void Volume::clear_faults() {
    impl_->fail_nth = 0;
    impl_->find_next_fault = 0;
    impl_->faults.clear();
    impl_->write_refused.clear();
}

// Lets a test make sure that the planned fault was really reached, since a run that never came to
// it would otherwise pass for one that handled it.
bool Volume::fault_hit() const {
    return impl_->fault_hit;
}

Session::Session(Volume& volume) : impl_(*volume.impl_) {
    impl_.begin_run();
    active = &impl_;
}

// Sets no current volume and does not return to an earlier one, so Sessions must not be nested.
Session::~Session() {
    impl_.end_run();
    active = nullptr;
}

RunResult run_program(Volume& volume, const char* tail) {
    // Stays -1 if the program returns without calling terminate, which sets it apart from every
    // status terminate can pass.
    int status = -1;
    {
        // The inner block ends the Session, and so closes the handles, before the result is built.
        // It ends the same way when an exception leaves the program.
        Session session(volume);
        try {
            program_main(tail);
        } catch (const ProgramExit& exit) {
            status = exit.status;
        } catch (const RunawayProgram&) {
            status = RUNAWAY_STATUS;
        }
    }
    return RunResult{status, volume.output()};
}

} // namespace memvol

// --- The platform operations, over the volume of the current Session.

using memvol::machine;

// The record stays the caller's and must outlive the searches that use it; null goes back to the
// default transfer area.
void set_find_record(FindData* record) {
    machine().record = record;
}

int16_t find_first(const char* pattern, uint8_t attributes) {
    return machine().find_first(pattern, attributes);
}

int16_t find_next() {
    return machine().find_next();
}

int16_t file_create(const char* path) {
    return machine().file_create(path);
}

int16_t file_open(const char* path, uint8_t mode) {
    return machine().file_open(path, mode);
}

int16_t file_close(int16_t handle) {
    return machine().file_close(handle);
}

int16_t file_read(int16_t handle, void* buffer, uint16_t count) {
    return machine().file_read(handle, buffer, count);
}

int16_t file_write(int16_t handle, const void* buffer, uint16_t count) {
    return machine().file_write(handle, buffer, count);
}

int16_t file_rename(const char* old_path, const char* new_path) {
    return machine().file_rename(old_path, new_path);
}

int16_t file_delete(const char* path) {
    return machine().file_delete(path);
}

int32_t file_seek(int16_t handle, uint32_t offset, uint8_t origin) {
    return machine().file_seek(handle, offset, origin);
}

char put_char(char c) {
    // Kept as DOS text output: "a\n" adds three bytes, and a test has to expect "\r\n" in the
    // output.
    if (c == '\n') {
        machine().output += "\r\n";
    } else {
        machine().output += c;
    }
    return c;
}

int16_t read_keyboard_key() {
    auto& keys = machine().keyboard;
    // An empty queue answers -1 at once and does not wait, so a program that asks for more keys
    // than the test typed does not hang. Keys are unsigned bytes, so none can be mistaken for it.
    if (keys.empty()) {
        return -1;
    }
    const int16_t key = keys.front();
    keys.pop_front();
    return key;
}

// Reads the queue filled by feed_input, apart from the keyboard's, so a test can tell which of the
// two the program asked.
int16_t read_input_key() {
    auto& bytes = machine().input;
    if (bytes.empty()) {
        return -1;
    }
    const int16_t key = bytes.front();
    bytes.pop_front();
    return key;
}

void terminate(uint8_t status) {
    // Leaves the program by an exception, so the test process lives on. run_program catches it; a
    // test that opens a Session itself has to do so too.
    throw memvol::ProgramExit{status};
}
