// The hosts' own options: long options as GNU tools read them (abbreviated where unambiguous,
// "--into DIR" or "--into=DIR"), the help screen with what the hosts add, and the refusals of
// options that do not go together. All of it is settled before any file is looked at.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/platform.h"

struct HostOptions {
    bool text = false;          // --text: each file's text to standard output
    bool paragraphs = false;    // --paragraphs: with --text, a paragraph as one line
    bool html = false;          // --html: the files as one web page on standard output
    bool report = false;        // --report: one line on each file, nothing changed
    bool force = false;         // --force: a conversion converts every file, unjudged
    const char* into = nullptr; // --into DIR: with --text or --html, each to DIR/NAME.txt or .html
};

// Reads the long options among `words` (the program's arguments) up to "--". "--help" and
// "--version" end the run at once (status 0), as do an unknown, ambiguous or malformed long
// option (status 2, with a hint to --help); the first of these decides. Fills `list` with the
// logic's words: its own slot "", every other word before "--", then every word after it, and
// sets `first_plain` to the position of the first word after "--" (list.size() without one).
HostOptions read_host_options(size_t count, const char* const* words,
                              std::vector<const char*>& list, ListCount& first_plain);

// The option letters of the logic's words as the driver reads them, and the options together:
// a bad letter, or options that exclude each other, end the run with a "quib: " message, the
// hint to --help and status 2. A help request (-h as the only word) is left to the driver.
void check_host_options(const HostOptions& options, const std::vector<const char*>& list,
                        ListCount first_plain);

// The help screen, then the hosts' own options and the exit statuses; status 0.
[[noreturn]] void show_host_help();
