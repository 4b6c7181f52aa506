/* A host written in C, built against the installed package and linked with the library: it
 * runs each group of operations through the C interface and prints every result, one line each.
 * Paths are Windows path texts, as a host hands them over; on Linux the library maps drive
 * letters to directories (REPMAN_DRIVE_<X>).
 *
 * Build it with CMake (CMakeLists.txt, find_package(repman CONFIG)) or with pkg-config
 * (Makefile). */
#include "session.h"

#include <stdio.h>

/* The library's version entry has C linkage; it is declared in the C++ header only. */
extern const char* RepManVersion(void);

int main(void) {
    int failures;
    printf("library version: %s\n", RepManVersion());
    failures = host_c_session(stdout);
    printf("failures %d\n", failures);
    /* The settings are saved when the library is unloaded, at the exit of the process. */
    return failures == 0 ? 0 : 1;
}
