// Short transfers for the fault sweep, loaded into quib with LD_PRELOAD: every read, write,
// pread and pwrite moves at most QUIB_SHORT_IO bytes (default 1000), and every
// QUIB_EINTR_EVERY-th of them (default 3; 0 for never) fails with EINTR before it moves
// anything, as a call interrupted by a signal does. A program that takes a short count for
// the end, or an interruption for a failure, loses data or fails where it should not.
#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

size_t setting(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoul(text, nullptr, 10) : fallback;
}

size_t most() {
    static const size_t bytes = setting("QUIB_SHORT_IO", 1000);
    return bytes;
}

// True when this call is to be interrupted.
bool interrupted() {
    static const size_t every = setting("QUIB_EINTR_EVERY", 3);
    static std::atomic<size_t> calls{0};
    if (every != 0 && ++calls % every == 0) {
        errno = EINTR;
        return true;
    }
    return false;
}

size_t shortened(size_t count) {
    return count < most() ? count : most();
}

template <typename Call> Call next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::abort();
    }
    return reinterpret_cast<Call>(found);
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return interrupted() ? -1 : real(fd, buffer, shortened(count));
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return interrupted() ? -1 : real(fd, buffer, shortened(count));
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return interrupted() ? -1 : real(fd, buffer, shortened(count), offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return interrupted() ? -1 : real(fd, buffer, shortened(count), offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    return interrupted() ? -1 : real(fd, buffer, shortened(count), offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return interrupted() ? -1 : real(fd, buffer, shortened(count), offset);
}

} // extern "C"
