// What every fuzz target shares: a broken promise stops the run where libFuzzer sees it, and a
// sink that gathers a writer's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A promise that does not hold is a crash, which libFuzzer keeps as the input that shows it.
inline void check(bool promise) {
    if (!promise) {
        __builtin_trap();
    }
}

// A sink of the text and page writers: appends the bytes to the std::string at `context`.
inline void collect(void* context, const uint8_t* bytes, size_t count) {
    check(count > 0);
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

} // namespace fuzz
