// The command driver: the command-tail split, the help screen, the argument scan, the two
// passes and the per-file announcement or question.
#pragma once

#include <cstdint>

#include "driver/run_options.h"
#include "platform/platform.h"

// Under DOS the command tail holds at most 126 characters, so at most 63 words follow the
// program's own slot at position 0.
constexpr uint16_t COMMAND_TAIL_LIMIT = 126;
constexpr uint16_t ARGUMENT_LIMIT = 64;

struct ArgumentList {
    ListCount count;                       // words + 1 for the program's own slot
    const char* words[ARGUMENT_LIMIT + 1]; // words[0] is ""
};

// Help screen texts in output order, each with its own line end, then nullptr.
extern const char* const HelpLines[18];

// Splits a command tail as DOS passes it (ending at the first CR, LF or NUL, and after at most
// 126 characters) into blank- or tab-separated words. The words live until the process ends.
void split_command_tail(const char* tail, ArgumentList* arguments);

// The run over `count` words (words[0] is the program's own slot, ""): help test, argument
// scan, pass 1 and pass 2. Words at positions from `first_plain` on are filespecs whatever
// they begin with (the host's start-up gives the position after its "--"; DOS has none and
// gives `count`). Returns only after a complete run; the help screen and every failure end
// the process inside.
void run_driver(ListCount count, const char* const* words, ListCount first_plain);

// Writes the help screen and ends the run with status 0.
[[noreturn]] void show_help();

// Pass 2: announces or asks about each collected file and converts the accepted ones.
void process_file_list();

// Prints the path (or asks "quib PATH? "): 1 when the file is to be converted, 0 to skip it.
uint16_t announce_or_confirm(const char* path);

// One reply key: from the keyboard itself with -f, else from standard input. 0-255, or -1
// when no reply can come.
int16_t read_reply_key();

// The whole program after the start-up of a DOS backend: clears the run-wide state, splits the
// tail, runs the driver and ends the process with status 0.
[[noreturn]] void program_main(const char* tail);

// The run-wide state as at the start of a process, for a host that runs the program more than
// once (the tests) or starts it without DOS's cleared memory.
void reset_run_state();
