/*
 * Tells whether standard error is a character device, using _isatty.
 */
#include <io.h>

#include <cstdio>

#include "host/cli_command.h"

namespace repman::cli {

bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace repman::cli
