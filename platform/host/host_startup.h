// The start-up every host shares: the program's argument words become the logic's argument list
// with the host's option rules, and the run begins.
#pragma once

#include <cstddef>

// `words` are the program's arguments after its name (argv[1] on), UTF-8, each one argument
// byte for byte. Before any file is looked at: "--help" prints the help screen and "--version"
// "quib VERSION", each with status 0; any other word beginning with "--" (but "--" itself) is
// refused with one "quib: " message and status 2. "--" ends the option words and is dropped:
// every later word is a filespec. Where SLASH_STARTS_OPTION, "/?" as the only word shows the
// help screen. Then the logic runs (run_driver) and the process ends with its status.
[[noreturn]] void host_main(size_t count, const char* const* words);
