// The start-up of the hosts: long options as GNU tools have them, "--" ending the options, and
// the words handed to the logic one argument each, byte for byte.
#include "platform/host/host_startup.h"

#include <cstring>
#include <new>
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
    for (size_t i = 0; i < count; ++i) {
        if (i != end_of_options) {
            list.push_back(words[i]);
        }
    }
    const ListCount first_plain = end_of_options < count ? end_of_options + 1 : list.size();
    reset_run_state();
    run_driver(list.size(), list.data(), first_plain);
    terminate(0);
}
