// directory_prefix on any path shorter than a path buffer: no fault under the sanitizers, and
// the prefix is the path through its last separator (else, with drive letters, its last
// colon), with its length given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_volume.h"
#include "select/select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzz::copy_of(data, size);
    const size_t path_length = std::strlen(path.get());
    if (path_length >= PATH_BUFFER_SIZE) {
        return 0;
    }
    auto prefix = std::make_unique<char[]>(PATH_BUFFER_SIZE);
    const uint16_t length = directory_prefix(path.get(), prefix.get());

    fuzz::check(length == std::strlen(prefix.get()));
    fuzz::check(length <= path_length);
    fuzz::check(std::memcmp(prefix.get(), path.get(), length) == 0);
    bool separator_in_rest = false;
    bool colon_in_rest = false;
    for (size_t i = length; i < path_length; ++i) {
        separator_in_rest = separator_in_rest || is_path_separator(path[i]);
        colon_in_rest = colon_in_rest || path[i] == ':';
    }
    fuzz::check(!separator_in_rest);
    if (length > 0) {
        const char last = path[length - 1];
        fuzz::check(is_path_separator(last) || (HAS_DRIVE_LETTERS && last == ':'));
        if (!is_path_separator(last)) {
            // A colon ends the prefix only where the path has no separator at all.
            for (size_t i = 0; i < length; ++i) {
                fuzz::check(!is_path_separator(path[i]));
            }
        }
    } else if (HAS_DRIVE_LETTERS) {
        fuzz::check(!colon_in_rest);
    }
    return 0;
}
