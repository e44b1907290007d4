// The tables the suites share, as the C++ suites read them (tests/tables/tables.py is the same
// for the Python suites): the command-line rows of options.txt, the WordStar fixtures, and the
// one oracle of a conversion.
#pragma once

#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tables {

// Every byte with bit 7 cleared: what a converted file holds, computed independently of the
// program.
inline std::string strip(std::string bytes) {
    for (char& c : bytes) {
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7Fu);
    }
    return bytes;
}

// WordStar text: bit 7 on the last letter of words, soft returns 0x8D, soft spaces 0xA0, and
// bytes after an end-of-file mark.
inline const std::string WS = std::string("Dea\xF2 Sir\xAC\x8D\n"
                                          "Th\xE5\xA0report\xA0is\xA0"
                                          "don\xE5.\x8D\n"
                                          "\x1A"
                                          "after\xA0"
                                          "EOF\xFF\x80");

enum class Host { posix, windows, dos };

// One row of options.txt, for one host: its outcome's kind (help, version, none, converts, bad,
// unknown) and what follows it (the letter, the word).
struct OptionRow {
    std::string name;
    std::vector<std::string> words;
    std::string outcome;
    std::string argument;
};

inline std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

inline void PrintTo(const OptionRow& row, std::ostream* out) {
    *out << row.name;
}

#ifdef QUIB_TABLES_DIR
// The rows that run on `host`, from QUIB_TABLES_DIR/options.txt (the build says where).
inline std::vector<OptionRow> option_rows(Host host) {
    std::ifstream file(std::string(QUIB_TABLES_DIR) + "/options.txt");
    if (!file) {
        throw std::runtime_error("cannot read " QUIB_TABLES_DIR "/options.txt");
    }
    std::vector<OptionRow> rows;
    for (std::string line; std::getline(file, line);) {
        if (trimmed(line).empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 5) {
            throw std::runtime_error("options.txt: not five fields: " + line);
        }
        const std::string outcome = trimmed(fields[2 + static_cast<size_t>(host)]);
        if (outcome == "-") {
            continue;
        }
        OptionRow row;
        row.name = trimmed(fields[0]);
        for (const std::string& word : split(trimmed(fields[1]), ' ')) {
            if (!word.empty()) {
                row.words.push_back(word);
            }
        }
        const size_t blank = outcome.find(' ');
        row.outcome = outcome.substr(0, blank);
        row.argument = blank == std::string::npos ? std::string() : outcome.substr(blank + 1);
        rows.push_back(row);
    }
    return rows;
}

#endif

// A test name for gtest made of the row's name: letters and digits, each other run as "_".
inline std::string test_name(const std::string& name) {
    std::string result;
    for (const char c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            result += c;
        } else if (!result.empty() && result.back() != '_') {
            result += '_';
        }
    }
    while (!result.empty() && result.back() == '_') {
        result.pop_back();
    }
    return result;
}

} // namespace tables
