/*
 * Turns the program's arguments into a HostOptions record and a word list for the driver.
 * read_host_options comes first: it takes the long options out and marks where the plain words
 * begin; check_host_options then needs that list and position to judge the remaining option
 * letters together with the long options. Whatever is refused ends the process through refuse with
 * status 2, so control comes back to the caller only with options that can be acted on.
 */
#include "platform/host/host_options.h"

#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/option_words.h"

#ifndef QUIB_VERSION
#error "the build defines QUIB_VERSION, the project's version"
#endif

namespace {

// Printed after the driver's HelpLines. The nullptr ends the loop in show_host_help, so it must
// stay last.
const char* const HostHelpLines[] = {
    "\n",
    "Host options (long options may be abbreviated):\n",
    "  --text        write the text of each file to standard output\n",
    "  --paragraphs  with --text: each paragraph WordStar wrapped as one line\n",
    "  --html        write the files as one web page to standard output\n",
    "  --into DIR    with --text or --html: write each file to DIR/NAME.txt or\n",
    "                DIR/NAME.html instead\n",
    "  --report      describe each file; nothing is changed\n",
    "  --force       convert every file, also those quib passes over\n",
    "  -             with --text, --html or --report: standard input, named -\n",
    "  --            end the options; every later word is a filespec\n",
    "  --help        show this help\n",
    "  --version     show the version\n",
    "\n",
    "Before a conversion changes a file, quib reads what it is, as --report\n",
    "does. A program or picture (binary), UTF-8 or UTF-16 text, a document of\n",
    "WordStar 5 or later, and one with extended characters (accents) would be\n",
    "spoiled: each is passed over, untouched, with a line on standard error.\n",
    "A run never converts its own program.\n",
    "\n",
    "Exit status:\n",
    "  0  a complete run, the help screen, the version\n",
    "  2  any failure; the first one ends the run\n",
    nullptr,
};

enum class Name { text, paragraphs, html, into, report, force, help, version };

struct LongOption {
    // Without the leading dashes, as find_option compares it with the part after them.
    const char* name;
    Name id;
    bool takes_argument;
};

// The order here is the order of the candidates in an ambiguity message: "--h" lists '--html' and
// then '--help'.
const LongOption LONG_OPTIONS[] = {
    {"text", Name::text, false},     {"paragraphs", Name::paragraphs, false},
    {"html", Name::html, false},     {"into", Name::into, true},
    {"report", Name::report, false}, {"force", Name::force, false},
    {"help", Name::help, false},     {"version", Name::version, false},
};

// The message quotes the word as typed: it is shown as a name is.
[[noreturn]] void refuse(const std::string& message) {
    put_error("quib: ");
    put_name(message.c_str(), true);
    put_error("\nTry 'quib --help' for more information.\n");
    terminate(2);
}

// The option `typed` names (the part of the word after "--" and before any "="): the one it
// spells whole, else the only one it begins.
const LongOption& find_option(const std::string& word, const std::string& typed) {
    const LongOption* found = nullptr;
    size_t matches = 0;
    std::string candidates;
    for (const LongOption& option : LONG_OPTIONS) {
        // A whole name wins at once, so an option whose name begins a longer one could still be
        // given.
        if (typed == option.name) {
            return option;
        }
        // An empty `typed`, as from "--=x", would match every name over zero characters; the test
        // leaves it unrecognized instead of ambiguous.
        if (!typed.empty() && std::strncmp(option.name, typed.c_str(), typed.size()) == 0) {
            candidates += std::string(" '--") + option.name + "'";
            found = &option;
            ++matches;
        }
    }
    if (matches == 0) {
        refuse("unrecognized option '" + word + "'");
    }
    if (matches > 1) {
        // Only the part before "=" is quoted, so "--h=x" is shown as '--h'; without "=" the substr
        // keeps the whole word.
        refuse("option '" + word.substr(0, word.find('=')) +
               "' is ambiguous; possibilities:" + candidates);
    }
    // refuse never returns, so exactly one match is left here and `found` is set.
    return *found;
}

// Takes the long option `words[i]` (a word that begins with "--" and is not "--" itself) into
// `options`; a "--into" without "=" takes the next word too, `i` then left on it.
void take_long_option(size_t count, const char* const* words, size_t& i, HostOptions& options) {
    const char* word = words[i];
    const std::string whole = word;
    const size_t equals = whole.find('=');
    // For "--into=DIR" `equals` is 6, so four characters from position 2 give "into". The word
    // begins with "--", so `equals` is never below 2.
    const std::string typed =
        whole.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const LongOption& option = find_option(whole, typed);
    // Later messages give the full name, even where the user abbreviated it.
    const std::string spelled = std::string("--") + option.name;
    // Tested before the switch, so "--help=x" is refused and shows no help screen.
    if (equals != std::string::npos && !option.takes_argument) {
        refuse("option '" + spelled + "' doesn't allow an argument");
    }
    switch (option.id) {
    case Name::help:
        // Does not return, so nothing falls through to the version.
        show_host_help();
    case Name::version:
        put_string("quib " QUIB_VERSION "\n");
        terminate(0);
    case Name::text:
        options.text = true;
        break;
    case Name::paragraphs:
        options.paragraphs = true;
        break;
    case Name::html:
        options.html = true;
        break;
    case Name::report:
        options.report = true;
        break;
    case Name::force:
        options.force = true;
        break;
    case Name::into:
        if (equals != std::string::npos) {
            // Points into the argument itself, since `whole` is gone after the return. Only the
            // first "=" splits: "--into=a=b" gives the folder "a=b".
            options.into = word + equals + 1;
        } else if (i + 1 < count) {
            // The next word is taken whatever it looks like, even "--", which then does not end
            // the options.
            options.into = words[++i];
        } else {
            refuse("option '" + spelled + "' requires an argument");
        }
        if (options.into[0] == '\0') {
            refuse("option '" + spelled + "' requires a directory");
        }
        break;
    }
}

} // namespace

