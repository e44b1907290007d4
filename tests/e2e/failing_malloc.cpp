// Memory that runs out, for the tests, loaded into quib with LD_PRELOAD: the
// QUIB_FAIL_ALLOCATION-th call (counted from 1) of malloc, calloc, realloc, aligned_alloc or
// posix_memalign fails as a full memory does, and the file QUIB_FAILED_MARK is made when it
// does, so that a sweep knows when it has passed the run's last allocation.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

std::atomic<unsigned long> calls{0};

// The glibc allocator's own entry points: dlsym itself may allocate, so they are not looked up.
// Their names are glibc's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* old, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);
// NOLINTEND(bugprone-reserved-identifier)

unsigned long failing() {
    static const unsigned long n = [] {
        const char* text = std::getenv("QUIB_FAIL_ALLOCATION");
        return text != nullptr ? std::strtoul(text, nullptr, 10) : 0ul;
    }();
    return n;
}

// True when this call is the one to fail.
bool fails() {
    const unsigned long n = failing();
    if (n == 0 || ++calls != n) {
        return false;
    }
    if (const char* mark = std::getenv("QUIB_FAILED_MARK")) {
        const int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made >= 0) {
            close(made);
        }
    }
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return fails() ? nullptr : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return fails() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
    return fails() ? nullptr : __libc_realloc(old, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return fails() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    if (fails()) {
        return ENOMEM;
    }
    void* got = __libc_memalign(alignment, size);
    if (got == nullptr) {
        return ENOMEM;
    }
    *result = got;
    return 0;
}

} // extern "C"
