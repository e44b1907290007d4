// Small helpers on names and DOS records, shared by the logic and every backend. Freestanding:
// no library beyond <cstdint>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace names {

// The only bytes DOS folds: ASCII letters.
constexpr bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The upper-case form of an ASCII letter; every other byte unchanged.
constexpr char fold_ascii_case(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when the two NUL-terminated names are equal without regard to ASCII case.
constexpr bool same_ignoring_case(const char* a, const char* b) {
    while (*a != '\0' && fold_ascii_case(*a) == fold_ascii_case(*b)) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '\0';
}

// True when `text` holds a DOS wildcard character, * or ?.
constexpr bool has_wildcard(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text == '*' || *text == '?') {
            return true;
        }
    }
    return false;
}

// The length of the directory prefix of `path`: through its last separator; where it has none
// and paths have drive letters, through its last colon; else 0. The one way every part of the
// program splits a path into the directory it names and the name in it. `is_separator` and
// `drive_letters` are the conventions of the platform the path belongs to (platform_limits.h).
template <typename IsSeparator>
constexpr size_t directory_prefix_length(const char* path, IsSeparator is_separator,
                                         bool drive_letters) {
    size_t last_separator = 0;
    size_t last_colon = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (is_separator(path[i])) {
            last_separator = i + 1;
        } else if (drive_letters && path[i] == ':') {
            last_colon = i + 1;
        }
    }
    return last_separator != 0 ? last_separator : last_colon;
}

// --- UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF. The one decoder of the
// program: how a name is shown on a host's terminal, what one ? of a pattern stands for, and
// whether a document is UTF-8 text are all read with it.

// A decoding in progress, fed a byte at a time.
struct Utf8Decoder {
    uint32_t code = 0;  // the character, once a step completes it
    uint32_t least = 0; // the smallest code a sequence of its length may hold
    uint8_t need = 0;   // continuation bytes still to come
};

enum class Utf8Step : uint8_t {
    complete, // a character is whole, in `code`
    partial,  // a sequence has begun and is not yet whole
    invalid,  // the byte begins or continues no well-formed sequence; the decoder starts afresh
};

constexpr Utf8Step utf8_step(Utf8Decoder& decoder, uint8_t byte) {
    if (decoder.need == 0) {
        if (byte < 0x80) {
            decoder.code = byte;
            return Utf8Step::complete;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            decoder = Utf8Decoder{byte & 0x1Fu, 0x80, 1};
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            decoder = Utf8Decoder{byte & 0x0Fu, 0x800, 2};
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            decoder = Utf8Decoder{byte & 0x07u, 0x10000, 3};
        } else {
            return Utf8Step::invalid;
        }
        return Utf8Step::partial;
    }
    if ((byte & 0xC0) != 0x80) {
        decoder.need = 0;
        return Utf8Step::invalid;
    }
    decoder.code = (decoder.code << 6) | (byte & 0x3Fu);
    if (--decoder.need != 0) {
        return Utf8Step::partial;
    }
    const uint32_t code = decoder.code;
    if (code < decoder.least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return Utf8Step::invalid;
    }
    return Utf8Step::complete;
}

// The well-formed sequence that begins at `text`: its length, with its character in `code`; 0
// where none begins there (a stray continuation, an overlong form, a surrogate, past U+10FFFF,
// cut short by the NUL that ends the text).
constexpr uint32_t utf8_sequence(const uint8_t* text, uint32_t& code) {
    Utf8Decoder decoder;
    for (uint32_t i = 0;; ++i) {
        const Utf8Step step = utf8_step(decoder, text[i]);
        if (step == Utf8Step::invalid) {
            return 0;
        }
        if (step == Utf8Step::complete) {
            code = decoder.code;
            return i + 1;
        }
    }
}

// The temporary names of a conversion through temporary files. Not `inline`: QUIB.COM is linked
// with sections collected and the one copy ld keeps of an inline variable can be one it drops.
constexpr char NEW_COPY_NAME[] = "@!QUIB00.TMP";
constexpr char OLD_COPY_NAME[] = "@!QUIB01.TMP";
constexpr uint16_t TEMPORARY_NAME_LENGTH = 12;

// The name a text of --into is written under until it is complete, where the host cannot write
// it without a name: "@!QT", eight hexadecimal digits, ".TMP".
constexpr char TEXT_NAME_START[] = "@!QT";
constexpr char TEXT_NAME_END[] = ".TMP";
constexpr uint16_t TEXT_NAME_DIGITS = 8;

constexpr bool is_text_temporary_name(const char* name) {
    for (uint16_t i = 0; i < 4; ++i) {
        if (fold_ascii_case(name[i]) != fold_ascii_case(TEXT_NAME_START[i])) {
            return false;
        }
    }
    for (uint16_t i = 4; i < 4 + TEXT_NAME_DIGITS; ++i) {
        const char c = fold_ascii_case(name[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return same_ignoring_case(name + 4 + TEXT_NAME_DIGITS, TEXT_NAME_END);
}

// True when `name` is one of the temporary names of quib (a conversion's two, a text's), in any
// case.
constexpr bool is_temporary_name(const char* name) {
    return same_ignoring_case(name, NEW_COPY_NAME) || same_ignoring_case(name, OLD_COPY_NAME) ||
           is_text_temporary_name(name);
}

// A date and time of day in DOS's packed form: the date's year counts from 1980 (0-127), the
// time's seconds in steps of two. Out-of-range years are clamped to 1980 and 2107.
struct DosStamp {
    uint16_t date;
    uint16_t time;
};
constexpr DosStamp pack_dos_stamp(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) {
        return DosStamp{static_cast<uint16_t>((1 << 5) | 1), 0};
    }
    if (year > 2107) {
        return DosStamp{static_cast<uint16_t>((127 << 9) | (12 << 5) | 31),
                        static_cast<uint16_t>((23 << 11) | (59 << 5) | 29)};
    }
    return DosStamp{static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                    static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

} // namespace names
