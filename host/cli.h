// The command-line host `repman`: runs one operation group of the report manager, loaded the way
// the real host loads it.
#pragma once

namespace repman::cli {

// Exit codes, as the help and the README document them.
inline constexpr int kExitDone = 0;
inline constexpr int kExitOperationFailed = 1;  // an operation answered -1
inline constexpr int kExitBadInput = 2;         // nothing was loaded, nothing changed
inline constexpr int kExitNoLibrary = 3;        // the library cannot be loaded or does not register

int Main(int argc, char** argv);

}  // namespace repman::cli
