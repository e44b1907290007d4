// Start-up on a POSIX host: the arguments become the command tail that DOS would pass.
#include <cstring>

#include "driver/driver.h"
#include "platform/platform.h"

// The words are joined by single blanks, so a word holding a blank splits as it would on DOS.
// A tail longer than DOS's is refused: cutting it would drop or split names without a word. So
// is a word holding a carriage return or line feed, which DOS never passes and where the tail
// would end, dropping the words after it.
int main(int argc, char** argv) {
    static char tail[COMMAND_TAIL_LIMIT + 1];
    size_t length = 0;
    for (int i = 1; i < argc; ++i) {
        const size_t word = std::strlen(argv[i]);
        if (std::strpbrk(argv[i], "\r\n") != nullptr) {
            put_string("quib: line end in command line\n");
            terminate(2);
        }
        const size_t blank = i > 1 ? 1 : 0;
        if (length + blank + word > COMMAND_TAIL_LIMIT) {
            put_string("quib: command line too long\n");
            terminate(2);
        }
        if (blank != 0) {
            tail[length] = ' ';
            ++length;
        }
        std::memcpy(tail + length, argv[i], word);
        length += word;
    }
    tail[length] = '\0';
    program_main(tail);
}
