// What a DOS machine does beside its INT 21h services, the same in QUIB.COM and in the
// in-memory DOS volume of the tests: a fixed pool for the FileList, nothing to identify a found
// entry beyond its path (DOS searches again by path at every step, so a conversion has nothing
// to hold), and one console for every message, without a reason of the system's.
#include "platform/platform.h"

uint8_t* list_storage(StorageSize bytes) {
    static uint8_t pool[FILE_LIST_STORAGE_SIZE];
    return bytes <= FILE_LIST_STORAGE_SIZE ? pool : nullptr;
}

void found_identity(uint8_t*) {}

int16_t file_select(const char*, const uint8_t*) {
    return 0;
}

// DOS fills a gap left past the end of a file with whatever its clusters held: zeros are
// written.
ByteResult file_write_hole(FileHandle handle, const void* zeros, ByteCount count) {
    return file_write(handle, zeros, count);
}

void put_error(const char* text) {
    put_string(text);
}

void put_name(const char* name, bool) {
    put_string(name);
}

const char* failure_reason() {
    return "";
}
