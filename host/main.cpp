#include "host/cli.h"

#ifndef _WIN32
#include <signal.h>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // Under a file-size limit (ulimit -f) a write then fails with EFBIG, which every writer, the
    // settings store's included, reports as a failure, instead of ending the command in the middle
    // of a write with SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
#endif
    return repman::cli::Main(argc, argv);
}