// `list` and `options.into` borrow the pointers in `words`, which must outlive them.
HostOptions read_host_options(size_t count, const char* const* words,
                              std::vector<const char*>& list, ListCount& first_plain) {
    HostOptions options;
    list.clear();
    // Room for the empty slot and every word, so no later push_back reallocates.
    list.reserve(count + 1);
    list.push_back("");
    size_t i = 0;
    for (; i < count; ++i) {
        const char* word = words[i];
        if (std::strcmp(word, "--") == 0) {
            // Steps over the "--" itself; a second one is then a plain word.
            ++i;
            break;
        }
        // An empty word stops at the first test, so word[1] is never read past its end. "-" and
        // "-f" go to the list too.
        if (word[0] != '-' || word[1] != '-') {
            list.push_back(word);
            continue;
        }
        take_long_option(count, words, i, options);
    }
    // Taken before the plain words are added: "a --text -- -f" gives the list "", "a", "-f" and
    // position 2.
    first_plain = list.size();
    for (; i < count; ++i) {
        list.push_back(words[i]);
    }
    return options;
}

void check_host_options(const HostOptions& options, const std::vector<const char*>& list,
                        ListCount first_plain) {
    // As the driver reads them: -h as the only word is the help screen and nothing else is
    // looked at; otherwise each letter of each option word, in order, is f or q.
    const ListCount count = list.size();
    // Beside any host option, -h is no help request and goes through the letter scan below.
    if (asks_for_help(count, list.data(), first_plain) && !options.text && !options.report &&
        !options.html && !options.paragraphs && options.into == nullptr && !options.force) {
        return;
    }
    const OptionLetters letters = scan_option_letters(count, list.data(), first_plain);
    if (letters.bad != '\0') {
        refuse(std::string("bad option ") + letters.bad);
    }
    const bool fast = letters.fast;
    const bool query = letters.query;
    // Null means a conversion. Once the two pair checks below have passed, at most one reading is
    // set, so this names it exactly.
    const char* reading = options.text     ? "--text"
                          : options.html   ? "--html"
                          : options.report ? "--report"
                                           : nullptr;
    if (options.text && options.report) {
        refuse("--text and --report exclude each other");
    }
    if (options.html && (options.text || options.report)) {
        // --text with --report is already refused, so if it is not --text here it is --report.
        refuse(std::string(options.text ? "--text" : "--report") +
               " and --html exclude each other");
    }
    if (reading != nullptr && fast) {
        refuse(std::string(reading) + " and -f exclude each other");
    }
    if (reading != nullptr && query) {
        refuse(std::string(reading) + " and -q exclude each other");
    }
    if (reading != nullptr && options.force) {
        refuse(std::string(reading) + " and --force exclude each other");
    }
    // --html does not count here, although its text is read with paragraphs wrapped in any case.
    if (options.paragraphs && !options.text) {
        refuse("--paragraphs needs --text");
    }
    if (options.into != nullptr && !options.text && !options.html) {
        refuse("--into needs --text or --html");
    }
}

// take_long_option relies on this ending the run.
void show_host_help() {
    for (size_t line = 0; HelpLines[line] != nullptr; ++line) {
        put_string(HelpLines[line]);
    }
    for (size_t line = 0; HostHelpLines[line] != nullptr; ++line) {
        put_string(HostHelpLines[line]);
    }
    terminate(0);
}
