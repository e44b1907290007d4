// The two option flags of a run. Both start off; only the argument scan turns them on.
#pragma once

#include <cstdint>

struct RunOptions {
    uint16_t fast;  // -f: convert in place, read replies from the keyboard itself
    uint16_t query; // -q: ask before converting each file
};

extern RunOptions run_options;
