// The start-up of the hosts: long options as GNU tools have them, "--" ending the options, and
// the words handed to the logic one argument each, byte for byte.
#include "platform/host/host_startup.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/host/host_judge.h"
#include "platform/host/host_options.h"
#include "platform/host/host_reading.h"
#include "platform/platform.h"
#include "select/select.h"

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
    // nothing; the first that ends the run decides, as it would for a GNU tool. The logic's
    // list: its own slot, the option words, then every word after "--" as a filespec; the long
    // options and the "--" itself are left out.
    std::vector<const char*> list;
    ListCount first_plain = 0;
    const HostOptions options = read_host_options(count, words, list, first_plain);
    if (SLASH_STARTS_OPTION && count == 1 && std::strcmp(words[0], "/?") == 0) {
        show_help();
    }
    std::vector<std::string> read_options;
    read_options.reserve(list.size());
    for (ListCount i = 1; SLASH_STARTS_OPTION && i < first_plain; ++i) {
        if (list[i][0] == '-' || list[i][0] == '/') {
            read_options.push_back(as_cmd_reads(list[i]));
            list[i] = read_options.back().c_str();
        }
    }
    check_host_options(options, list, first_plain);
    reset_run_state();
    if (options.force) {
        judge_everything_converted();
    }
    if (options.text || options.html || options.report) {
        run_reading(options, list.size(), list.data(), first_plain);
    } else {
        run_driver(list.size(), list.data(), first_plain);
    }
    terminate(0);
}
