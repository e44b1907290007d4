// The start-up of the hosts: long options as GNU tools have them, "--" ending the options, and
// the words handed to the logic one argument each, byte for byte.
#include "platform/host/host_startup.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "select/select.h"

#ifndef QUIB_VERSION
#error "the build defines QUIB_VERSION, the project's version"
#endif

namespace {

// Memory that cannot be had ends the run as any other failure does, naming what it was at:
// never an abort, which would say nothing and leave a core. The message is made from static
// buffers alone.
void out_of_memory() {
    if (run_subject != nullptr) {
        report_failure("out of memory: ", run_subject, "", false);
    }
    report_failure("out of memory", "", "", false);
}

// Where an option may begin with a slash (Windows), option words are read as cmd's own commands
// read them: letters in either case, and every later slash beginning another option, so that
// "/F/Q" is "/fq". The letters f and q only: any other is refused as it was typed.
std::string as_cmd_reads(const char* word) {
    std::string read(1, word[0]);
    for (size_t i = 1; word[i] != '\0'; ++i) {
        if (word[i] == 'F' || word[i] == 'Q') {
            read += static_cast<char>(word[i] - 'A' + 'a');
        } else if (word[i] != '/') {
            read += word[i];
        }
    }
    return read;
}

} // namespace

void host_main(size_t count, const char* const* words) {
    std::set_new_handler(out_of_memory);
    // Every long option is settled before the logic sees a word, so a refused one touches
    // nothing; the first that is given decides, as it would for a GNU tool.
    size_t end_of_options = count;
    for (size_t i = 0; i < count; ++i) {
        const char* word = words[i];
        if (std::strcmp(word, "--") == 0) {
            end_of_options = i;
            break;
        }
        if (word[0] != '-' || word[1] != '-') {
            continue;
        }
        if (std::strcmp(word, "--help") == 0) {
            show_help();
        }
        if (std::strcmp(word, "--version") == 0) {
            put_string("quib " QUIB_VERSION "\n");
            terminate(0);
        }
        put_error("quib: unrecognized option '");
        put_name(word, true);
        put_error("'\n");
        terminate(2);
    }
    if (SLASH_STARTS_OPTION && count == 1 && std::strcmp(words[0], "/?") == 0) {
        show_help();
    }

    // The logic's list: its own slot, the option words, then every word after "--" as a
    // filespec; the "--" itself is left out.
    std::vector<const char*> list;
    list.reserve(count + 1);
    list.push_back("");
    std::vector<std::string> read_options;
    read_options.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (SLASH_STARTS_OPTION && i < end_of_options &&
            (words[i][0] == '-' || words[i][0] == '/')) {
            read_options.push_back(as_cmd_reads(words[i]));
            list.push_back(read_options.back().c_str());
        } else if (i != end_of_options) {
            list.push_back(words[i]);
        }
    }
    const ListCount first_plain = end_of_options < count ? end_of_options + 1 : list.size();
    reset_run_state();
    run_driver(list.size(), list.data(), first_plain);
    terminate(0);
}
