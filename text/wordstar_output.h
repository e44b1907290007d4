// Where the text's writers put what they make: a buffer the caller lends, handed to the caller's
// sink each time it fills and once at the end. Freestanding; the writers own one each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wordstar {

// Takes the text as it is made, `count` (at least 1) bytes at a time.
using TextSink = void (*)(void* context, const uint8_t* bytes, size_t count);

struct Output {
    TextSink sink = nullptr;
    void* context = nullptr;
    uint8_t* buffer = nullptr;
    size_t size = 0; // at least 1
    size_t used = 0; // bytes of `buffer` made and not yet handed over

    void start(TextSink to, void* with, uint8_t* into, size_t room) {
        sink = to;
        context = with;
        buffer = into;
        size = room;
        used = 0;
    }

    void put(uint8_t byte) {
        if (used == size) {
            flush();
        }
        buffer[used] = byte;
        ++used;
    }

    void put(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            if (used == size) {
                flush();
            }
            const size_t room = size - used;
            const size_t part = count < room ? count : room;
            __builtin_memcpy(buffer + used, bytes, part);
            used += part;
            bytes += part;
            count -= part;
        }
    }

    void flush() {
        if (used != 0) {
            sink(context, buffer, used);
            used = 0;
        }
    }
};

} // namespace wordstar
