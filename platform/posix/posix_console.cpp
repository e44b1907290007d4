// The console of a POSIX host: the standard streams, and reply keys from a terminal (one key as
// it is typed) or from anything else (one line per reply).
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/platform.h"

namespace {

// The terminal whose settings a key read changed, and those settings, for the signal handler.
// They stay at file scope, outside the run's record: a handler may reach only what it can read
// whatever the program was doing when the signal came (a sig_atomic_t, and settings that are
// written before changed_terminal says they are there).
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

// What read_byte gives for a read that failed, with the errno in its `failure`.
constexpr int16_t READ_FAILED = -2;

// One byte, 0-255; -1 at the end; READ_FAILED.
int16_t read_byte(int descriptor, int& failure) {
    unsigned char byte = 0;
    ssize_t got;
    do {
        got = read(descriptor, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        failure = errno;
        return READ_FAILED;
    }
    if (got == 0) {
        return -1;
    }
    return static_cast<int16_t>(byte);
}

// A key that could not be read (`failure` its errno) is no answer: the run ends, said so.
int16_t checked(int16_t key, int failure, const char* source) {
    if (key == READ_FAILED) {
        host::read_error(source,
                         host::Error{host::Fault::other, static_cast<uint32_t>(failure), nullptr});
    }
    return key;
}

// One key from the terminal `descriptor` with the settings `settings`, as it is typed and
// without echo; Ctrl+C still raises its signal. READ_FAILED with the errno in `failure`.
int16_t read_terminal_key(int descriptor, struct termios settings, int& failure) {
    saved_settings = settings;
    changed_terminal = descriptor;
    struct sigaction previous[ENDING_SIGNAL_COUNT];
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
    const int16_t key = read_byte(descriptor, failure);
    restore_terminal();
    changed_terminal = -1;
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        sigaction(ending_signals[i], &previous[i], nullptr);
    }
    return key;
}

bool write_stream(int stream, const char* bytes, size_t count) {
    const int descriptor = stream == 2 ? STDERR_FILENO : STDOUT_FILENO;
    size_t done = 0;
    while (done < count) {
        const ssize_t put = write(descriptor, bytes + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            host_set_reason(stream == 2 ? "standard error" : "standard output",
                            std::strerror(put == 0 ? EIO : errno));
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

void exit_now(uint8_t status) {
    _exit(status);
}

// The controlling terminal stands for the keyboard; without one no key can come.
int16_t keyboard_key() {
    host_flush_output();
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return -1;
    }
    struct termios settings;
    int16_t key = -1;
    int failure = 0;
    if (tcgetattr(terminal, &settings) == 0) {
        key = read_terminal_key(terminal, settings, failure);
    }
    close(terminal);
    return checked(key, failure, "/dev/tty");
}

bool input_is_terminal() {
    return isatty(STDIN_FILENO) == 1;
}

// From a terminal one key; from a pipe or a file one line per reply, so that "yes" answers
// each question once and its line ends answer none.
int16_t input_key() {
    host_flush_output();
    struct termios settings;
    if (tcgetattr(STDIN_FILENO, &settings) == 0) {
        int failure = 0;
        const int16_t key = read_terminal_key(STDIN_FILENO, settings, failure);
        return checked(key, failure, "standard input");
    }
    return host::read_reply_line();
}

} // namespace

const host::ConsoleCalls& host::native_console_calls() {
    static const ConsoleCalls calls = {
        write_stream, exit_now, input_is_terminal, keyboard_key, input_key,
    };
    return calls;
}
