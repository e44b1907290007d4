// DOS wildcard matching of one name against the last part of a search pattern, shared by the
// host backends, which enumerate directories themselves.
#pragma once

// True when `name` matches `pattern` as DOS matches names: each is split at its last dot into
// a name part and an extension; in a part, `*` matches the rest of it (characters after it are
// ignored), `?` matches one character or nothing at the end of the part, and every other
// character matches itself without regard to ASCII case. A pattern without a dot matches only
// names without an extension, and "*.*" matches every name.
bool dos_wildcard_match(const char* pattern, const char* name);
