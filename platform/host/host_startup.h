// The start-up every host shares: the program's argument words become the logic's argument list
// with the host's option rules, and the run begins.
#pragma once

#include <cstddef>

// `words` are the program's arguments after its name (argv[1] on), UTF-8, each one argument
// byte for byte. Before any file is looked at, the long options are read (host_options.h):
// "--help" and "--version" end the run with status 0, an unknown or malformed one, a bad option
// letter or options that do not go together with a "quib: " message and status 2. "--" ends the
// option words and is dropped: every later word is a filespec. Where SLASH_STARTS_OPTION, "/?"
// as the only word shows the help screen. Then the logic runs: the conversion (run_driver), or
// with --text or --report the reading (run_reading); the process ends with its status.
[[noreturn]] void host_main(size_t count, const char* const* words);
