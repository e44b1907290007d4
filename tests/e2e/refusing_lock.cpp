// A file system that refuses locks, for the tests, loaded into quib with LD_PRELOAD: every flock
// fails with ENOLCK, as it does on some network file systems.
#include <cerrno>

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
