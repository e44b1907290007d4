// The tables the suites share, as the C++ suites read them (tests/tables/tables.py is the same
// for the Python suites): the command-line rows of options.txt, the WordStar fixtures, and the
// one oracle of a conversion.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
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

// A JSON value, as the shared tables of whole runs are written (transcripts.json): objects,
// arrays, strings (\u escapes stand for bytes up to 0xFF or for UTF-8), numbers, true, false.
struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool flag = false;
    long long integer = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::string> keys; // an object's members, in the file's order
    std::vector<Json> values;

    // The member `name`, or nullptr.
    const Json* find(const std::string& name) const {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == name) {
                return &values[i];
            }
        }
        return nullptr;
    }
};

class JsonReader {
  public:
    explicit JsonReader(std::string text) : text_(std::move(text)) {}

    Json document() {
        Json value = parse();
        blanks();
        if (at_ < text_.size()) {
            fail("text after the document");
        }
        return value;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON at byte " + std::to_string(at_) + ": " + what);
    }

    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    void expect(char c) {
        blanks();
        if (at_ >= text_.size() || text_[at_] != c) {
            fail(std::string("expected ") + c);
        }
        ++at_;
    }

    bool next_is(char c) {
        blanks();
        return at_ < text_.size() && text_[at_] == c;
    }

    bool word(const char* literal) {
        const std::string w(literal);
        if (text_.compare(at_, w.size(), w) == 0) {
            at_ += w.size();
            return true;
        }
        return false;
    }

    // A \u escape of a byte (up to 0xFF) gives that byte: the tables hold bytes, not text.
    std::string string_value() {
        expect('"');
        std::string value;
        for (;;) {
            if (at_ >= text_.size()) {
                fail("unterminated string");
            }
            const char c = text_[at_++];
            if (c == '"') {
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (at_ >= text_.size()) {
                fail("unterminated escape");
            }
            const char e = text_[at_++];
            switch (e) {
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'u': {
                if (at_ + 4 > text_.size()) {
                    fail("short \\u escape");
                }
                const unsigned long code = std::stoul(text_.substr(at_, 4), nullptr, 16);
                at_ += 4;
                if (code > 0xFF) {
                    fail("\\u escape past 0xFF");
                }
                value += static_cast<char>(code);
                break;
            }
            default:
                value += e;
            }
        }
    }

    Json parse() {
        blanks();
        Json value;
        if (next_is('{')) {
            value.kind = Json::object;
            expect('{');
            if (!next_is('}')) {
                do {
                    value.keys.push_back(string_value());
                    expect(':');
                    value.values.push_back(parse());
                } while (next_is(',') && (expect(','), true));
            }
            expect('}');
        } else if (next_is('[')) {
            value.kind = Json::array;
            expect('[');
            if (!next_is(']')) {
                do {
                    value.items.push_back(parse());
                } while (next_is(',') && (expect(','), true));
            }
            expect(']');
        } else if (next_is('"')) {
            value.kind = Json::string;
            value.text = string_value();
        } else if (word("true") || word("false")) {
            value.kind = Json::boolean;
            value.flag = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
        } else if (word("null")) {
            value.kind = Json::null;
        } else {
            value.kind = Json::number;
            size_t used = 0;
            value.integer = std::stoll(text_.substr(at_), &used);
            at_ += used;
        }
        return value;
    }

    std::string text_;
    size_t at_ = 0;
};

inline Json read_json(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::stringstream text;
    text << file.rdbuf();
    return JsonReader(text.str()).document();
}

#ifdef QUIB_TABLES_DIR
// The shared runs and their fixtures, from QUIB_TABLES_DIR/transcripts.json.
inline const Json& transcripts() {
    static const Json document = read_json(std::string(QUIB_TABLES_DIR) + "/transcripts.json");
    return document;
}

// The bytes of the fixture `name` (WS: WordStar text with bit 7 on the last letter of words,
// soft returns 0x8D, soft spaces 0xA0 and bytes after an end-of-file mark; MEMO, NOTE, OLD).
inline std::string fixture(const std::string& name) {
    const Json* value = transcripts().find("fixtures")->find(name);
    if (value == nullptr) {
        throw std::runtime_error("transcripts.json: no fixture " + name);
    }
    return value->text;
}

inline const std::string WS = fixture("WS");

// `text` with each "{KEY}" of `values` replaced.
inline std::string expand(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        const std::string mark = "{" + key + "}";
        for (size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// The rows of transcripts.json that run on `host` ("posix", "windows", "dos"), each with the
// fields of the member named after the host laid over its own.
inline std::vector<Json> transcript_rows(const std::string& host) {
    std::vector<Json> rows;
    for (const Json& row : transcripts().find("rows")->items) {
        // Without `hosts`: POSIX and Windows.
        bool listed = host == "posix" || host == "windows";
        if (const Json* hosts = row.find("hosts")) {
            listed = false;
            for (const Json& name : hosts->items) {
                listed = listed || name.text == host;
            }
        }
        if (!listed) {
            continue;
        }
        Json laid = row;
        if (const Json* own = row.find(host)) {
            for (size_t i = 0; i < own->keys.size(); ++i) {
                bool replaced = false;
                for (size_t j = 0; j < laid.keys.size(); ++j) {
                    if (laid.keys[j] == own->keys[i]) {
                        laid.values[j] = own->values[i];
                        replaced = true;
                    }
                }
                if (!replaced) {
                    laid.keys.push_back(own->keys[i]);
                    laid.values.push_back(own->values[i]);
                }
            }
        }
        rows.push_back(laid);
    }
    return rows;
}
#endif

} // namespace tables
