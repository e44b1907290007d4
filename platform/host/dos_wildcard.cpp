/*
 * Matches a file name against a wildcard pattern by cutting both at their last dot and comparing
 * the two halves separately. Each half is walked once from left to right without backtracking,
 * because a star accepts whatever remains of its half. Both walks step by whole characters as the
 * rule defines them, so the same code serves byte names and UTF-8 names. Nothing is kept between
 * calls.
 */
#include "platform/host/dos_wildcard.h"

#include <cstring>

#include "platform/names.h"

namespace {

bool same_character(const char* a, uint32_t a_length, const char* b, uint32_t b_length,
                    uint32_t a_code, uint32_t b_code, const NameRule& rule) {
    if (a_length == b_length && std::memcmp(a, b, a_length) == 0) {
        return true;
    }
    if (a_code < 0x80 && b_code < 0x80) {
        return names::fold_ascii_case(static_cast<char>(a_code)) ==
               names::fold_ascii_case(static_cast<char>(b_code));
    }
    // A byte that is no UTF-8 is only ever itself.
    const bool a_decoded = a_length > 1 || a_code < 0x80;
    // A stray byte 0xE9 carries the same code as U+00E9; the length test keeps it from being
    // compared as that letter.
    const bool b_decoded = b_length > 1 || b_code < 0x80;
    return rule.characters && rule.same_letter != nullptr && a_decoded && b_decoded &&
           rule.same_letter(a_code, b_code);
}

// One part against one part; each is [begin, end).
bool part_matches(const char* pattern, const char* pattern_end, const char* name,
                  const char* name_end, const NameRule& rule) {
    while (pattern < pattern_end) {
        if (*pattern == '*') {
            return true;
        }
        uint32_t pattern_code = 0;
        const uint32_t pattern_length = character_at(pattern, rule, pattern_code);
        if (*pattern == '?') {
            // At the end of the name's part, ? stands for nothing (DOS pads names with blanks).
            if (name < name_end) {
                // The code is discarded; only the length counts, so under a character rule ? steps
                // over both bytes of a two-byte letter.
                uint32_t code = 0;
                name += character_at(name, rule, code);
            }
        } else {
            // Checked before decoding, which would otherwise read the dot or terminator behind the
            // part.
            if (name == name_end) {
                return false;
            }
            uint32_t name_code = 0;
            const uint32_t name_length = character_at(name, rule, name_code);
            if (!same_character(pattern, pattern_length, name, name_length, pattern_code, name_code,
                                rule)) {
                return false;
            }
            name += name_length;
        }
        pattern += pattern_length;
    }
    // Leftover name characters are a mismatch: AB does not match ABC.
    return name == name_end;
}

} // namespace

uint32_t character_at(const char* text, const NameRule& rule, uint32_t& code) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    if (rule.characters && bytes[0] >= 0x80) {
        const uint32_t length = names::utf8_sequence(bytes, code);
        if (length != 0) {
            return length;
        }
    }
    // Malformed sequences also end here, so the result is at least 1 and the matching loop
    // advances.
    code = bytes[0];
    return 1;
}

bool dos_wildcard_match(const char* pattern, const char* name, const NameRule& rule) {
    const char* pattern_end = pattern + std::strlen(pattern);
    const char* name_end = name + std::strlen(name);
    const char* pattern_dot = std::strrchr(pattern, '.');
    const char* name_dot = std::strrchr(name, '.');

    // Without a dot the extension is an empty range at the terminator, so "FOO." matches "FOO".
    const char* pattern_base_end = pattern_dot != nullptr ? pattern_dot : pattern_end;
    const char* pattern_ext = pattern_dot != nullptr ? pattern_dot + 1 : pattern_end;
    const char* name_base_end = name_dot != nullptr ? name_dot : name_end;
    const char* name_ext = name_dot != nullptr ? name_dot + 1 : name_end;

    if (part_matches(pattern, pattern_base_end, name, name_base_end, rule) &&
        part_matches(pattern_ext, pattern_end, name_ext, name_end, rule)) {
        return true;
    }
    if (!rule.dotted_names || pattern_dot == nullptr || std::strcmp(pattern_dot, ".*") != 0) {
        return false;
    }
    // The split at the last dot was tried: each earlier dot, with more of the name behind it.
    for (const char* dot = std::strchr(name, '.'); dot != nullptr && dot != name_dot;
         dot = std::strchr(dot + 1, '.')) {
        // With "my.*" and "my.letter.ws", the last-dot split compared "my" with "my.letter" and
        // failed; the first dot leaves "my", which matches.
        if (part_matches(pattern, pattern_base_end, name, dot, rule)) {
            return true;
        }
    }
    return false;
}
