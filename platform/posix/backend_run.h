// What the POSIX backend keeps from one call to the next, as its part of the run's record
// (platform/host/host_run.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "posix_identity.h"

namespace posix {

// The directory of the last search, kept open for the next search of the same prefix
// (posix_find.cpp): its handle, and its identity when it was opened.
struct KeptDirectory {
    std::string prefix;
    int descriptor = -1;
    uint8_t identity[IDENTITY_PART_SIZE] = {};
};

// The directory paths resolved so far (posix_paths.cpp): each prefix with the path it led to,
// and the link the last resolution refused, as it was shown.
struct Resolutions {
    std::unordered_map<std::string, std::string> resolved;
    std::string refusal;
};

// The run's own files, looked at once: standard output and standard error (when they are
// plain files), and the program itself.
struct OwnFiles {
    bool looked = false;
    bool stream_is_file[2] = {false, false};
    Identity streams[2];
    bool program_known = false;
    Identity program;
};

} // namespace posix

namespace host {

struct BackendRun {
    posix::KeptDirectory kept;
    posix::Resolutions paths;
    posix::OwnFiles own;
};

} // namespace host
