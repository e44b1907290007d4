// The hosts' start-up and the logic's argument scan, with POSIX's conventions, on any list of
// argument words: no fault under the sanitizers, and no run breaks a promise of the start-up.
// The machine is a stand-in: one directory "docs" of three files that every search sees, files
// that open, read empty and rename without fail, and a terminate() that throws.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "platform/host/dos_wildcard.h"
#include "platform/host/host_console.h"
#include "platform/host/host_exclusion.h"
#include "platform/host/host_files.h"
#include "platform/host/host_run.h"
#include "platform/host/host_startup.h"
#include "platform/platform.h"

namespace {

struct Exit {
    int status;
};

const char* const FILES[] = {"LETTER.WS", "notes.txt", "a\\b:c.ws"};
constexpr size_t FILE_COUNT = sizeof(FILES) / sizeof(FILES[0]);

struct Machine {
    FindData* record = nullptr;
    std::string name_pattern; // the last part of the search's pattern
    size_t next = 0;          // the next of FILES to look at
    bool directories = false; // the search asked for directories too
    bool in_docs = false;     // the search's directory holds "docs"
    std::string errors;       // what put_error wrote
    unsigned file_operations = 0;
    unsigned changes = 0; // files created, renamed or deleted
    alignas(64) uint8_t storage[1 << 20];
} machine;

void fill(const char* name, uint8_t attribute) {
    std::memset(machine.record, 0, sizeof(FindData));
    machine.record->attribute = attribute;
    std::strncpy(machine.record->name, name, FIND_NAME_SIZE - 1);
}

using fuzz::check;

} // namespace

void set_find_record(FindData* record) {
    machine.record = record;
}

// Every search is of the current directory, which holds the folder "docs", or of "docs/",
// which holds FILES; any other directory does not exist.
int16_t find_first(const char* pattern, uint8_t attributes) {
    const char* slash = std::strrchr(pattern, '/');
    const std::string directory = slash != nullptr ? std::string(pattern, slash + 1) : "";
    machine.name_pattern = slash != nullptr ? slash + 1 : pattern;
    machine.directories = (attributes & ATTR_DIRECTORY) != 0;
    machine.in_docs = directory.empty();
    if (!directory.empty() && directory != "docs/") {
        return ERROR_PATH_NOT_FOUND;
    }
    machine.next = directory.empty() ? FILE_COUNT : 0;
    return find_next() == 0 ? 0 : ERROR_NO_MORE_FILES;
}

int16_t find_next() {
    if (machine.in_docs) {
        machine.in_docs = false;
        if (machine.directories && dos_wildcard_match(machine.name_pattern.c_str(), "docs")) {
            fill("docs", ATTR_DIRECTORY);
            return 0;
        }
    }
    while (machine.next < FILE_COUNT) {
        const char* name = FILES[machine.next++];
        if (dos_wildcard_match(machine.name_pattern.c_str(), name)) {
            fill(name, 0);
            return 0;
        }
    }
    return ERROR_NO_MORE_FILES;
}

void found_identity(uint8_t* identity) {
    std::memset(identity, 0, FILE_IDENTITY_SIZE);
}

int16_t file_select(const char*, const uint8_t*) {
    ++machine.file_operations;
    return 0;
}
FileHandle copy_create(const char*) {
    ++machine.file_operations;
    ++machine.changes;
    return 4;
}
FileHandle file_open(const char*, uint8_t) {
    ++machine.file_operations;
    return 3;
}
int16_t file_close(FileHandle) {
    return 0;
}
ByteResult file_read(FileHandle, void*, ByteCount) {
    return 0;
}
ByteResult file_write(FileHandle, const void*, ByteCount count) {
    return static_cast<ByteResult>(count);
}
ByteResult file_write_hole(FileHandle, const void*, ByteCount count) {
    return static_cast<ByteResult>(count);
}
namespace {
// Each step of a conversion changes the machine once.
int16_t step_made() {
    ++machine.file_operations;
    ++machine.changes;
    return 0;
}
} // namespace
int16_t file_move_aside(const char*, const char*) {
    return step_made();
}
int16_t copy_put_in_place(const char*, const char*) {
    return step_made();
}
int16_t file_put_back(const char*, const char*) {
    return step_made();
}
int16_t old_data_delete(const char*) {
    return step_made();
}
int16_t copy_delete(const char*) {
    return step_made();
}
SeekResult file_seek(FileHandle, FileOffset offset, uint8_t) {
    return static_cast<SeekResult>(offset);
}
uint8_t* list_storage(StorageSize bytes) {
    return bytes <= sizeof(machine.storage) ? machine.storage : nullptr;
}
char put_char(char c) {
    return c;
}
void put_error(const char* text) {
    machine.errors += text;
}
void put_name(const char* name, bool diagnostic) {
    if (diagnostic) {
        machine.errors += name;
    }
}
const char* failure_reason() {
    return "";
}
int16_t read_keyboard_key() {
    return 'y';
}
int16_t read_input_key() {
    return 'y';
}
bool read_standard_input(void*, size_t, size_t& done) {
    done = 0;
    return true;
}
void terminate(uint8_t status) {
    throw Exit{status};
}

