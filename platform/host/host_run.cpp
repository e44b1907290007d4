// The run's record of the hosts (see host_run.h).
#include "platform/host/host_run.h"

#include <memory>

namespace host {

Run& run() {
    static Run record;
    return record;
}

void reset_run() {
    Run& record = run();
    if (record.find.directory != nullptr) {
        find_calls().close_directory(record.find.directory);
    }
    release_backend(record.backend);
    std::destroy_at(&record);
    std::construct_at(&record);
}

} // namespace host
