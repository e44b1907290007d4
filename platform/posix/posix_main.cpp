// quib on a POSIX host: each word of argv is one argument, byte for byte.
#include <signal.h>

#include "platform/host/host_startup.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) is a failed write that names its file, not a kill.
    signal(SIGXFSZ, SIG_IGN);
    host_main(argc > 0 ? static_cast<size_t>(argc - 1) : 0, argv + (argc > 0 ? 1 : 0));
}
