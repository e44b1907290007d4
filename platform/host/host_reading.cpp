#include "platform/host/host_reading.h"

#include <string>

#include "convert/convert.h"
#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/host/host_into.h"
#include "select/select.h"
#include "text/wordstar_text.h"

namespace {

// The text as it is made: written out a block at a time, to standard output or to the file
// being written.
alignas(BLOCK_ALIGNMENT) uint8_t text_buffer[BLOCK_SIZE];
wordstar::TextReader reader;
char pattern_buffer[PATH_BUFFER_SIZE];

bool is_option_word(const char* const* words, ListCount position, ListCount first_plain) {
    return position < first_plain &&
           (words[position][0] == '-' || (SLASH_STARTS_OPTION && words[position][0] == '/'));
}

// A failure while a document is read or its text written: the message names `subject` (the
// document, or the text's own path) with the system's reason.
[[noreturn]] void fail_io(const std::string& subject) {
    fail_reading("I/O error: ", subject, failure_reason());
}

void to_output(void*, const uint8_t* bytes, size_t count) {
    if (!host_write(1, reinterpret_cast<const char*>(bytes), count)) {
        fail_reading("write error", "", failure_reason());
    }
}

void to_target(void*, const uint8_t* bytes, size_t count) {
    write_into_text(bytes, count);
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

void write_text(const HostOptions& options, FileEntry entry) {
    if (file_select(entry.path, entry.identity) == -1) {
        fail_io(entry.path);
    }
    // The text's file is made before the document is opened, so that it is a new file of the
    // user's own and takes nothing from the document.
    if (options.into != nullptr) {
        begin_into_text(options.into, entry.path);
    }
    const wordstar::TextOptions text_options{options.paragraphs, LINE_END[0] == '\r'};
    reader.start(text_options, options.into != nullptr ? to_target : to_output, nullptr,
                 text_buffer, sizeof text_buffer);
    FileOffset read = 0;
    read_blocks(entry, [&read](const uint8_t* block, size_t size) {
        read += static_cast<FileOffset>(size);
        reader.feed(block, size);
        // Nothing after the end-of-file mark is text.
        return !reader.ended();
    });
    reader.finish();
    if (options.into != nullptr) {
        finish_into_text();
    }
    if (options.paragraphs && read != 0 && !reader.saw_bit_seven()) {
        put_error("quib: ");
        put_name(entry.path, true);
        put_error(": no byte has bit 7, so no soft return can be told: its lines are kept\n");
    }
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

// "PATH: SIZE bytes, N with bit 7: KIND (WHAT SHOWS IT)"
void describe(FileEntry entry, Totals& totals) {
    if (file_select(entry.path, entry.identity) == -1) {
        fail_io(entry.path);
    }
    wordstar::Survey survey{};
    read_blocks(entry, [&survey](const uint8_t* block, size_t size) {
        wordstar::survey(survey, block, size);
        return true;
    });

    const wordstar::Kind kind = wordstar::kind_of(survey);
    std::string signs;
    const auto sign = [&signs](bool shown, const std::string& text) {
        if (shown) {
            signs += (signs.empty() ? " (" : ", ") + text;
        }
    };
    const bool wordstar = kind == wordstar::Kind::wordstar ||
                          kind == wordstar::Kind::wordstar_release_5 ||
                          kind == wordstar::Kind::wordstar_extended;
    if (wordstar || kind == wordstar::Kind::seven_bit_controls) {
        sign(wordstar && survey.word_ends != 0, "bit-7 word ends");
        sign(survey.soft_returns != 0, "soft returns");
        sign(survey.print_controls != 0, "print controls");
        sign(survey.extended != 0, counted(survey.extended, " extended character"));
        sign(!wordstar && survey.end_mark, "end-of-file mark");
    }
    if (!signs.empty()) {
        signs += ")";
    }
    put_name(entry.path, false);
    const std::string line = ": " + counted(survey.size, " byte") + ", " +
                             std::to_string(survey.high_bytes) +
                             " with bit 7: " + wordstar::kind_name(kind) + signs + "\n";
    put_string(line.c_str());
    ++totals.files;
    totals.bytes += survey.size;
    totals.high_bytes += survey.high_bytes;
}

} // namespace

void run_reading(const HostOptions& options, ListCount count, const char* const* words,
                 ListCount first_plain) {
    // Pass 1, as for a conversion: every filespec searched before any file is read.
    set_find_record(&find_data);
    for (ListCount position = 1; position < count; ++position) {
        if (!is_option_word(words, position, first_plain)) {
            normalize_filespec(words[position], pattern_buffer);
            collect_matches(pattern_buffer);
        }
    }
    if (options.into != nullptr) {
        check_into_targets(options.into);
    }
    Totals totals;
    if (file_list.count != 0) {
        FileEntry entry = first_file_entry();
        for (ListCount index = 0;; entry = next_file_entry(entry)) {
            if (options.report) {
                describe(entry, totals);
            } else {
                write_text(options, entry);
            }
            if (++index == file_list.count) {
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
