// The start-up of the hosts: long options as GNU tools have them, "--" ending the options, and
// the words handed to the logic one argument each, byte for byte.
#include "platform/host/host_startup.h"

#include <cstring>
#include <vector>

#include "driver/driver.h"
#include "platform/host/host_options.h"
#include "platform/host/host_reading.h"
#include "platform/platform.h"

void host_main(size_t count, const char* const* words) {
    // Every long option is settled before the logic sees a word, so a refused one touches
    // nothing; the first that ends the run decides, as it would for a GNU tool. The logic's
    // list: its own slot, the option words, then every word after "--" as a filespec; the long
    // options and the "--" itself are left out.
    std::vector<const char*> list;
    ListCount first_plain = 0;
    const HostOptions options = read_host_options(count, words, list, first_plain);
    if (SLASH_STARTS_OPTION && count == 1 && std::strcmp(words[0], "/?") == 0) {
        show_help();
    }
    check_host_options(options, list, first_plain);
    reset_run_state();
    if (options.text || options.report) {
        run_reading(options, list.size(), list.data(), first_plain);
    } else {
        run_driver(list.size(), list.data(), first_plain);
    }
    terminate(0);
}
