// The DOS wildcard matcher on any pattern and name, under DOS's rule and the hosts': no fault
// under the sanitizers, and the promises of its contract that hold for every input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/host/dos_wildcard.h"
#include "platform/names.h"

namespace {

// A NUL-terminated copy in a block of exactly its size, so that a read past the terminator is
// caught.
std::unique_ptr<char[]> copy_of(const uint8_t* data, size_t size) {
    auto copy = std::make_unique<char[]>(size + 1);
    std::memcpy(copy.get(), data, size);
    copy[size] = '\0';
    return copy;
}

std::unique_ptr<char[]> folded(const char* text) {
    const size_t size = std::strlen(text);
    auto copy = copy_of(reinterpret_cast<const uint8_t*>(text), size);
    for (size_t i = 0; i < size; ++i) {
        copy[i] = names::fold_ascii_case(copy[i]);
    }
    return copy;
}

bool has_extension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && dot[1] != '\0';
}

// The bytes of the well-formed UTF-8 sequence at `text`, by the table of well-formed byte
// sequences in the Unicode standard; 1 for a byte that begins none.
size_t sequence_length(const unsigned char* text) {
    struct Form {
        unsigned char first_low, first_high, second_low, second_high;
        size_t length;
    };
    const Form forms[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
                          {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3},
                          {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
                          {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    for (const Form& form : forms) {
        if (text[0] < form.first_low || text[0] > form.first_high || text[1] < form.second_low ||
            text[1] > form.second_high) {
            continue;
        }
        for (size_t i = 2; i < form.length; ++i) {
            if (text[i] < 0x80 || text[i] > 0xBF) {
                return 1;
            }
        }
        return form.length;
    }
    return 1;
}

size_t characters_in(const char* text) {
    size_t count = 0;
    for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at != 0;
         at += sequence_length(at)) {
        ++count;
    }
    return count;
}

bool is_ascii(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Case beyond ASCII for the hosts' rule: any two code points that differ only in bit 5, the
// way many Latin, Greek and Cyrillic pairs do.
bool same_by_bit_5(uint32_t a, uint32_t b) {
    return (a ^ b) == 0x20;
}

constexpr NameRule CHARACTERS{true, nullptr};
constexpr NameRule CHARACTERS_AND_CASE{true, &same_by_bit_5};
constexpr NameRule DOTTED{true, nullptr, true};

using fuzz::check;

} // namespace

// The input is the pattern, a NUL, then the name (which ends at the next NUL, if any).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t pattern_size = split != nullptr ? static_cast<size_t>(split - data) : size;
    const size_t rest = split != nullptr ? size - pattern_size - 1 : 0;
    const auto pattern = copy_of(data, pattern_size);
    const auto name = copy_of(data + pattern_size + (split != nullptr ? 1 : 0), rest);

    const bool matched = dos_wildcard_match(pattern.get(), name.get());
    // Letters match without regard to case, on either side.
    check(dos_wildcard_match(folded(pattern.get()).get(), name.get()) == matched);
    check(dos_wildcard_match(pattern.get(), folded(name.get()).get()) == matched);
    // "*.*" matches every name, and a name without wildcards matches itself.
    if (name[0] != '\0') {
        check(dos_wildcard_match("*.*", name.get()));
        if (!names::has_wildcard(name.get())) {
            check(dos_wildcard_match(name.get(), name.get()));
        }
    }
    // A pattern without a dot matches no name with an extension.
    if (std::strchr(pattern.get(), '.') == nullptr && has_extension(name.get())) {
        check(!matched);
    }

    // The hosts' rule: characters instead of bytes, and nothing else changes.
    for (const NameRule& rule : {CHARACTERS, CHARACTERS_AND_CASE}) {
        const bool by_characters = dos_wildcard_match(pattern.get(), name.get(), rule);
        if (is_ascii(pattern.get()) && is_ascii(name.get())) {
            check(by_characters == matched);
        }
        check(dos_wildcard_match(folded(pattern.get()).get(), name.get(), rule) == by_characters);
        if (!names::has_wildcard(name.get())) {
            check(dos_wildcard_match(name.get(), name.get(), rule));
        }
        // A name without a dot is matched by as many ? as it has characters, and by no fewer.
        if (name[0] != '\0' && std::strchr(name.get(), '.') == nullptr) {
            const size_t count = characters_in(name.get());
            check(dos_wildcard_match(std::string(count, '?').c_str(), name.get(), rule));
            check(!dos_wildcard_match(std::string(count - 1, '?').c_str(), name.get(), rule));
        }
    }
    // Knowing case beyond ASCII only adds matches, and so do names with several dots; these
    // only to a pattern "NAME.*".
    if (dos_wildcard_match(pattern.get(), name.get(), CHARACTERS)) {
        check(dos_wildcard_match(pattern.get(), name.get(), CHARACTERS_AND_CASE));
    }
    const bool dotted = dos_wildcard_match(pattern.get(), name.get(), DOTTED);
    const char* pattern_dot = std::strrchr(pattern.get(), '.');
    if (dos_wildcard_match(pattern.get(), name.get(), CHARACTERS)) {
        check(dotted);
    } else if (dotted) {
        check(pattern_dot != nullptr && std::strcmp(pattern_dot, ".*") == 0);
    }
    return 0;
}
