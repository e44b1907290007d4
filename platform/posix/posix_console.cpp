// Console output and reply keys on a host terminal.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/platform.h"

namespace {

char output[4096];
size_t output_used = 0;
int output_is_terminal = -1;

void flush_output() {
    size_t done = 0;
    while (done < output_used) {
        const ssize_t put = write(STDOUT_FILENO, output + done, output_used - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done += static_cast<size_t>(put);
    }
    output_used = 0;
}

// The terminal whose settings a key read changed, and those settings, for the signal handler.
volatile sig_atomic_t changed_terminal = -1;
struct termios saved_settings;

void restore_terminal() {
    if (changed_terminal >= 0) {
        tcsetattr(changed_terminal, TCSANOW, &saved_settings);
    }
}

// A signal that ends the process while the terminal is changed: put it back, then let the
// signal do what it would have done (the program has no Ctrl+C handling of its own).
void end_by_signal(int signal_number) {
    restore_terminal();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

const int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t ENDING_SIGNAL_COUNT = sizeof ending_signals / sizeof ending_signals[0];

// One byte from `descriptor`, 0-255, or -1 at its end. A terminal gives each key as it is
// typed, without echo; Ctrl+C still raises its signal.
int16_t read_one_key(int descriptor) {
    flush_output();
    struct termios settings;
    const bool terminal = tcgetattr(descriptor, &settings) == 0;
    struct sigaction previous[ENDING_SIGNAL_COUNT];
    if (terminal) {
        saved_settings = settings;
        changed_terminal = descriptor;
        struct sigaction restoring {};
        restoring.sa_handler = end_by_signal;
        sigemptyset(&restoring.sa_mask);
        for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
            sigaction(ending_signals[i], nullptr, &previous[i]);
            // A signal the process was started to ignore stays ignored.
            if (previous[i].sa_handler != SIG_IGN) {
                sigaction(ending_signals[i], &restoring, nullptr);
            }
        }
        settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        // TCSANOW: keys typed ahead answer the next questions.
        tcsetattr(descriptor, TCSANOW, &settings);
    }
    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(descriptor, &key, 1);
    } while (got < 0 && errno == EINTR);
    if (terminal) {
        restore_terminal();
        changed_terminal = -1;
        for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
            sigaction(ending_signals[i], &previous[i], nullptr);
        }
    }
    return got == 1 ? static_cast<int16_t>(key) : -1;
}

} // namespace

// A line feed is the host's line end as it stands. Output to a terminal goes out line by line
// so that each path shows before its file is converted; to anything else, in blocks.
char put_char(char c) {
    if (output_is_terminal < 0) {
        output_is_terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    }
    if (output_used == sizeof output) {
        flush_output();
    }
    output[output_used] = c;
    ++output_used;
    if (c == '\n' && output_is_terminal == 1) {
        flush_output();
    }
    return c;
}

// The controlling terminal stands for the keyboard; without one no key can come.
int16_t read_keyboard_key() {
    flush_output();
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return -1;
    }
    const int16_t key = read_one_key(terminal);
    close(terminal);
    return key;
}

int16_t read_input_key() {
    return read_one_key(STDIN_FILENO);
}

void terminate(uint8_t status) {
    flush_output();
    _exit(status);
}
