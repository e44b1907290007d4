#include "platform/host/dos_wildcard.h"

#include <cstring>

#include "platform/names.h"

namespace {

constexpr char fold(char c) {
    return names::fold_ascii_case(c);
}

// One part against one part; each is [begin, end).
bool part_matches(const char* pattern, const char* pattern_end, const char* name,
                  const char* name_end) {
    while (pattern < pattern_end) {
        if (*pattern == '*') {
            return true;
        }
        if (*pattern == '?') {
            // At the end of the name's part, ? stands for nothing (DOS pads names with blanks).
            if (name < name_end) {
                ++name;
            }
        } else {
            if (name == name_end || fold(*pattern) != fold(*name)) {
                return false;
            }
            ++name;
        }
        ++pattern;
    }
    return name == name_end;
}

} // namespace

bool dos_wildcard_match(const char* pattern, const char* name) {
    const char* pattern_end = pattern + std::strlen(pattern);
    const char* name_end = name + std::strlen(name);
    const char* pattern_dot = std::strrchr(pattern, '.');
    const char* name_dot = std::strrchr(name, '.');

    const char* pattern_base_end = pattern_dot != nullptr ? pattern_dot : pattern_end;
    const char* pattern_ext = pattern_dot != nullptr ? pattern_dot + 1 : pattern_end;
    const char* name_base_end = name_dot != nullptr ? name_dot : name_end;
    const char* name_ext = name_dot != nullptr ? name_dot + 1 : name_end;

    return part_matches(pattern, pattern_base_end, name, name_base_end) &&
           part_matches(pattern_ext, pattern_end, name_ext, name_end);
}
