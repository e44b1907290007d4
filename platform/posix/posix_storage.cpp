// The FileList's storage on a POSIX host: one reservation of address space, made usable in steps
// as the list grows, so that the memory a run takes follows the files it holds.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr size_t GROWTH_STEP = size_t{1} << 20;

uint8_t* reserved = nullptr;
size_t reserved_size = 0;
size_t usable = 0;

// As much address space as the host grants, from 1 TiB down: pages that are never made usable
// cost nothing but the reservation itself.
bool reserve() {
    for (size_t size = size_t{1} << 40; size >= (size_t{64} << 20); size /= 2) {
        void* start =
            mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (start != MAP_FAILED) {
            reserved = static_cast<uint8_t*>(start);
            reserved_size = size;
            return true;
        }
    }
    return false;
}

} // namespace

uint8_t* list_storage(StorageSize bytes) {
    if (reserved == nullptr && !reserve()) {
        return nullptr;
    }
    if (bytes <= usable) {
        return reserved;
    }
    if (bytes > reserved_size) {
        return nullptr;
    }
    size_t wanted = (bytes + GROWTH_STEP - 1) / GROWTH_STEP * GROWTH_STEP;
    if (wanted > reserved_size) {
        wanted = reserved_size;
    }
    if (mprotect(reserved + usable, wanted - usable, PROT_READ | PROT_WRITE) != 0) {
        return nullptr;
    }
    usable = wanted;
    return reserved;
}
