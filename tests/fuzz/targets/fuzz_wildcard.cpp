// The DOS wildcard matcher on any pattern and name: no fault under the sanitizers, and the
// promises of its contract that hold for every input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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

void check(bool promise) {
    if (!promise) {
        __builtin_trap();
    }
}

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
    return 0;
}
