#include "platform/host/host_reading.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>

#include "convert/convert.h"
#include "platform/host/host_console.h"
#include "platform/names.h"
#include "select/select.h"
#include "text/wordstar_text.h"

namespace {

// The text as it is made: written out a block at a time, to standard output or to the file
// being written.
alignas(BLOCK_ALIGNMENT) uint8_t text_buffer[BLOCK_SIZE];
wordstar::TextReader reader;
char pattern_buffer[PATH_BUFFER_SIZE];

// The file a text is being written to, with --into.
struct Target {
    FileHandle handle = -1;
    std::string temporary; // DIR/@!QTxxxxxxxx.TMP, while it holds the text being written
    std::string path;      // DIR/NAME.txt, the name it takes when complete
};
Target target;

// "-" among the filespecs: standard input, read once where it stands, named "-".
constexpr const char* INPUT_NAME = "-";

bool is_input_word(const char* word) {
    return word[0] == '-' && word[1] == '\0';
}

bool is_option_word(const char* const* words, ListCount position, ListCount first_plain) {
    return position < first_plain &&
           (words[position][0] == '-' || (SLASH_STARTS_OPTION && words[position][0] == '/'));
}

// "quib: KIND SUBJECT: REASON", the subject shown as a name is.
[[noreturn]] void fail(const std::string& kind, const std::string& subject,
                       const std::string& reason) {
    put_error(("quib: " + kind).c_str());
    put_name(subject.c_str(), true);
    if (!reason.empty()) {
        put_error(": ");
        put_error(reason.c_str());
    }
    put_error("\n");
    terminate(2);
}

// A failure while a document is read or its text written: the unfinished text of --into goes,
// so that no name holds part of one, and the message names `subject` (the document, or the
// text's own path) with the system's reason.
[[noreturn]] void fail_io(const std::string& subject) {
    const std::string reason = failure_reason();
    if (target.handle != -1) {
        file_close(target.handle);
        target.handle = -1;
    }
    if (!target.temporary.empty()) {
        file_delete(target.temporary.c_str());
    }
    fail("I/O error: ", subject, reason);
}

void to_output(void*, const uint8_t* bytes, size_t count) {
    if (!host_write(1, reinterpret_cast<const char*>(bytes), count)) {
        fail("write error", "", failure_reason());
    }
}

void to_target(void*, const uint8_t* bytes, size_t count) {
    if (file_write(target.handle, bytes, count) != static_cast<ByteResult>(count)) {
        fail_io(target.path);
    }
}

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

// The path of each file's text in `directory`, refused before anything is written where the
// folder cannot be searched, two files would give one name (names that differ only in case
// count as one, as they do on the hosts' usual file systems), or a name is taken.
void check_targets(const std::string& directory) {
    const std::string everything = joined(directory, "*.*");
    const int16_t listed = find_first(everything.c_str(), ATTR_DIRECTORY);
    if (listed != 0 && listed != ERROR_NO_MORE_FILES) {
        fail("can't open ", directory, failure_reason());
    }
    if (file_list.count == 0) {
        return;
    }
    std::unordered_set<std::string> taken;
    FileEntry entry = first_file_entry();
    for (ListCount index = 0;; entry = next_file_entry(entry)) {
        const std::string text = text_path(directory, entry.path);
        if (!taken.insert(folded(text)).second) {
            fail("two files would be written to ", text, "");
        }
        if (text.size() >= PATH_BUFFER_SIZE) {
            fail("path too long: ", text, "");
        }
        if (find_first(text.c_str(), ATTR_DIRECTORY) == 0) {
            fail("file exists: ", text, "");
        }
        if (++index == file_list.count) {
            break;
        }
    }
}

// Reads the selected file at `entry.path` block by block, giving each block to `take` until it
// answers false or the file ends. A failed open or read ends the run with the message naming
// the file.
template <typename Take> void read_blocks(FileEntry entry, Take take) {
    const FileHandle input = file_open(entry.path, OPEN_READ);
    if (input == -1) {
        fail_io(entry.path);
    }
    for (;;) {
        const ByteResult got = file_read(input, conversion_buffer, BLOCK_SIZE);
        if (got < 0) {
            fail_io(entry.path);
        }
        if (got == 0 || !take(conversion_buffer, static_cast<size_t>(got))) {
            break;
        }
    }
    file_close(input);
}

// Reads standard input block by block as read_blocks reads a file.
template <typename Take> void read_input_blocks(Take take) {
    for (;;) {
        size_t got = 0;
        if (!read_standard_input(conversion_buffer, BLOCK_SIZE, got)) {
            fail_io(INPUT_NAME);
        }
        if (got == 0 || !take(conversion_buffer, got)) {
            break;
        }
    }
}

// The text of the document named `name`, whose blocks `read` gives to the function it is given.
template <typename Read> void write_text(const HostOptions& options, const char* name, Read read) {
    const wordstar::TextOptions text_options{options.paragraphs, LINE_END[0] == '\r'};
    reader.start(text_options, options.into != nullptr ? to_target : to_output, nullptr,
                 text_buffer, sizeof text_buffer);
    uint64_t bytes_read = 0;
    read([&bytes_read](const uint8_t* block, size_t size) {
        bytes_read += size;
        reader.feed(block, size);
        // Nothing after the end-of-file mark is text.
        return !reader.ended();
    });
    reader.finish();
    if (options.into != nullptr) {
        const FileHandle output = target.handle;
        target.handle = -1;
        if (file_close(output) == -1) {
            fail_io(target.path);
        }
        if (file_rename(target.temporary.c_str(), target.path.c_str()) == -1) {
            fail_io(target.path);
        }
        target.temporary.clear();
        put_name(target.path.c_str(), false);
        put_string("\n");
    }
    if (options.paragraphs && bytes_read != 0 && !reader.saw_bit_seven()) {
        put_error("quib: ");
        put_name(name, true);
        put_error(": no byte has bit 7, so no soft return can be told: its lines are kept\n");
    }
}

void write_file_text(const HostOptions& options, FileEntry entry) {
    if (file_select(entry.path, entry.identity) == -1) {
        fail_io(entry.path);
    }
    // The text's file is made before the document is opened, so that it is a new file of the
    // user's own and takes nothing from the document.
    if (options.into != nullptr) {
        target.path = text_path(options.into, entry.path);
        const std::string temporary = joined(options.into, temporary_name());
        target.handle = file_create(temporary.c_str());
        if (target.handle == -1) {
            fail_io(target.path);
        }
        target.temporary = temporary;
    }
    write_text(options, entry.path, [entry](auto take) { read_blocks(entry, take); });
}

struct Totals {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t high_bytes = 0;
};

// "1 byte", "2 bytes".
std::string counted(uint64_t count, const char* noun) {
    return std::to_string(count) + noun + (count == 1 ? "" : "s");
}

// What a report names of a file it calls `kind`, each sign only where the survey saw it.
std::string signs_of(const wordstar::Survey& survey, wordstar::Kind kind) {
    const bool wordstar = kind == wordstar::Kind::wordstar ||
                          kind == wordstar::Kind::wordstar_release_5 ||
                          kind == wordstar::Kind::wordstar_extended;
    if (!wordstar && kind != wordstar::Kind::seven_bit_controls) {
        return "";
    }
    std::string signs;
    const auto sign = [&signs](bool shown, const std::string& text) {
        if (shown) {
            signs += (signs.empty() ? " (" : ", ") + text;
        }
    };
    sign(wordstar && survey.word_ends > survey.inner_high, "bit-7 word ends");
    sign(survey.soft_returns != 0, "soft returns");
    sign(survey.soft_spaces != 0, "soft spaces");
    sign(survey.soft_hyphens != 0, "soft hyphens");
    sign(survey.print_controls != 0, "print controls");
    sign(survey.dot_commands != 0, "dot commands");
    sign(survey.page_breaks != 0, "page breaks");
    sign(survey.extended != 0, counted(survey.extended, " extended character"));
    sign(survey.after_end != 0,
         counted(survey.after_end, " byte") + " of old text after the end mark");
    sign(!wordstar && survey.end_mark && survey.after_end == 0, "end-of-file mark");
    return signs.empty() ? signs : signs + ")";
}

// "NAME: SIZE bytes, N with bit 7 (M after the end mark): KIND (WHAT SHOWS IT)"
void describe(const char* name, const wordstar::Survey& survey, Totals& totals) {
    const wordstar::Kind kind = wordstar::kind_of(survey);
    std::string line = ": " + counted(survey.size, " byte") + ", " +
                       std::to_string(survey.high_bytes) + " with bit 7";
    if (survey.high_after_end != 0 && kind != wordstar::Kind::binary) {
        line += " (" + std::to_string(survey.high_after_end) + " after the end mark)";
    }
    line += std::string(": ") + wordstar::kind_name(kind) + signs_of(survey, kind) + "\n";
    put_name(name, false);
    put_string(line.c_str());
    ++totals.files;
    totals.bytes += survey.size;
    totals.high_bytes += survey.high_bytes;
}

void describe_file(FileEntry entry, Totals& totals) {
    if (file_select(entry.path, entry.identity) == -1) {
        fail_io(entry.path);
    }
    wordstar::Survey survey{};
    read_blocks(entry, [&survey](const uint8_t* block, size_t size) {
        wordstar::survey(survey, block, size);
        return true;
    });
    describe(entry.path, survey, totals);
}

// Standard input, read as a file is.
void read_input(const HostOptions& options, Totals& totals) {
    if (options.report) {
        wordstar::Survey survey{};
        read_input_blocks([&survey](const uint8_t* block, size_t size) {
            wordstar::survey(survey, block, size);
            return true;
        });
        describe(INPUT_NAME, survey, totals);
    } else {
        write_text(options, INPUT_NAME, [](auto take) { read_input_blocks(take); });
    }
}

} // namespace

