// The text reader and the survey on any bytes: no fault under the sanitizers; the text is
// well-formed UTF-8 whose only controls are tab, line feed, form feed (and CR only before LF,
// where lines end in CR LF); and the text is the same whether the bytes come whole or in
// pieces of any size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "text/wordstar_text.h"

namespace {

void check(bool promise) {
    if (!promise) {
        __builtin_trap();
    }
}

void collect(void* context, const uint8_t* bytes, size_t count) {
    check(count > 0);
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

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

void check_text(const std::string& text, bool crlf) {
    check(well_formed_utf8(text));
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\r') {
            check(crlf && i + 1 < text.size() && text[i + 1] == '\n');
        } else if (c == '\n') {
            check(!crlf || (i > 0 && text[i - 1] == '\r'));
        } else {
            check((c >= 0x20 && c != 0x7F) || c == '\t' || c == '\f');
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

} // namespace

// The first byte picks the options and the size of the pieces; the rest is the document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t choice = data[0];
    ++data;
    --size;
    const wordstar::TextOptions options{(choice & 1) != 0, (choice & 2) != 0};
    const size_t piece = 1 + (choice >> 2);

    const std::string whole = read_text(data, size, options, size == 0 ? 1 : size, 4096);
    check_text(whole, options.crlf);
    check(read_text(data, size, options, piece, 8 + (choice >> 4)) == whole);

    wordstar::Survey survey{};
    for (size_t at = 0; at < size; at += piece) {
        wordstar::survey(survey, data + at, size - at < piece ? size - at : piece);
    }
    check(survey.size == size);
    check(wordstar::kind_name(wordstar::kind_of(survey))[0] != '\0');
    return 0;
}
