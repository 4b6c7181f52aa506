/*
 * Tells whether standard error is a terminal, by asking isatty.
 */
#include <unistd.h>

#include <cstdio>

#include "host/cli_command.h"

namespace repman::cli {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace repman::cli
