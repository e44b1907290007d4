#include "convert/convert.h"

#include "driver/run_options.h"
#include "platform/platform.h"
#include "select/select.h"

uint8_t conversion_buffer[BLOCK_SIZE];
uint16_t block_length;

namespace {

const char NEW_COPY_NAME[] = "@!QUIB00.TMP";
const char OLD_COPY_NAME[] = "@!QUIB01.TMP";
constexpr uint16_t TEMPORARY_NAME_LENGTH = 12;

// Room for any FileList path's prefix with a temporary name behind it.
constexpr uint16_t NAME_BUFFER_SIZE = PATH_BUFFER_SIZE + TEMPORARY_NAME_LENGTH;

void build_name(char* buffer, const char* prefix, uint16_t prefix_length, const char* name) {
    for (uint16_t i = 0; i < prefix_length; ++i) {
        buffer[i] = prefix[i];
    }
    for (uint16_t i = 0; i <= TEMPORARY_NAME_LENGTH; ++i) {
        buffer[prefix_length + i] = name[i];
    }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name_any_case(const char* a, const char* b) {
    uint16_t i = 0;
    while (a[i] != '\0' && upper(a[i]) == upper(b[i])) {
        ++i;
    }
    return a[i] == '\0' && b[i] == '\0';
}

}  // namespace

// Whole chunks of STRIP_CHUNK bytes first, then the bytes left over. A loop of a fixed length is
// one that compilers turn into vector operations even at -O2, where they leave a loop of unknown
// length byte by byte; on a target without vectors it stays the plain byte loop.
constexpr uint16_t STRIP_CHUNK = 64;

void strip_high_bits(uint8_t* buffer, uint16_t count) {
    uint16_t i = 0;
    for (; count - i >= STRIP_CHUNK; i += STRIP_CHUNK) {
        for (uint16_t j = 0; j < STRIP_CHUNK; ++j) {
            buffer[i + j] &= 0x7F;
        }
    }
    for (; i < count; ++i) {
        buffer[i] &= 0x7F;
    }
}

void report_io_error(const char* path) {
    put_string("quib: I/O error: ");
    put_string(path);
    put_string("\n");
    terminate(2);
}

void convert_file(const char* path) {
    if (run_options.fast != 0) {
        convert_in_place(path);
    } else {
        convert_via_temporaries(path);
    }
}

void convert_via_temporaries(const char* path) {
    char new_name[NAME_BUFFER_SIZE];
    char old_name[NAME_BUFFER_SIZE];
    char prefix[PATH_BUFFER_SIZE];
    const uint16_t prefix_length = directory_prefix(path, prefix);
    build_name(new_name, prefix, prefix_length, NEW_COPY_NAME);
    build_name(old_name, prefix, prefix_length, OLD_COPY_NAME);

    // A leftover temporary file that a wildcard selected cannot go through its own names: the
    // create would empty the very file being read. Refuse it before anything is touched.
    const char* own_name = path + prefix_length;
    if (same_name_any_case(own_name, NEW_COPY_NAME) || same_name_any_case(own_name, OLD_COPY_NAME)) {
        report_io_error(path);
    }

    const int16_t input = file_open(path, OPEN_READ);
    if (input == -1) {
        report_io_error(path);
    }
    const int16_t output = file_create(new_name);
    if (output == -1) {
        report_io_error(path);
    }
    for (;;) {
        const int16_t count = file_read(input, conversion_buffer, BLOCK_SIZE);
        if (count == 0) {
            break;
        }
        if (count == -1) {
            report_io_error(path);
        }
        block_length = static_cast<uint16_t>(count);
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

void convert_in_place(const char* path) {
    const int16_t handle = file_open(path, OPEN_READ_WRITE);
    if (handle == -1) {
        report_io_error(path);
    }
    uint32_t block_offset = 0;
    for (;;) {
        const int16_t count = file_read(handle, conversion_buffer, BLOCK_SIZE);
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
        block_length = static_cast<uint16_t>(count);
        strip_high_bits(conversion_buffer, block_length);
        if (file_seek(handle, block_offset, SEEK_FROM_START) == -1) {
            report_io_error(path);
        }
        if (file_write(handle, conversion_buffer, block_length) == -1) {
            report_io_error(path);
        }
        block_offset += block_length;
    }
}
