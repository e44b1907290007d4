/*
 * Takes a run from the raw command tail to the converted files. program_main clears the shared
 * state, splits the tail into words and hands them to run_driver, which settles the options first,
 * then gathers the matches of each filespec, and only then lets process_file_list convert. The
 * passes share run_options and file_list, so both must be reset before another run in the same
 * process.
 */
#include "driver/driver.h"

#include "convert/convert.h"
#include "driver/option_words.h"
#include "platform/platform.h"
#include "select/select.h"

RunOptions run_options;

const char* const HelpLines[18] = {
    "QUIB: convert WordStar files to ASCII text.\n",
    "\n",
    "QUIB is free software (MIT licence), written and kept by:\n",
    "\n",
    "  the developers of the quib project; the author of\n",
    "  each change is named in the project's source\n",
    "  history, which comes with the source code.\n",
    "\n",
    "To support quib, report the faults you find and send\n",
    "fixes to the project. quib costs nothing to use.\n",
    "\n",
    "Syntax:\n",
    "  quib [-fq] filespec ...\n",
    "\n",
    "Options:\n",
    "  -q  Query for confirmation\n",
    "  -f  use Fast file access (not as safe)\n",
    nullptr,
};

namespace {

// The copies of the words: 126 characters of tail give at most 126 bytes of words and 63
// terminators.
char word_storage[COMMAND_TAIL_LIMIT + ARGUMENT_LIMIT];
const char empty_word[] = "";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool ends_tail(char c) {
    return c == '\r' || c == '\n' || c == '\0';
}

// Overwritten by each filespec in turn, so its contents hold only until the next one is
// normalized.
char pattern_buffer[PATH_BUFFER_SIZE];

} // namespace

// Words are copied one behind the other: the tail " -f A.TXT" gives count 3, with "-f" at storage
// offset 0 and "A.TXT" at 3, after the terminator. Storage fills from 0 on each call, so a second
// split overwrites the words of the first.
void split_command_tail(const char* tail, ArgumentList* arguments) {
    arguments->count = 1;
    arguments->words[0] = empty_word;
    uint16_t stored = 0;
    uint16_t i = 0;
    while (i < COMMAND_TAIL_LIMIT && !ends_tail(tail[i])) {
        if (is_blank(tail[i])) {
            ++i;
            continue;
        }
        arguments->words[arguments->count] = word_storage + stored;
        ++arguments->count;
        while (i < COMMAND_TAIL_LIMIT && !ends_tail(tail[i]) && !is_blank(tail[i])) {
            word_storage[stored] = tail[i];
            ++stored;
            ++i;
        }
        word_storage[stored] = '\0';
        ++stored;
    }
}

void show_help() {
    for (uint16_t line = 0; HelpLines[line] != nullptr; ++line) {
        put_string(HelpLines[line]);
    }
    terminate(0);
}

void run_driver(ListCount count, const char* const* words, ListCount first_plain) {
    // Tested before the letters are scanned, since h is a bad option there: "-h" alone shows the
    // help, while "-h A.TXT" has count 3 and fails.
    if (asks_for_help(count, words, first_plain)) {
        show_help();
    }
    // All words are scanned before any filespec is matched, so an option counts wherever it
    // stands: "A.TXT -f" is also a fast run.
    const OptionLetters letters = scan_option_letters(count, words, first_plain);
    if (letters.bad != '\0') {
        const char letter[2] = {letters.bad, '\0'};
        report_failure("bad option ", letter, "", false);
    }
    if (letters.fast) {
        run_options.fast = 1;
    }
    if (letters.query) {
        run_options.query = 1;
    }

    set_find_record(&find_data);

    for (ListCount position = 1; position < count; ++position) {
        if (!is_option_word(words, position, first_plain)) {
            collect_matches(pattern_buffer, normalize_filespec(words[position], pattern_buffer));
        }
    }

    process_file_list();
}

void process_file_list() {
    if (file_list.count == 0) {
        return;
    }
    FileEntry entry = first_file_entry();
    for (ListCount index = 0;; entry = next_file_entry(entry)) {
        run_subject = entry.path;
        // A file that would be passed over is not asked about.
        const bool asked_in_vain =
            run_options.query != 0 && passed_over_unchanged(entry.path, entry.identity);
        if (!asked_in_vain && announce_or_confirm(entry.path) == 1) {
            convert_file(entry.path, entry.identity, run_options.fast != 0);
        }
        // Tested before the loop steps on, so next_file_entry is not called past the last entry:
        // three files take two steps. The early return for an empty list keeps first_file_entry
        // from being called without an entry.
        if (++index == file_list.count) {
            break;
        }
    }
}

uint16_t announce_or_confirm(const char* path) {
    if (run_options.query == 0) {
        put_name(path, false);
        put_string("\n");
        return 1;
    }
    put_string("quib ");
    put_name(path, false);
    put_string("? ");
    const int16_t key = read_reply_key();
    // With no reply possible (the end of redirected input, no keyboard) the answer is no, and
    // only the line end is written.
    char echoed = 0;
    // Any reply but y or Y means no, and with key -1 echoed stays 0, which is also no.
    if (key >= 0) {
        // A byte beyond ASCII, a character of its own, is echoed as a name is shown: where it
        // is a C1 control it would act on a terminal. put_char shows the others.
        const char answer[2] = {static_cast<char>(key), '\0'};
        echoed = answer[0];
        if ((key & 0x80) != 0) {
            put_name(answer, false);
        } else {
            put_char(echoed);
        }
    }
    put_string("\n");
    return (key >= 0 && (echoed == 'y' || echoed == 'Y')) ? 1 : 0;
}

int16_t read_reply_key() {
    if (run_options.fast != 0) {
        return read_keyboard_key();
    }
    return read_input_key();
}

void reset_run_state() {
    run_options.fast = 0;
    run_options.query = 0;
    reset_file_list();
}

void program_main(const char* tail) {
    reset_run_state();
    static ArgumentList arguments;
    split_command_tail(tail, &arguments);
    // Passing the count as first_plain leaves no position beyond it, so a word that begins with an
    // option character is always read as options here.
    run_driver(arguments.count, arguments.words, arguments.count);
    terminate(0);
}
