// The hosts' runs that read documents and change none: --text (to standard output, or into a
// folder with --into) and --report. The files are the ones a conversion would select: every
// filespec is searched first, by the logic's own pass 1.
#pragma once

#include "platform/host/host_options.h"
#include "platform/platform.h"

// Runs the reading the options ask for over the logic's words (`words[0]` its own slot, the
// filespecs from `first_plain` on and wherever no option word stands); returns after a
// complete run, and ends the process inside on any failure.
void run_reading(const HostOptions& options, ListCount count, const char* const* words,
                 ListCount first_plain);
