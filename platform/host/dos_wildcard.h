// DOS wildcard matching of one name against the last part of a search pattern, shared by the
// host backends, which enumerate directories themselves, and the in-memory DOS volume.
#pragma once

#include <cstdint>

// What a `?` stands for and how two characters compare.
struct NameRule {
    // DOS counts bytes; the hosts count characters: one UTF-8 sequence, and a byte that does
    // not begin a well-formed one counts as one character by itself.
    bool characters = false;
    // For two characters that differ and are not both ASCII (code points; for a byte that is
    // no UTF-8, the byte): true when the file system takes them for the same letter in another
    // case. nullptr: only ASCII letters are folded.
    bool (*same_letter)(uint32_t a, uint32_t b) = nullptr;
    // A pattern "NAME.*" (its extension `*` alone) also matches every name that begins with a
    // match of NAME, a dot and more ("my.*" matches "my.letter.ws"), as Windows finds names
    // with several dots. DOS's 8.3 names have one dot at most.
    bool dotted_names = false;
};

// DOS's own rule: bytes, ASCII case only.
inline constexpr NameRule DOS_NAMES{};

// True when `name` matches `pattern` as DOS matches names: each is split at its last dot into
// a name part and an extension; in a part, `*` matches the rest of it (characters after it are
// ignored), `?` matches one character (under `rule`) or nothing at the end of the part, and
// every other character matches itself without regard to case. A pattern without a dot
// matches only names without an extension, and "*.*" matches every name. `rule` may add the
// matches of dotted_names.
bool dos_wildcard_match(const char* pattern, const char* name, const NameRule& rule = DOS_NAMES);

// The length in bytes of the character at `text` (not at its terminator) under `rule`, and
// its code point (the byte itself for a byte that begins no well-formed sequence).
uint32_t character_at(const char* text, const NameRule& rule, uint32_t& code);
