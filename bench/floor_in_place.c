/* The least a program can do for `quib -f`: for each file named, open it, read it a block at a
 * time, clear bit 7 of every byte, write back each block that changed, close it. No checks, no
 * messages beyond a failure: the floor quib's in-place rows are measured against.
 *
 * Usage: floor_in_place FILE... */
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

enum { BLOCK = 256 * 1024 };

static unsigned char block[BLOCK];

int main(int argc, char** argv) {
    for (int file = 1; file < argc; ++file) {
        const int handle = open(argv[file], O_RDWR);
        if (handle < 0) {
            perror(argv[file]);
            return 1;
        }
        off_t offset = 0;
        for (;;) {
            const ssize_t got = read(handle, block, BLOCK);
            if (got < 0) {
                perror(argv[file]);
                return 1;
            }
            unsigned char seen = 0;
            for (ssize_t i = 0; i < got; ++i) {
                seen |= block[i];
                block[i] &= 0x7F;
            }
            if ((seen & 0x80) != 0 && pwrite(handle, block, (size_t)got, offset) != got) {
                perror(argv[file]);
                return 1;
            }
            offset += got;
            /* A short read reached the end: no read past it. */
            if (got < BLOCK) {
                break;
            }
        }
        if (close(handle) != 0) {
            perror(argv[file]);
            return 1;
        }
    }
    return 0;
}