// The file layer's calls that the texts of --into make, on the same stand-in: a folder that
// opens, names that are free, texts that are made, written and named without fail.
namespace host {

namespace {

Error fine() {
    return Error{};
}

Syscalls stand_in() {
    Syscalls calls{};
    calls.open_directory = [](const std::string&, Native& directory, Identity&, bool&) {
        ++machine.file_operations;
        directory = 5;
        return fine();
    };
    calls.status_at = [](Native, const std::string&, FileInfo&) {
        ++machine.file_operations;
        return Error{Fault::missing, 0, nullptr};
    };
    calls.create_unnamed = [](Native, Native& file) {
        ++machine.file_operations;
        ++machine.changes;
        file = 6;
        return fine();
    };
    calls.name_unnamed = [](Native, Native, const std::string&) {
        ++machine.changes;
        return fine();
    };
    calls.write_at = [](Native, const void*, size_t count, uint64_t, size_t& done) {
        done = count;
        return fine();
    };
    calls.flush = [](Native) { return fine(); };
    calls.close_file = [](Native) { return fine(); };
    return calls;
}

} // namespace

Syscalls& syscalls() {
    static Syscalls calls = stand_in();
    return calls;
}

// The console's calls that the reading makes: writes that succeed, a terminal on standard input.
ConsoleCalls& console_calls() {
    static ConsoleCalls calls = {
        [](int, const char*, size_t) { return true; },
        [](uint8_t status) { throw Exit{status}; },
        [] { return true; },
        [] { return int16_t{'y'}; },
        [] { return int16_t{'y'}; },
    };
    return calls;
}

Run the_run;

FileLayer& file_layer() {
    static FileLayer layer;
    return layer;
}

void set_reason(const std::string&, const Error&) {}

bool unchanged_since_open(FileHandle) {
    return true;
}

Error rename_without_replacing(Native, const std::string&, Native, const std::string&, bool) {
    ++machine.changes;
    return fine();
}

Error wait_for_lock(const std::string&, const std::function<Error(bool)>& take, int) {
    return take(true);
}

} // namespace host

// The input is the words, each ended by a NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> texts;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            if (i > start || i < size) {
                texts.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
            }
            start = i + 1;
        }
    }
    std::vector<const char*> words;
    for (const std::string& text : texts) {
        words.push_back(text.c_str());
    }

    // The long option that decides, if any: the first before "--"; and whether a word there
    // asks to read (--text, --html or --report, by any beginning) and none to write texts
    // (--into).
    std::string deciding;
    bool reads = false;
    bool writes_texts = false;
    for (const std::string& text : texts) {
        if (text == "--") {
            break;
        }
        if (text.size() >= 3 && text.starts_with("--")) {
            reads = reads || text[2] == 't' || text[2] == 'r' || text.starts_with("--ht");
            writes_texts = writes_texts || text[2] == 'i';
        }
        if (deciding.empty() && text.size() >= 2 && text[0] == '-' && text[1] == '-') {
            deciding = text;
        }
    }

    machine.errors.clear();
    machine.file_operations = 0;
    machine.changes = 0;
    int status = -1;
    try {
        host_main(words.size(), words.data());
    } catch (const Exit& exit) {
        status = exit.status;
    }
    check(status == 0 || status == 2);
    if (status == 2) {
        check(machine.errors.rfind("quib: ", 0) == 0);
    }
    if (reads && !writes_texts) {
        // Reading changes no file, whatever else the words hold.
        check(machine.changes == 0);
    }
    if (!deciding.empty()) {
        // The option the first long word names, whole or by the only one it begins.
        const std::string typed = deciding.substr(2, deciding.find('=') - 2);
        const char* const names[] = {"text",   "paragraphs", "html", "into",
                                     "report", "force",      "help", "version"};
        std::string named;
        int matches = 0;
        for (const char* name : names) {
            if (typed == name) {
                named = name;
                matches = 1;
                break;
            }
            if (!typed.empty() && std::string(name).starts_with(typed)) {
                named = name;
                ++matches;
            }
        }
        // An option of a run (a reading mode, or --force of a conversion) lets it go on.
        const bool of_a_run =
            matches == 1 && (named == "text" || named == "paragraphs" || named == "html" ||
                             named == "into" || named == "report" || named == "force");
        if (!of_a_run) {
            // Help, the version or a refusal settles the run before any file is looked at.
            check(machine.file_operations == 0);
            const bool known = matches == 1 && deciding.find('=') == std::string::npos;
            check(status == (known ? 0 : 2));
        }
    }
    return 0;
}
