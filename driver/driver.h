// The command driver: the command-tail split, the help screen, the argument scan, the two
// passes and the per-file announcement or question.
#pragma once

#include <cstdint>

#include "driver/run_options.h"

// The command tail holds at most 126 characters, so at most 63 words follow the program's own
// slot at position 0.
constexpr uint16_t COMMAND_TAIL_LIMIT = 126;
constexpr uint16_t ARGUMENT_LIMIT = 64;

struct ArgumentList {
    int16_t count;                            // words + 1 for the program's own slot
    const char* words[ARGUMENT_LIMIT + 1];    // words[0] is ""
};

// Help screen texts in output order, each with its own line end, then nullptr.
extern const char* const HelpLines[18];

// One flag for each argument position 0-64: set for every word that is a filespec.
extern uint8_t FilespecMarks[ARGUMENT_LIMIT + 1];

// Splits a command tail as DOS passes it (ending at the first CR, LF or NUL, and after at most
// 126 characters) into blank- or tab-separated words. The words live until the process ends.
void split_command_tail(const char* tail, ArgumentList* arguments);

// The run: help test, argument scan, pass 1 and pass 2. Returns only after a complete run;
// the help screen and every failure end the process inside.
void run_driver(int16_t count, const char* const* words);

// Pass 2: announces or asks about each collected file and converts the accepted ones.
void process_file_list();

// Prints the path (or asks "quib PATH? "): 1 when the file is to be converted, 0 to skip it.
uint16_t announce_or_confirm(const char* path);

// One reply key: from the keyboard itself with -f, else from standard input. 0-255, or -1
// when no reply can come.
int16_t read_reply_key();

// The whole program after the start-up of a backend: clears the run-wide state, splits the
// tail, runs the driver and ends the process with status 0.
[[noreturn]] void program_main(const char* tail);
