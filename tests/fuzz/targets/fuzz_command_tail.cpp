// The whole program on any command tail over a small DOS volume: the split, the argument scan,
// both passes and the conversions. No fault under the sanitizers, and no run breaks a promise:
// it ends with status 0, or 2 and a "quib: " message; every file holds its own bytes or all of
// them converted; no temporary file is left, since nothing fails on this volume.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_volume.h"

// The input is the tail (which ends at its first CR, LF or NUL); what follows the first NUL is
// typed and piped in, as the replies to -q.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memvol::Volume volume;
    fuzz::lay_out(volume);
    const auto tail = fuzz::copy_of(data, size);
    const size_t tail_size = std::strlen(tail.get());
    if (tail_size < size) {
        const std::string replies(reinterpret_cast<const char*>(data) + tail_size + 1,
                                  size - tail_size - 1);
        volume.type_keys(replies);
        volume.feed_input(replies);
    }

    const memvol::RunResult result = memvol::run_program(volume, tail.get());
    fuzz::check(result.status == 0 || result.status == 2);
    if (result.status == 2) {
        fuzz::check(result.output.find("quib: ") != std::string::npos);
    }
    for (const fuzz::VolumeFile& file : fuzz::VOLUME_FILES) {
        const auto contents = volume.contents(file.path);
        fuzz::check(contents.has_value());
        fuzz::check(*contents == file.data || *contents == fuzz::strip(file.data));
    }
    for (const char* folder : {"A:\\", "A:\\DOCS\\", "A:\\DOCS\\SUB\\", "B:\\"}) {
        for (const char* temporary : {"@!QUIB00.TMP", "@!QUIB01.TMP"}) {
            fuzz::check(!volume.exists(std::string(folder) + temporary));
        }
    }
    return 0;
}
