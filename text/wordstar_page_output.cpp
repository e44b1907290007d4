// The page writer's output: the head once the title is known, names and text escaped, the
// bytes held or given to the sink.
#include "text/wordstar_page.h"

#include <limits>

namespace wordstar {

namespace {

constexpr const char STYLE[] =
    "<style>\n"
    "body{font-family:serif;line-height:1.4;max-width:48em;margin:1em auto;padding:0 1em}\n"
    "pre,.header{font-family:monospace;white-space:pre-wrap;margin:0 0 1em}\n"
    ".header{color:#555}\n"
    "hr.page{break-after:page;border:0;border-top:1px dashed #999;margin:1.5em 0}\n"
    ".notes{border-top:1px solid #999;font-size:90%}\n"
    "article+article{break-before:page}\n"
    "</style>\n";

// The length of the UTF-8 character at `bytes` (`count` bytes left) when it is well-formed and
// no control, else 0.
size_t character_length(const uint8_t* bytes, size_t count) {
    const uint8_t lead = bytes[0];
    if (lead < 0x80) {
        return lead >= ' ' && lead != 0x7F ? 1 : 0;
    }
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead == 0xC2) {
        length = 2;
        low = 0xA0; // U+0080-U+009F are controls
    } else if (lead > 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (count < length || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

// A name as text: well-formed UTF-8 that is no control is kept, markup escaped, any other byte
// shown as U+FFFD.
void PageWriter::write_name(const uint8_t* bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        const size_t size = character_length(bytes + i, length - i);
        if (size == 0) {
            emit("\xEF\xBF\xBD");
            ++i;
        } else if (size == 1) {
            escaped(bytes[i++]);
        } else {
            emit_bytes(bytes + i, size);
            i += size;
        }
    }
}

// The page's head, now that its title is known, then what was held.
void PageWriter::release() {
    released_ = true;
    emit("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
    if (title_used_ > 0) {
        write_name(title_, title_used_);
    } else {
        write_name(name_, name_used_);
    }
    emit("</title>\n");
    emit(STYLE);
    emit("</head>\n<body>\n");
    emit_bytes(hold_, held_);
    held_ = 0;
}

void PageWriter::finish() {
    if (!released_) {
        release();
    }
    emit("</body>\n</html>\n");
    out_.flush();
}

void PageWriter::emit(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    emit_bytes(reinterpret_cast<const uint8_t*>(text), length);
}

void PageWriter::emit_number(unsigned number) {
    uint8_t digits[std::numeric_limits<unsigned>::digits10 + 1];
    size_t count = 0;
    do {
        digits[sizeof digits - ++count] = static_cast<uint8_t>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    emit_bytes(digits + sizeof digits - count, count);
}

void PageWriter::escaped(uint8_t byte) {
    switch (byte) {
    case '&':
        emit("&amp;");
        break;
    case '<':
        emit("&lt;");
        break;
    case '>':
        emit("&gt;");
        break;
    case '"':
        emit("&quot;");
        break;
    case '\'':
        emit("&#39;");
        break;
    default:
        emit_bytes(&byte, 1);
    }
}

// Out to the sink, or held while the title is not known; a hold that is full gives up waiting
// for one.
void PageWriter::emit_bytes(const uint8_t* bytes, size_t count) {
    if (!released_) {
        if (TITLE_HOLD - held_ >= count) {
            for (size_t i = 0; i < count; ++i) {
                hold_[held_ + i] = bytes[i];
            }
            held_ += count;
            return;
        }
        release();
    }
    out_.put(bytes, count);
}

} // namespace wordstar
