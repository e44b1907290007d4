// The option words of a command line, read one way by the driver and by the hosts' check of
// the words beside their own options: which words are option words, the help request, and the
// letters f and q.
#pragma once

#include "platform/platform.h"

// An option word stands before the first plain position (after the host's "--" every word is a
// filespec) and begins with an option character: '-', and '/' where paths do not use it.
constexpr bool is_option_word(const char* const* words, ListCount position, ListCount first_plain) {
    return position < first_plain &&
           (words[position][0] == '-' || (SLASH_STARTS_OPTION && words[position][0] == '/'));
}

// The help screen is asked for by one option word alone whose first letter is h, in either case;
// no other word is then looked at.
constexpr bool asks_for_help(ListCount count, const char* const* words, ListCount first_plain) {
    return count == 2 && is_option_word(words, 1, first_plain) &&
           (words[1][1] == 'h' || words[1][1] == 'H');
}

struct OptionLetters {
    bool fast = false;  // -f
    bool query = false; // -q
    char bad = '\0';    // the first letter that is neither, or NUL
};

// The letters of the option words among words[1..count), in order, up to the first that is
// neither f nor q.
constexpr OptionLetters scan_option_letters(ListCount count, const char* const* words,
                                            ListCount first_plain) {
    OptionLetters letters;
    for (ListCount position = 1; position < count; ++position) {
        if (!is_option_word(words, position, first_plain)) {
            continue;
        }
        for (const char* letter = words[position] + 1; *letter != '\0'; ++letter) {
            if (*letter == 'f') {
                letters.fast = true;
            } else if (*letter == 'q') {
                letters.query = true;
            } else {
                letters.bad = *letter;
                return letters;
            }
        }
    }
    return letters;
}
