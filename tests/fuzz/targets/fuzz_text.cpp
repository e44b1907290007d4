// The text reader and the survey on any bytes: no fault under the sanitizers; the text is
// well-formed UTF-8 whose only controls are tab, line feed, form feed (and CR only before LF,
// where lines end in CR LF), with no blank at a line's end; the text is the same whether the
// bytes come whole or in pieces of any size; the marked text comes back to the paragraphs text;
// the survey and the reader agree on whether the file is of release 5; a 1D put in anywhere
// makes no text vanish, and a sequence cut short by the end of the file reads as its bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "text/wordstar_text.h"

namespace {

using fuzz::check;
using fuzz::collect;

bool well_formed_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        size_t length = 1;
        uint32_t point = lead;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else if (lead >= 0x80) {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

bool is_mark(uint8_t c) {
    return wordstar::is_toggle(c) || c == wordstar::MARK_JOIN || c == wordstar::MARK_HEADER ||
           c == wordstar::MARK_FOOTNOTE || c == wordstar::MARK_ENDNOTE ||
           c == wordstar::MARK_NOTE_END;
}

// The marks deleted and the notes' marks made brackets: the --paragraphs text.
std::string unmarked(const std::string& marked) {
    std::string text;
    for (char c : marked) {
        if (c == wordstar::MARK_FOOTNOTE || c == wordstar::MARK_ENDNOTE) {
            text += '[';
        } else if (c == wordstar::MARK_NOTE_END) {
            text += ']';
        } else if (!is_mark(static_cast<uint8_t>(c))) {
            text += c;
        }
    }
    return text;
}

void check_text(const std::string& text, bool crlf, bool marks) {
    check(well_formed_utf8(text));
    size_t changes = 0; // between spaces and tabs in the blanks that end a line so far
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\r') {
            check(crlf && i + 1 < text.size() && text[i + 1] == '\n');
        } else if (c == '\n') {
            check(!crlf || (i > 0 && text[i - 1] == '\r'));
        } else {
            check((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\f' || (marks && is_mark(c)));
        }
        if (c == ' ' || c == '\t') {
            changes += i > 0 && text[i - 1] != text[i] ? 1 : 0;
        } else if (!(marks && is_mark(c))) {
            // A line's blanks go only where text follows; the reader holds up to 64 changes
            // between spaces and tabs before it lets them out.
            check(c != (crlf ? '\r' : '\n') || i == 0 ||
                  (text[i - 1] != ' ' && text[i - 1] != '\t') || changes >= 64);
            changes = 0;
        }
    }
    check(text.empty() || text.back() == '\n');
}

std::unique_ptr<wordstar::TextReader> reader = std::make_unique<wordstar::TextReader>();

std::string read_text(const uint8_t* data, size_t size, wordstar::TextOptions options, size_t piece,
                      size_t buffer_size) {
    std::string text;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);
    reader->start(options, collect, &text, buffer.get(), buffer_size);
    for (size_t at = 0; at < size; at += piece) {
        reader->feed(data + at, size - at < piece ? size - at : piece);
    }
    reader->finish();
    return text;
}

std::string read_text(const std::string& data, wordstar::TextOptions options) {
    return read_text(reinterpret_cast<const uint8_t*>(data.data()), data.size(), options,
                     data.empty() ? 1 : data.size(), 4096);
}

size_t letters(const std::string& text) {
    size_t count = 0;
    for (char c : text) {
        count += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0;
    }
    return count;
}

// Whether the 1D at `end` closes a whole sequence that begins before it.
bool closes_a_sequence(const std::string& bytes, size_t end) {
    for (size_t start = 0; start + 6 <= end; ++start) {
        const size_t length = end - start + 1;
        const auto count_low = static_cast<uint8_t>(bytes[start + 1]);
        const auto count_high = static_cast<uint8_t>(bytes[start + 2]);
        if (bytes[start] == '\x1D' && wordstar::sequence_length(count_low, count_high) == length &&
            static_cast<uint8_t>(bytes[end - 2]) == count_low &&
            static_cast<uint8_t>(bytes[end - 1]) == count_high) {
            return true;
        }
    }
    return false;
}

} // namespace

// The first byte picks the options and the size of the pieces, the second where a 1D goes in
// and where the file is cut; the rest is the document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t choice = data[0];
    const uint8_t where = data[1];
    data += 2;
    size -= 2;
    const bool marks = (choice & 4) != 0;
    const wordstar::TextOptions options{(choice & 1) != 0 || marks, (choice & 2) != 0 && !marks,
                                        marks};
    const size_t piece = 1 + (choice >> 3);

    const std::string whole = read_text(data, size, options, size == 0 ? 1 : size, 4096);
    const bool header = reader->saw_header();
    check_text(whole, options.crlf, marks);
    check(read_text(data, size, options, piece, 8 + (choice >> 4)) == whole);
    if (marks) {
        check(unmarked(whole) == read_text(data, size, {true, false}, piece, 4096));
    }

    wordstar::Survey survey{};
    for (size_t at = 0; at < size; at += piece) {
        wordstar::survey(survey, data + at, size - at < piece ? size - at : piece);
    }
    check(survey.size == size);
    check(wordstar::kind_name(wordstar::kind_of(survey))[0] != '\0');
    // A conversion's judge passes over what the report calls a kind a conversion spoils, by the
    // same name, and nothing else.
    wordstar::Survey judged{};
    judged.judging = true;
    for (size_t at = 0; at < size; at += piece) {
        wordstar::survey(judged, data + at, size - at < piece ? size - at : piece);
    }
    const wordstar::Kind reported = wordstar::kind_of(survey);
    const wordstar::Kind verdict = wordstar::kind_of(judged);
    check(wordstar::spoiled_by_conversion(verdict) == wordstar::spoiled_by_conversion(reported));
    check(!wordstar::spoiled_by_conversion(reported) || verdict == reported);
    check(header == (wordstar::kind_of(survey) == wordstar::Kind::wordstar_release_5));

    const std::string document(reinterpret_cast<const char*>(data), size);
    const size_t at = size == 0 ? 0 : where % (size + 1);
    // A 1D put in where no sequence is read, or behind the header where no other 1D could close
    // a sequence it began, is no sequence: no letter of the text goes.
    std::string marked = document;
    marked.insert(at, 1, '\x1D');
    const std::string with_mark = read_text(marked, options);
    const size_t header_end =
        header ? wordstar::sequence_length(data[1], data[2]) : std::string::npos;
    // (Put between the bytes of an extended character 1B xx 1C, it leaves xx a byte of its own,
    // which may be the end mark.)
    const bool in_extended =
        (at >= 1 && document[at - 1] == '\x1B') || (at >= 2 && document[at - 2] == '\x1B');
    const bool no_sequence =
        (!header && !reader->saw_header()) ||
        (header && at >= header_end && document.find('\x1D', header_end) == std::string::npos);
    if (!in_extended && no_sequence) {
        check(letters(with_mark) >= letters(whole));
    }
    // Cut anywhere: a sequence cut short is none, its mark dropped and the bytes after it text,
    // as if the mark were not there; unless the last mark closes a whole sequence.
    const std::string cut = document.substr(0, at);
    const size_t last_mark = cut.rfind('\x1D');
    if (last_mark != std::string::npos && last_mark > 0) {
        const std::string cut_text = read_text(cut, options);
        if (reader->saw_header() && !closes_a_sequence(cut, last_mark)) {
            std::string without = cut;
            without.erase(last_mark, 1);
            check(cut_text == read_text(without, options));
        }
    }
    return 0;
}
