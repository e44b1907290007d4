// The run's record of the hosts (see host_run.h).
#include "platform/host/host_run.h"

#include <memory>

namespace host {

Run the_run;

void reset_run() {
    Run& record = run();
    reset_file_layer();
    const IntoRun& into = record.into;
    if (into.text.open) {
        // The flag decides, not the handle's value, which starts at 0.
        syscalls().close_file(into.text.file);
    }
    if (into.folder.held) {
        syscalls().close_directory(into.folder.directory);
    }
    if (record.find.directory != nullptr) {
        find_calls().close_directory(record.find.directory);
    }
    release_backend(record.backend);
    // Saved before the record is destroyed and put back into the fresh one, which would otherwise
    // lose them.
    uint8_t* const storage = record.files.storage;
    const size_t reserved = record.files.reserved;
    const size_t usable = record.files.usable;
    // Rebuilt in place, so `record` and other references to the_run still name the live object.
    std::destroy_at(&record);
    std::construct_at(&record);
    record.files.storage = storage;
    record.files.reserved = reserved;
    record.files.usable = usable;
}

} // namespace host
