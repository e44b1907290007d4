// DOS wildcard matching of one name against the last part of a search pattern, shared by the
// host backends.
#pragma once

// True when `name` matches `pattern` as DOS matches names: each is split at its last dot into
// a name part and an extension; in a part, `*` matches the rest of it (characters after it are
// ignored), `?` matches one character or nothing at the end of the part, and every other
// character matches itself without regard to ASCII case. A pattern without a dot matches only
// names without an extension, and "*.*" matches every name.
bool dos_wildcard_match(const char* pattern, const char* name);

// The upper-case form of an ASCII letter; every other byte unchanged (DOS folds no other).
char fold_ascii_case(char c);

// True when the two names are equal without regard to ASCII case.
bool same_name_ignoring_case(const char* a, const char* b);
