#include "convert/convert.h"

#include "platform/names.h"
#include "select/select.h"

alignas(BLOCK_ALIGNMENT) uint8_t conversion_buffer[BLOCK_SIZE];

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

// The pieces of a block that may become holes in the copy: a file system's block, or the
// whole block where blocks are smaller.
constexpr ByteCount HOLE_PIECE = BLOCK_SIZE < 4096 ? BLOCK_SIZE : 4096;

bool all_zero(const uint8_t* bytes, ByteCount count) {
    for (ByteCount i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Writes the first `block_length` bytes of the buffer, converted, to the copy: its pieces that
// are all zero bytes as holes, the rest as data. -1 when a write fails.
ByteResult write_copy_block(FileHandle output, ByteCount block_length) {
    if constexpr (!LEAVES_HOLES) {
        return file_write(output, conversion_buffer, block_length);
    }
    ByteCount data_from = 0;
    ByteCount at = 0;
    while (at < block_length) {
        const ByteCount left = block_length - at;
        const ByteCount piece = left < HOLE_PIECE ? left : HOLE_PIECE;
        if (!all_zero(conversion_buffer + at, piece)) {
            at += piece;
            continue;
        }
        ByteCount zeros_end = at + piece;
        while (zeros_end < block_length) {
            const ByteCount rest = block_length - zeros_end;
            const ByteCount next = rest < HOLE_PIECE ? rest : HOLE_PIECE;
            if (!all_zero(conversion_buffer + zeros_end, next)) {
                break;
            }
            zeros_end += next;
        }
        if ((at > data_from &&
             file_write(output, conversion_buffer + data_from, at - data_from) == -1) ||
            file_write_hole(output, conversion_buffer + at, zeros_end - at) == -1) {
            return -1;
        }
        at = zeros_end;
        data_from = zeros_end;
    }
    if (block_length > data_from &&
        file_write(output, conversion_buffer + data_from, block_length - data_from) == -1) {
        return -1;
    }
    return 0;
}

// Where the platform judges files: judge_start's answer (false where it judges none).
bool judging_starts() {
    if constexpr (JUDGES_FILES) {
        return judge_start();
    } else {
        return false;
    }
}

void judge_read_block(ByteCount block_length) {
    if constexpr (JUDGES_FILES) {
        judge_block(conversion_buffer, block_length);
    }
}

bool judged_passed_over(const char* path, bool replaced_by_copy) {
    if constexpr (JUDGES_FILES) {
        return judge_passes_over(path, replaced_by_copy);
    } else {
        return false;
    }
}

// True when some byte of the first `count` of `buffer` has bit 7 set.
bool any_high_bit(const uint8_t* buffer, ByteCount count) {
    ByteCount i = 0;
    for (; count - i >= STRIP_CHUNK; i += STRIP_CHUNK) {
        uint8_t any = 0;
        for (uint16_t j = 0; j < STRIP_CHUNK; ++j) {
            any |= buffer[i + j];
        }
        if ((any & 0x80) != 0) {
            return true;
        }
    }
    uint8_t any = 0;
    for (; i < count; ++i) {
        any |= buffer[i];
    }
    return (any & 0x80) != 0;
}

// Shows the judge `handle`'s file from its start to its end, block by block through the
// conversion buffer, and sets `high_seen` when a byte of it has bit 7 set. A file below a
// block is then whole in the buffer: its length, else -1.
ByteResult judge_to_end(FileHandle handle, const char* path, bool& high_seen) {
    high_seen = false;
    for (bool first = true;; first = false) {
        const ByteResult count = file_read(handle, conversion_buffer, BLOCK_SIZE);
        if (count == -1) {
            report_io_error(path);
        }
        const auto block_length = static_cast<ByteCount>(count);
        judge_read_block(block_length);
        if (!high_seen) {
            high_seen = any_high_bit(conversion_buffer, block_length);
        }
        if (count < static_cast<ByteResult>(BLOCK_SIZE)) {
            return first ? count : static_cast<ByteResult>(-1);
        }
    }
}

// Reads `input` to its end and writes it converted to `output`; ends the run when a read or a
// write fails. The copy is judged as it is made: a file passed over costs the copy, dropped,
// and a file converted costs no read beyond the copy's.
void write_converted_copy(FileHandle input, FileHandle output, const char* path) {
    const bool judging = judging_starts();
    for (;;) {
        const ByteResult count = file_read(input, conversion_buffer, BLOCK_SIZE);
        if (count == 0) {
            return;
        }
        if (count == -1) {
            report_io_error(path);
        }
        const auto block_length = static_cast<ByteCount>(count);
        if (judging) {
            judge_read_block(block_length);
        }
        strip_high_bits(conversion_buffer, block_length);
        if (write_copy_block(output, block_length) == -1) {
            report_io_error(path);
        }
    }
}

// Writes back the block of `block_length` bytes read at `block_offset` of `handle`, converted,
// and leaves the file pointer after it; ends the run when a seek or a write fails.
void rewrite_block(FileHandle handle, const char* path, FileOffset block_offset,
                   ByteCount block_length) {
    if constexpr (!SKIP_UNCHANGED_BLOCKS) {
        strip_high_bits(conversion_buffer, block_length);
        if (file_seek(handle, block_offset, SEEK_FROM_START) == -1 ||
            file_write(handle, conversion_buffer, block_length) == -1) {
            report_io_error(path);
        }
    } else {
        // Piece by piece, so that a piece that stays as it was (a hole's zeros beside the text
        // in one block) is never written; runs of changed pieces go in one write.
        ByteCount run_from = 0;
        ByteCount at = 0;
        while (at <= block_length) {
            bool changed = false;
            ByteCount piece = 0;
            if (at < block_length) {
                const ByteCount left = block_length - at;
                piece = left < HOLE_PIECE ? left : HOLE_PIECE;
                changed = strip_high_bits(conversion_buffer + at, piece) != 0;
            }
            if (!changed && at > run_from) {
                if (file_seek(handle, block_offset + run_from, SEEK_FROM_START) == -1 ||
                    file_write(handle, conversion_buffer + run_from, at - run_from) == -1) {
                    report_io_error(path);
                }
            }
            if (!changed) {
                run_from = at + piece;
            }
            if (at == block_length) {
                break;
            }
            at += piece;
        }
        // Reads go on from the file pointer: after the block, where a write may have left it
        // inside.
        if (file_seek(handle, block_offset + block_length, SEEK_FROM_START) == -1) {
            report_io_error(path);
        }
    }
}

} // namespace

bool passed_over_unchanged(const char* path, const uint8_t* identity) {
    if (!judging_starts()) {
        return false;
    }
    if (file_select(path, identity) == -1) {
        report_io_error(path);
    }
    const FileHandle input = file_open(path, OPEN_READ);
    if (input == -1) {
        report_io_error(path);
    }
    bool high_seen = false;
    judge_to_end(input, path, high_seen);
    if (file_close(input) == -1) {
        report_io_error(path);
    }
    return judged_passed_over(path, false);
}

uint8_t strip_high_bits(uint8_t* buffer, ByteCount count) {
    ByteCount i = 0;
    uint8_t seen = 0;
    // Text already converted has no byte with bit 7: a look through it, which only reads, is
    // then all the work. The first chunk that has one starts the clearing, and settles the
    // answer.
    for (; count - i >= STRIP_CHUNK; i += STRIP_CHUNK) {
        const uint8_t* const chunk = buffer + i;
        uint8_t any = 0;
        for (uint16_t j = 0; j < STRIP_CHUNK; ++j) {
            any |= chunk[j];
        }
        if ((any & 0x80) != 0) {
            seen = 0x80;
            break;
        }
    }
    // Only the AND, as a copy only loads and stores: a running OR of the bytes beside it would
    // be one chain of dependent operations, which held the loop to half the speed of memory.
    for (; count - i >= STRIP_CHUNK; i += STRIP_CHUNK) {
        uint8_t* const chunk = buffer + i;
        for (uint16_t j = 0; j < STRIP_CHUNK; ++j) {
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
    const FileHandle output = copy_create(new_name);
    if (output == -1) {
        report_io_error(path);
    }
    write_converted_copy(input, output, path);
    if (file_close(input) == -1 || file_close(output) == -1) {
        report_io_error(path);
    }
    if (judged_passed_over(path, true)) {
        if (copy_delete(new_name) == -1) {
            report_io_error(path);
        }
        return;
    }
    if (file_move_aside(path, old_name) == -1) {
        report_io_error(path);
    }
    if (copy_put_in_place(new_name, path) == -1) {
        // The reason of the failure stands; the put-back adds where the old data lies when it
        // cannot bring it back.
        file_put_back(old_name, path);
        report_io_error(path);
    }
    if (old_data_delete(old_name) == -1) {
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
    // Judged before the first write: a file below a block on the block read for it, which is
    // then converted as it lies in the buffer; a larger one by a read of its own to the end.
    ByteResult already_read = -1;
    if (judging_starts()) {
        bool high_seen = false;
        already_read = judge_to_end(handle, path, high_seen);
        // Passed over, or with no byte to change (a file converted before, read once to its end
        // already): left as it is, unwritten.
        if (judged_passed_over(path, false) || !high_seen) {
            if (file_close(handle) == -1) {
                report_io_error(path);
            }
            return;
        }
        if (already_read == -1 && file_seek(handle, 0, SEEK_FROM_START) == -1) {
            report_io_error(path);
        }
    }
    FileOffset block_offset = 0;
    for (;;) {
        ByteResult count = already_read;
        already_read = -1;
        if (count == -1) {
            count = file_read(handle, conversion_buffer, BLOCK_SIZE);
        }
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
        const auto block_length = static_cast<ByteCount>(count);
        rewrite_block(handle, path, block_offset, block_length);
        block_offset += block_length;
    }
}
