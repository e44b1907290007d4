// normalize_filespec on any filespec over a small DOS volume: no fault under the sanitizers;
// it either ends the run with status 2 or leaves a terminated pattern in the buffer that begins
// with the filespec itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/driver.h"
#include "fuzz_volume.h"
#include "select/select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static memvol::Volume volume;
    static const bool laid_out = (fuzz::lay_out(volume), true);
    (void)laid_out;

    const auto filespec = fuzz::copy_of(data, size);
    auto pattern = std::make_unique<char[]>(PATH_BUFFER_SIZE);
    memvol::Session session(volume);
    reset_run_state();
    set_find_record(&find_data);
    try {
        normalize_filespec(filespec.get(), pattern.get());
    } catch (const memvol::ProgramExit& exit) {
        fuzz::check(exit.status == 2);
        return 0;
    }
    fuzz::check(std::memchr(pattern.get(), '\0', PATH_BUFFER_SIZE) != nullptr);
    const size_t length = std::strlen(filespec.get());
    fuzz::check(std::strncmp(pattern.get(), filespec.get(), length) == 0);
    return 0;
}