void run_reading(const HostOptions& options, ListCount count, const char* const* words,
                 ListCount first_plain) {
    // Pass 1, as for a conversion: every filespec searched before any file is read. Standard
    // input, named by "-" or read where no filespec is given and it is no terminal, is read once
    // where it stands among the files.
    set_find_record(&find_data);
    bool input = false;
    bool filespecs = false;
    ListCount input_at = 0;
    for (ListCount position = 1; position < count; ++position) {
        if (is_input_word(words[position])) {
            if (!input) {
                input = true;
                input_at = file_list.count;
            }
        } else if (!is_option_word(words, position, first_plain)) {
            collect_matches(pattern_buffer, normalize_filespec(words[position], pattern_buffer));
            filespecs = true;
        }
    }
    if (input && options.into != nullptr) {
        fail("standard input has no name for --into", "", "");
    }
    if (!input && !filespecs && options.into == nullptr && !standard_input_is_terminal()) {
        input = true;
    }
    if (options.into != nullptr) {
        check_targets(options.into);
    }
    Totals totals;
    if (input && input_at == 0) {
        read_input(options, totals);
    }
    if (file_list.count != 0) {
        FileEntry entry = first_file_entry();
        for (ListCount index = 0;; entry = next_file_entry(entry)) {
            if (options.report) {
                describe_file(entry, totals);
            } else {
                write_file_text(options, entry);
            }
            ++index;
            if (input && input_at == index) {
                read_input(options, totals);
            }
            if (index == file_list.count) {
                break;
            }
        }
    }
    if (options.report) {
        const std::string line = std::to_string(totals.files) +
                                 (totals.files == 1 ? " file: " : " files: ") +
                                 counted(totals.bytes, " byte") + ", " +
                                 std::to_string(totals.high_bytes) + " with bit 7\n";
        put_string(line.c_str());
    }
}
