#include "platform/host/host_reading.h"

#include <cstring>
#include <string>

#include "convert/convert.h"
#include "driver/option_words.h"
#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/host/host_into.h"
#include "platform/host/host_run.h"
#include "platform/names.h"
#include "select/select.h"
#include "text/wordstar_page.h"
#include "text/wordstar_text.h"

namespace {

host::ReadingRun& reading() {
    return host::run().reading;
}

// "-" among the filespecs: standard input, read once where it stands, named "-".
constexpr const char* INPUT_NAME = "-";

bool is_input_word(const char* word) {
    return word[0] == '-' && word[1] == '\0';
}

// A failure while a document is read or its text written: the message names `subject` (the
// document, or the text's own path) with the system's reason.
[[noreturn]] void fail_io(const std::string& subject) {
    fail_reading("I/O error: ", subject, failure_reason());
}

void to_output(void*, const uint8_t* bytes, size_t count) {
    if (!host::console_calls().write(1, reinterpret_cast<const char*>(bytes), count)) {
        fail_reading("write error", "", failure_reason());
    }
}

void to_target(void*, const uint8_t* bytes, size_t count) {
    write_into_text(bytes, count);
}

// The name of the file at `path` without its folder.
const char* base_name(const char* path) {
    return path + names::directory_prefix_length(path, is_path_separator, HAS_DRIVE_LETTERS);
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
    // A file changed while it was read gives no text or report of half of it.
    if (!host::unchanged_since_open(input)) {
        fail_io(entry.path);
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

// The file's extension in the folder of --into.
const char* extension_of(const HostOptions& options) {
    return options.html ? ".html" : ".txt";
}

// Starts the reader on the document named `name`: its text goes to `out`, or with --html to
// the page, in an article of its own, and the page to `out`.
wordstar::TextOptions start_reader(const HostOptions& options, const char* name,
                                   wordstar::TextSink out) {
    wordstar::TextOptions text_options{};
    text_options.paragraphs = options.paragraphs || options.html;
    text_options.crlf = LINE_END[0] == '\r' && !options.html;
    text_options.marks = options.html;
    host::ReadingRun& state = reading();
    wordstar::PageWriter& page = state.page;
    if (options.html) {
        if (options.into != nullptr) {
            page.start(out, nullptr, state.page_buffer, sizeof state.page_buffer, false);
        }
        const char* shown = base_name(name);
        page.begin_document(reinterpret_cast<const uint8_t*>(shown), std::strlen(shown));
        state.reader.start(text_options, wordstar::PageWriter::take, &page, state.text_buffer,
                           sizeof state.text_buffer);
    } else {
        state.reader.start(text_options, out, nullptr, state.text_buffer, sizeof state.text_buffer);
    }
    return text_options;
}

// The text of the document named `name`, whose blocks `read` gives to the function it is given.
template <typename Read> void write_text(const HostOptions& options, const char* name, Read read) {
    const wordstar::TextOptions text_options =
        start_reader(options, name, options.into != nullptr ? to_target : to_output);
    wordstar::TextReader& reader = reading().reader;
    wordstar::PageWriter& page = reading().page;
    uint64_t bytes_read = 0;
    read([&bytes_read, &reader](const uint8_t* block, size_t size) {
        bytes_read += size;
        reader.feed(block, size);
        // Nothing after the end-of-file mark is text.
        return !reader.ended();
    });
    reader.finish();
    if (options.html && page.end_document() != wordstar::PageStatus::ok) {
        fail_reading("", name, "its notes are too long to hold (more than 1 MiB)");
    }
    if (options.into != nullptr) {
        if (options.html) {
            page.finish();
        }
        finish_into_text();
    }
    if (text_options.paragraphs && bytes_read != 0 && !reader.saw_bit_seven()) {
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
        begin_into_text(options.into, entry.path, extension_of(options));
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

// Pass 1, as for a conversion: every filespec searched before any file is read. Standard input,
// named by "-" or read where no filespec is given and it is no terminal, is read once where it
// stands among the files: true where it is read, at `input_at` (the count of files before it).
bool find_documents(const HostOptions& options, ListCount count, const char* const* words,
                    ListCount first_plain, ListCount& input_at) {
    set_find_record(&find_data);
    bool input = false;
    bool filespecs = false;
    input_at = 0;
    char* pattern = reading().pattern_buffer;
    for (ListCount position = 1; position < count; ++position) {
        if (is_input_word(words[position])) {
            if (!input) {
                input = true;
                input_at = file_list.count;
            }
        } else if (!is_option_word(words, position, first_plain)) {
            collect_matches(pattern, normalize_filespec(words[position], pattern));
            filespecs = true;
        }
    }
    if (input && options.into != nullptr) {
        fail_reading("standard input has no name for --into", "", "");
    }
    if (!input && !filespecs && options.into == nullptr &&
        !host::console_calls().input_is_terminal()) {
        input = true;
    }
    return input;
}

} // namespace

void run_reading(const HostOptions& options, ListCount count, const char* const* words,
                 ListCount first_plain) {
    ListCount input_at = 0;
    const bool input = find_documents(options, count, words, first_plain, input_at);
    if (options.into != nullptr) {
        check_into_targets(options.into, extension_of(options));
    }
    // Without --into, one page holds every file, each in an article under its name.
    const bool one_page = options.html && options.into == nullptr;
    host::ReadingRun& state = reading();
    if (one_page) {
        state.page.start(to_output, nullptr, state.page_buffer, sizeof state.page_buffer,
                         file_list.count + (input ? 1 : 0) > 1);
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
    if (one_page) {
        state.page.finish();
    }
    if (options.report) {
        const std::string line = std::to_string(totals.files) +
                                 (totals.files == 1 ? " file: " : " files: ") +
                                 counted(totals.bytes, " byte") + ", " +
                                 std::to_string(totals.high_bytes) + " with bit 7\n";
        put_string(line.c_str());
    }
}
