// The platform operations over MS-DOS (INT 21h) and the PC BIOS keyboard (INT 16h).
//
// QUIB.COM runs in one segment: CS = DS = ES = SS, and every address is below 64 KB, so the low
// 16 bits of a pointer are its offset for DS:DX or ES:DI. Each wrapper loads the registers,
// calls the service and turns the carry flag into the operation's result at once.
#include <cstddef>
#include <cstdint>

#include "platform/plain_files.h"
#include "platform/platform.h"

static_assert(sizeof(FindData) == 43, "the find record is DOS's 43-byte record");

namespace {

// DOS's major version once asked; 0 until then. DOS 1 knows no function 30h and answers it
// with AL = 0, which is kept as 1.
uint8_t dos_major;

uint8_t dos_version() {
    if (dos_major == 0) {
        uint16_t ax;
        asm volatile("int $0x21" : "=a"(ax) : "a"(uint16_t{0x3000}) : "bx", "cx", "cc");
        const uint8_t major = static_cast<uint8_t>(ax);
        dos_major = major == 0 ? 1 : major;
    }
    return dos_major;
}

// Every file operation needs handles, which DOS 1 does not have: refuse before the first one.
void require_dos_2() {
    if (dos_version() < 2) {
        put_string("DOS 2.0 or later required\n");
        terminate(2);
    }
}

void write_console(char c) {
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax)
                 : "a"(uint16_t{0x0200}), "d"(static_cast<uint16_t>(static_cast<uint8_t>(c)))
                 : "cc", "memory");
}

// A redirected standard input that has reached the end of its file. DOS keeps handing out
// characters past that end through function 08h instead of saying so, so the end is found
// through IOCTL: 4400h tells a file from a device, 4406h gives 0 for a file at its end.
bool standard_input_exhausted() {
    uint16_t dx;
    bool cf;
    asm volatile("int $0x21"
                 : "=d"(dx), "=@ccc"(cf)
                 : "a"(uint16_t{0x4400}), "b"(uint16_t{0})
                 : "memory");
    if (cf || (dx & 0x80) != 0) {
        return false;
    }
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x4406}), "b"(uint16_t{0})
                 : "memory");
    return !cf && static_cast<uint8_t>(ax) == 0;
}

} // namespace

// gcc may turn loops into calls of these even in freestanding code.
extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

extern "C" void* memmove(void* destination, const void* source, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    if (d <= s) {
        return memcpy(destination, source, count);
    }
    d += count - 1;
    s += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

extern "C" void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void set_find_record(FindData* record) {
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(uint16_t{0x1A00}), "d"(record) : "memory");
}

int16_t find_first(const char* pattern, uint8_t attributes) {
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x4E00}), "c"(uint16_t{attributes}), "d"(pattern)
                 : "memory");
    return cf ? static_cast<int16_t>(ax) : 0;
}

int16_t find_next() {
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"(uint16_t{0x4F00}) : "memory");
    return cf ? static_cast<int16_t>(ax) : 0;
}

int16_t file_create(const char* path) {
    require_dos_2();
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x3C00}), "c"(uint16_t{0}), "d"(path)
                 : "memory");
    return cf ? -1 : static_cast<int16_t>(ax);
}

int16_t file_open(const char* path, uint8_t mode) {
    require_dos_2();
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x3D00 | mode)), "d"(path)
                 : "memory");
    return cf ? -1 : static_cast<int16_t>(ax);
}

int16_t file_close(int16_t handle) {
    require_dos_2();
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x3E00}), "b"(static_cast<uint16_t>(handle))
                 : "memory");
    return cf ? -1 : 0;
}

int16_t file_read(int16_t handle, void* buffer, uint16_t count) {
    require_dos_2();
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x3F00}), "b"(static_cast<uint16_t>(handle)), "c"(count),
                   "d"(buffer)
                 : "memory");
    return cf ? -1 : static_cast<int16_t>(ax);
}

int16_t file_write(int16_t handle, const void* buffer, uint16_t count) {
    require_dos_2();
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x4000}), "b"(static_cast<uint16_t>(handle)), "c"(count),
                   "d"(buffer)
                 : "memory");
    // A short write is how DOS reports a full disk.
    return (cf || ax != count) ? -1 : static_cast<int16_t>(count);
}

int16_t file_rename(const char* old_path, const char* new_path) {
    require_dos_2();
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x5600}), "d"(old_path), "D"(new_path)
                 : "cx", "memory");
    return cf ? -1 : 0;
}

int16_t file_delete(const char* path) {
    require_dos_2();
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(uint16_t{0x4100}), "d"(path)
                 : "cx", "memory");
    return cf ? -1 : 0;
}

int32_t file_seek(int16_t handle, uint32_t offset, uint8_t origin) {
    require_dos_2();
    uint16_t ax;
    uint16_t dx;
    bool cf;
    asm volatile("int $0x21"
                 : "=a"(ax), "=d"(dx), "=@ccc"(cf)
                 : "a"(static_cast<uint16_t>(0x4200 | origin)), "b"(static_cast<uint16_t>(handle)),
                   "c"(static_cast<uint16_t>(offset >> 16)), "d"(static_cast<uint16_t>(offset))
                 : "memory");
    if (cf) {
        return -1;
    }
    return static_cast<int32_t>((static_cast<uint32_t>(dx) << 16) | ax);
}

char put_char(char c) {
    if (c == '\n') {
        write_console('\r');
    }
    write_console(c);
    return c;
}

int16_t read_keyboard_key() {
    uint16_t ax;
    asm volatile("int $0x16" : "=a"(ax) : "a"(uint16_t{0x0000}) : "cc");
    return static_cast<int16_t>(ax & 0xFF);
}

int16_t read_input_key() {
    // The IOCTL functions came with DOS 2; DOS 1 has no redirection to find the end of.
    if (dos_version() >= 2 && standard_input_exhausted()) {
        return -1;
    }
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(uint16_t{0x0800}) : "cc", "memory");
    return static_cast<int16_t>(ax & 0xFF);
}

void terminate(uint8_t status) {
    if (dos_version() < 2) {
        // DOS 1 ends a program through INT 20h, with CS at the PSP (always so for a .COM);
        // it has no exit status.
        asm volatile("int $0x20");
    }
    asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)) : "memory");
    __builtin_unreachable();
}
