#include "convert/convert.h"

#include "platform/names.h"
#include "select/select.h"

alignas(BLOCK_ALIGNMENT) uint8_t conversion_buffer[BLOCK_SIZE];
ByteCount block_length;

namespace {

// Room for any FileList path's prefix with a temporary name behind it.
constexpr uint32_t NAME_BUFFER_SIZE = PATH_BUFFER_SIZE + names::TEMPORARY_NAME_LENGTH;

void build_name(char* buffer, const char* prefix, uint16_t prefix_length, const char* name) {
    for (uint16_t i = 0; i < prefix_length; ++i) {
        buffer[i] = prefix[i];
    }
    for (uint16_t i = 0; i <= names::TEMPORARY_NAME_LENGTH; ++i) {
        buffer[prefix_length + i] = name[i];
    }
}

// Whole chunks of STRIP_CHUNK bytes first, then the bytes left over. A loop of a fixed length
// over a pointer of its own is one that compilers turn into vector operations even at -O2; on a
// target without vectors it stays the plain byte loop. The vectors seen are folded into one
// byte at the end of each chunk: at 256 bytes that costs little beside the clearing, where at
// 64 it halved the speed of the loop.
constexpr uint16_t STRIP_CHUNK = 256;

} // namespace

uint8_t strip_high_bits(uint8_t* buffer, ByteCount count) {
    ByteCount i = 0;
    // Text already converted has no byte with bit 7: a look through it, which only reads, is
    // then all the work. The first chunk that has one starts the clearing.
    for (; count - i >= STRIP_CHUNK; i += STRIP_CHUNK) {
        const uint8_t* const chunk = buffer + i;
        uint8_t any = 0;
        for (uint16_t j = 0; j < STRIP_CHUNK; ++j) {
            any |= chunk[j];
        }
        if ((any & 0x80) != 0) {
            break;
        }
    }
    uint8_t seen = 0;
    for (; count - i >= STRIP_CHUNK; i += STRIP_CHUNK) {
        uint8_t* const chunk = buffer + i;
        for (uint16_t j = 0; j < STRIP_CHUNK; ++j) {
            seen |= chunk[j];
            chunk[j] &= 0x7F;
        }
    }
    for (; i < count; ++i) {
        seen |= buffer[i];
        buffer[i] &= 0x7F;
    }
    return seen & 0x80;
}

void report_io_error(const char* path) {
    report_failure("I/O error: ", path, "", true);
}

void convert_file(const char* path, const uint8_t* identity, bool fast) {
    if (fast) {
        convert_in_place(path, identity);
    } else {
        convert_via_temporaries(path, identity);
    }
}

void convert_via_temporaries(const char* path, const uint8_t* identity) {
    char new_name[NAME_BUFFER_SIZE];
    char old_name[NAME_BUFFER_SIZE];
    char prefix[PATH_BUFFER_SIZE];
    const uint16_t prefix_length = directory_prefix(path, prefix);
    build_name(new_name, prefix, prefix_length, names::NEW_COPY_NAME);
    build_name(old_name, prefix, prefix_length, names::OLD_COPY_NAME);

    // A temporary file named on the command line cannot go through its own names: the create
    // would replace the very file being read. Refuse it before anything is touched.
    if (names::is_temporary_name(path + prefix_length)) {
        report_io_error(path);
    }
    if (file_select(path, identity) == -1) {
        report_io_error(path);
    }

    const FileHandle input = file_open(path, OPEN_READ);
    if (input == -1) {
        report_io_error(path);
    }
    const FileHandle output = file_create(new_name);
    if (output == -1) {
        report_io_error(path);
    }
    for (;;) {
        const ByteResult count = file_read(input, conversion_buffer, BLOCK_SIZE);
        if (count == 0) {
            break;
        }
        if (count == -1) {
            report_io_error(path);
        }
        block_length = static_cast<ByteCount>(count);
        strip_high_bits(conversion_buffer, block_length);
        if (file_write(output, conversion_buffer, block_length) == -1) {
            report_io_error(path);
        }
    }
    if (file_close(input) == -1 || file_close(output) == -1) {
        report_io_error(path);
    }
    if (file_rename(path, old_name) == -1 || file_rename(new_name, path) == -1 ||
        file_delete(old_name) == -1) {
        report_io_error(path);
    }
}

void convert_in_place(const char* path, const uint8_t* identity) {
    if (file_select(path, identity) == -1) {
        report_io_error(path);
    }
    const FileHandle handle = file_open(path, OPEN_READ_WRITE);
    if (handle == -1) {
        report_io_error(path);
    }
    FileOffset block_offset = 0;
    for (;;) {
        const ByteResult count = file_read(handle, conversion_buffer, BLOCK_SIZE);
        if (count == 0) {
            // The close commits the rewritten blocks; a failure here is a failed conversion.
            if (file_close(handle) == -1) {
                report_io_error(path);
            }
            return;
        }
        if (count == -1) {
            report_io_error(path);
        }
        block_length = static_cast<ByteCount>(count);
        const bool changed = strip_high_bits(conversion_buffer, block_length) != 0;
        if (changed || !SKIP_UNCHANGED_BLOCKS) {
            if (file_seek(handle, block_offset, SEEK_FROM_START) == -1) {
                report_io_error(path);
            }
            if (file_write(handle, conversion_buffer, block_length) == -1) {
                report_io_error(path);
            }
        }
        block_offset += block_length;
    }
}
